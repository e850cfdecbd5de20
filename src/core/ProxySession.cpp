#include "core/ProxySession.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <iostream>

#include "common/ProxyList.h"
#include "core/Background.h"
#include "core/ControlSocket.h"
#include "core/ServiceAddress.h"
#include "core/UsageHistory.h"
#include "relay/ProxyServer.h"

namespace {

QString EntryText(const TProxtData *p) {
    return p->IP() + QLatin1Char(':') + QString::number(p->Port());
}

}  // namespace

TResult ReadUserListText(const QByteArray &text, TProxyCollection &list, qint64 maxBytes) {
    list.SetNoDuplicates(true);
    if (text.size() > maxBytes)
        return TResult::Failed(QStringLiteral("the list is larger than %1 bytes").arg(maxBytes));
    try {
        list.ParseText(text, nullptr);
    } catch (const std::exception &e) {
        return TResult::Failed(QStringLiteral("the list could not be read: ") + QString::fromStdString(e.what()));
    }
    return TResult::Done();
}

TProxySession::TProxySession(QObject *parent)
    : QObject(parent),
      FRelay(std::make_unique<relay::TProxyServer>()),
      FDownloadAbort(std::make_shared<std::atomic<bool>>(false)) {
    TimerAutoDownload.setObjectName(QStringLiteral("TimerAutoDownload"));
    TimerAutoSwitch.setObjectName(QStringLiteral("TimerAutoSwitch"));
    connect(&TimerAutoSwitch, &QTimer::timeout, this, [this] { SwitchProxyClick(snTimerAutoSwitch); });
    connect(&TimerAutoDownload, &QTimer::timeout, this, [this] { DownloadProxyList(snTimerAutoDownload); });
    FRandom.seed(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                       std::chrono::system_clock::now().time_since_epoch().count()));
    LoadMessageStrings(FConfig.Language(), ms);
}

TProxySession::~TProxySession() {
    *FDownloadAbort = true;
    FRelay->SetActive(false);
}

void TProxySession::Close() {
    FClosed = true;
    FMainMenuReady = false;
    TimerAutoSwitch.stop();
    TimerAutoDownload.stop();
    *FDownloadAbort = true;  // a transfer still running ends soon; its result is dropped
}

// ---- the relay ----------------------------------------------------------------------------

void TProxySession::SetProgramProxyPort(int port) {
    FProgramProxyPort = port;
    FRelay->Bindings().clear();
    FRelay->Bindings().push_back({"127.0.0.1", port});
}

bool TProxySession::RelayActive() const {
    return FRelay->Active();
}

std::string TProxySession::RelayGateway() const {
    const std::string g = FRelay->GatewayProxy();
    return g.starts_with(':') ? std::string() : g;  // no host: direct
}

void TProxySession::StopRelay() {
    FRelay->SetActive(false);
}

void TProxySession::SetupActiveProxy() {
    try {
        relay::TProxyServer &r = *FRelay;
        if (!FActiveProxy) {
            // The browsers point at the relay from the takeover on: with no entry to forward
            // through, it listens all the same, on the direct route.
            if (!r.Active() || !RelayGateway().empty()) RestoreRelayDirect();
        } else if (FConfig.Enabled()) {
            // The relay stays on: connections already open keep their route, new requests take
            // the new one. The local proxy keeps its value when the setting is refused.
            relay::TRouting routing = *r.Routing();
            routing.SetGatewayHosts(FOnlyThroughProxy.empty() ? std::vector<std::string>{"."} : FOnlyThroughProxy);
            routing.SetDirectHosts(FNeverThroughProxy);
            if (FConfig.UseLocalProxy()) {
                const QString text = FConfig.LocalProxyIp();
                try {
                    if (!text.contains(QLatin1Char('@'))) {
                        routing.SetLocalProxy(text.toStdString());
                        routing.SetLocalProxyUserPass("");
                    } else {
                        const auto [userPass, hostPort] = SplitProxyCredentials(text);
                        if (hostPort.isEmpty() || userPass.isEmpty())
                            throw relay::EConvertError("no host and port after the credentials");
                        routing.SetLocalProxy(hostPort.toStdString());
                        routing.SetLocalProxyUserPass(userPass.toStdString());
                    }
                } catch (const std::exception &) {
                    // The steps below do not wait for the click.
                    Q_EMIT Notice(ms.sCannotSetupLocalProxy, FaqUrl());
                }
            } else {
                routing.SetLocalProxy("");
                routing.SetLocalProxyUserPass("");
            }
            routing.SetGatewayProxy(EntryText(FActiveProxy).toStdString());
            routing.SetGatewayProxyUserPass("");
            r.SetRouting(std::move(routing));
            if (!r.Active()) r.SetActive(true);
            ShowActiveProxyHint();
        } else {
            RestoreRelayDirect();
        }
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the relay could not be started on 127.0.0.1:" << FProgramProxyPort << ": " << e.what()
                  << "\n";
    }
}

