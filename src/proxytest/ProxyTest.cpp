#include "proxytest/ProxyTest.h"

#include <QUuid>
#include <algorithm>

#include "common/ProxyList.h"
#include "proxytest/Shuffle.h"

// ---------------------------------------------------------------------------------------------
// The judge exchange

namespace judge {

namespace {
// What a judge may answer: a clock between 1970 and the year 5138, a ping of an hour at most
// (the longest time-out). Anything else, NaN and infinities included, is a forged answer.
constexpr double kMaxClock = 1e11;
constexpr double kMaxPing = 3600;
}  // namespace

QStringList SplitLines(const QByteArray &Answer) {
    QStringList lines;
    qsizetype start = 0;
    while (start < Answer.size()) {
        qsizetype end = Answer.indexOf('\n', start);
        if (end < 0) end = Answer.size();
        qsizetype stop = end;
        if (stop > start && Answer[stop - 1] == '\r') --stop;
        lines.append(QString::fromUtf8(Answer.constData() + start, stop - start));
        start = end + 1;
    }
    return lines;
}

bool ParseShowIp(const QByteArray &Answer, QString &UserIp, double &ServerClock) {
    const QStringList lines = SplitLines(Answer);
    if (lines.size() < 2) return false;
    bool ok = false;
    const double clock = lines[1].trimmed().toDouble(&ok);
    if (!ok || !(clock >= 0 && clock <= kMaxClock)) return false;
    // The address goes into later request lines as it is: only address characters pass.
    const QString ip = lines[0].trimmed();
    if (ip.isEmpty() || ip.size() > 45) return false;
    for (QChar c : ip) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == '.' || u == ':'))
            return false;
    }
    UserIp = ip;
    ServerClock = clock;
    return true;
}

double ClockOffset(double T0, double ServerClock, double T1) {
    const double half = (T1 - T0) / 2;
    return ((ServerClock - T0) + (ServerClock - T1)) / 2 - half;
}

QString AnonymityUrl(const QString &TypeUrl, const QString &UserIp, const QString &Proxy, double Time,
                     const QString &Guid) {
    QString url = TypeUrl + QStringLiteral("?userip=") + UserIp;
    if (!Proxy.isEmpty()) url += QStringLiteral("&proxy=") + Proxy;
    url += QStringLiteral("&time=") + QString::number(Time, 'g', 15);
    url += QStringLiteral("&field1=") + Guid;
    return url;
}

bool ApplyAnswer(const QByteArray &Answer, TProxtData &Entry) {
    const QStringList lines = SplitLines(Answer);
    if (lines.isEmpty()) return false;
    if (lines[0] != QLatin1String(kJudgeMarker)) return true;
    if (lines.size() < 5) return false;
    bool ok = false;
    const double ping = lines[3].trimmed().toDouble(&ok);
    if (!ok || !(ping >= 0 && ping <= kMaxPing)) return false;
    const auto has = [](const QString &line, char c) { return line.contains(QLatin1Char(c)); };
    Entry.SetTranparent(has(lines[1], 't') ? tsTrue : tsFalse);
    Entry.SetAnonymous(has(lines[1], 'a') ? tsTrue : tsFalse);
    Entry.SetElite(has(lines[1], 'e') ? tsTrue : tsFalse);
    if (has(lines[2], 'b'))
        Entry.SetBotnet(tsTrue);
    else if (has(lines[2], 'p'))
        Entry.SetBotnet(tsFalse);
    Entry.SetPing(ping);
    Entry.SetHttpGet(tsTrue);
    Entry.SetHttpPost(has(lines[4], 'y') ? tsTrue : tsFalse);
    return true;
}

}  // namespace judge

// ---------------------------------------------------------------------------------------------
// The worker

TProxyCheck::TProxyCheck(TQNProxyTest *Owner) : FOwner(Owner) {}

TProxyCheck::~TProxyCheck() {
    if (FThread.joinable()) FThread.join();
}

void TProxyCheck::Start() {
    FThread = std::thread([this] {
        Execute();
        // The manager joins and frees this worker on its own thread.
        TQNProxyTest *owner = FOwner;
        QMetaObject::invokeMethod(
            owner, [owner, this] { owner->WorkerEnded(this); }, Qt::QueuedConnection);
    });
}

