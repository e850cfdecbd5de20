#include "Checker.h"

#include <QDateTime>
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

TServiceChecker::TServiceChecker(TStore &store, TCheckerOptions options) : FStore(store), FOptions(std::move(options)) {
    FOptions.Pages.Judges.clear();
    if (!FOptions.JudgeUrl.isEmpty()) FOptions.Pages.Judges << FOptions.JudgeUrl;
}

// The job goes first: its workers write into the entries until they are stopped.
TServiceChecker::~TServiceChecker() {
    FJob.reset();
    ReleaseUnchecked();
}

void TServiceChecker::Start() {
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start(FOptions.TickSeconds * 1000);
    FNextRound = UnixNow();
    QTimer::singleShot(0, this, [this] { Tick(); });  // inside the event loop: the job's workers call back into it
}

void TServiceChecker::Tick() {
    FNextRound = UnixNow() + FOptions.TickSeconds;
    if (FJob) return;  // the last job is still running
    std::vector<TProxyToCheck> due = Claim(0, FOptions.Threads);
    if (due.empty()) return;

    FEntries.clear();
    FIds.clear();
    FStored = 0;
    FJob = std::make_unique<TQNProxyTest>();
    FOptions.Pages.ApplyTo(*FJob);
    if (FOptions.Trust) FJob->SetTrustStore(FOptions.Trust);
    Queue(due);
    FJob->SetOnProxyTest([this](QObject *, TProxtData *Proxy, TChackAction Action) {
        if (Action == caError && !Proxy) ++FFailedStarts;  // a worker the judge did not answer
        if (Action != caDone || !Proxy) return;
        auto it = FIds.find(Proxy);
        if (it == FIds.end()) return;
        TCheckRecord c;
        c.ProxyId = it->second;
        c.CheckedAt = UnixNow();
        c.Alive = Proxy->Alive() == tsTrue;
        c.Type = TypeOf(*Proxy);
        c.Botnet = int(Proxy->Botnet());
        c.Post = int(Proxy->HttpPost());
        c.Https = int(Proxy->HttpsGet());
        c.Speed = Proxy->Speed();
        c.Ping = Proxy->Ping();
        FIds.erase(it);  // its claim ends with the check stored
        QString error;
        if (FStore.StoreCheck(c, error))
            ++FStored;
        else
            std::fprintf(stderr, "vantrell-service: storing a check: %s\n", qPrintable(error));
        TopUp();
    });
    // The job reports its end from inside itself: it is released afterwards.
    FJob->SetOnJobEnd([this](QObject *) { QTimer::singleShot(0, this, [this] { JobEnded(); }); });
    // Tests without a page are left out rather than failed on every proxy.
    TTests tests{ttDeadOrAlive};
    if (!FOptions.Pages.Https.isEmpty()) tests.Include(ttHttps);
    if (!FOptions.Pages.Speed.isEmpty()) tests.Include(ttSpeed);
    if (!FOptions.JudgeUrl.isEmpty()) tests.Include(ttTest1);
    FThreads = std::max(1, std::min(FOptions.Threads, int(due.size())));
    FFailedStarts = 0;
    FJob->CheckProxyServer(tests, FOptions.TimeoutMs, FOptions.SpeedTimeoutMs, std::uint8_t(FThreads));
}

void TServiceChecker::JobEnded() {
    FJob.reset();
    ReleaseUnchecked();
    FEntries.clear();
    if (FFailedStarts == FThreads)
        std::fprintf(stderr, "vantrell-service: the judge %s did not answer: nothing checked\n",
                     qPrintable(FOptions.JudgeUrl));
    else
        std::fprintf(stderr, "vantrell-service: checked %d proxies\n", FStored);
    Q_EMIT Checked(FStored);
    // The job ended at its size limit: the next one starts now rather than at the next tick.
    if (FMoreDue && FFailedStarts < FThreads) QTimer::singleShot(0, this, [this] { Tick(); });
}

std::vector<TProxyToCheck> TServiceChecker::Claim(int waiting, int threads) {
    const int chunk = FOptions.Threads * kChunkRounds;
    // Claimed for as long as they could take at worst, behind those already waiting.
    const double perProxy = (3.0 * FOptions.TimeoutMs + FOptions.SpeedTimeoutMs) / 1000.0;
    const double worst = (double(waiting + chunk) / std::max(1, threads) + 1) * perProxy + kClaimMargin;
    const double now = UnixNow();
    std::vector<TProxyToCheck> due =
        FStore.ClaimForCheck(now - FOptions.IntervalMinutes * 60.0, chunk, now, now + worst);
    if (due.empty() && !FStore.LastError().isEmpty())
        std::fprintf(stderr, "vantrell-service: claiming proxies to check: %s\n", qPrintable(FStore.LastError()));
    FMoreDue = int(due.size()) == chunk;
    return due;
}

void TServiceChecker::Queue(const std::vector<TProxyToCheck> &due) {
    for (const auto &d : due) {
        auto e = std::make_unique<TProxtData>();
        e->SetIP(d.IP);
        e->SetPort(d.Port);
        FIds[e.get()] = d.Id;
        FJob->AddProxyServer(e.get());
        FEntries.push_back(std::move(e));
    }
}

// The running job is fed before its queue runs dry, so that its threads never wait for the
// slowest proxy of a batch while more are due. The queue is read on this same thread.
void TServiceChecker::TopUp() {
    if (!FJob || !FMoreDue || FEntries.size() >= kMaxPerJob) return;
    const int waiting = int(FEntries.size()) - FJob->ProcessedJobCount();
    if (waiting > FThreads) return;
    Queue(Claim(waiting, FThreads));
}

// Proxies of the job left without a stored check go back to the other workers at once.
void TServiceChecker::ReleaseUnchecked() {
    std::vector<qint64> ids;
    for (const auto &[entry, id] : FIds) ids.push_back(id);
    FIds.clear();
    QString error;
    if (!FStore.ReleaseClaims(ids, error))
        std::fprintf(stderr, "vantrell-service: giving back claims: %s\n", qPrintable(error));
}

}  // namespace service