void TProxySession::RestoreRelayDirect() {
    relay::TProxyServer &r = *FRelay;
    relay::TRouting routing;
    routing.SetDirectHosts(FNeverThroughProxy);  // nothing goes through a proxy; `env` still names them
    r.SetRouting(std::move(routing));
    if (!r.Active()) r.SetActive(true);
}

void TProxySession::SetSiteRules(const QStringList &neverThroughProxy, const QStringList &onlyThroughProxy) {
    FNeverThroughProxy.clear();
    FOnlyThroughProxy.clear();
    for (const auto &p : neverThroughProxy) FNeverThroughProxy.push_back(p.toStdString());
    for (const auto &p : onlyThroughProxy) FOnlyThroughProxy.push_back(p.toStdString());
}

// ---- the active entry ---------------------------------------------------------------------

void TProxySession::EnableProxyClick(TSender) {
    if (!FMainMenuReady) return;
    if (FActiveProxy) {
        FConfig.SetEnabled(!FConfig.Enabled());
        ShowEnableDisabledStatus();
        SetupActiveProxy();
        Q_EMIT SaveWanted();
    } else {
        SwitchProxyClick(snNone);
    }
}

void TProxySession::GoDirect() {
    if (!FConfig.Enabled()) return;
    FConfig.SetEnabled(false);
    ShowEnableDisabledStatus();
    SetupActiveProxy();
    Q_EMIT SaveWanted();
}

void TProxySession::ProxyClicked(int index) {
    if (index < 0 || index >= int(FOffered.size())) return;
    ProxyClicked(FOffered[size_t(index)], snNone);
}

void TProxySession::ProxyClicked(TProxtData *entry, TSender) {
    if (!entry) return;
    bool offered = false;
    for (size_t i = 0; i < FOffered.size(); ++i) {
        FOfferedSelected[i] = FOffered[i] == entry;
        offered = offered || FOfferedSelected[i];
    }
    if (!offered) {
        // Not ours to choose: the marks stay as they were.
        for (size_t i = 0; i < FOffered.size(); ++i) FOfferedSelected[i] = FOffered[i] == FActiveProxy;
        return;
    }
    FActiveProxy = entry;
    if (FDownloadProxy) FChosenDuringDownload = true;
    FConfig.SetActiveProxyServer(EntryText(entry));
    Q_EMIT ActiveChanged(entry);
    AddHistoryLine(FConfig.BanedProxy(), entry->IP(), QDateTime::currentDateTime());
    PostMenuStateUpdate();
    FConfig.SetEnabled(false);
    EnableProxyClick(snNone);
    // Turned on, the relay's set-up has named the entry; still starting, nothing was turned on
    // and the balloon says the connection is direct.
    if (!FConfig.Enabled()) ShowActiveProxyHint();
    Q_EMIT SaveWanted();
}