bool TProxyCheck::Synchronize(std::function<void()> Step) {
    const std::shared_ptr<TSyncState> state = FSync;
    std::unique_lock lock(state->Lock);
    if (state->CutOff) return false;
    const std::uint64_t ticket = state->Ran;
    lock.unlock();
    QMetaObject::invokeMethod(
        FOwner,
        [state, Step = std::move(Step)] {
            {
                // Cut-offs happen on this same thread, so none can come between here and Step.
                std::lock_guard guard(state->Lock);
                if (state->CutOff) return;
            }
            Step();
            std::lock_guard guard(state->Lock);
            ++state->Ran;
            state->Done.notify_all();
        },
        Qt::QueuedConnection);
    lock.lock();
    state->Done.wait(lock, [&] { return state->Ran != ticket || state->CutOff; });
    return state->Ran != ticket;
}

void TProxyCheck::Notify() {
    Synchronize([this] { FOwner->NotifyProxyTest(this); });
}

TProxtData *TProxyCheck::CutOff() {
    TProxtData *held;
    {
        std::lock_guard lock(FWriteLock);
        FCutOff = true;
        held = FCurrentProxy;
    }
    RequestStop();
    {
        std::lock_guard lock(FSync->Lock);
        FSync->CutOff = true;
        FSync->Done.notify_all();
    }
    FHttp.Abort();
    return held;
}

void TProxyCheck::CheckStop() const {
    if (StopRequested()) throw EAbortByUser();
}

bool TProxyCheck::StartupExchange() {
    TRequestOptions options;
    options.ReadTimeoutMs = FTimeOut;
    options.UserAgent = RandomUserAgent().toLatin1();
    const double t0 = DateTimeToUnixSeconds(NowDateTime());
    const TRequestResult r = FHttp.Get(FTypeURL + QStringLiteral("?showip="), options);
    QString ip;
    double serverClock = 0;
    if (!r.Ok || !judge::ParseShowIp(r.Body, ip, serverClock)) return false;
    const double t1 = DateTimeToUnixSeconds(NowDateTime());
    FUserIp = ip;
    FOffset = judge::ClockOffset(t0, serverClock, t1);
    return true;
}

void TProxyCheck::Execute() {
    const bool anonymity = FTests.Contains(ttTest1) || FTests.Contains(ttTest1NoBootnet);
    Synchronize([this] { FOwner->PickTypeUrl(this); });
    // The user's address and the clock offset serve the anonymity test alone: without it a
    // judge that cannot be reached stops nothing.
    if (!StopRequested()) {
        const bool judged = !FTypeURL.isEmpty() && StartupExchange();
        if (!judged && anonymity && !StopRequested()) {
            FWorkSt = caError;
            Notify();
            return;
        }
        Synchronize([this] { FOwner->PickTypeUrl(this); });
    }

    for (;;) {
        if (StopRequested()) {
            // Asked to stop between entries: one last report, with no entry.
            {
                std::lock_guard lock(FWriteLock);
                FCurrentProxy = nullptr;
            }
            FWorkSt = caDone;
            Notify();
            return;
        }
        bool last = false;
        try {
            if (!Synchronize([this] { FOwner->GetNextJob(this); }) || !FCurrentProxy) throw EJobFinished();
            FWorkSt = caChacking;
            Notify();
            TRequestOptions options;
            options.ProxyHost = FCurrentProxy->IP();
            options.ProxyPort = FCurrentProxy->Port();
            options.ReadTimeoutMs = FTimeOut;
            options.UserAgent = RandomUserAgent().toLatin1();
            options.Trust = FTrust;
            RunTests(options);
        } catch (const EUserException &) {
            last = true;
            RequestStop();
        }
        FWorkSt = caDone;
        Notify();
        if (last) return;
    }
}

namespace {
// Thrown past the remaining tests of a dead entry.
struct TEntryDead {};
}  // namespace

void TProxyCheck::RunTests(const TRequestOptions &Base) {
    try {
        TestAlive(Base);
    } catch (const TEntryDead &) {
        return;
    }
    TestAnonymity(Base);
    TestHttps(Base);
    TestSpeed(Base);
    Write([](TProxtData &e) { e.SetTested(true); });
}

namespace {
bool HasKeyword(const TRequestResult &Result, const QString &Keyword) {
    return Result.Ok && !Keyword.isEmpty() && Result.Body.contains(Keyword.toUtf8());
}
}  // namespace

