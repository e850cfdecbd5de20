#include "proxytest/ProxyTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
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

namespace {

bool AddressText(const QString &Ip) {
    if (Ip.isEmpty() || Ip.size() > 45) return false;
    for (QChar c : Ip) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == '.' || u == ':'))
            return false;
    }
    return true;
}

// Does the text name the address? Runs of address characters are compared whole, so
// "11.2.3.45" does not name 1.2.3.4 while "for=1.2.3.4:5678" does.
bool NamesAddress(const QString &Text, const QString &Ip) {
    qsizetype i = 0;
    const auto isAddressChar = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == '.' || u == ':';
    };
    while (i < Text.size()) {
        while (i < Text.size() && !isAddressChar(Text[i])) ++i;
        const qsizetype start = i;
        while (i < Text.size() && isAddressChar(Text[i])) ++i;
        if (i == start) continue;
        QString token = Text.mid(start, i - start);
        if (token == Ip) return true;
        // "1.2.3.4:80": the address with a port
        const qsizetype colon = token.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && token.count(QLatin1Char(':')) == 1 && token.left(colon) == Ip) return true;
    }
    return false;
}

QString JsonText(const QJsonValue &Value) {
    if (Value.isString()) return Value.toString();
    if (Value.isArray()) {
        QStringList parts;
        for (const QJsonValue &v : Value.toArray()) parts << v.toString();
        return parts.join(QStringLiteral(", "));
    }
    return QString();
}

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
    if (!AddressText(ip)) return false;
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

bool IsRevealingHeader(const QString &Name) {
    static const char *const kRevealing[] = {"via",         "x-forwarded-for",  "forwarded",  "x-real-ip",
                                             "client-ip",   "proxy-connection", "x-proxy-id", "forwarded-for",
                                             "x-forwarded", "proxy-agent",      "x-client-ip"};
    const QString n = Name.trimmed().toLower();
    for (const char *r : kRevealing)
        if (n == QLatin1String(r)) return true;
    return false;
}

bool ParseEcho(const QByteArray &Answer, TEcho &Echo) {
    Echo = TEcho();
    const QByteArray trimmed = Answer.trimmed();
    if (trimmed.startsWith('{')) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed, &error);
        if (!doc.isObject()) return false;
        const QJsonObject o = doc.object();
        if (!o.value(QLatin1String("origin")).isString()) return false;
        for (const QString &c : o.value(QLatin1String("origin")).toString().split(QLatin1Char(',')))
            if (!c.trimmed().isEmpty()) Echo.Callers << c.trimmed();
        const QJsonObject headers = o.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            Echo.Headers.append({it.key(), JsonText(it.value())});
        Echo.Json = true;
        Echo.Field2 = JsonText(o.value(QLatin1String("form")).toObject().value(QLatin1String("field2")));
        return !Echo.Callers.isEmpty();
    }
    // NAME = VALUE lines of the server's environment; HTTP_X_FORWARDED_FOR is X-Forwarded-For.
    for (const QString &line : SplitLines(Answer)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A page in HTML keeps its lines in tags: only the last word before "=" is the name.
        name = name.section(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), -1);
        if (name == QLatin1String("REMOTE_ADDR")) {
            Echo.Callers << value.section(QRegularExpression(QStringLiteral("[^0-9A-Fa-f.:]")), 0, 0);
        } else if (name.startsWith(QLatin1String("HTTP_"))) {
            Echo.Headers.append({name.mid(5).replace(QLatin1Char('_'), QLatin1Char('-')), value});
        }
    }
    return !Echo.Callers.isEmpty() && !Echo.Callers[0].isEmpty();
}

bool ParseEchoCaller(const QByteArray &Answer, QString &UserIp) {
    TEcho echo;
    if (!ParseEcho(Answer, echo)) return false;
    const QString ip = echo.Callers.first();
    if (!AddressText(ip)) return false;
    UserIp = ip;
    return true;
}

