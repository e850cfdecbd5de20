#include "core/FailoverWatch.h"

#include <QMetaObject>
#include <algorithm>
#include <mutex>

#include "core/ProxySession.h"
#include "core/ServiceAddress.h"
#include "proxytest/ProxyTest.h"
#include "relay/ProxyServer.h"

// The relay's connection threads reach the watch through this link, which the watch cuts
// when it goes.
struct TFailoverWatch::TLink {
    std::mutex Lock;
    TFailoverWatch *Watch = nullptr;
    std::atomic<bool> Posted{false};
};

namespace {

QString Text(const TProxtData *p) {
    return p->IP() + QLatin1Char(':') + QString::number(p->Port());
}

// Better first: higher rank, then the shorter ping (an unmeasured ping last).
bool Better(const TProxtData *a, const TProxtData *b) {
    if (a->Rank() != b->Rank()) return a->Rank() > b->Rank();
    const double pa = a->Ping() > 0 ? a->Ping() : 1e9, pb = b->Ping() > 0 ? b->Ping() : 1e9;
    return pa < pb;
}

}  // namespace

TFailoverWatch::TFailoverWatch(TProxySession &session, QObject *parent)
    : QObject(parent), FSession(session), FLink(std::make_shared<TLink>()) {
    FLink->Watch = this;
    // Set while the relay is off: the session starts it later.
    FSession.Relay().OnGatewayFailure = [link = FLink] {
        if (link->Posted.exchange(true)) return;
        std::lock_guard<std::mutex> g(link->Lock);
        if (!link->Watch) return;
        QMetaObject::invokeMethod(
            link->Watch,
            [link] {
                link->Posted = false;
                if (link->Watch) link->Watch->Suspect();
            },
            Qt::QueuedConnection);
    };
    FIdle.setInterval(3 * 60 * 1000);
    connect(&FIdle, &QTimer::timeout, this, &TFailoverWatch::IdleTick);
    FIdle.start();
}

TFailoverWatch::~TFailoverWatch() {
    std::lock_guard<std::mutex> g(FLink->Lock);
    FLink->Watch = nullptr;
}

void TFailoverWatch::SetEnabled(bool on) {
    FEnabled = on;
    if (!on) FTest.reset();  // a check in progress ends without a word
}

void TFailoverWatch::SetIdleInterval(int ms) {
    FIdle.setInterval(std::max(1, ms));
    FIdle.start();
}

bool TFailoverWatch::MayCheck() const {
    return FEnabled && FSession.MainMenuReady() && !FSession.Closed() && FSession.Config().Enabled() &&
           FSession.ActiveProxy() && FSession.RelayActive() && !FPages.Live.isEmpty();
}

void TFailoverWatch::Suspect() {
    if (!MayCheck() || FTest) return;
    if (FLastCheck.isValid() && FLastCheck.elapsed() < FQuietMs) {
        // The last check is recent: look again when the quiet time is over, if failures go on.
        const auto failures = FSession.Relay().GatewayOutcomes().Failures();
        QTimer::singleShot(int(FQuietMs - FLastCheck.elapsed()), this, [this, failures] {
            if (FSession.Relay().GatewayOutcomes().Failures() > failures) Suspect();
        });
        return;
    }
    StartCheck(true);
}

void TFailoverWatch::IdleTick() {
    if (!MayCheck() || FTest) return;
    const relay::TGatewayOutcomes o = FSession.Relay().GatewayOutcomes();
    const unsigned long long seen = o.Failures() + o.Answered;
    if (seen == FTrafficSeen) return;  // no traffic since the last look: nothing to learn
    FTrafficSeen = seen;
    StartCheck(false);
}

std::vector<const TProxtData *> TFailoverWatch::Candidates() const {
    std::vector<const TProxtData *> out;
    QSet<QString> seen;
    for (const TProxtData *p : FSession.OfferedEntries()) {
        const QString t = Text(p);
        if (t == FActiveText || FFailed.contains(t) || seen.contains(t)) continue;
        seen.insert(t);
        out.push_back(p);
    }
    std::stable_sort(out.begin(), out.end(), Better);
    return out;
}

TProxtData *TFailoverWatch::FindOffered(const QString &text) const {
    for (TProxtData *p : FSession.OfferedEntries())
        if (Text(p) == text) return p;
    return nullptr;
}

