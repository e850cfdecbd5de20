#include "proxytest/CheckHttp.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFile>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

using TClock = std::chrono::steady_clock;

// What the callbacks of one transfer share with its loop.
struct TTransfer {
    const TRequestOptions *Options = nullptr;
    const std::atomic<bool> *Aborted = nullptr;
    QByteArray Body;
    long long Bytes = 0;
    bool Cut = false;  // the page outgrew BodyLimit and was cut
    curl_off_t Down = -1, Up = -1;
    TClock::time_point LastMove;
};

size_t WriteBody(char *Data, size_t Size, size_t Count, void *User) {
    auto *t = static_cast<TTransfer *>(User);
    const size_t n = Size * Count;
    t->LastMove = TClock::now();
    t->Bytes += static_cast<long long>(n);
    if (!t->Options->KeepBody) {
        if (std::size_t(t->Bytes) < t->Options->BodyLimit) return n;
        t->Cut = true;
        return 0;
    }
    const size_t room = t->Options->BodyLimit - std::min<size_t>(t->Options->BodyLimit, size_t(t->Body.size()));
    t->Body.append(Data, qsizetype(std::min(n, room)));
    if (n > room) {
        t->Cut = true;
        return 0;  // enough of this page: ends the transfer
    }
    return n;
}

int Progress(void *User, curl_off_t, curl_off_t DownNow, curl_off_t, curl_off_t UpNow) {
    auto *t = static_cast<TTransfer *>(User);
    if (DownNow != t->Down || UpNow != t->Up) {
        t->Down = DownNow;
        t->Up = UpNow;
        t->LastMove = TClock::now();
    }
    return t->Aborted->load() ? 1 : 0;
}

CURLcode UseTrustStore(CURL *, void *SslContext, void *User) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(SslContext), static_cast<X509_STORE *>(User));
    return CURLE_OK;
}

}  // namespace

TTrustStore::TTrustStore() : FStore(X509_STORE_new()) {
    X509_STORE_set_default_paths(static_cast<X509_STORE *>(FStore));
    ERR_clear_error();
}

TTrustStore::~TTrustStore() {
    X509_STORE_free(static_cast<X509_STORE *>(FStore));
}

bool TTrustStore::AddFile(const QString &Path, QString &Error) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        Error = file.errorString();
        return false;
    }
    const QByteArray pem = file.readAll();
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    int added = 0;
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(static_cast<X509_STORE *>(FStore), cert);  // a duplicate is no error here
        X509_free(cert);
        ++added;
    }
    BIO_free(bio);
    ERR_clear_error();
    if (!added) {
        Error = QStringLiteral("no PEM certificate in the file");
        return false;
    }
    return true;
}

std::shared_ptr<const TTrustStore> TTrustStore::System() {
    static const std::shared_ptr<const TTrustStore> store = std::make_shared<TTrustStore>();
    return store;
}

void TCheckHttp::GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TCheckHttp::TCheckHttp() {
    GlobalInit();
    FMulti = curl_multi_init();
}

TCheckHttp::~TCheckHttp() {
    std::lock_guard lock(FLock);
    curl_multi_cleanup(FMulti);
    FMulti = nullptr;
}

void TCheckHttp::Abort() {
    FAborted.store(true);
    std::lock_guard lock(FLock);
    if (FMulti) curl_multi_wakeup(FMulti);
}

namespace {

CURL *NewEasy(const QString &Url, const TRequestOptions &Options, curl_slist *&Headers) {
    CURL *e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, Url.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(Options.ReadTimeoutMs));
    if (Options.KeepBody) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // An empty proxy means "directly", whatever the environment's *_proxy variables say.
    const QByteArray proxy =
        Options.ProxyHost.isEmpty()
            ? QByteArray()
            : ("http://" + Options.ProxyHost.toUtf8() + ':' + QByteArray::number(Options.ProxyPort));
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.constData());
    // A check goes through the proxy under test, whatever no_proxy says.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, Options.UserAgent.constData());
    Headers = curl_slist_append(nullptr, "Connection: close");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, Headers);
    // Certificates are checked, host name included; extra trusted ones join the system's.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::shared_ptr<const TTrustStore> trust = Options.Trust ? Options.Trust : TTrustStore::System();
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, UseTrustStore);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trust->Store());
    return e;
}

}  // namespace

