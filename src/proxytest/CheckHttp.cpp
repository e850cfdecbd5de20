/*
 * Runs many HTTP transfers on one thread through a libcurl multi handle and resumes the coroutine
 * behind each transfer when it ends. Other threads only queue steps under FLock and wake the poll.
 * Each pass of Run executes the due steps, lets libcurl work, finishes completed transfers, sweeps
 * for stalled ones and sleeps until something is due. Completion, time-out and cancellation all
 * meet in TRequest::Finish, which unregisters the transfer before its waiter goes on. The multi
 * handle's transfers and FActive have no lock, so they belong to the loop's thread.
 */
#include "proxytest/CheckHttp.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

using TClock = std::chrono::steady_clock;

// libcurl calls this for a new TLS context before the handshake. The set1 form takes a reference
// of its own, so freeing the context leaves the shared store intact.
CURLcode UseTrustStore(CURL *, void *SslContext, void *User) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(SslContext), static_cast<X509_STORE *>(User));
    return CURLE_OK;
}

// How often a loop looks for transfers that went quiet for too long.
constexpr auto kSweepEvery = std::chrono::milliseconds(20);

}  // namespace

TTrustStore::TTrustStore() : FStore(X509_STORE_new()) {
    X509_STORE_set_default_paths(static_cast<X509_STORE *>(FStore));
    // Failed look-ups can leave entries in OpenSSL's per-thread error queue, where a later TLS
    // call could take them for its own.
    ERR_clear_error();
}

TTrustStore::~TTrustStore() {
    X509_STORE_free(static_cast<X509_STORE *>(FStore));
}

TResult TTrustStore::AddFile(const QString &Path) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) return TResult::Failed(file.errorString());
    const QByteArray pem = file.readAll();
    // The BIO reads pem's memory in place, so pem has to outlive it.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    int added = 0;
    // Reading stops at the first block that gives no certificate, and the plain end of the data
    // also queues an OpenSSL error, cleared below. The count is of certificates read, not of new
    // ones, so a file of duplicates still succeeds.
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(static_cast<X509_STORE *>(FStore), cert);  // a duplicate is no error here
        X509_free(cert);
        ++added;
    }
    BIO_free(bio);
    ERR_clear_error();
    if (!added) return TResult::Failed(QStringLiteral("no PEM certificate in the file"));
    return TResult::Done();
}

std::shared_ptr<const TTrustStore> TTrustStore::System() {
    static const std::shared_ptr<const TTrustStore> store = std::make_shared<TTrustStore>();
    return store;
}

void TCheckLoop::GlobalInit() {
    platform::curl::GlobalInit();
}

// The thread starts last because Run uses FMulti at once.
TCheckLoop::TCheckLoop() {
    GlobalInit();
    FMulti = curl_multi_init();
    FThread = std::thread([this] { Run(); });
}

// The order matters: the flag is set under the lock, the wake-up ends a sleeping poll, and the
// multi handle is freed only after the thread has gone. Steps still queued by then are destroyed
// without running.
TCheckLoop::~TCheckLoop() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(FMulti));
    FThread.join();
    curl_multi_cleanup(static_cast<CURLM *>(FMulti));
}

void TCheckLoop::Post(std::function<void()> Step) {
    {
        std::lock_guard lock(FLock);
        FPosted.push_back(std::move(Step));
    }
    // curl_multi_wakeup may be called from another thread. If the loop is not polling yet, its
    // next poll returns at once, so the step is not left waiting.
    curl_multi_wakeup(static_cast<CURLM *>(FMulti));
}

void TCheckLoop::PostAfter(std::chrono::milliseconds Delay, std::function<void()> Step) {
    {
        std::lock_guard lock(FLock);
        FLater.emplace_back(TClock::now() + Delay, std::move(Step));
    }
    curl_multi_wakeup(static_cast<CURLM *>(FMulti));
}

