#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "common/MyExceptions.h"
#include "common/RecentItems.h"
#include "proxytest/CheckHttp.h"
#include "proxytest/CheckTask.h"
#include "proxytest/Dnsbl.h"

class TProxtData;
class TQNProxyTest;

// The checks a job can run on each entry.
//   ttDeadOrAlive     a page fetched through the proxy holds its keyword
//   ttTest1           anonymity class, bot-net origin, POST and ping, asked of the judge
//   ttTest1NoBootnet  the same without the bot-net question, and only for untested entries
//   ttHttps           an https page through a CONNECT tunnel across the proxy, certificate verified
//   ttSpeed           download rate of a speed page
enum TTestType : std::uint8_t { ttDeadOrAlive = 0, ttTest1 = 1, ttTest1NoBootnet = 2, ttHttps = 3, ttSpeed = 4 };

// A set of TTestType, one bit per ordinal.
struct TTests {
    std::uint8_t Bits = 0;
    constexpr TTests() = default;
    constexpr TTests(std::initializer_list<TTestType> Types) {
        for (TTestType t : Types) Bits |= std::uint8_t(1u << t);
    }
    constexpr bool Contains(TTestType Type) const { return Bits & (1u << Type); }
    constexpr void Include(TTestType Type) { Bits |= std::uint8_t(1u << Type); }
    constexpr bool operator==(const TTests &) const = default;
};

// The kind of a progress event.
enum TChackAction : std::uint8_t { caPending = 0, caChacking = 1, caDone = 2, caError = 3 };

// Sender is the manager (caPending, forced caDone) or the worker; Proxy may be null.
using TProxyTestEvent = std::function<void(QObject *Sender, TProxtData *Proxy, TChackAction Action)>;
using TNotifyEvent = std::function<void(QObject *Sender)>;

class EJobAlreadyActive : public EThreadsRunning {
public:
    EJobAlreadyActive() : EThreadsRunning(QStringLiteral("Job is already running")) {}
};

// The judge's first answer line, when it judged an anonymity request.
inline constexpr char kJudgeMarker[] = "VtlJudge2026Mark";

// Pieces of the judge exchange, kept apart so that they can be checked on their own.
namespace judge {
// The answer's lines: "\n" or "\r\n" endings, a last line break ending the last line.
QStringList SplitLines(const QByteArray &Answer);
// The start-up answer: line 0 the caller's address, line 1 the judge's clock in Unix seconds.
bool ParseShowIp(const QByteArray &Answer, QString &UserIp, double &ServerClock);
// The judge's clock minus ours, from our clock before (T0) and after (T1) the exchange.
double ClockOffset(double T0, double ServerClock, double T1);
// TypeUrl?userip=U[&proxy=P]&time=T&field1=G
QString AnonymityUrl(const QString &TypeUrl, const QString &UserIp, const QString &Proxy, double Time,
                     const QString &Guid);
// Writes an anonymity answer into the entry. Returns false for an answer that is short or
// unreadable (nothing written: the caller records the failure); an answer without the
// marker writes nothing and counts as read.
bool ApplyAnswer(const QByteArray &Answer, TProxtData &Entry);

// A public echo judge's answer, in either of its formats (told by the answer): the JSON echo
// ("origin", "headers", "form") or the plain environment echo ("REMOTE_ADDR = ..." lines).
struct TEcho {
    QStringList Callers;                     // the caller's address as the judge saw it, in order
    QList<QPair<QString, QString>> Headers;  // request headers as the judge received them
    bool Json = false;                       // the JSON format: forms are echoed
    QString Field2;                          // the form's field2, when echoed
};
bool ParseEcho(const QByteArray &Answer, TEcho &Echo);
// The start-up answer of an echo judge: the caller's own address.
bool ParseEchoCaller(const QByteArray &Answer, QString &UserIp);
// Headers that tell a proxy passed the request on.
bool IsRevealingHeader(const QString &Name);
// Writes the verdicts of an echo judge's answer to the anonymity POST (field2 = Guid) into
// the entry: the user's address among the callers or in a revealing header: transparent; a
// revealing header (or a forwarded caller list): anonymous; else elite (and anonymous). The plain format
// echoes no form: a POST answered with the page counts as working. False when unreadable.
bool ApplyEchoAnswer(const QByteArray &Answer, const QString &UserIp, const QString &Guid, double Ping,
                     TProxtData &Entry);
}  // namespace judge

// One judge of a job, as the manager knows it.
struct TJudgeSite {
    QString Url;
    QString PostUrl;        // echo judges: where the anonymity form goes
    bool Echo = false;      // a public echo judge (else ours)
    bool Local = false;     // on loopback: reachable only from proxies on this machine
    bool Down = false;      // did not answer directly: skipped for the rest of the job
    bool Known = false;     // UserIp and Offset learned
    bool Learning = false;  // one check is asking it; the others wait for the answer
    QString UserIp;         // this computer's address as the judge sees it
    double Offset = 0;      // the judge's clock minus ours (ours only)
};

