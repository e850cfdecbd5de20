#pragma once

// The update check: at most every second day (a date kept in the registry stand-in), a
// background request asks the product's service for its newest release and, when it is newer
// than this program, its announcement is shown in the message window.

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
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

// One update check: the request for a service and language, run off the interface thread.
class TCheckUpdateThread {
public:
    // `serviceUrl`: the product's service address ("http://host:port/"); `language`: the
    // interface language by its own name (sent by its English name).
    TCheckUpdateThread(const QString &serviceUrl, const QString &language, TVersion current = TVersion::Program());

    // The request's address.
    QString RequestUrl() const { return FUrl; }
    // Asks the service (blocking): true, with its message and link, for a newer release. A
    // failed request or an answer that announces nothing is false.
    bool Execute(QString &fMessage, QString &fLink) const;

    // Runs a check in the background; `announce` gets the message and link of a newer release
    // on `receiver`'s thread, unless the receiver has gone by then.
    static void Start(const QString &serviceUrl, const QString &language, QObject *receiver,
                      std::function<void(const QString &fMessage, const QString &fLink)> announce,
                      TVersion current = TVersion::Program());

    static constexpr int TimeoutSeconds = 30;
    static constexpr qint64 MaxAnswerBytes = qint64(1) << 20;

private:
    QString FUrl;
    TVersion FCurrent;
};

// The product's service address joined with a path and query ("/engine/index2.php?...").
QString ServicePath(const QString &serviceUrl, const QString &pathAndQuery);