void TCheckLoop::Run() {
    auto *multi = static_cast<CURLM *>(FMulti);
    auto nextSweep = TClock::now() + kSweepEvery;
    for (;;) {
        // Steps are moved out and run without FLock, so a step may itself call Post or PostAfter
        // without a deadlock.
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard lock(FLock);
            if (FStop) return;
            posted.swap(FPosted);
            const auto now = TClock::now();
            // Delayed steps that are due follow the posted ones, in the order they were added
            // rather than by due time.
            for (auto it = FLater.begin(); it != FLater.end();) {
                if (it->first <= now) {
                    posted.push_back(std::move(it->second));
                    it = FLater.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto &step : posted) step();
        int running = 0;
        curl_multi_perform(multi, &running);
        // Finished transfers first, then their checks go on (and may start new ones).
        std::vector<std::pair<TRequest *, CURLcode>> done;
        int left = 0;
        // The results are copied out first because Finish removes the handle from the multi, which
        // invalidates libcurl's message.
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            TRequest *r = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &r);
            if (r) done.emplace_back(r, m->data.result);
        }
        for (auto &[r, code] : done) r->Finish(int(code), false);
        if (TClock::now() >= nextSweep) {
            Sweep();
            nextSweep = TClock::now() + kSweepEvery;
        }
        long wait = 1000;
        curl_multi_timeout(multi, &wait);
        // A negative value means libcurl has no timer set. The sleep is then capped at one second,
        // and shortened below for the next sweep and for delayed steps. The cast to milliseconds
        // truncates, hence the added 1: with 12.7 ms left the wait is 13, not 12, which would wake
        // the loop too early.
        if (wait < 0 || wait > 1000) wait = 1000;
        if (!FActive.empty())
            wait = std::min<long>(
                wait,
                long(std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - TClock::now()).count()) + 1);
        {
            std::lock_guard lock(FLock);
            // Covers steps posted while this pass was running.
            if (!FPosted.empty() || FStop) wait = 0;
            for (const auto &[due, step] : FLater)
                wait = std::min<long>(
                    wait, long(std::chrono::duration_cast<std::chrono::milliseconds>(due - TClock::now()).count()) + 1);
        }
        curl_multi_poll(multi, nullptr, 0, int(std::max<long>(0, wait)), nullptr);
    }
}

// The connection phase (proxy, CONNECT tunnel, TLS) is bounded by libcurl's connect time-out,
// the whole request by its deadline; in between, a transfer may not go quiet for longer than
// its read time-out.
void TCheckLoop::Sweep() {
    const auto now = TClock::now();
    std::vector<TRequest *> expired;
    for (TRequest *r : FActive) {
        if (!r->FConnected) {
            curl_off_t at = 0;
            // The time stays 0 until the phase is over: the TLS handshake for https, the TCP
            // connection otherwise. The quiet period is counted from the sweep that first sees it.
            curl_easy_getinfo(r->FEasy.get(), r->FTls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
            if (at > 0) {
                r->FConnected = true;
                r->FLastMove = now;
            }
        }
        // With a read time-out of 10000 ms, a connected transfer ends after 10 s of silence, and
        // any transfer 30 s after its start.
        const auto limit = std::chrono::milliseconds(std::max(1, r->FOptions.ReadTimeoutMs));
        if ((r->FConnected && now - r->FLastMove >= limit) || now - r->FStart >= limit * kDeadlineFactor)
            expired.push_back(r);
    }
    // Finish erases from FActive and may resume a check that adds a request, so it cannot run
    // inside the loop above.
    for (TRequest *r : expired) r->Finish(CURLE_OK, true);
}

// Prepares the transfer without starting it; that happens when it is awaited. libcurl is given
// this object's address for its callbacks, so a request must stay where it was built.
TCheckLoop::TRequest::TRequest(TCheckLoop &Loop, const QString &Url, const TRequestOptions &Options,
                               const QByteArray &Field, const QByteArray &Value)
    : FLoop(Loop), FOptions(Options) {
    FEasy = platform::curl::NewEasy();
    CURL *e = FEasy.get();
    const QByteArray url = Url.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    FTls = url.startsWith("https:");
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    platform::curl::TRules rules;
    rules.ConnectTimeoutMs = Options.ReadTimeoutMs;
    if (!Options.ProxyHost.isEmpty())
        rules.Proxy =
            ("http://" + Options.ProxyHost.toUtf8() + ':' + QByteArray::number(Options.ProxyPort)).toStdString();
    platform::curl::ApplyRules(e, rules);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // Proxies are addresses: nothing to keep, and a cache of every address a long job has
    // seen would make each check slower than the one before.
    curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // A backstop just behind Sweep's deadline: 10000 ms gives 30100 ms here against 30000 ms
    // there.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(Options.ReadTimeoutMs) * kDeadlineFactor + 100);
    if (Options.KeepBody) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, Options.UserAgent.constData());
    // libcurl keeps a pointer to the header list instead of a copy, so the list lives in a member.
    FHeaders = platform::curl::Headers({"Connection: close"});
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, FHeaders.get());
    // Extra trusted certificates join the system's.
    const std::shared_ptr<const TTrustStore> trust = Options.Trust ? Options.Trust : TTrustStore::System();
    FOptions.Trust = trust;  // kept alive for the handshake
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, UseTrustStore);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trust->Store());
    if (!Field.isEmpty()) FForm = platform::curl::Form(e, {{Field.toStdString(), Value.toStdString()}});
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // libcurl calls the progress function only when NOPROGRESS is off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
}