void TFailoverWatch::StartCheck(bool withCandidates) {
    ++FChecksRun;
    // A gateway that refuses CONNECT passes the plain liveness test while every https page
    // fails: then tunnels are tested too, of the candidates as well.
    const unsigned long long refused = FSession.Relay().GatewayOutcomes().ConnectRefused;
    FTunnels = refused > FConnectRefusedSeen && !FPages.Https.isEmpty();
    FConnectRefusedSeen = refused;
    const TProxtData *active = FSession.ActiveProxy();
    FActiveText = Text(active);
    FActiveDead = false;
    FWithCandidates = withCandidates;
    FQueue.clear();
    FCopies.Clear();
    auto copy = [this](const TProxtData *p) {
        if (TProxtData *c = FCopies.Add(p->Country(), p->CountryCode(), p->Rank(), p->IP(), p->Port())) {
            c->SetAlive(tsUnknown);
            c->SetHttpsGet(tsUnknown);
        }
    };
    copy(active);
    if (withCandidates) {
        // The best candidates are tested with the active entry: a switch need not wait for a
        // second round.
        for (const TProxtData *p : Candidates()) FQueue.push_back(Text(p));
        for (int i = 1; i < Batch && !FQueue.empty(); ++i) {
            if (TProxtData *p = FindOffered(FQueue.front())) copy(p);
            FQueue.erase(FQueue.begin());
        }
    }
    RunBatch();
}

void TFailoverWatch::RunBatch() {
    FTest = std::make_unique<TQNProxyTest>();
    for (const auto &[url, keyword] : FPages.Live) FTest->AddHttpSiteUrl(url, keyword);
    if (FTunnels)
        for (const auto &[url, keyword] : FPages.Https) FTest->AddHttpsSiteUrl(url, keyword);
    if (FTrust) FTest->SetTrustStore(FTrust);
    for (int i = 0; i < FCopies.Count(); ++i) FTest->AddProxyServer(FCopies.Items(i));
    FTest->SetOnJobEnd([this](QObject *) {
        // The manager is freed outside its own event.
        QMetaObject::invokeMethod(this, &TFailoverWatch::BatchEnded, Qt::QueuedConnection);
    });
    FTest->CheckProxyServer(FTunnels ? TTests{ttDeadOrAlive, ttHttps} : TTests{ttDeadOrAlive}, FCheckTimeOut,
                            FCheckTimeOut, std::uint8_t(std::max(1, FCopies.Count())));
}

void TFailoverWatch::BatchEnded() {
    if (!FTest) return;
    FTest.reset();
    // The user may have chosen, toggled or closed meanwhile: the check no longer applies.
    if (!MayCheck() || Text(FSession.ActiveProxy()) != FActiveText) return Finish();

    QString alive;
    for (int i = 0; i < FCopies.Count(); ++i) {
        const TProxtData *c = FCopies.Items(i);
        const QString t = Text(c);
        const bool ok = c->Alive() == tsTrue && (!FTunnels || c->HttpsGet() == tsTrue);
        if (t == FActiveText) {
            if (ok) return Finish();  // the active entry answers: nothing to do
            FActiveDead = true;
        } else if (ok) {
            if (alive.isEmpty()) alive = t;  // batches go best first
            continue;
        }
        FFailed.insert(t);
        if (TProxtData *p = FindOffered(t)) p->SetAlive(tsFalse);
    }
    if (!FActiveDead) return Finish();
    if (!FWithCandidates) {
        // A routine look found the entry dead: now the candidates.
        FWithCandidates = true;
        for (const TProxtData *p : Candidates()) FQueue.push_back(Text(p));
    }
    const QString from = FActiveText;
    if (!alive.isEmpty()) {
        if (TProxtData *next = FindOffered(alive)) {
            Finish();
            FSession.ProxyClicked(next, TProxySession::snNone);
            Q_EMIT FSession.Balloon(FSession.Messages().sProxyChangedTitle,
                                    QStringLiteral("%1 stopped answering; now %2").arg(from, alive));
            Q_EMIT FSession.SaveWanted();
            Q_EMIT FailedOver(from, alive);
            return;
        }
    }
    FCopies.Clear();
    while (FCopies.Count() < Batch && !FQueue.empty()) {
        const QString t = FQueue.front();
        FQueue.erase(FQueue.begin());
        if (TProxtData *p = FindOffered(t)) {
            if (TProxtData *c = FCopies.Add(p->Country(), p->CountryCode(), p->Rank(), p->IP(), p->Port())) {
                c->SetAlive(tsUnknown);
                c->SetHttpsGet(tsUnknown);
            }
        }
    }
    if (FCopies.Count() > 0) return RunBatch();
    // No offered entry answers: browsing goes on without a proxy.
    Finish();
    FSession.GoDirect();
    Q_EMIT FSession.Notice(
        QStringLiteral("The proxy %1 stopped answering and no other offered proxy answers: Vantrell now connects "
                       "directly, without a proxy.")
            .arg(from),
        FaqUrl());
    Q_EMIT FSession.SaveWanted();
    Q_EMIT FailedOver(from, QString());
}

void TFailoverWatch::Finish() {
    FTest.reset();
    FCopies.Clear();
    FQueue.clear();
    FLastCheck.start();
    const relay::TGatewayOutcomes o = FSession.Relay().GatewayOutcomes();
    FTrafficSeen = o.Failures() + o.Answered;
    Q_EMIT CheckEnded();
}