// What the manager's checks share with it: how many are still running.
struct TEngineState {
    std::mutex Lock;
    std::condition_variable Idle;
    int Live = 0;  // under Lock
};

// One check of a job (what used to be one worker thread): it asks the judge how it sees this
// computer, then takes entries one at a time from its manager and tests each through the
// entry as proxy. Checks are coroutines: many run on one engine thread (TCheckLoop), each
// suspended in its transfer or in a step on the manager's thread, where it reaches its
// manager, while it waits.
class TProxyCheck : public QObject {
public:
    TProxyCheck(TQNProxyTest *Owner, TCheckLoop *Loop);
    ~TProxyCheck() override;

    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int Value) { FTimeOut = Value; }
    int TimeOutSpeed() const { return FTimeOutSpeed; }
    void SetTimeOutSpeed(int Value) { FTimeOutSpeed = Value; }
    TTests Tests() const { return FTests; }
    void SetTests(TTests Value) { FTests = Value; }

    // The entry being tested (null between entries); read it inside an event for it.
    TProxtData *CurrentProxy() const { return FCurrentProxy; }
    TChackAction WorkSt() const { return FWorkSt; }

    // Where a check waits, for a cut-off to end the wait.
    struct TSyncState {
        std::mutex Lock;
        std::coroutine_handle<> Pending;  // waiting for a step on the manager's thread
        bool *PendingRan = nullptr;
        bool CutOff = false;
        TCheckLoop::TRequest *Request = nullptr;  // the running request (the loop's thread only)
    };
    // A coroutine that nobody awaits: it starts at once and frees itself at its end.
    struct TDetached {
        struct promise_type {
            TDetached get_return_object() { return {}; }
            std::suspend_never initial_suspend() noexcept { return {}; }
            std::suspend_never final_suspend() noexcept { return {}; }
            void return_void() {}
            void unhandled_exception() { std::terminate(); }
        };
    };

private:
    friend class TQNProxyTest;

    TDetached Run(std::shared_ptr<TEngineState> Engine);
    TCheckTask Body();
    TCheckTask RunTests(const TRequestOptions &Base);
    TCheckTask TestAlive(const TRequestOptions &Options);
    TCheckTask TestAnonymity(const TRequestOptions &Options);
    TCheckTask TestHttps(const TRequestOptions &Options);
    TCheckTask TestSpeed(const TRequestOptions &Base);
    // Learns how the judge sees this computer (a direct request); Answered false when it does not answer.
    TCheckTask Exchange(TJudgeSite &Judge, bool &Answered);
    // Picks the judge for the current entry (ForEntry false: the start-up's), learning it
    // first when needed; Chosen false when none can judge it.
    TCheckTask ChooseJudge(bool ForEntry, bool &Chosen);
    // By value: a coroutine outlives the caller's temporaries.
    TCheckTask Get(QString Url, TRequestOptions Options, TRequestResult &Result);
    TCheckTask PostField(QString Url, TRequestOptions Options, QByteArray Field, QByteArray Value,
                         TRequestResult &Result);
    void CheckStop() const;

    // Runs Step on the manager's thread while the check waits; Ran false when the check was
    // cut off (forced stop, manager gone) and Step did not run.
    TCheckTask Synchronize(std::function<void()> Step, bool &Ran);
    TCheckTask Notify();
    // Writes verdicts into the current entry, all of them or, once the check was cut off,
    // none: its entry has then been reported done.
    template <class F>
    void Write(F Writer) {
        std::lock_guard lock(FWriteLock);
        if (!FCutOff && FCurrentProxy) Writer(*FCurrentProxy);
    }
    // Forced stop, on the manager's thread: no more writes, steps or transfers. Returns the
    // entry it held at that moment.
    TProxtData *CutOff();
    void RequestStop() { FStop.store(true); }
    bool StopRequested() const { return FStop.load(); }

    TQNProxyTest *FOwner;
    TCheckLoop *FLoop;
    int FTimeOut = 10000;
    TTests FTests;
    TProxtData *FCurrentProxy = nullptr;
    TResentItem FHttpURL;
    TResentItem FHttpsURL;
    QString FSpeedURL;
    QString FTypeURL;
    int FTimeOutSpeed = 20000;
    TChackAction FWorkSt = caPending;

    std::shared_ptr<const TTrustStore> FTrust;
    std::shared_ptr<TDnsblClient> FDnsbl;
    int FJudgeIndex = -1;  // in the manager's roster
    TJudgeSite FJudge;     // a copy of it
    QString FUserIp;
    double FOffset = 0;
    std::atomic<bool> FStop{false};
    std::mutex FWriteLock;
    bool FCutOff = false;  // under FWriteLock
    std::shared_ptr<TSyncState> FSync = std::make_shared<TSyncState>();
};

