/*
 * Turns control requests and answers into bytes and back, and derives the socket and lock paths
 * from one per-user folder. No socket I/O happens here: the encoders return bytes to send, and the
 * reader is fed whatever arrives until its state leaves rsMore. In both directions the first
 * newline ends the line.
 */
#include "core/ControlSocket.h"

#include "platform/UserFolders.h"

namespace control {

QString RuntimeFolder(QString *why) {
    std::string reason;
    const std::string folder = platform::RuntimeFolder(&reason);
    if (folder.empty() && why) *why = QString::fromStdString(reason);
    return QString::fromStdString(folder);
}

QString SocketPath(QString *why) {
    const QString folder = RuntimeFolder(why);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/vantrell.sock");
}

QString LockPath(QString *why) {
    const QString folder = RuntimeFolder(why);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/vantrell.lock");
}

QByteArray EncodeRequest(const QString &command, const QString &argument) {
    QByteArray line = command.toUtf8();
    if (!argument.isEmpty()) line += ' ' + argument.toUtf8();
    return line + '\n';
}

QByteArray EncodeUserList(const QByteArray &text) {
    return "user-list " + QByteArray::number(text.size()) + '\n' + text;
}

TRequestReader::TState TRequestReader::Feed(const QByteArray &bytes) {
    // A finished state is final: later bytes are ignored, so each request needs its own reader.
    if (FState != rsMore) return FState;
    FBuffer.append(bytes);
    const qsizetype nl = FBuffer.indexOf('\n');
    if (nl < 0) {
        if (FBuffer.size() > MaxLineBytes) FState = rsDropped;
        return FState;
    }
    const QString line = QString::fromUtf8(FBuffer.left(nl)).trimmed();
    FRequest.Command = line.section(QLatin1Char(' '), 0, 0);
    FRequest.Argument = line.section(QLatin1Char(' '), 1).trimmed();
    if (FRequest.Command == QLatin1String("user-list")) {
        bool ok = false;
        // A missing or non-numeric length fails here too and is refused.
        const qint64 size = FRequest.Argument.toLongLong(&ok);
        if (!ok || size < 0 || size > MaxListBytes) {
            FError = QStringLiteral("bad list length");
            return FState = rsRefused;
        }
        // The buffer stays whole, so the next call parses the line again. With "user-list 5\nab"
        // the newline is at 11, and 14 - 11 - 1 = 2 of 5 bytes are there.
        if (FBuffer.size() - nl - 1 < size) return FState;  // the rest is on its way
        FRequest.Body = FBuffer.mid(nl + 1, size);
    }
    FBuffer.clear();
    return FState = rsDone;
}

QByteArray EncodeAnswer(bool ok, const QString &text) {
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return (ok ? "0 " : "1 ") + flat.toUtf8() + '\n';
}

bool DecodeAnswer(const QByteArray &bytes, bool &ok, QString &text) {
    const qsizetype nl = bytes.indexOf('\n');
    // The shortest answer is "0 \n", newline at 2, giving empty text. On false, ok and text stay
    // untouched.
    if (nl < 2 || (!bytes.startsWith("0 ") && !bytes.startsWith("1 "))) return false;
    ok = bytes.startsWith("0 ");
    text = QString::fromUtf8(bytes.mid(2, nl - 2));
    return true;
}

}  // namespace control
