#include "proxytest/ProxyTest.h"

#include <sys/resource.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <thread>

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

// Empty lines inside the answer are kept, since the callers go by line position, but a final
// newline adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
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

// The terms reduce to ServerClock - T1. With T0 = 100, ServerClock = 150 and T1 = 104 the mean
// difference is 48, half the round trip is 2 and the result is 46.
double ClockOffset(double T0, double ServerClock, double T1) {
    const double half = (T1 - T0) / 2;
    return ((ServerClock - T0) + (ServerClock - T1)) / 2 - half;
}

QString AnonymityUrl(const QString &TypeUrl, const QString &UserIp, const QString &Proxy, double Time,
                     const QString &Guid) {
    QString url = TypeUrl + QStringLiteral("?userip=") + UserIp;
    if (!Proxy.isEmpty()) url += QStringLiteral("&proxy=") + Proxy;
    // Fifteen significant digits leave about five decimals for present-day Unix seconds; the
    // default of six would turn them into a rounded exponent form.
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

TProxyCheck::TProxyCheck(TQNProxyTest *Owner, TCheckLoop *Loop) : FOwner(Owner), FLoop(Loop) {}

TProxyCheck::~TProxyCheck() = default;

namespace {

// A step on the manager's thread, awaited by a check: false when the check was cut off and
// the step did not run.
struct TSyncAwait {
    std::shared_ptr<TProxyCheck::TSyncState> State;
    QObject *Owner;
    TCheckLoop *Loop;
    std::function<void()> Step;
    bool Ran = false;

    bool await_ready() {
        std::lock_guard lock(State->Lock);
        return State->CutOff;
    }
    void await_suspend(std::coroutine_handle<> Waiter) {
        {
            std::lock_guard lock(State->Lock);
            State->Pending = Waiter;
            State->PendingRan = &Ran;
        }
        QMetaObject::invokeMethod(
            Owner,
            [state = State, loop = Loop, step = std::move(Step)] {
                {
                    // Cut-offs happen on this same thread: none can come between here and Step,
                    // and one that came before has resumed the check already.
                    std::lock_guard lock(state->Lock);
                    if (state->CutOff || !state->Pending) return;
                }
                step();
                std::coroutine_handle<> waiter;
                {
                    std::lock_guard lock(state->Lock);
                    waiter = std::exchange(state->Pending, nullptr);
                    if (state->PendingRan) *state->PendingRan = true;
                }
                loop->Post([waiter] { waiter.resume(); });
            },
            Qt::QueuedConnection);
    }
    bool await_resume() const { return Ran; }
};

// A block-list look-up, awaited by a check.
struct TLookupAwait {
    TDnsblClient &Client;
    std::string Ip;
    TCheckLoop *Loop;
    TDnsblClient::TVerdict Verdict = TDnsblClient::dvError;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> Waiter) {
        Client.Lookup(Ip, [this, Waiter, loop = Loop](TDnsblClient::TVerdict V) {
            Verdict = V;
            loop->Post([Waiter] { Waiter.resume(); });
        });
    }
    TDnsblClient::TVerdict await_resume() const { return Verdict; }
};

// A request of a check, on its loop; the state knows it, so that a cut-off can end it.
struct TTracked {
    std::shared_ptr<TProxyCheck::TSyncState> State;
    TCheckLoop::TRequest Request;
    TTracked(std::shared_ptr<TProxyCheck::TSyncState> S, TCheckLoop &Loop, const QString &Url,
             const TRequestOptions &Options, const QByteArray &Field = {}, const QByteArray &Value = {})
        : State(std::move(S)), Request(Loop, Url, Options, Field, Value) {}
    bool await_ready() {
        std::lock_guard lock(State->Lock);
        return State->CutOff;
    }
    void await_suspend(std::coroutine_handle<> Waiter) {
        State->Request = &Request;  // the loop's thread only
        Request.await_suspend(Waiter);
    }
    TRequestResult await_resume() {
        State->Request = nullptr;
        TRequestResult r = Request.await_resume();
        if (!r.Ok && r.Error.isEmpty()) r.Error = QStringLiteral("aborted");
        return r;
    }
};

}  // namespace