// Runs one check job over a queue of entries with a pool of workers. Lives on the thread
// that created it (it needs that thread's event loop); every event is raised there.
class TQNProxyTest : public QObject {
public:
    explicit TQNProxyTest(QObject *AOwner = nullptr);
    // Stops every worker at once and waits for them; no event is raised.
    ~TQNProxyTest() override;

    const TNotifyEvent &OnJobEnd() const { return FOnJobEnd; }
    void SetOnJobEnd(TNotifyEvent Value) { FOnJobEnd = std::move(Value); }
    const TProxyTestEvent &OnProxyTest() const { return FOnProxyTest; }
    void SetOnProxyTest(TProxyTestEvent Value) { FOnProxyTest = std::move(Value); }

    // The certificates the HTTPS test trusts (null: the system's store).
    void SetTrustStore(std::shared_ptr<const TTrustStore> Value) { FTrust = std::move(Value); }

    void ClearProxyList() { FProxy.clear(); }
    // The entry is not owned: it must outlive the job.
    void AddProxyServer(TProxtData *Proxy) { FProxy.push_back(Proxy); }
    void AddHttpSiteUrl(const QString &URL, const QString &inName);
    void AddHttpsSiteUrl(const QString &URL, const QString &inName);
    void AddSpeedSiteUrl(const QString &URL) { FSpeedList.append(URL); }
    void AddTypeSiteUrl(const QString &URL) { FTypeList.append(URL); }
    // A public echo judge; its anonymity form goes to PostURL (empty: URL). Our own judges
    // come first whenever one can be reached.
    void AddEchoSiteUrl(const QString &URL, const QString &PostURL);
    // A DNS block list asked about proxies that an echo judge judged (bot-net question).
    void AddDnsblZone(const QString &Zone) { FDnsblZones.append(Zone); }
    // The name servers for the block lists ("ADDR[:PORT],..."; empty: the system's).
    void SetDnsServers(const QString &Servers) { FDnsServers = Servers; }
    // Whether a proxy's address is on this machine: only such proxies reach a judge on
    // loopback. By default the loopback addresses.
    void SetOnThisMachine(std::function<bool(const QString &Ip)> Value) { FOnThisMachine = std::move(Value); }

    const TResentItems &HttpList() const { return FHttpList; }
    const TResentItems &HttpsList() const { return FHttpsList; }
    const QStringList &SpeedList() const { return FSpeedList; }
    const QStringList &TypeList() const { return FTypeList; }
    const TResentItems &EchoList() const { return FEchoList; }

    // Starts a job. Timeouts in milliseconds (read time-outs); Threads checks at once, up to
    // kMaxChecks (0: the job ends at once). EJobAlreadyActive while checks remain.
    void CheckProxyServer(TTests TestType, int Timeout, int Timeoutspeed, int Threads);
    static constexpr int kMaxChecks = 10000;
    // Asks every worker to stop before its next test; with FoceKill, after KillTimer ms the
    // rest are cut off: each reported done with its entry, its transfer aborted.
    void StopTest(bool FoceKill, int KillTimer);
    bool IsThreadsActive() const { return !FThreads.empty(); }

    int ProcessedJobCount() const { return FProcessedJobCount; }

private:
    friend class TProxyCheck;

    // Steps run for a worker on this thread.
    void GetNextJob(TProxyCheck *Worker);
    void PickTypeUrl(TProxyCheck *Worker);
    // The judge for the worker's entry (or, with none, its start-up), or none.
    void PickJudge(TProxyCheck *Worker, bool ForEntry);
    void JudgeLearned(int Index, bool Answered, const QString &UserIp, double Offset);
    // Hands the worker judge Index, or (-2) tells it to wait while another check learns it.
    void Claim(TProxyCheck *Worker, int Index);
    void NotifyProxyTest(TProxyCheck *Worker);
    void ThreadTerminated(QObject *Sender);
    void WorkerEnded(TProxyCheck *Worker);
    void KillTimerTick();

    TNotifyEvent FOnJobEnd;
    TProxyTestEvent FOnProxyTest;
    bool FJobEndSend = false;
    std::vector<TProxtData *> FProxy;
    TResentItems FHttpList;
    TResentItems FHttpsList;
    QStringList FSpeedList;
    QStringList FTypeList;
    TResentItems FEchoList;  // Src the page, Name the POST page
    QStringList FDnsblZones;
    QString FDnsServers;
    std::function<bool(const QString &)> FOnThisMachine;
    std::vector<TJudgeSite> FJudges;  // this job's: ours first, then the echo judges
    std::shared_ptr<TDnsblClient> FDnsbl;
    std::vector<TProxyCheck *> FThreads;  // the running job's workers, not cut off
    QTimer FKillTimer;
    std::int32_t FProcessedJobCount = 0;

    std::vector<std::unique_ptr<TProxyCheck>> FWorkers;  // every check not yet ended
    std::vector<std::unique_ptr<TCheckLoop>> FLoops;     // the engine threads, kept from job to job
    std::shared_ptr<TEngineState> FEngine = std::make_shared<TEngineState>();
    std::shared_ptr<const TTrustStore> FTrust;
};