void TProxySession::SwitchProxyClick(TSender sender) {
    if (FUSerProxyCount + FVipProxyCount == 0) return;
    if (FConfig.RemoveProxyOnSwitch() && sender != snNone && sender != snTimerAutoDownload && FActiveProxy) {
        DeleteProxyClick(snNone);
        if (FUSerProxyCount + FVipProxyCount == 0) return;
    }
    const int n = FUSerProxyCount + FVipProxyCount;
    std::uniform_int_distribution<int> pick(0, n - 1);
    // The offer keeps the two groups apart without a separator entry, so k is the index.
    ProxyClicked(FOffered[size_t(pick(FRandom))], sender);
    PostMenuStateUpdate();
}

void TProxySession::DeleteProxyClick(TSender sender) {
    if (FProxyCheckingInProgress || !FActiveProxy) return;
    try {
        DeleteActiveEntry();
        ReBuildProxyMenu();
        PostMenuStateUpdate();
        Q_EMIT SaveWanted();
        if (sender != snNone) SwitchProxyClick(sender);
    } catch (const std::exception &e) {
        Q_EMIT Notice(QString::fromStdString(e.what()), FaqUrl());
    }
}

void TProxySession::DeleteActiveEntry() {
    TProxtData *entry = FActiveProxy;
    // Nothing may point at the entry once it is gone: the offer and the menu let go first.
    ForgetOffer();
    for (TProxyCollection *list : {&FConfig.ProxyList(), &FConfig.ProxyListUser()}) {
        for (int i = 0; i < list->Count(); ++i)
            if (list->Items(i) == entry) {
                list->Delete(i);
                return;
            }
    }
}

bool TProxySession::IsInUsageHistory(const QString &ip) {
    if (!FConfig.KeepHistory()) return false;
    QStringList &history = FConfig.BanedProxy();
    const qsizetype lines = history.size();
    const bool held = HeldBackByHistory(history, ip, FConfig.KeepHistoryHours(), QDateTime::currentDateTime());
    if (history.size() != lines) Q_EMIT SaveWanted();  // an expired line went
    return held;
}

void TProxySession::ReBuildProxyMenu() {
    // Sorting moves entries: the menu lets go of them before.
    ForgetOffer();
    if (FConfig.Sort()) {
        FConfig.ProxyList().Sort(FConfig.SortOption());
        FConfig.ProxyListUser().Sort(FConfig.SortOption());
    }
    const QString wanted = FConfig.ActiveProxyServer();
    TProxyFilter &filter = FConfig.ProxyFilter();
    auto offer = [&](TProxyCollection &list, int &count) {
        for (int i = 0; i < list.Count(); ++i) {
            TProxtData *p = list.Items(i);
            p->GUILink = nullptr;
            if (IsInUsageHistory(p->IP())) continue;
            if (filter.Active() && !filter.FilterOK(p)) continue;
            const bool match = !wanted.isEmpty() && wanted == EntryText(p);
            if (match) FActiveProxy = p;
            FOffered.push_back(p);
            FOfferedSelected.push_back(match);
            ++count;
        }
    };
    offer(FConfig.ProxyListUser(), FUSerProxyCount);
    offer(FConfig.ProxyList(), FVipProxyCount);
    Q_EMIT OfferChanged();
    PostMenuStateUpdate();
    if (FUSerProxyCount > 0 && FVipProxyCount > 0) {
        FSelectProxyEnabled = FSwitchProxyEnabled = FEnableProxyEnabled = true;
        Q_EMIT MenuStateChanged();
    }
    if (!FActiveProxy) {
        if (FConfig.Enabled()) Q_EMIT SaveWanted();
        FConfig.SetEnabled(false);
        ShowEnableDisabledStatus();
        // What the tray shows is the route taken: no entry, so the relay goes direct.
        if (FRelay->Active() && !RelayGateway().empty()) {
            try {
                RestoreRelayDirect();
            } catch (const std::exception &e) {
                std::cerr << "vantrell: the relay could not be restarted: " << e.what() << "\n";
            }
        }
    }
}

