/*
 * Checks the address, then runs one blocking HTTP request whose data callback either gathers the
 * body or, with a limit of 0, stops the transfer at its first data. Success or failure comes back
 * in the TWebResult.
 */
#include "shell/WebRequest.h"

#include <QUrl>

#include "platform/HttpClient.h"

TWebResult WebGet(const QString &Url, int TimeoutSeconds, qint64 MaxBytes) {
    TWebResult r;
    const QUrl url(Url.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        r.Error = QStringLiteral("not a web address (http or https): %1").arg(Url.left(200));
        return r;
    }
    platform::THttpRequest request;
    request.Url = url.toEncoded().toStdString();
    // The time limit covers connecting too: with 30 seconds, a connection attempt may use up the
    // whole 30000 ms.
    request.TotalTimeoutMs = long(TimeoutSeconds) * 1000;
    request.ConnectTimeoutMs = request.TotalTimeoutMs;
    request.UserAgent = "Vantrell";
    const bool checkOnly = MaxBytes == 0;
    if (checkOnly) {
        // Enough: the address answers with a body.
        request.OnData = [](const char *, std::size_t) { return false; };
    } else {
        request.MaxBytes = std::size_t(MaxBytes);
        request.OnData = [&r](const char *data, std::size_t size) {
            r.Body.append(data, qsizetype(size));
            return true;
        };
    }
    const platform::THttpResponse answer = platform::HttpPerform(request);
    // In a check, the callback's own refusal ends the request as Stopped, which here counts as
    // success.
    if (answer.Ok() || (checkOnly && answer.Kind == platform::THttpError::Stopped)) {
        r.Ok = true;
    } else {
        // Part of the body may have arrived before the failure; the caller gets none of it.
        r.Body.clear();
        r.Error = answer.Kind == platform::THttpError::TooLarge
                      ? QStringLiteral("the answer is longer than %1 bytes").arg(MaxBytes)
                      : QString::fromStdString(answer.Error);
    }
    return r;
}
