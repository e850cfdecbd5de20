#pragma once
// The service's own checker: every proxy of the store that was never checked, or not since
// the re-check interval, goes through the checker engine (liveness, anonymity against the
// service's judge, HTTPS, speed), and every result is stored as one check. Proxies are
// claimed in the store a few per thread at a time, fed to one running job as it needs them,
// so workers sharing a database check each once and share the work.
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "Store.h"
#include "proxytest/CheckPages.h"

class TQNProxyTest;
class TTrustStore;
class TProxtData;

namespace service {

struct TCheckerOptions {
    TCheckPages Pages;  // judges replaced by JudgeUrl
    QString JudgeUrl;   // empty: no anonymity test (no judge the proxies can reach)
    // Below the program's default list request (proxies alive in the last 15 minutes), so that
    // a fresh user's list is never empty between two rounds.
    int IntervalMinutes = 10;
    int Threads = 64;
    int TimeoutMs = 10000, SpeedTimeoutMs = 20000;
    int TickSeconds = 15;                      // how often it looks for due proxies
    std::shared_ptr<const TTrustStore> Trust;  // for the HTTPS test; null: the system's
};

class TServiceChecker : public QObject {
    Q_OBJECT
public:
    TServiceChecker(TStore &store, TCheckerOptions options);
    ~TServiceChecker() override;
    void Start();
    // Seconds since 1970 of the next look for due proxies.
    double NextRound() const { return FNextRound; }
    // The store refuses writes (a full disk): checking waits until it takes them again.
    bool StoreDown() const { return FStoreDown; }

Q_SIGNALS:
    void Checked(int stored);

private:
    // One job of the engine with the entries it checks. A job is fed while it is the newest;
    // an older one only finishes what its threads hold, so a proxy that never finishes holds
    // one thread and nothing else.
    struct TRun {
        std::unique_ptr<TQNProxyTest> Job;
        std::vector<std::unique_ptr<TProxtData>> Entries;
        std::map<const TProxtData *, qint64> Ids;  // entries without a stored check
        int Threads = 0, Done = 0, Stored = 0, FailedStarts = 0;
        int Waiting() const;   // queued, not yet taken by a thread
        int InFlight() const;  // taken by a thread, not yet done
    };

    void Tick();
    // Starts a job on the threads the running ones leave free, when proxies are due.
    void StartRun();
    void RunEnded(TRun *run);
    void Stored(TRun &run, TProxtData *proxy);
    void ReleaseUnchecked(TRun &run);
    int InFlight() const;
    // Claims the next proxies due, with so many waiting in the job before them.
    std::vector<TProxyToCheck> Claim(int waiting, int threads);
    void Queue(TRun &run, const std::vector<TProxyToCheck> &due);
    void TopUp(TRun &run);
    // The store failed or took a write again: one line per change, and a growing pause
    // between attempts while it fails.
    void StoreFailed(const QString &what, const QString &error);
    void StoreWorks();

    static constexpr int kChunkRounds = 4;       // proxies claimed at a time: this many per thread
    static constexpr size_t kMaxPerJob = 20000;  // entries of one job, kept until it ends
    static constexpr double kClaimMargin = 120;  // seconds a claim outlasts its worst case
    static constexpr double kMaxPause = 60;      // longest pause while the store fails

    TStore &FStore;
    TCheckerOptions FOptions;
    QString FInstance;  // this worker's name on its claims
    QTimer FTimer;
    std::vector<std::unique_ptr<TRun>> FRuns;  // the newest last
    bool FMoreDue = false;                     // the last claim was a full chunk
    double FNextRound = -1;
    std::vector<qint64> FUnreleased;  // claims to give back once the store takes writes
    bool FStoreDown = false;
    double FPause = 0, FRetryAt = 0;
};

}  // namespace service
