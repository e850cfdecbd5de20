/*
 * Fetches one web address with libcurl and turns the outcome into a TWebResult. WebGet checks the
 * address, runs a blocking transfer whose body goes piece by piece through Write into a TSink on
 * its stack, and then judges the sink's flags, curl's code and the HTTP status in that order.
 * Write can end the transfer early, so a write error from curl may also mean success.
 */
#include "shell/WebRequest.h"

#include <curl/curl.h>

#include <QUrl>
#include <mutex>

namespace {

struct TSink {
    QByteArray Body;
    qint64 Max = 0;
    bool TooLong = false;
    bool Reached = false;  // check only: the body began
};

size_t Write(char *data, size_t size, size_t count, void *user) {
    auto *sink = static_cast<TSink *>(user);
    const size_t n = size * count;
    if (sink->Max == 0) {
        sink->Reached = true;
        return 0;  // enough: the address answers
    }
    // The test comes before the append, so Body never grows past Max. With Max 10 and 8 bytes
    // held, a piece of 2 is accepted and a piece of 3 is refused whole.
    if (sink->Body.size() + qint64(n) > sink->Max) {
        sink->TooLong = true;
        return 0;  // ends the transfer with a write error
    }
    sink->Body.append(data, qsizetype(n));
    return n;
}

}  // namespace

TWebResult WebGet(const QString &Url, int TimeoutSeconds, qint64 MaxBytes) {
    TWebResult r;
    const QUrl url(Url.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        r.Error = QStringLiteral("not a web address (http or https): %1").arg(Url.left(200));
        return r;
    }
    // curl's global set-up must happen once before its handles are used, even when several threads
    // make their first request together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL *e = curl_easy_init();
    if (!e) {
        r.Error = QStringLiteral("the HTTP client could not be created");
        return r;
    }
    TSink sink;
    sink.Max = MaxBytes;
    const QByteArray target = url.toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, target.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, long(TimeoutSeconds));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Directly, whatever the environment's *_proxy variables say (they may name our own relay).
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Vantrell");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(e);

    // TooLong is tested first because curl would report it merely as a write error. A check that
    // stopped itself at the first bytes passes the next test, but still needs a 2xx status.
    if (sink.TooLong) {
        r.Error = QStringLiteral("the answer is longer than %1 bytes").arg(MaxBytes);
    } else if (code != CURLE_OK && !(sink.Reached && code == CURLE_WRITE_ERROR)) {
        r.Error = QString::fromUtf8(curl_easy_strerror(code));
    } else if (status < 200 || status >= 300) {
        r.Error = QStringLiteral("HTTP status %1").arg(status);
    } else {
        r.Ok = true;
        r.Body = std::move(sink.Body);
    }
    return r;
}