TCheckLoop::TRequest::~TRequest() {
    if (FRunning) Cancel();
}

// Has to run on the loop's thread. Adding the handle only registers it; the transfer moves at the
// loop's next curl_multi_perform.
void TCheckLoop::TRequest::await_suspend(std::coroutine_handle<> Waiter) {
    FWaiter = Waiter;
    FStart = FLastMove = TClock::now();
    FRunning = true;
    FLoop.FActive.push_back(this);
    curl_multi_add_handle(static_cast<CURLM *>(FLoop.FMulti), FEasy.get());
}

void TCheckLoop::TRequest::Cancel() {
    if (!FRunning) return;
    FResult.Error = QStringLiteral("aborted");
    FCut = false;
    Finish(-1, false);
}

// FRunning lets only the first ending count, so the waiter is resumed once. A negative Code keeps
// the Error that Cancel has set.
void TCheckLoop::TRequest::Finish(int Code, bool TimedOut) {
    if (!FRunning) return;
    FRunning = false;
    auto &active = FLoop.FActive;
    active.erase(std::find(active.begin(), active.end(), this));
    curl_multi_remove_handle(static_cast<CURLM *>(FLoop.FMulti), FEasy.get());
    TRequestResult &r = FResult;
    r.Seconds = std::chrono::duration<double>(TClock::now() - FStart).count();
    const CURLcode code = CURLcode(Code);
    if (Code < 0) {
        // aborted: Error says so
    } else if (TimedOut || platform::curl::FailureOf(code) == platform::curl::TFailure::TimedOut) {
        r.Error = QStringLiteral("Read timed out");
        r.TimedOut = true;
    } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && FCut)) {
        r.Error = QString::fromUtf8(curl_easy_strerror(code));
    } else {
        // Also reached when WriteBody cut the page on purpose, so a page over the limit is still
        // judged by its status. A status of 0, when none came, fails like a 404.
        long &status = r.Status;
        curl_easy_getinfo(FEasy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400 || status < 100)
            r.Error = QStringLiteral("HTTP status %1").arg(status);
        else
            r.Ok = true;
    }
    // The resumed check may destroy this request, so no member is touched after the call.
    const std::coroutine_handle<> waiter = std::exchange(FWaiter, nullptr);
    if (waiter) waiter.resume();
}

// Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR; FCut tells
// Finish that this was intended.
std::size_t TCheckLoop::TRequest::WriteBody(char *Data, std::size_t Size, std::size_t Count, void *User) {
    auto *t = static_cast<TRequest *>(User);
    const size_t n = Size * Count;
    t->FLastMove = TClock::now();
    t->FResult.Bytes += static_cast<long long>(n);
    const TRequestOptions &o = t->FOptions;
    if (!o.KeepBody) {
        if (std::size_t(t->FResult.Bytes) < o.BodyLimit) return n;
        t->FCut = true;
        return 0;
    }
    QByteArray &body = t->FResult.Body;
    // With a limit of 100, 90 bytes kept and 30 arriving, room is 10: ten bytes are added and the
    // transfer ends. A chunk that fits exactly lets it go on.
    const size_t room = o.BodyLimit - std::min<size_t>(o.BodyLimit, size_t(body.size()));
    body.append(Data, qsizetype(std::min(n, room)));
    if (n > room) {
        t->FCut = true;
        return 0;  // enough of this page: ends the transfer
    }
    return n;
}

int TCheckLoop::TRequest::Progress(void *User, long long, long long DownNow, long long, long long UpNow) {
    auto *t = static_cast<TRequest *>(User);
    // libcurl also calls this while nothing moves, so only changed counters renew FLastMove. This
    // covers uploads, which WriteBody does not see.
    if (DownNow != t->FDown || UpNow != t->FUp) {
        t->FDown = DownNow;
        t->FUp = UpNow;
        t->FLastMove = TClock::now();
    }
    return 0;
}