TCheckTask TProxyCheck::Get(QString Url, TRequestOptions Options, TRequestResult &Result) {
    // Awaited as a named object: GCC 12 may destroy a temporary awaiter twice.
    TTracked request(FSync, *FLoop, Url, Options);
    Result = co_await request;
}

TCheckTask TProxyCheck::PostField(QString Url, TRequestOptions Options, QByteArray Field, QByteArray Value,
                                  TRequestResult &Result) {
    TTracked request(FSync, *FLoop, Url, Options, Field, Value);
    Result = co_await request;
}

TCheckTask TProxyCheck::Synchronize(std::function<void()> Step, bool &Ran) {
    TSyncAwait step{FSync, FOwner, FLoop, std::move(Step)};
    Ran = co_await step;
}

TCheckTask TProxyCheck::Notify() {
    bool ran = false;
    {
        TCheckTask task = Synchronize([this] { FOwner->NotifyProxyTest(this); }, ran);
        co_await task;
    }
}

TProxtData *TProxyCheck::CutOff() {
    TProxtData *held;
    {
        std::lock_guard lock(FWriteLock);
        FCutOff = true;
        held = FCurrentProxy;
    }
    RequestStop();
    std::coroutine_handle<> waiter;
    {
        std::lock_guard lock(FSync->Lock);
        FSync->CutOff = true;
        waiter = std::exchange(FSync->Pending, nullptr);
    }
    // A check waiting for a step goes on at once (the step never runs); one inside a request
    // sees it end as aborted.
    if (waiter) FLoop->Post([waiter] { waiter.resume(); });
    FLoop->Post([state = FSync] {
        if (state->Request) state->Request->Cancel();
    });
    return held;
}

// The exception skips the remaining tests and is caught in Execute, which then ends the worker.
void TProxyCheck::CheckStop() const {
    if (StopRequested()) throw EAbortByUser();
}

TCheckTask TProxyCheck::Exchange(TJudgeSite &Judge, bool &Answered) {
    Answered = false;
    TRequestOptions options;
    options.ReadTimeoutMs = FTimeOut;
    options.UserAgent = RandomUserAgent().toLatin1();
    const double t0 = DateTimeToUnixSeconds(NowDateTime());
    TRequestResult r;
    {
        TCheckTask task = Get(Judge.Echo ? Judge.Url : Judge.Url + QStringLiteral("?showip="), options, r);
        co_await task;
    }
    if (!r.Ok) co_return;
    if (Judge.Echo) {
        Judge.Offset = 0;
        Answered = judge::ParseEchoCaller(r.Body, Judge.UserIp);
        co_return;
    }
    double serverClock = 0;
    if (!judge::ParseShowIp(r.Body, Judge.UserIp, serverClock)) co_return;
    const double t1 = DateTimeToUnixSeconds(NowDateTime());
    Judge.Offset = judge::ClockOffset(t0, serverClock, t1);
    Answered = true;
}

