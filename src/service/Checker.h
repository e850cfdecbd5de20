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

Q_SIGNALS:
    void Checked(int stored);

private:
    void Tick();
    void JobEnded();
    void ReleaseUnchecked();
    // Claims the next proxies due, with so many waiting in the job before them.
    std::vector<TProxyToCheck> Claim(int waiting, int threads);
    void Queue(const std::vector<TProxyToCheck> &due);
    void TopUp();

    static constexpr int kChunkRounds = 4;       // proxies claimed at a time: this many per thread
    static constexpr size_t kMaxPerJob = 20000;  // entries of one job, kept until it ends
    static constexpr double kClaimMargin = 120;  // seconds a claim outlasts its worst case

    TStore &FStore;
    TCheckerOptions FOptions;
    QTimer FTimer;
    std::unique_ptr<TQNProxyTest> FJob;
    std::vector<std::unique_ptr<TProxtData>> FEntries;
    std::map<const TProxtData *, qint64> FIds;
    int FStored = 0;
    int FThreads = 0, FFailedStarts = 0;
    bool FMoreDue = false;  // the last claim was a full chunk
    double FNextRound = -1;
};

}  // namespace service