TRequestResult TCheckHttp::Get(const QString &Url, const TRequestOptions &Options) {
    curl_slist *headers = nullptr;
    CURL *e = NewEasy(Url, Options, headers);
    TRequestResult r = Perform(e, Options);
    curl_easy_cleanup(e);
    curl_slist_free_all(headers);
    return r;
}

TRequestResult TCheckHttp::PostField(const QString &Url, const TRequestOptions &Options, const QByteArray &Field,
                                     const QByteArray &Value) {
    curl_slist *headers = nullptr;
    CURL *e = NewEasy(Url, Options, headers);
    curl_mime *form = curl_mime_init(e);
    curl_mimepart *part = curl_mime_addpart(form);
    curl_mime_name(part, Field.constData());
    curl_mime_data(part, Value.constData(), size_t(Value.size()));
    curl_easy_setopt(e, CURLOPT_MIMEPOST, form);
    TRequestResult r = Perform(e, Options);
    curl_easy_cleanup(e);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return r;
}

TRequestResult TCheckHttp::Perform(void *Easy, const TRequestOptions &Options) {
    TRequestResult r;
    if (FAborted.load()) {
        r.Error = QStringLiteral("aborted");
        return r;
    }
    TTransfer t;
    t.Options = &Options;
    t.Aborted = &FAborted;
    t.LastMove = TClock::now();
    const auto start = t.LastMove;
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, &t);

    curl_multi_add_handle(FMulti, Easy);
    CURLcode code = CURLE_OK;
    bool done = false, idle = false, connected = false;
    char *url = nullptr;
    curl_easy_getinfo(Easy, CURLINFO_EFFECTIVE_URL, &url);
    const bool tls = url && std::strncmp(url, "https:", 6) == 0;
    const auto limit = std::chrono::milliseconds(std::max(1, Options.ReadTimeoutMs));
    const auto deadline = start + limit * kDeadlineFactor;
    while (!done) {
        int running = 0;
        curl_multi_perform(FMulti, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(FMulti, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == Easy) {
                code = m->data.result;
                done = true;
            }
        }
        if (done) break;
        if (FAborted.load()) break;
        auto now = TClock::now();
        // The connection phase (proxy, CONNECT tunnel, TLS) is bounded by the connect
        // time-out; the idle limit counts from its end.
        if (!connected) {
            curl_off_t at = 0;
            curl_easy_getinfo(Easy, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
            if (at > 0) {
                connected = true;
                t.LastMove = now;
            }
        }
        if ((connected && now - t.LastMove >= limit) || now >= deadline) {
            idle = true;
            break;
        }
        // Wakes for the transfer's sockets, for Abort, or when the idle limit comes due.
        const auto due = connected ? std::min(t.LastMove + limit, deadline) : deadline;
        const auto wait =
            std::min<long long>(1000, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
        curl_multi_poll(FMulti, nullptr, 0, int(wait), nullptr);
    }
    curl_multi_remove_handle(FMulti, Easy);
    r.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
    r.Bytes = t.Bytes;
    r.Body = std::move(t.Body);
    if (FAborted.load()) {
        r.Error = QStringLiteral("aborted");
    } else if (idle) {
        r.Error = QStringLiteral("Read timed out");
    } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.Cut)) {
        r.Error = QString::fromUtf8(curl_easy_strerror(code));
    } else {
        long status = 0;
        curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400 || status < 100)
            r.Error = QStringLiteral("HTTP status %1").arg(status);
        else
            r.Ok = true;
    }
    return r;
}