// Nothing may point at an entry of a list about to change: the menu, the offer and the
// active entry let go of them first (a rebuild finds the active entry again by its text).
void TProxySession::ForgetOffer() {
    Q_EMIT OfferChanging();
    FActiveProxy = nullptr;
    FOffered.clear();
    FOfferedSelected.clear();
    FUSerProxyCount = FVipProxyCount = 0;
}

void TProxySession::ShowEnableDisabledStatus() {
    Q_EMIT EnabledChanged(FConfig.Enabled());
}

QString TProxySession::DirectConnectionText() {
    return QStringLiteral("Proxying is off: the connection is direct. A left click on the icon turns it on.");
}

QString TProxySession::ActiveProxyText() const {
    if (!FActiveProxy) return QStringLiteral("Vantrell");
    // Off, the entry is only what a click would turn on: nothing goes through it now.
    if (!FConfig.Enabled()) return DirectConnectionTitle() + QLatin1Char('\n') + DirectConnectionText();
    QString text = ms.sProxyChangedProxy + QStringLiteral(": ") + EntryText(FActiveProxy);
    if (!FActiveProxy->Country().isEmpty()) {
        text += QStringLiteral("\n") + ms.sProxyChangedCountry + QStringLiteral(": ") + FActiveProxy->Country();
        if (!FActiveProxy->CountryCode().isEmpty())
            text += QStringLiteral(" (") + FActiveProxy->CountryCode() + QLatin1Char(')');
    }
    return text;
}

void TProxySession::ShowActiveProxyHint() {
    if (!FActiveProxy) return;
    if (!FConfig.Enabled())
        Q_EMIT Balloon(DirectConnectionTitle(), DirectConnectionText());
    else
        Q_EMIT Balloon(ms.sProxyChangedTitle, ActiveProxyText());
}

void TProxySession::ApplyTimerSettings() {
    if (FConfig.AutoDownloadProxy())
        TimerAutoDownload.start(std::max(1, FConfig.AutoDownloadInterval()) * 60000);
    else
        TimerAutoDownload.stop();
    if (FConfig.AutoChangeProxy())
        TimerAutoSwitch.start(std::max(1, FConfig.AutoChangeInterval()) * 60000);
    else
        TimerAutoSwitch.stop();
}

void TProxySession::PostMenuStateUpdate() {
    if (FMenuStatePosted) return;
    FMenuStatePosted = true;
    QMetaObject::invokeMethod(this, &TProxySession::UpdateMenuState, Qt::QueuedConnection);
}

void TProxySession::UpdateMenuState() {
    FMenuStatePosted = false;
    const bool any = FUSerProxyCount + FVipProxyCount > 0;
    FSelectProxyEnabled = any;
    FSwitchProxyEnabled = any;
    FDeleteProxyEnabled = any && FActiveProxy;
    FEnableProxyEnabled = any;
    Q_EMIT MenuStateChanged();
}

// ---- the lists ----------------------------------------------------------------------------

TResult TProxySession::ReplaceUserList(const QByteArray &text) {
    TProxyCollection scratch;
    if (TResult r = ReadUserListText(text, scratch, control::MaxListBytes); !r) return r;
    SetUserList(scratch);
    return TResult::Done();
}

void TProxySession::SetUserList(const TProxyCollection &list) {
    ForgetOffer();
    FConfig.ProxyListUser().Assign(list);
    ReBuildProxyMenu();
    Q_EMIT SaveWanted();
}

void TProxySession::MergeCheckOutcome(const TCheckOutcome &outcome, const TProxyFilter &filter) {
    ForgetOffer();
    const auto merge = [](TProxyCollection &list, const TCheckOutcome::TList &result) {
        QHash<QString, const TProxtData *> checked;
        checked.reserve(qsizetype(result.Checked.size()));
        for (const TProxtData *p : result.Checked) checked.insert(p->AsString(), p);
        const QSet<QString> gone(result.Removed.begin(), result.Removed.end());
        for (int i = list.Count() - 1; i >= 0; --i) {
            TProxtData *p = list.Items(i);
            const QString key = p->AsString();
            if (gone.contains(key))
                list.Delete(i);
            else if (const TProxtData *v = checked.value(key))
                p->Assign(*v);
        }
    };
    merge(FConfig.ProxyList(), outcome.VIP);
    merge(FConfig.ProxyListUser(), outcome.User);
    FConfig.ProxyFilter().Assign(filter);
    ReBuildProxyMenu();
    Q_EMIT SaveWanted();
}

