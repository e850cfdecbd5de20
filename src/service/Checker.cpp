#include "Checker.h"

#include <QDateTime>
#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "common/ProxyList.h"
#include "proxytest/CheckHttp.h"
#include "proxytest/ProxyTest.h"

namespace service {

namespace {
double UnixNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

int TypeOf(const TProxtData &e) {
    if (e.Elite() == tsTrue) return 3;
    if (e.Anonymous() == tsTrue) return 2;
    if (e.Tranparent() == tsTrue) return 1;
    return 0;
}
}  // namespace

TServiceChecker::TServiceChecker(TStore &store, TCheckerOptions options)
    : FStore(store), FOptions(std::move(options)), FInstance(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    FOptions.Pages.Judges.clear();
    if (!FOptions.JudgeUrl.isEmpty()) FOptions.Pages.Judges << FOptions.JudgeUrl;
}

int TServiceChecker::TRun::Waiting() const {
    return int(Entries.size()) - Job->ProcessedJobCount();
}

int TServiceChecker::TRun::InFlight() const {
    return Job->ProcessedJobCount() - Done;
}

// The jobs go first: their workers write into the entries until they are stopped.
TServiceChecker::~TServiceChecker() {
    for (auto &run : FRuns) run->Job.reset();
    for (auto &run : FRuns) ReleaseUnchecked(*run);
    (void)FStore.EndInstance(FInstance);
}

void TServiceChecker::Start() {
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start(FOptions.TickSeconds * 1000);
    FNextRound = UnixNow();
    QTimer::singleShot(0, this, [this] { Tick(); });  // inside the event loop: the job's workers call back into it
}

int TServiceChecker::InFlight() const {
    int n = 0;
    for (const auto &run : FRuns) n += run->InFlight();
    return n;
}

void TServiceChecker::Tick() {
    const double now = UnixNow();
    FNextRound = now + FOptions.TickSeconds;
    if (FStoreDown && now < FRetryAt) return;
    if (TResult r = FStore.Heartbeat(FInstance, now); !r) return StoreFailed("keeping the claims alive", r.Reason());
    // Claims the store would not take back while it failed are given back now.
    if (!FUnreleased.empty()) {
        if (TResult r = FStore.ReleaseClaims(FUnreleased); !r) return StoreFailed("giving back claims", r.Reason());
        FUnreleased.clear();
    }
    // The newest job still has proxies queued: its threads are at work on them.
    if (!FRuns.empty() && FRuns.back()->Waiting() > 0 && FRuns.back()->Entries.size() < kMaxPerJob) return;
    StartRun();
}

void TServiceChecker::StartRun() {
    const int free = FOptions.Threads - InFlight();
    if (free <= 0) return;
    std::vector<TProxyToCheck> due = Claim(InFlight(), free);
    if (due.empty()) return;

    auto owned = std::make_unique<TRun>();
    TRun *run = owned.get();
    FRuns.push_back(std::move(owned));
    run->Job = std::make_unique<TQNProxyTest>();
    FOptions.Pages.ApplyTo(*run->Job);
    if (FOptions.Trust) run->Job->SetTrustStore(FOptions.Trust);
    Queue(*run, due);
    run->Job->SetOnProxyTest([this, run](QObject *, TProxtData *Proxy, TChackAction Action) {
        if (Action == caError && !Proxy) ++run->FailedStarts;  // a worker the judge did not answer
        if (Action != caDone || !Proxy) return;
        ++run->Done;
        Stored(*run, Proxy);
    });
    // The job reports its end from inside itself: it is released afterwards.
    run->Job->SetOnJobEnd([this, run](QObject *) { QTimer::singleShot(0, this, [this, run] { RunEnded(run); }); });
    // Tests without a page are left out rather than failed on every proxy.
    TTests tests{ttDeadOrAlive};
    if (!FOptions.Pages.Https.isEmpty()) tests.Include(ttHttps);
    if (!FOptions.Pages.Speed.isEmpty()) tests.Include(ttSpeed);
    // The public echo judges of the pages judge the proxies when no judge of ours is given.
    if (!FOptions.JudgeUrl.isEmpty() || !FOptions.Pages.Echo.isEmpty()) tests.Include(ttTest1);
    run->Threads = std::max(1, std::min(free, int(due.size())));
    run->Job->CheckProxyServer(tests, FOptions.TimeoutMs, FOptions.SpeedTimeoutMs, run->Threads);
}

void TServiceChecker::Stored(TRun &run, TProxtData *proxy) {
    auto it = run.Ids.find(proxy);
    if (it == run.Ids.end()) return;
    TCheckRecord c;
    c.ProxyId = it->second;
    c.CheckedAt = UnixNow();
    c.Alive = proxy->Alive() == tsTrue;
    c.Type = TypeOf(*proxy);
    c.Botnet = int(proxy->Botnet());
    c.Post = int(proxy->HttpPost());
    c.Https = int(proxy->HttpsGet());
    c.Speed = proxy->Speed();
    c.Ping = proxy->Ping();
    if (TResult r = FStore.StoreCheck(c); !r) return StoreFailed("storing a check", r.Reason());
    run.Ids.erase(it);  // its claim ended with the check stored
    ++run.Stored;
    StoreWorks();
    if (&run == FRuns.back().get()) TopUp(run);
    // A proxy that held an older job's last thread is done: the threads it leaves free take
    // proxies due at once when the claims ran out at a full chunk.
    else if (FMoreDue && FRuns.back()->Waiting() == 0)
        StartRun();
}

void TServiceChecker::RunEnded(TRun *run) {
    auto it = std::find_if(FRuns.begin(), FRuns.end(), [run](const auto &r) { return r.get() == run; });
    if (it == FRuns.end()) return;
    std::unique_ptr<TRun> ended = std::move(*it);
    FRuns.erase(it);
    ended->Job.reset();
    ReleaseUnchecked(*ended);
    if (ended->FailedStarts == ended->Threads)
        std::fprintf(stderr, "vantrell-service: the judge %s did not answer: nothing checked\n",
                     qPrintable(FOptions.JudgeUrl));
    else if (ended->Stored > 0)
        std::fprintf(stderr, "vantrell-service: checked %d proxies\n", ended->Stored);
    Q_EMIT Checked(ended->Stored);
    // The job ended at its size limit: the next one starts now rather than at the next tick.
    if (FMoreDue && ended->FailedStarts < ended->Threads && !FStoreDown)
        QTimer::singleShot(0, this, [this] { Tick(); });
}

std::vector<TProxyToCheck> TServiceChecker::Claim(int waiting, int threads) {
    const int chunk = FOptions.Threads * kChunkRounds;
    // Claimed for as long as they could take at worst, behind those already waiting.
    const double perProxy = (3.0 * FOptions.TimeoutMs + FOptions.SpeedTimeoutMs) / 1000.0;
    const double worst = (double(waiting + chunk) / std::max(1, threads) + 1) * perProxy + kClaimMargin;
    const double now = UnixNow();
    std::vector<TProxyToCheck> due =
        FStore.ClaimForCheck(FInstance, now - FOptions.IntervalMinutes * 60.0, chunk, now, now + worst);
    if (due.empty() && !FStore.LastError().isEmpty()) {
        FMoreDue = false;
        StoreFailed("claiming proxies to check", FStore.LastError());
        return due;
    }
    StoreWorks();
    FMoreDue = int(due.size()) == chunk;
    return due;
}

void TServiceChecker::Queue(TRun &run, const std::vector<TProxyToCheck> &due) {
    for (const auto &d : due) {
        auto e = std::make_unique<TProxtData>();
        e->SetIP(d.IP);
        e->SetPort(d.Port);
        run.Ids[e.get()] = d.Id;
        run.Job->AddProxyServer(e.get());
        run.Entries.push_back(std::move(e));
    }
}

// The running job is fed before its queue runs dry, so that its threads never wait for the
// slowest proxy of a batch while more are due. The queue is read on this same thread.
void TServiceChecker::TopUp(TRun &run) {
    if (!FMoreDue || FStoreDown || run.Entries.size() >= kMaxPerJob) return;
    if (run.Waiting() > run.Threads) return;
    Queue(run, Claim(run.Waiting(), run.Threads));
}

// Proxies of the job left without a stored check go back to the other workers at once.
void TServiceChecker::ReleaseUnchecked(TRun &run) {
    std::vector<qint64> ids;
    for (const auto &[entry, id] : run.Ids) ids.push_back(id);
    run.Ids.clear();
    if (TResult r = FStore.ReleaseClaims(ids); !r) {
        FUnreleased.insert(FUnreleased.end(), ids.begin(), ids.end());
        StoreFailed("giving back claims", r.Reason());
    }
}

void TServiceChecker::StoreFailed(const QString &what, const QString &error) {
    FPause = std::min(kMaxPause, FPause > 0 ? FPause * 2 : 1);
    FRetryAt = UnixNow() + FPause;
    if (FStoreDown) return;
    FStoreDown = true;
    std::fprintf(stderr, "vantrell-service: %s: %s; checks pause until the store can be written\n", qPrintable(what),
                 qPrintable(error));
}

void TServiceChecker::StoreWorks() {
    FPause = 0;
    if (!FStoreDown) return;
    FStoreDown = false;
    std::fprintf(stderr, "vantrell-service: the store takes writes again: checks go on\n");
}

}  // namespace service
