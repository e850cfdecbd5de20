#pragma once

// The country/port catalogue of the proxy service, fetched in the background for the
// preferences window's combo boxes.

#include <QString>
#include <QStringList>

// Reads the catalogue answer: every ":" becomes "=", the lines up to the first empty one are
// countries ("code=Name"), the lines after it ports. An answer without an empty line gives
// every line as a country and an error; lines already read stay.
void ReadCountryData(const QString &answer, QStringList &country, QStringList &port, QString &error);

// One catalogue download: the request, run off the interface thread (Execute), and what it
// brought.
class TDownloadCountryData {
public:
    explicit TDownloadCountryData(const QString &serviceUrl);

    // Asks the service (blocking) and reads its answer.
    void Execute();

    const QStringList &Country() const { return FCountry; }
    const QStringList &Port() const { return FPort; }
    // Why it failed; empty on success.
    const QString &Error() const { return FError; }
    QString RequestUrl() const { return FUrl; }

    static constexpr int TimeoutSeconds = 30;
    static constexpr qint64 MaxAnswerBytes = qint64(1) << 20;

private:
    QString FUrl;
    QStringList FPort;
    QStringList FCountry;
    QString FError;
};