TCheckTask TProxyCheck::ChooseJudge(bool ForEntry, bool &Chosen) {
    Chosen = false;
    for (;;) {
        bool ran = false;
        {
            TCheckTask task = Synchronize([this, ForEntry] { FOwner->PickJudge(this, ForEntry); }, ran);
            co_await task;
        }
        if (!ran || FJudgeIndex == -1 || StopRequested()) co_return;
        if (FJudgeIndex == -2) {
            // Another check is asking this judge: one question per judge, not one per check.
            TCheckLoop::TDelay pause{*FLoop, std::chrono::milliseconds(50)};
            co_await pause;
            continue;
        }
        if (FJudge.Known) break;
        // Asked directly, once per judge and job: how it sees this computer.
        TJudgeSite learned = FJudge;
        bool answered = false;
        if (!StopRequested()) {
            TCheckTask task = Exchange(learned, answered);
            co_await task;
        }
        const int index = FJudgeIndex;
        TCheckTask report = Synchronize(
            [this, index, answered, learned] { FOwner->JudgeLearned(index, answered, learned.UserIp, learned.Offset); },
            ran);
        co_await report;
        if (StopRequested()) co_return;
    }
    FTypeURL = FJudge.Url;
    FUserIp = FJudge.UserIp;
    FOffset = FJudge.Offset;
    Chosen = true;
}

TCheckTask TProxyCheck::Body() {
    const bool anonymity = FTests.Contains(ttTest1) || FTests.Contains(ttTest1NoBootnet);
    bool ran = false;
    {
        TCheckTask task = Synchronize([this] { FOwner->PickTypeUrl(this); }, ran);
        co_await task;
    }
    // The user's address and the clock offset serve the anonymity test alone: without it a
    // judge that cannot be reached stops nothing.
    if (!StopRequested() && anonymity) {
        bool chosen = false;
        {
            TCheckTask task = ChooseJudge(false, chosen);
            co_await task;
        }
        if (!chosen && !StopRequested()) {
            FWorkSt = caError;
            {
                TCheckTask task = Notify();
                co_await task;
            }
            co_return;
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
            {
                TCheckTask task = Notify();
                co_await task;
            }
            co_return;
        }
        bool last = false;
        try {
            {
                TCheckTask task = Synchronize([this] { FOwner->GetNextJob(this); }, ran);
                co_await task;
            }
            if (!ran || !FCurrentProxy) throw EJobFinished();
            FWorkSt = caChacking;
            {
                TCheckTask task = Notify();
                co_await task;
            }
            TRequestOptions options;
            options.ProxyHost = FCurrentProxy->IP();
            options.ProxyPort = FCurrentProxy->Port();
            options.ReadTimeoutMs = FTimeOut;
            options.UserAgent = RandomUserAgent().toLatin1();
            options.Trust = FTrust;
            {
                TCheckTask task = RunTests(options);
                co_await task;
            }
        } catch (const EUserException &) {
            last = true;
            RequestStop();
        }
        FWorkSt = caDone;
        {
            TCheckTask task = Notify();
            co_await task;
        }
        if (last) co_return;
    }
}

TProxyCheck::TDetached TProxyCheck::Run(std::shared_ptr<TEngineState> Engine) {
    try {
        {
            TCheckTask task = Body();
            co_await task;
        }
    } catch (...) {
        // a check never throws past its passes; nothing to report
    }
    // The last use of this check: its manager frees it on its own thread.
    TQNProxyTest *owner = FOwner;
    QMetaObject::invokeMethod(
        owner, [owner, this] { owner->WorkerEnded(this); }, Qt::QueuedConnection);
    std::lock_guard lock(Engine->Lock);
    if (--Engine->Live == 0) Engine->Idle.notify_all();
}

namespace {
// Thrown past the remaining tests of a dead entry.
struct TEntryDead {};
}  // namespace

TCheckTask TProxyCheck::RunTests(const TRequestOptions &Base) {
    try {
        {
            TCheckTask task = TestAlive(Base);
            co_await task;
        }
    } catch (const TEntryDead &) {
        co_return;
    }
    {
        TCheckTask task = TestAnonymity(Base);
        co_await task;
    }
    {
        TCheckTask task = TestHttps(Base);
        co_await task;
    }
    {
        TCheckTask task = TestSpeed(Base);
        co_await task;
    }
    Write([](TProxtData &e) { e.SetTested(true); });
}

