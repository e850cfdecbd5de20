#pragma once

// The update check: at most every second day (a date kept in the registry stand-in), a
// background request asks the product's service for its newest release and, when it is newer
// than this program, its announcement is shown in the message window.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QThread>
#include <tuple>

namespace platform {
class TRegistryStore;
}

// A release number; compared as (major, minor, build).
struct TVersion {
    int Major = 0;
    int Minor = 0;
    int Build = 0;
    auto operator<=>(const TVersion &) const = default;
    // This program's own version (the project's version at build time).
    static TVersion Program();
};

// Cuts `text` at every "|": two separators in a row give an empty part, an empty text none.
QStringList SplitText(const QString &text);

// Reads the service's answer "MAJOR|MINOR|BUILD|MESSAGE|LINK": the body's lines joined with
// CR LF, white space and control characters trimmed at both ends, decoded as UTF-8. True, with
// the message and link, only for exactly five parts with a release newer than `current`.
bool ReadUpdateAnswer(const QByteArray &body, const TVersion &current, QString &message, QString &link);

// The date value under the program's key: "NextVersionCheckDate", 8 bytes, a little-endian
// IEEE-754 double of days since 1899-12-30. A check runs when `today` is later than the stored
// date (none stored: 0); then tomorrow is stored. True when a check is to run. A value of
// another type or length raises platform::ERegistryError; without the program's key the check
// runs and nothing is stored.
bool CheckForNewVersionDue(platform::TRegistryStore &registry, const QDate &today);
// Days since 1899-12-30, and back.
double DateToDays(const QDate &date);

class TCheckUpdateThread : public QThread {
    Q_OBJECT
public:
    // `serviceUrl`: the product's service address ("http://host:port/"); `language`: the
    // interface language by its own name (sent by its English name).
    TCheckUpdateThread(const QString &serviceUrl, const QString &language, TVersion current = TVersion::Program(),
                       QObject *parent = nullptr);

    // The request's address.
    QString RequestUrl() const { return FUrl; }

    // Starts a check that frees itself when done; `announce` (main thread) gets the message
    // and link of a newer release.
    template <typename Receiver, typename Slot>
    static TCheckUpdateThread *Start(const QString &serviceUrl, const QString &language, Receiver *receiver, Slot slot,
                                     TVersion current = TVersion::Program()) {
        auto *t = new TCheckUpdateThread(serviceUrl, language, current);
        connect(t, &TCheckUpdateThread::ShowUpdateMessage, receiver, slot, Qt::QueuedConnection);
        connect(t, &QThread::finished, t, &QObject::deleteLater);
        t->start();
        return t;
    }

    static constexpr int TimeoutSeconds = 30;
    static constexpr qint64 MaxAnswerBytes = qint64(1) << 20;

Q_SIGNALS:
    // A newer release: its announcement and link (delivered to the main thread).
    void ShowUpdateMessage(const QString &fMessage, const QString &fLink);

protected:
    void run() override;

private:
    QString FUrl;
    TVersion FCurrent;
};

// The product's service address joined with a path and query ("/engine/index2.php?...").
QString ServicePath(const QString &serviceUrl, const QString &pathAndQuery);
