#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

using CURLM = void;

// The certificates the HTTPS test trusts: the system's store plus, optionally, the
// certificates of an extra PEM file. Built once and shared by every connection: loading the
// system's bundle for each handshake costs more than the handshake.
class TTrustStore {
public:
    TTrustStore();
    ~TTrustStore();
    TTrustStore(const TTrustStore &) = delete;
    TTrustStore &operator=(const TTrustStore &) = delete;
    // Adds every certificate of a PEM file; false (with a reason) when there is none or the
    // file cannot be read.
    bool AddFile(const QString &Path, QString &Error);
    // The store of OpenSSL (X509_STORE *).
    void *Store() const { return FStore; }
    // The system's store alone, built at first use.
    static std::shared_ptr<const TTrustStore> System();

private:
    void *FStore;
};

// What one request needs: an optional HTTP proxy, the time a transfer may go without moving a
// byte, the User-Agent, and whether a page is kept (and up to how much) or only counted.
struct TRequestOptions {
    QString ProxyHost;  // empty: directly
    int ProxyPort = 0;
    int ReadTimeoutMs = 10000;
    QByteArray UserAgent;
    std::shared_ptr<const TTrustStore> Trust;  // null: the system's
    bool KeepBody = true;
    // A page longer than this is cut here (the keyword is looked for in what came); a page
    // only counted ends here as a success (an endless download measures what came).
    std::size_t BodyLimit = std::size_t(2) << 20;
};

// However a server paces its bytes, a request ends this many read time-outs after its start.
inline constexpr int kDeadlineFactor = 3;

struct TRequestResult {
    bool Ok = false;
    QString Error;        // why it failed, when it did
    QByteArray Body;      // when kept
    long long Bytes = 0;  // bytes of the body received
    double Seconds = 0;   // from the request's start to its end
};

// The HTTP client of one check worker: blocking calls over libcurl, every request on a fresh
// connection with "Connection: close", redirects followed, error statuses failing. Abort()
// may be called from any thread: the running transfer ends at once and later ones fail at
// once, so a worker can be ended without killing its thread.
class TCheckHttp {
public:
    TCheckHttp();
    ~TCheckHttp();
    TCheckHttp(const TCheckHttp &) = delete;
    TCheckHttp &operator=(const TCheckHttp &) = delete;

    TRequestResult Get(const QString &Url, const TRequestOptions &Options);
    // A multipart form with a single text field.
    TRequestResult PostField(const QString &Url, const TRequestOptions &Options, const QByteArray &Field,
                             const QByteArray &Value);

    void Abort();
    bool Aborted() const { return FAborted.load(); }

    // libcurl's process-wide set-up, once, before the first worker starts.
    static void GlobalInit();

private:
    TRequestResult Perform(void *Easy, const TRequestOptions &Options);

    CURLM *FMulti = nullptr;
    std::mutex FLock;  // guards FMulti against Abort's wake-up while it is being freed
    std::atomic<bool> FAborted{false};
};