namespace {
// Looks for the keyword's UTF-8 bytes, with case mattering, in the part of the page kept under
// BodyLimit. The empty check is needed because contains() finds an empty text in any body.
bool HasKeyword(const TRequestResult &Result, const QString &Keyword) {
    return Result.Ok && !Keyword.isEmpty() && Result.Body.contains(Keyword.toUtf8());
}
}  // namespace

TCheckTask TProxyCheck::TestAlive(const TRequestOptions &Options) {
    if (!FTests.Contains(ttDeadOrAlive)) co_return;
    CheckStop();
    TRequestResult r;
    {
        TCheckTask task = Get(FHttpURL.Src(), Options, r);
        co_await task;
    }
    if (HasKeyword(r, FHttpURL.Name())) {
        Write([](TProxtData &e) {
            // Dead before and alive now: what was known of it is stale.
            if (e.Alive() == tsFalse)
                e.SetTested(false);
            else
                e.SetAlive(tsTrue);
        });
        co_return;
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

TCheckTask TProxyCheck::TestAnonymity(const TRequestOptions &Options) {
    const bool full = FTests.Contains(ttTest1);
    if (!full && !(FTests.Contains(ttTest1NoBootnet) && !FCurrentProxy->Tested())) co_return;
    CheckStop();
    // No judge this proxy can reach: the test is left out, its verdicts stay unknown.
    bool chosen = false;
    {
        TCheckTask task = ChooseJudge(true, chosen);
        co_await task;
    }
    if (!chosen) co_return;
    CheckStop();
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString url = FJudge.Echo
                            ? (FJudge.PostUrl.isEmpty() ? FJudge.Url : FJudge.PostUrl)
                            : judge::AnonymityUrl(FTypeURL, FUserIp, full ? FCurrentProxy->AsString() : QString(),
                                                  DateTimeToUnixSeconds(NowDateTime()) + FOffset, guid);
    TRequestResult r;
    {
        TCheckTask task = PostField(url, Options, "field2", guid.toLatin1(), r);
        co_await task;
    }
    bool read = false;
    Write([&](TProxtData &e) {
        read = r.Ok && (FJudge.Echo ? judge::ApplyEchoAnswer(r.Body, FUserIp, guid, r.Seconds, e)
                                    : judge::ApplyAnswer(r.Body, e));
    });
    if (!read && !StopRequested()) {
        // The judge itself may have stopped answering: then it is no verdict on the proxy,
        // and the next entries go to another judge.
        TJudgeSite probe = FJudge;
        bool answered = false;
        {
            TCheckTask task = Exchange(probe, answered);
            co_await task;
        }
        if (!answered) {
            const int index = FJudgeIndex;
            bool ran = false;
            {
                TCheckTask task = Synchronize([this, index] { FOwner->JudgeLearned(index, false, QString(), 0); }, ran);
                co_await task;
            }
            co_return;
        }
    }
    if (read && FJudge.Echo && full) {
        // The echo judges cannot say whether a proxy is a known bot: the block lists can.
        if (FDnsbl) {
            TLookupAwait lookup{*FDnsbl, FCurrentProxy->IP().toStdString(), FLoop};
            const TDnsblClient::TVerdict v = co_await lookup;
            Write([&](TProxtData &e) { e.SetBotnet(v == TDnsblClient::dvListed ? tsTrue : tsFalse); });
        }
        co_return;
    }
    if (read) co_return;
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

TCheckTask TProxyCheck::TestHttps(const TRequestOptions &Options) {
    if (!FTests.Contains(ttHttps)) co_return;
    CheckStop();
    TRequestResult r;
    {
        TCheckTask task = Get(FHttpsURL.Src(), Options, r);
        co_await task;
    }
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

TCheckTask TProxyCheck::TestSpeed(const TRequestOptions &Base) {
    if (!FTests.Contains(ttSpeed)) co_return;
    if (StopRequested()) {
        Write([](TProxtData &e) { e.SetSpeed(-2); });
        throw EAbortByUser();
    }
    TRequestOptions options = Base;
    options.ReadTimeoutMs = FTimeOutSpeed;
    options.KeepBody = false;
    options.BodyLimit = kSpeedBytes;
    TRequestResult r;
    {
        TCheckTask task = Get(FSpeedURL, options, r);
        co_await task;
    }
    const double speed = r.Ok && r.Seconds > 0 ? double(r.Bytes) / r.Seconds : -2;
    Write([&](TProxtData &e) { e.SetSpeed(speed); });
}

// ---------------------------------------------------------------------------------------------
// The manager

TQNProxyTest::TQNProxyTest(QObject *AOwner) : QObject(AOwner) {
    FKillTimer.setSingleShot(true);
    connect(&FKillTimer, &QTimer::timeout, this, [this] { KillTimerTick(); });
    TCheckLoop::GlobalInit();
}

TQNProxyTest::~TQNProxyTest() {
    FKillTimer.stop();
    for (auto &w : FWorkers) w->CutOff();
    // Cut-off checks end at once (a block-list look-up within its bound); then the loops stop.
    std::unique_lock lock(FEngine->Lock);
    FEngine->Idle.wait(lock, [this] { return FEngine->Live == 0; });
    lock.unlock();
    FWorkers.clear();
    FLoops.clear();
}

namespace {

// Each check holds a socket or two: the process may need more descriptors than it was given.
void RaiseDescriptorLimit(int Checks) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t need = rlim_t(Checks) * 3 + 512;
    if (limit.rlim_cur >= need) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(need, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// The keyword is stored as the item's name; TestAlive reads the pair back through Src() and
// Name().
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

void TQNProxyTest::CheckProxyServer(TTests TestType, int Timeout, int Timeoutspeed, int Threads) {
    if (IsThreadsActive()) throw EJobAlreadyActive();
    Threads = std::clamp(Threads, 0, kMaxChecks);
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
    // A few dozen checks per engine thread, at most one thread per processor.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const size_t loops = size_t(std::clamp((Threads + 15) / 16, 1, cores));
    if (Threads > 0) {
        RaiseDescriptorLimit(Threads);
        while (FLoops.size() < loops) FLoops.push_back(std::make_unique<TCheckLoop>());
    }
    for (int i = 0; i < Threads; ++i) {
        auto worker = std::make_unique<TProxyCheck>(this, FLoops[size_t(i) % loops].get());
        worker->SetTimeOut(Timeout);
        worker->SetTimeOutSpeed(Timeoutspeed);
        worker->SetTests(TestType);
        worker->FTrust = FTrust;
        worker->FDnsbl = FDnsbl;
        FThreads.push_back(worker.get());
        {
            std::lock_guard lock(FEngine->Lock);
            ++FEngine->Live;
        }
        TProxyCheck *w = worker.get();
        w->FLoop->Post([w, engine = FEngine] { w->Run(engine); });
        FWorkers.push_back(std::move(worker));
    }
    // A job without workers is over as soon as it began.
    if (Threads == 0) ThreadTerminated(this);
}

// Returns at once. Without FoceKill a worker finishes its current request first; with it, workers
// still running when the timer fires are cut off.
void TQNProxyTest::StopTest(bool FoceKill, int KillTimer) {
    for (auto it = FThreads.rbegin(); it != FThreads.rend(); ++it) (*it)->RequestStop();
    if (FoceKill) {
        FKillTimer.setInterval(std::max(0, KillTimer));
        FKillTimer.start();
    }
}

// Runs on the manager's thread through Synchronize, so the counter needs no lock. FCurrentProxy
// does, as the worker's thread sets it too.
void TQNProxyTest::GetNextJob(TProxyCheck *Worker) {
    if (FProcessedJobCount < std::int32_t(FProxy.size())) {
        {
            std::lock_guard lock(Worker->FWriteLock);
            Worker->FCurrentProxy = FProxy[size_t(FProcessedJobCount)];
        }
        ++FProcessedJobCount;
        // Taken after the increment: with three pages, the first entries use indexes 1, 2, 0 and
        // 1. An empty list leaves the worker's page as it was.
        const int k = FProcessedJobCount;
        if (FHttpList.Count()) Worker->FHttpURL.Assign(*FHttpList.Items(k % FHttpList.Count()));
        if (FHttpsList.Count()) Worker->FHttpsURL.Assign(*FHttpsList.Items(k % FHttpsList.Count()));
        if (!FSpeedList.isEmpty()) Worker->FSpeedURL = FSpeedList[k % FSpeedList.size()];
    } else {
        std::lock_guard lock(Worker->FWriteLock);
        Worker->FCurrentProxy = nullptr;
    }
}

// With no judge pages FTypeURL stays as it was; if it is empty, Execute ends with caError when an
// anonymity test was chosen.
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
            Claim(Worker, i);
            return;
        }
        if (j.Local && !onThisMachine) continue;
        (j.Echo ? echo : ours).push_back(i);
    }
    const std::vector<int> &usable = ours.empty() ? echo : ours;
    if (usable.empty()) return;
    Claim(Worker, usable[size_t(FProcessedJobCount) % usable.size()]);
}

void TQNProxyTest::Claim(TProxyCheck *Worker, int Index) {
    TJudgeSite &j = FJudges[size_t(Index)];
    if (!j.Known) {
        if (j.Learning) {
            Worker->FJudgeIndex = -2;  // wait for the check that asks it
            return;
        }
        j.Learning = true;
    }
    Worker->FJudgeIndex = Index;
    Worker->FJudge = j;
}

void TQNProxyTest::JudgeLearned(int Index, bool Answered, const QString &UserIp, double Offset) {
    if (Index < 0 || Index >= int(FJudges.size())) return;
    TJudgeSite &j = FJudges[size_t(Index)];
    j.Learning = false;
    if (!Answered) {
        j.Down = true;
        return;
    }
    if (j.Known) return;  // another worker was first
    j.Known = true;
    j.UserIp = UserIp;
    j.Offset = Offset;
}

// The sender is the worker here, but the manager itself for pending and forced reports.
void TQNProxyTest::NotifyProxyTest(TProxyCheck *Worker) {
    if (FOnProxyTest) FOnProxyTest(Worker, Worker->FCurrentProxy, Worker->FWorkSt);
}

// Sender is only compared, as WorkerEnded passes a worker already freed. The manager or the timer
// matches no entry, so such a call just checks whether the job is over.
void TQNProxyTest::ThreadTerminated(QObject *Sender) {
    const auto it = std::find(FThreads.begin(), FThreads.end(), Sender);
    if (it != FThreads.end()) FThreads.erase(it);
    if (FThreads.empty() && FOnJobEnd && !FJobEndSend) {
        // Set before the handler runs, so late calls from cut-off workers do not report the end
        // twice.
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
    ended.reset();  // its coroutine has ended
    // A worker cut off by the forced stop is out of FThreads already and was reported then.
    ThreadTerminated(sender);
}

void TQNProxyTest::KillTimerTick() {
    // Works on a copy because the loop removes workers from FThreads.
    const std::vector<TProxyCheck *> workers = FThreads;
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
        TProxyCheck *w = *it;
        // From here on it writes nothing and reports nothing.
        TProxtData *entry = w->CutOff();
        // The entry is null when the worker was cut off between entries.
        if (FOnProxyTest) FOnProxyTest(this, entry, caDone);
        const auto at = std::find(FThreads.begin(), FThreads.end(), w);
        // The worker stays in FWorkers until its thread has returned and WorkerEnded frees it.
        if (at != FThreads.end()) FThreads.erase(at);
    }
    FKillTimer.stop();
    ThreadTerminated(&FKillTimer);
}
