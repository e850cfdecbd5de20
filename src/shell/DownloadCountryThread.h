#pragma once

// The country/port catalogue of the proxy service, fetched on a background thread for the
// preferences window's combo boxes.

#include <QString>
#include <QStringList>
#include <QThread>

// Reads the catalogue answer: every ":" becomes "=", the lines up to the first empty one are
// countries ("code=Name"), the lines after it ports. An answer without an empty line gives
// every line as a country and an error; lines already read stay.
void ReadCountryData(const QString &answer, QStringList &country, QStringList &port, QString &error);

class TDownloadCountryData : public QThread {
    Q_OBJECT
public:
    // Created without running: the owner connects `finished` (its end handler, main thread),
    // then calls start().
    explicit TDownloadCountryData(const QString &serviceUrl, QObject *parent = nullptr);

    const QStringList &Country() const { return FCountry; }
    const QStringList &Port() const { return FPort; }
    // Why it failed; empty on success.
    const QString &Error() const { return FError; }
    QString RequestUrl() const { return FUrl; }

    static constexpr int TimeoutSeconds = 30;
    static constexpr qint64 MaxAnswerBytes = qint64(1) << 20;

protected:
    void run() override;

private:
    QString FUrl;
    QStringList FPort;
    QStringList FCountry;
    QString FError;
};