// ---- the list download --------------------------------------------------------------------

void TProxySession::SetDownloadTimeouts(int connectMs, int totalMs) {
    FDownloadConnectMs = connectMs;
    FDownloadTotalMs = totalMs;
}

TResult TProxySession::StartDownload(TSender) {
    if (FProxyCheckingInProgress) return TResult::Failed(QStringLiteral("the proxy checker is open"));
    if (FDownloadProxy) return TResult::Failed(QStringLiteral("a download is already running"));
    if (FClosed) return TResult::Failed(QStringLiteral("the program is closing"));
    FDownloadProxy = true;
    // Started before start-up has bound the saved entry, the download keeps no entry of the
    // old list: the saved one is found again in the new lists, or another is chosen.
    FDownloadAtStartup = !FMainMenuReady;
    FChosenDuringDownload = false;
    listdownload::TRequest request = listdownload::RequestFor(FConfig, ServiceUrl());
    request.ConnectTimeoutMs = FDownloadConnectMs;
    request.TotalTimeoutMs = FDownloadTotalMs;
    FDownloadAbort = std::make_shared<std::atomic<bool>>(false);
    // The transfer waits on the network off this thread; the tray stays responsive.
    background::Run(
        this, [request, abort = FDownloadAbort] { return listdownload::Fetch(request, abort.get()); },
        [this, request](listdownload::TAnswer answer) { FinishDownload(request, answer); });
    return TResult::Done();
}

void TProxySession::FinishDownload(const listdownload::TRequest &request, const listdownload::TAnswer &answer) {
    if (FClosed) {
        FDownloadProxy = false;
        return;
    }
    TProxyCollection &list = FConfig.ProxyList();
    bool ok = answer.Ok;
    QString message, link;
    if (ok) {
        // The answer is read aside: only a list read whole replaces the downloaded list, so an
        // error answer or a broken one leaves both lists as they were.
        TProxyCollection fresh;
        fresh.SetNoDuplicates(list.NoDuplicates());
        bool errorAnswer = false;
        fresh.SetOnErrorAnswer([&](const QString &m, const QString &l) {
            errorAnswer = true;
            message = m;
            link = l;
        });
        // A copy of the active entry stays first in the new list, unless it is only the saved
        // entry of a start-up that the new lists are to confirm.
        const bool keepActive = FActiveProxy && !(FDownloadAtStartup && !FChosenDuringDownload);
        try {
            listdownload::ReadAnswer(fresh, request, answer, keepActive ? FActiveProxy : nullptr);
        } catch (const std::exception &e) {
            ok = false;
            std::cerr << "vantrell: the proxy list could not be read: " << e.what() << "\n";
        }
        fresh.SetOnErrorAnswer({});
        // The steps after a message do not wait for its click: whoever waits for the
        // download's end (ctl download) learns of it now.
        if (errorAnswer) {
            ok = false;
            Q_EMIT Notice(message, link);
        }
        if (ok) {
            ForgetOffer();
            list.TakeEntries(fresh, nullptr);
        }
    } else {
        std::cerr << "vantrell: the proxy list could not be downloaded: " << answer.Error.toStdString() << "\n";
    }
    if (!ok && message.isEmpty()) {
        message = ms.sErrorLoadingProxyList;
        Q_EMIT Notice(message, FaqUrl());
    }
    // Whatever happened: the count, no filter hiding the new list, the offer rebuilt.
    const int count = list.Count();
    Q_EMIT Balloon(ms.sProxyDownloadedTitle, ms.sProxyDownloadedMsg + QStringLiteral(": ") + QString::number(count));
    FConfig.ProxyFilter().SetActive(false);
    ReBuildProxyMenu();
    FDownloadProxy = false;
    if (!FActiveProxy) {
        // During start-up the random entry is chosen but proxying stays off.
        const bool ready = FMainMenuReady;
        if (FDownloadAtStartup) FMainMenuReady = false;
        SwitchProxyClick(snNone);
        FMainMenuReady = ready;
    }
    Q_EMIT SaveWanted();
    Q_EMIT DownloadFinished(ok, count, message);
}

