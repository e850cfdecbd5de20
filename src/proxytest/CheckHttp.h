#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/Result.h"
#include "platform/CurlSetup.h"

// The certificates the HTTPS test trusts: the system's store plus, optionally, the
// certificates of an extra PEM file. Built once and shared by every connection: loading the
// system's bundle for each handshake costs more than the handshake.
class TTrustStore {
public:
    TTrustStore();
    ~TTrustStore();
    TTrustStore(const TTrustStore &) = delete;
    TTrustStore &operator=(const TTrustStore &) = delete;
    // Adds every certificate of a PEM file; fails when there is none or the file cannot be
    // read.
    TResult AddFile(const QString &Path);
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
    QString Error;          // why it failed, when it did
    bool TimedOut = false;  // it failed for want of an answer in time (not a refusal or an error page)
    long Status = 0;        // the final HTTP status, 0 when none came
    QByteArray Body;        // when kept
    long long Bytes = 0;    // bytes of the body received
    double Seconds = 0;     // from the request's start to its end
};

// One engine thread of the checker: a libcurl multi handle that drives many transfers at
// once, each for a check suspended in it. Every request goes on a fresh connection with
// "Connection: close", redirects followed, error statuses failing; the read time-out limits
// the time without a byte after the connection phase, and every request ends by its overall
// deadline. Other threads reach the loop only through Post.
class TCheckLoop {
public:
    TCheckLoop();
    ~TCheckLoop();  // stops the thread; no transfer may be running
    TCheckLoop(const TCheckLoop &) = delete;
    TCheckLoop &operator=(const TCheckLoop &) = delete;

    // Runs Step on the loop's thread, soon, or once Delay has passed.
    void Post(std::function<void()> Step);
    void PostAfter(std::chrono::milliseconds Delay, std::function<void()> Step);

    // Awaited by a check on this loop: goes on after Delay.
    struct TDelay {
        TCheckLoop &Loop;
        std::chrono::milliseconds Delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> Waiter) {
            Loop.PostAfter(Delay, [Waiter] { Waiter.resume(); });
        }
        void await_resume() const noexcept {}
    };

    // One request, awaited by a check on this loop's thread. Cancel() (on the loop's thread)
    // ends it at once as aborted.
    class TRequest {
    public:
        TRequest(TCheckLoop &Loop, const QString &Url, const TRequestOptions &Options, const QByteArray &Field = {},
                 const QByteArray &Value = {});
        ~TRequest();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> Waiter);
        TRequestResult await_resume() { return std::move(FResult); }
        void Cancel();

    private:
        friend class TCheckLoop;
        void Finish(int Code, bool TimedOut);
        TCheckLoop &FLoop;
        TRequestOptions FOptions;
        platform::curl::TEasy FEasy;
        platform::curl::TList FHeaders;
        platform::curl::TMime FForm;
        std::coroutine_handle<> FWaiter;
        TRequestResult FResult;
        bool FTls = false, FConnected = false, FCut = false, FRunning = false;
        std::chrono::steady_clock::time_point FStart, FLastMove;
        long long FDown = -1, FUp = -1;
        static std::size_t WriteBody(char *Data, std::size_t Size, std::size_t Count, void *User);
        static int Progress(void *User, long long, long long DownNow, long long, long long UpNow);
    };

    // libcurl's process-wide set-up, once, before the first loop starts.
    static void GlobalInit();

private:
    void Run();
    void Sweep();

    void *FMulti;  // CURLM *
    std::mutex FLock;
    std::vector<std::function<void()>> FPosted;                                                   // under FLock
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> FLater;  // under FLock
    bool FStop = false;                                                                           // under FLock
    std::vector<TRequest *> FActive;  // the loop's thread only
    std::thread FThread;
};
