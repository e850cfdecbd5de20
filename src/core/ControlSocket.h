#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The running program's per-user local socket: a second start finds it (and ends), and
// `vantrell-cli ctl` talks to the program through it.
//
// A request is one line "COMMAND[ ARGUMENT]\n"; "user-list" gives the byte length of the list
// text as its argument and the text follows. The answer is one line: "0 " + the result
// ("ok", or the status object) on success, "1 " + the reason on failure.
namespace control {

// The folder of the socket and the lock (platform::RuntimeFolder): empty, with the reason in
// `why`, when there is no folder only this user may enter.
QString RuntimeFolder(QString *why = nullptr);
QString SocketPath(QString *why = nullptr);
QString LockPath(QString *why = nullptr);

// The longest list text a "user-list" request may carry, and the longest request line.
constexpr qint64 MaxListBytes = 64 * 1024 * 1024;
constexpr qsizetype MaxLineBytes = 4096;

struct TRequest {
    QString Command;
    QString Argument;
    QByteArray Body;  // the list text of "user-list"
};

// A request's bytes.
QByteArray EncodeRequest(const QString &command, const QString &argument = {});
QByteArray EncodeUserList(const QByteArray &text);

// Reads one request as its bytes arrive.
class TRequestReader {
public:
    enum TState {
        rsMore,     // wants more bytes
        rsDone,     // Request() is complete
        rsRefused,  // answer Error() and end
        rsDropped,  // end without an answer (a line past MaxLineBytes)
    };
    TState Feed(const QByteArray &bytes);
    TState State() const { return FState; }
    const TRequest &Request() const { return FRequest; }
    const QString &Error() const { return FError; }

private:
    QByteArray FBuffer;
    TRequest FRequest;
    QString FError;
    TState FState = rsMore;
};

// An answer's one line: line breaks in the text become blanks.
QByteArray EncodeAnswer(bool ok, const QString &text);
// The answer read back from what arrived; false while no complete answer line is there (or
// the line is not an answer).
bool DecodeAnswer(const QByteArray &bytes, bool &ok, QString &text);

}  // namespace control