// ---- control commands ---------------------------------------------------------------------

QByteArray TProxySession::StatusJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), FConfig.Enabled());
    o.insert(QStringLiteral("active"),
             FActiveProxy ? QJsonValue(EntryText(FActiveProxy)) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("port"), FProgramProxyPort);
    o.insert(QStringLiteral("offered"), FUSerProxyCount + FVipProxyCount);
    o.insert(QStringLiteral("relay"), FRelay->Active() ? QStringLiteral("on") : QStringLiteral("off"));
    QJsonArray direct;
    for (const auto &p : FRelay->DirectHosts()) direct.append(QString::fromStdString(p));
    o.insert(QStringLiteral("direct"), direct);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool TProxySession::RunControlCommand(const QString &command, const QString &argument, const QByteArray &body,
                                      QString &reply) {
    const auto ok = [&reply] {
        reply = QStringLiteral("ok");
        return true;
    };
    const auto fail = [&reply](const QString &why) {
        reply = why;
        return false;
    };
    if (command == QLatin1String("status")) {
        reply = QString::fromUtf8(StatusJson());
        return true;
    }
    if (FClosed) return fail(QStringLiteral("the program is closing"));
    if (!FMainMenuReady) return fail(QStringLiteral("the program is still starting"));
    if (command == QLatin1String("toggle")) {
        if (FUSerProxyCount + FVipProxyCount == 0) return fail(QStringLiteral("no proxy is offered"));
        EnableProxyClick(snControl);
        return ok();
    }
    if (command == QLatin1String("switch")) {
        if (FUSerProxyCount + FVipProxyCount == 0) return fail(QStringLiteral("no proxy is offered"));
        SwitchProxyClick(snControl);
        return ok();
    }
    if (command == QLatin1String("delete")) {
        if (FProxyCheckingInProgress) return fail(QStringLiteral("the proxy checker is open"));
        if (!FActiveProxy) return fail(QStringLiteral("no proxy is active"));
        DeleteProxyClick(snControl);
        return ok();
    }
    if (command == QLatin1String("select")) {
        for (TProxtData *p : FOffered)
            if (EntryText(p) == argument) {
                ProxyClicked(p, snControl);
                return ok();
            }
        return fail(QStringLiteral("%1 is not among the offered proxies").arg(argument));
    }
    if (command == QLatin1String("user-list")) {
        if (TResult r = ReplaceUserList(body); !r) return fail(r.Reason());
        return ok();
    }
    if (command == QLatin1String("quit")) {
        // After the answer has gone.
        QMetaObject::invokeMethod(this, &TProxySession::QuitWanted, Qt::QueuedConnection);
        return ok();
    }
    return fail(QStringLiteral("unknown command '%1'").arg(command));
}

void TProxySession::AnswerControlRequest(const control::TRequest &request, QObject *context,
                                         const std::function<void(bool, const QString &)> &answer) {
    if (request.Command != QLatin1String("download")) {
        QString reply;
        const bool ok = RunControlCommand(request.Command, request.Argument, request.Body, reply);
        answer(ok, reply);
        return;
    }
    TResult started = FClosed           ? TResult::Failed(QStringLiteral("the program is closing"))
                      : !FMainMenuReady ? TResult::Failed(QStringLiteral("the program is still starting"))
                                        : StartDownload(snControl);
    if (!started) return answer(false, started.Reason());
    connect(
        this, &TProxySession::DownloadFinished, context,
        [answer](bool ok, int count, const QString &message) { answer(ok, ok ? QString::number(count) : message); },
        Qt::SingleShotConnection);
}