void TProxyCheck::TestAlive(const TRequestOptions &Options) {
    if (!FTests.Contains(ttDeadOrAlive)) return;
    CheckStop();
    const TRequestResult r = FHttp.Get(FHttpURL.Src(), Options);
    if (HasKeyword(r, FHttpURL.Name())) {
        Write([](TProxtData &e) {
            // Dead before and alive now: what was known of it is stale.
            if (e.Alive() == tsFalse)
                e.SetTested(false);
            else
                e.SetAlive(tsTrue);
        });
        return;
    }
    Write([](TProxtData &e) {
        e.SetAlive(tsFalse);
        e.SetTranparent(tsUnknown);
        e.SetAnonymous(tsUnknown);
        e.SetElite(tsUnknown);
        e.SetBotnet(tsUnknown);
        e.SetHttpGet(tsUnknown);
        e.SetHttpPost(tsUnknown);
        e.SetHttpsGet(tsUnknown);
        e.SetHttpsPost(tsUnknown);
        e.SetSpeed(-1);
        e.SetPing(-1);
    });
    throw TEntryDead();
}

void TProxyCheck::TestAnonymity(const TRequestOptions &Options) {
    const bool full = FTests.Contains(ttTest1);
    if (!full && !(FTests.Contains(ttTest1NoBootnet) && !FCurrentProxy->Tested())) return;
    CheckStop();
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString url = judge::AnonymityUrl(FTypeURL, FUserIp, full ? FCurrentProxy->AsString() : QString(),
                                            DateTimeToUnixSeconds(NowDateTime()) + FOffset, guid);
    const TRequestResult r = FHttp.PostField(url, Options, "field2", guid.toLatin1());
    Write([&](TProxtData &e) {
        if (r.Ok && judge::ApplyAnswer(r.Body, e)) return;
        e.SetHttpGet(tsFalse);
        e.SetHttpPost(tsFalse);
        e.SetPing(-2);
        e.SetTranparent(tsUnknown);
        e.SetAnonymous(tsUnknown);
        e.SetElite(tsUnknown);
        e.SetBotnet(tsFalse);
    });
}

void TProxyCheck::TestHttps(const TRequestOptions &Options) {
    if (!FTests.Contains(ttHttps)) return;
    CheckStop();
    const TRequestResult r = FHttp.Get(FHttpsURL.Src(), Options);
    const TTriState verdict = HasKeyword(r, FHttpsURL.Name()) ? tsTrue : tsFalse;
    Write([&](TProxtData &e) {
        e.SetHttpsGet(verdict);
        e.SetHttpsPost(verdict);
    });
}

namespace {
// A speed page is measured over its first bytes up to here: an endless one ends too.
constexpr std::size_t kSpeedBytes = std::size_t(8) << 20;
}  // namespace

void TProxyCheck::TestSpeed(const TRequestOptions &Base) {
    if (!FTests.Contains(ttSpeed)) return;
    if (StopRequested()) {
        Write([](TProxtData &e) { e.SetSpeed(-2); });
        throw EAbortByUser();
    }
    TRequestOptions options = Base;
    options.ReadTimeoutMs = FTimeOutSpeed;
    options.KeepBody = false;
    options.BodyLimit = kSpeedBytes;
    const TRequestResult r = FHttp.Get(FSpeedURL, options);
    const double speed = r.Ok && r.Seconds > 0 ? double(r.Bytes) / r.Seconds : -2;
    Write([&](TProxtData &e) { e.SetSpeed(speed); });
}

// ---------------------------------------------------------------------------------------------
// The manager

TQNProxyTest::TQNProxyTest(QObject *AOwner) : QObject(AOwner) {
    FKillTimer.setSingleShot(true);
    connect(&FKillTimer, &QTimer::timeout, this, [this] { KillTimerTick(); });
    TCheckHttp::GlobalInit();
}

TQNProxyTest::~TQNProxyTest() {
    FKillTimer.stop();
    for (auto &w : FWorkers) w->CutOff();
    FWorkers.clear();  // joins each thread; a cut-off worker ends at once
}

void TQNProxyTest::AddHttpSiteUrl(const QString &URL, const QString &inName) {
    TResentItem *item = FHttpList.Add();
    item->SetSrc(URL);
    item->SetName(inName);
}

void TQNProxyTest::AddHttpsSiteUrl(const QString &URL, const QString &inName) {
    TResentItem *item = FHttpsList.Add();
    item->SetSrc(URL);
    item->SetName(inName);
}

