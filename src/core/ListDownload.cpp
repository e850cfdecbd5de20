#include "core/ListDownload.h"

#include <curl/curl.h>

#include <QUrl>
#include <mutex>

#include "common/ProxyList.h"
#include "core/Decompress.h"
#include "core/Language.h"
#include "core/ProgramConfig.h"

namespace listdownload {

QByteArray AnyYesNoToCode(const QString &Value) {
    if (Value == QLatin1String("yes")) return "2";
    if (Value == QLatin1String("no")) return "1";
    return "any";
}

QByteArray ProxyTypeToCode(const QString &Value) {
    if (Value == QLatin1String("anonymous or elite")) return "23";
    if (Value == QLatin1String("elite")) return "3";
    if (Value == QLatin1String("transparent")) return "1";
    if (Value == QLatin1String("anonymous")) return "2";
    return "any";
}

TFields ServiceFields(const TProgramConfig &c) {
    const auto number = [](int v) { return QByteArray::number(v); };
    return {
        {"lang", TranslateLangugae(c.Language()).toUtf8()},
        {"cc", c.Country().toLower().toUtf8()},
        {"ssl", AnyYesNoToCode(c.SupportSSL())},
        {"speed", number(c.MiniSpeed())},
        {"port", c.Port().toLower().toUtf8()},
        {"ping", number(c.MaxPing())},
        {"type", ProxyTypeToCode(c.ProxyType())},
        {"post", AnyYesNoToCode(c.SupportPostGet())},
        {"uptime", number(c.MiniUptime())},
        {"uptimeinhours", number(c.MiniUptimeHr())},
        {"interval", number(c.TimeInteval())},
    };
}

TRequest RequestFor(const TProgramConfig &Config, const QString &ServiceUrl) {
    TRequest r;
    if (Config.VIP()) {
        r.Service = true;
        r.Url = ServiceUrl + QLatin1String(ServiceListPath);
        r.Fields = ServiceFields(Config);
        return r;
    }
    r.Url = Config.CustomURL().trimmed();
    const QUrl url(r.Url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (r.Url.isEmpty())
        r.Invalid = QStringLiteral("no custom URL is set");
    else if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        r.Invalid = QStringLiteral("the custom URL '%1' is not an http or https address").arg(r.Url);
    else if (url.host().isEmpty())
        r.Invalid = QStringLiteral("the custom URL '%1' names no host").arg(r.Url);
    return r;
}

namespace {

struct TTransfer {
    QByteArray Body;
    std::size_t Limit = 0;
    bool TooLarge = false;
    const std::atomic<bool> *Abort = nullptr;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    if (size_t(t->Body.size()) + n > t->Limit) {
        t->TooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->Body.append(data, qsizetype(n));
    return n;
}

int Progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto *t = static_cast<TTransfer *>(user);
    return t->Abort && t->Abort->load() ? 1 : 0;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TAnswer Fetch(const TRequest &Request, const std::atomic<bool> *Abort) {
    TAnswer a;
    if (!Request.Invalid.isEmpty()) {
        a.Error = Request.Invalid;
        return a;
    }
    GlobalInit();
    CURL *e = curl_easy_init();
    if (!e) {
        a.Error = QStringLiteral("the HTTP client could not be set up");
        return a;
    }
    TTransfer t;
    t.Limit = Request.BodyLimit;
    t.Abort = Abort;
    const QByteArray url = Request.Url.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // gzip and deflate undone on the way in
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(Request.ConnectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(Request.TotalTimeoutMs));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);  // large lists: fewer, larger reads
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, Abort ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // The form goes at once: a server that does not answer "100 Continue" costs no wait.
    curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_mime *form = nullptr;
    if (Request.Service) {
        form = curl_mime_init(e);
        for (const auto &[name, value] : Request.Fields) {
            curl_mimepart *part = curl_mime_addpart(form);
            curl_mime_name(part, name.constData());
            curl_mime_data(part, value.constData(), size_t(value.size()));
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, form);
    }
    const CURLcode rc = curl_easy_perform(e);
    if (rc == CURLE_OK) {
        a.Ok = true;
        a.Body = std::move(t.Body);
    } else if (t.TooLarge) {
        a.Error = QStringLiteral("the answer is larger than %1 MiB").arg(Request.BodyLimit >> 20);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        a.Error = QStringLiteral("the download was stopped");
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        a.Error = QStringLiteral("no answer in time: %1").arg(QString::fromUtf8(error));
    } else {
        a.Error = QString::fromUtf8(*error ? error : curl_easy_strerror(rc));
    }
    curl_easy_cleanup(e);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return a;
}

void ReadAnswer(TProxyCollection &List, const TRequest &Request, const QByteArray &Body, const TProxtData *Active) {
    if (!Request.Service) {
        List.ParseText(Body, Active);
        return;
    }
    const TInflated text = InflateZlib(std::string_view(Body.constData(), size_t(Body.size())), kMaxAnswer);
    List.ParseTextVIP(QByteArrayView(text.View().data(), qsizetype(text.Size)), Active);
}

}  // namespace listdownload