bool ApplyEchoAnswer(const QByteArray &Answer, const QString &UserIp, const QString &Guid, double Ping,
                     TProxtData &Entry) {
    TEcho echo;
    if (!ParseEcho(Answer, echo) || !(Ping >= 0 && Ping <= kMaxPing)) return false;
    bool transparent = false, revealing = echo.Callers.size() > 1;
    for (const QString &c : echo.Callers)
        if (NamesAddress(c, UserIp)) transparent = true;
    for (const auto &[name, value] : echo.Headers) {
        if (!IsRevealingHeader(name)) continue;
        revealing = true;
        if (NamesAddress(value, UserIp)) transparent = true;
    }
    Entry.SetTranparent(transparent ? tsTrue : tsFalse);
    // As our judge says it: "t", "a" or "ae".
    Entry.SetAnonymous(!transparent ? tsTrue : tsFalse);
    Entry.SetElite(!transparent && !revealing ? tsTrue : tsFalse);
    Entry.SetPing(Ping);
    Entry.SetHttpGet(tsTrue);
    Entry.SetHttpPost(!echo.Json || echo.Field2 == Guid ? tsTrue : tsFalse);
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

bool TProxyCheck::Exchange(TJudgeSite &Judge) {
    TRequestOptions options;
    options.ReadTimeoutMs = FTimeOut;
    options.UserAgent = RandomUserAgent().toLatin1();
    const double t0 = DateTimeToUnixSeconds(NowDateTime());
    const TRequestResult r = FHttp.Get(Judge.Echo ? Judge.Url : Judge.Url + QStringLiteral("?showip="), options);
    if (!r.Ok) return false;
    if (Judge.Echo) {
        Judge.Offset = 0;
        return judge::ParseEchoCaller(r.Body, Judge.UserIp);
    }
    double serverClock = 0;
    if (!judge::ParseShowIp(r.Body, Judge.UserIp, serverClock)) return false;
    const double t1 = DateTimeToUnixSeconds(NowDateTime());
    Judge.Offset = judge::ClockOffset(t0, serverClock, t1);
    return true;
}

bool TProxyCheck::ChooseJudge(bool ForEntry) {
    for (;;) {
        if (!Synchronize([this, ForEntry] { FOwner->PickJudge(this, ForEntry); }) || FJudgeIndex < 0) return false;
        if (FJudge.Known) break;
        // Asked directly, once per judge and job: how it sees this computer.
        TJudgeSite learned = FJudge;
        const bool answered = !StopRequested() && Exchange(learned);
        const int index = FJudgeIndex;
        Synchronize([&] { FOwner->JudgeLearned(index, answered, learned.UserIp, learned.Offset); });
        if (StopRequested()) return false;
    }
    FTypeURL = FJudge.Url;
    FUserIp = FJudge.UserIp;
    FOffset = FJudge.Offset;
    return true;
}

bool TProxyCheck::StartupExchange() {
    return ChooseJudge(false);
}

void TProxyCheck::Execute() {
    const bool anonymity = FTests.Contains(ttTest1) || FTests.Contains(ttTest1NoBootnet);
    Synchronize([this] { FOwner->PickTypeUrl(this); });
    // The user's address and the clock offset serve the anonymity test alone: without it a
    // judge that cannot be reached stops nothing.
    if (!StopRequested() && anonymity) {
        if (!StartupExchange() && !StopRequested()) {
            FWorkSt = caError;
            Notify();
            return;
        }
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
    // No judge this proxy can reach: the test is left out, its verdicts stay unknown.
    if (!ChooseJudge(true)) return;
    CheckStop();
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString url = FJudge.Echo
                            ? (FJudge.PostUrl.isEmpty() ? FJudge.Url : FJudge.PostUrl)
                            : judge::AnonymityUrl(FTypeURL, FUserIp, full ? FCurrentProxy->AsString() : QString(),
                                                  DateTimeToUnixSeconds(NowDateTime()) + FOffset, guid);
    const TRequestResult r = FHttp.PostField(url, Options, "field2", guid.toLatin1());
    bool read = false;
    Write([&](TProxtData &e) {
        read = r.Ok && (FJudge.Echo ? judge::ApplyEchoAnswer(r.Body, FUserIp, guid, r.Seconds, e)
                                    : judge::ApplyAnswer(r.Body, e));
    });
    if (!read && !StopRequested()) {
        // The judge itself may have stopped answering: then it is no verdict on the proxy,
        // and the next entries go to another judge.
        TJudgeSite probe = FJudge;
        if (!Exchange(probe)) {
            const int index = FJudgeIndex;
            Synchronize([&] { FOwner->JudgeLearned(index, false, QString(), 0); });
            return;
        }
    }
    if (read && FJudge.Echo && full) {
        // The echo judges cannot say whether a proxy is a known bot: the block lists can.
        if (FDnsbl) {
            const bool listed = FDnsbl->Query(FCurrentProxy->IP().toStdString()) == TDnsblClient::dvListed;
            Write([&](TProxtData &e) { e.SetBotnet(listed ? tsTrue : tsFalse); });
        }
        return;
    }
    if (read) return;
    Write([&](TProxtData &e) {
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

void TQNProxyTest::AddEchoSiteUrl(const QString &URL, const QString &PostURL) {
    TResentItem *item = FEchoList.Add();
    item->SetSrc(URL);
    item->SetName(PostURL);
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
    ShuffleCollection(FEchoList);
    FJudges.clear();
    const auto local = [](const QString &Url) {
        const QString host = QUrl(Url).host();
        return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) ||
               host == QLatin1String("::1");
    };
    for (const QString &u : FTypeList) {
        TJudgeSite j;
        j.Url = u;
        j.Local = local(u);
        FJudges.push_back(j);
    }
    for (int i = 0; i < FEchoList.Count(); ++i) {
        TJudgeSite j;
        j.Url = FEchoList.Items(i)->Src();
        j.PostUrl = FEchoList.Items(i)->Name();
        j.Echo = true;
        j.Local = local(j.Url);
        FJudges.push_back(j);
    }
    if (!FDnsblZones.isEmpty() && TestType.Contains(ttTest1) && !FDnsbl) {
        std::vector<std::string> zones;
        for (const QString &z : FDnsblZones) zones.push_back(z.toStdString());
        FDnsbl = std::make_shared<TDnsblClient>(zones, FDnsServers.toStdString(), std::chrono::milliseconds(1500),
                                                std::chrono::minutes(10));
    }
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
        worker->FDnsbl = FDnsbl;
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

void TQNProxyTest::PickJudge(TProxyCheck *Worker, bool ForEntry) {
    Worker->FJudgeIndex = -1;
    const TProxtData *entry = ForEntry ? Worker->FCurrentProxy : nullptr;
    const bool onThisMachine = entry && (FOnThisMachine ? FOnThisMachine(entry->IP())
                                                        : entry->IP().startsWith(QLatin1String("127.")) ||
                                                              entry->IP() == QLatin1String("::1"));
    std::vector<int> ours, echo;
    for (int i = 0; i < int(FJudges.size()); ++i) {
        const TJudgeSite &j = FJudges[size_t(i)];
        if (j.Down) continue;
        // The start-up asks the first judge that answers, whatever the proxies can reach.
        if (!ForEntry) {
            Worker->FJudgeIndex = i;
            Worker->FJudge = j;
            return;
        }
        if (j.Local && !onThisMachine) continue;
        (j.Echo ? echo : ours).push_back(i);
    }
    const std::vector<int> &usable = ours.empty() ? echo : ours;
    if (usable.empty()) return;
    const int pick = usable[size_t(FProcessedJobCount) % usable.size()];
    Worker->FJudgeIndex = pick;
    Worker->FJudge = FJudges[size_t(pick)];
}

void TQNProxyTest::JudgeLearned(int Index, bool Answered, const QString &UserIp, double Offset) {
    if (Index < 0 || Index >= int(FJudges.size())) return;
    TJudgeSite &j = FJudges[size_t(Index)];
    if (!Answered) {
        j.Down = true;
        return;
    }
    if (j.Known) return;  // another worker was first
    j.Known = true;
    j.UserIp = UserIp;
    j.Offset = Offset;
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