void TQNProxyTest::CheckProxyServer(TTests TestType, int Timeout, int Timeoutspeed, std::uint8_t Threads) {
    if (IsThreadsActive()) throw EJobAlreadyActive();
    FProcessedJobCount = 0;
    ShuffleCollection(FHttpList);
    ShuffleCollection(FHttpsList);
    ShuffleStrings(FSpeedList);
    ShuffleStrings(FTypeList);
    if (FOnProxyTest) {
        const std::vector<TProxtData *> queue = FProxy;  // a handler may touch the queue
        for (TProxtData *p : queue) FOnProxyTest(this, p, caPending);
    }
    FJobEndSend = false;
    for (int i = 0; i < Threads; ++i) {
        auto worker = std::make_unique<TProxyCheck>(this);
        worker->SetTimeOut(Timeout);
        worker->SetTimeOutSpeed(Timeoutspeed);
        worker->SetTests(TestType);
        worker->FTrust = FTrust;
        FThreads.push_back(worker.get());
        worker->Start();
        FWorkers.push_back(std::move(worker));
    }
    // A job without workers is over as soon as it began.
    if (Threads == 0) ThreadTerminated(this);
}

void TQNProxyTest::StopTest(bool FoceKill, int KillTimer) {
    for (auto it = FThreads.rbegin(); it != FThreads.rend(); ++it) (*it)->RequestStop();
    if (FoceKill) {
        FKillTimer.setInterval(std::max(0, KillTimer));
        FKillTimer.start();
    }
}

void TQNProxyTest::GetNextJob(TProxyCheck *Worker) {
    if (FProcessedJobCount < std::int32_t(FProxy.size())) {
        {
            std::lock_guard lock(Worker->FWriteLock);
            Worker->FCurrentProxy = FProxy[size_t(FProcessedJobCount)];
        }
        ++FProcessedJobCount;
        const int k = FProcessedJobCount;
        if (FHttpList.Count()) Worker->FHttpURL.Assign(*FHttpList.Items(k % FHttpList.Count()));
        if (FHttpsList.Count()) Worker->FHttpsURL.Assign(*FHttpsList.Items(k % FHttpsList.Count()));
        if (!FSpeedList.isEmpty()) Worker->FSpeedURL = FSpeedList[k % FSpeedList.size()];
    } else {
        std::lock_guard lock(Worker->FWriteLock);
        Worker->FCurrentProxy = nullptr;
    }
}

void TQNProxyTest::PickTypeUrl(TProxyCheck *Worker) {
    if (!FTypeList.isEmpty()) Worker->FTypeURL = FTypeList[FProcessedJobCount % FTypeList.size()];
}

void TQNProxyTest::NotifyProxyTest(TProxyCheck *Worker) {
    if (FOnProxyTest) FOnProxyTest(Worker, Worker->FCurrentProxy, Worker->FWorkSt);
}

void TQNProxyTest::ThreadTerminated(QObject *Sender) {
    const auto it = std::find(FThreads.begin(), FThreads.end(), Sender);
    if (it != FThreads.end()) FThreads.erase(it);
    if (FThreads.empty() && FOnJobEnd && !FJobEndSend) {
        FJobEndSend = true;
        FOnJobEnd(this);  // last: the handler may start the next job
    }
}

void TQNProxyTest::WorkerEnded(TProxyCheck *Worker) {
    const auto it = std::find_if(FWorkers.begin(), FWorkers.end(), [&](const auto &w) { return w.get() == Worker; });
    if (it == FWorkers.end()) return;
    QObject *sender = Worker;
    std::unique_ptr<TProxyCheck> ended = std::move(*it);
    FWorkers.erase(it);
    ended.reset();  // joins: its thread has returned
    // A worker cut off by the forced stop is out of FThreads already and was reported then.
    ThreadTerminated(sender);
}

void TQNProxyTest::KillTimerTick() {
    const std::vector<TProxyCheck *> workers = FThreads;
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
        TProxyCheck *w = *it;
        // From here on it writes nothing and reports nothing.
        TProxtData *entry = w->CutOff();
        if (FOnProxyTest) FOnProxyTest(this, entry, caDone);
        const auto at = std::find(FThreads.begin(), FThreads.end(), w);
        if (at != FThreads.end()) FThreads.erase(at);
    }
    FKillTimer.stop();
    ThreadTerminated(&FKillTimer);
}
