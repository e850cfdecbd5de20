/*
 * Fetches the service's catalogue with one blocking request and splits the answer into country
 * lines and port lines. Execute hands the body to ReadCountryData; when the request fails it only
 * records the error and leaves the lists as they were.
 */
#include "shell/DownloadCountryThread.h"

#include "core/ServiceApi.h"
#include "shell/UpdateThread.h"
#include "shell/WebRequest.h"

void ReadCountryData(const QString &answer, QStringList &country, QStringList &port, QString &error) {
    QString text = answer;
    text.replace(QLatin1Char(':'), QLatin1Char('='));
    // "\r\n" goes first: if each "\r" were turned alone, "\r\n" would give two breaks and a false
    // empty line would end the countries early.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty() && text.endsWith(QLatin1Char('\n'))) lines.removeLast();
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].isEmpty()) country << lines[i++];
    if (i == lines.size()) {
        error = QStringLiteral("the catalogue has no empty line between its countries and its ports");
        return;
    }
    for (++i; i < lines.size(); ++i) port << lines[i];
}

TDownloadCountryData::TDownloadCountryData(const QString &serviceUrl)
    : FUrl(ServicePath(serviceUrl, QString::fromStdString(serviceapi::IndexRequest(serviceapi::CatalogueKey)))) {}

void TDownloadCountryData::Execute() {
    const TWebResult r = WebGet(FUrl, TimeoutSeconds, MaxAnswerBytes);
    if (!r.Ok) {
        FError = r.Error;
        return;
    }
    ReadCountryData(QString::fromUtf8(r.Body), FCountry, FPort, FError);
}
