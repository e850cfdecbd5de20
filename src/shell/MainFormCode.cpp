#include "shell/MainFormCode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QToolTip>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>

#include "browser/BrowserTakeover.h"
#include "browser/ProcessInfoLite.h"
#include "browser/ProxyManager.h"
#include "core/HotKey.h"
#include "core/ServiceAddress.h"
#include "core/UsageHistory.h"
#include "platform/FileUtils.h"
#include "platform/RegistryStore.h"
#include "platform/SystemProxyStore.h"
#include "platform/UserFolders.h"
#include "relay/ProxyServer.h"
#include "shell/ControlSocket.h"
#include "shell/DesktopHotKeys.h"
#include "shell/LoadProxy.h"
#include "shell/MainMenu.h"
#include "shell/OptionsFormCode.h"
#include "shell/ProxyCheckForm.h"
#include "shell/UpdateThread.h"
#include "shell/WarningMessage.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsResources.h"

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const char c = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(SignalPipe[1], &c, 1);
}

QString EntryText(const TProxtData *p) {
    return p->IP() + QLatin1Char(':') + QString::number(p->Port());
}

// Escapes a value for the Exec key of a desktop entry.
QString DesktopExecQuoted(const QString &path) {
    QString out = path;
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    out.replace(QLatin1String("\""), QLatin1String("\\\""));
    out.replace(QLatin1String("`"), QLatin1String("\\`"));
    out.replace(QLatin1String("$"), QLatin1String("\\$"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

bool WriteFileAtomically(const QString &path, const QByteArray &data, QFileDevice::Permissions perms) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(data);
    if (!f.commit()) return false;
    QFile::setPermissions(path, perms);
    return true;
}

// The user's desktop folder from user-dirs.dirs; empty when the user has none.
QString UserDesktopFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    QFile f(config + QStringLiteral("/user-dirs.dirs"));
    QString dir;
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("XDG_DESKTOP_DIR="))) continue;
            QString v = line.mid(16);
            if (v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')) && v.size() >= 2)
                v = v.mid(1, v.size() - 2);
            v.replace(QLatin1String("$HOME"), QDir::homePath());
            dir = v;
        }
    }
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/Desktop");
    // A desktop folder equal to the home folder means the user has none of its own.
    if (QDir(dir) == QDir(QDir::homePath()) || !QFileInfo(dir).isDir()) return {};
    return dir;
}

}  // namespace

TMainForm::TMainForm(TOptions options, QObject *parent) : QObject(parent), FOptions(std::move(options)) {
    TimerAutoDownload.setObjectName(QStringLiteral("TimerAutoDownload"));
    TimerAutoSwitch.setObjectName(QStringLiteral("TimerAutoSwitch"));
    connect(&TimerAutoSwitch, &QTimer::timeout, this, [this] { SwitchProxyClick(snTimerAutoSwitch); });
    connect(&TimerAutoDownload, &QTimer::timeout, this, [this] { DownloadProxyList(snTimerAutoDownload); });
    FSaveTimer.setSingleShot(true);
    FSaveTimer.setInterval(1000);
    connect(&FSaveTimer, &QTimer::timeout, this, &TMainForm::SaveSettings);
    FGlobeTimer.setInterval(100);
    connect(&FGlobeTimer, &QTimer::timeout, this, &TMainForm::NextGlobeFrame);
    FBalloonWait.setInterval(kBalloonWaitStepMs);
    connect(&FBalloonWait, &QTimer::timeout, this, &TMainForm::ShowPendingBalloon);
    FBalloonShown.setSingleShot(true);
    FBalloonShown.setInterval(kBalloonMs);
    connect(&FBalloonShown, &QTimer::timeout, this, &TMainForm::UpdateTrayIcon);

    FRandom.seed(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                       std::chrono::system_clock::now().time_since_epoch().count()));
    proxyServer = std::make_unique<relay::TProxyServer>();
    LoadMessageStrings(FConfig.Language(), ms);
}

TMainForm::~TMainForm() {
    FDownloadAbort = true;
    if (FDownloadThread.joinable()) FDownloadThread.join();
    if (proxyServer) proxyServer->SetActive(false);
    if (FMenu) FMenu->ClearProxyItems();
    if (FTray) FTray->hide();
    if (FStarted) FControl.close();
    FOptionsForm.reset();
}

// ---- start-up -----------------------------------------------------------------------------

bool TMainForm::LocalPortClosed(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    ::close(s);
    return ok;
}

int TMainForm::ChooseRelayPort(const std::vector<int> &preferred, int first, int last) {
    for (int p : preferred)
        if (p > 0 && p < 65536 && LocalPortClosed(p)) return p;
    for (int p = first; p <= last; ++p)
        if (LocalPortClosed(p)) return p;
    // Nothing in the range: a port the system picks, never port 0 for the browsers.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(s, 1) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

void TMainForm::SetProgramProxyPort(int port) {
    FProgramProxyPort = port;
    proxyServer->Bindings().clear();
    proxyServer->Bindings().push_back({"127.0.0.1", port});
    if (FTakeover) FTakeover->SetProgramProxyPort(port);
}

bool TMainForm::TakeInstanceLock() {
    return FInstanceLock.TryLock(control::LockPath().toStdString());
}

bool TMainForm::FirstStart() {
    FMainMenuReady = false;
    FNoTray = FOptions.Headless || !QSystemTrayIcon::isSystemTrayAvailable();
    SetWarningMessageHeadless(FNoTray);
    // The list is filled now and again whenever the takeover looks for browsers; no periodic
    // refresh, which would cost CPU every second while nothing reads it.
    FProcessInfo = std::make_unique<TProcessInfoLite>();
    try {
        FProcessInfo->UpdateList();
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the process list could not be read: " << e.what() << "\n";
    }
    // Numbers with decimals are written with "." everywhere (QString::number is locale-free).
    TgsResources::RegisterProgramFont();

    // A save killed half-way leaves its temporary file beside the settings.
    platform::RemoveLeftoverTempFiles(FOptions.ConfigFile.toStdString());
    try {
        FConfig.LoadFromFile(FOptions.ConfigFile);
    } catch (const ESettingsUnreadable &e) {
        std::cerr << "vantrell: the settings file " << FOptions.ConfigFile.toStdString() << " could not be read ("
                  << e.what() << "); it was kept as " << e.BadCopy().toStdString()
                  << " and the rest of the settings are the defaults\n";
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the settings file " << FOptions.ConfigFile.toStdString() << " could not be read ("
                  << e.what() << "); going on with the defaults for the rest\n";
    }
    LoadMessageStrings(FConfig.Language(), ms);
    SetWarningMessageLanguage(FConfig.Language());
    proxyManager = std::make_unique<TProxyManager>();

    // One copy per user: a lock in the runtime folder, the control socket beside it.
    if (!TakeInstanceLock()) {
        ShowWarning(ms.sCannotRunTwoCopies, FaqUrl());
        return false;
    }
    FStarted = true;
    StartControlServer();
    if (SignalPipe[0] >= 0 && !FSignalNotifier) {
        FSignalNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
        connect(FSignalNotifier, &QSocketNotifier::activated, this, &TMainForm::SignalArrived);
    }

    FRegistry = platform::OpenUserRegistry();
    FTakeover = std::make_unique<TBrowserTakeover>(*FProcessInfo, *proxyManager, *FRegistry);
    FTakeover->SetBrowser(FConfig.Browser());
    FTakeover->OnWarning = [this](const QString &key, const QString &link) {
        for (const auto &f : MessageFields())
            if (QLatin1String(f.Key) == key) return ShowWarning(ms.*(f.Field), link);
        ShowWarning(key, link);
    };
    // The settings are written soon after the takeover, not in the middle of start-up: the
    // takeover's own record is in the registry stand-in already, so nothing waits for it.
    FTakeover->OnSaveSettings = [this] { ScheduleSave(); };

    SetProgramProxyPort(ChooseRelayPort(FOptions.PreferredPorts, FOptions.PortRangeFirst, FOptions.PortRangeLast));

    // First run: the launcher, and the program's key so that it is made only once.
    try {
        if (!FRegistry->KeyExists(TBrowserTakeover::RegistryKey)) {
            CreateDesktopEntry();
            FRegistry->OpenKey(TBrowserTakeover::RegistryKey, true);
        }
    } catch (const std::exception &e) {
        std::cerr << "vantrell: " << e.what() << "\n";
    }

    // Without a GNOME or KDE setting there is no desktop setting to point at the relay: say so
    // once, then take the other browsers over.
    if (TBrowserTakeover::ChoiceTakesSystemStore(FConfig.Browser())) {
        bool any = false;
        for (auto *part : proxyManager->SystemStores()) any = any || part->Available();
        if (!any)
            ShowWarning(
                QStringLiteral("This desktop keeps no proxy setting that Vantrell can change (neither GNOME's nor "
                               "KDE's), so Chrome, Chromium, Edge, Brave, Opera and other browsers that follow "
                               "the desktop's setting are not routed through Vantrell."),
                FaqUrl());
    }

    // A run that ended without putting the browsers back is repaired first, temporary files
    // of writes killed half-way included.
    FTakeover->RepairPreviousRun();
    if (FTakeover->SetupBrowser() == 2) {
        FTakeover->RestoreBrowser();
        return false;
    }

    BuildMainMenu();
    if (FConfig.VIP()) DownloadProxyList(snNone);
    CheckForNewVersion();
    FMenu->LoadMenuTexts(FConfig.Language(), FConfig.Enabled(), &ms);
    ReBuildProxyMenu();
    FMenu->ReBuildSocialMenu();
    ApplyTimerSettings();
    ActivateHotKeys();
    FProxyCheckingInProgress = false;
    ShowEnableDisabledStatus();
    SetupActiveProxy();
    FMainMenuReady = true;
    return true;
}

void TMainForm::CreateDesktopEntry() {
    const QString data = QString::fromStdString(platform::DataHomeFolder());
    const QString iconDir = data + QStringLiteral("/icons/hicolor/48x48/apps");
    const QString appDir = data + QStringLiteral("/applications");
    QDir().mkpath(iconDir);
    QDir().mkpath(appDir);
    const QImage icon = TgsResources::Picture(QStringLiteral("globe-00"), 2.0);
    if (!icon.isNull())
        icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .save(iconDir + QStringLiteral("/vantrell.png"));

    const QByteArray entry = QStringLiteral(
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Vantrell\n"
                                 "Comment=Route your browsers through a proxy of your choice\n"
                                 "Exec=%1\n"
                                 "Icon=vantrell\n"
                                 "Terminal=false\n"
                                 "Categories=Network;\n")
                                 .arg(DesktopExecQuoted(QCoreApplication::applicationFilePath()))
                                 .toUtf8();
    const auto perms =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!WriteFileAtomically(appDir + QStringLiteral("/vantrell.desktop"), entry, perms))
        std::cerr << "vantrell: could not write " << (appDir + QStringLiteral("/vantrell.desktop")).toStdString()
                  << "\n";
    const QString desktop = UserDesktopFolder();
    if (!desktop.isEmpty())
        WriteFileAtomically(desktop + QStringLiteral("/vantrell.desktop"), entry, perms | QFileDevice::ExeOwner);
}

// ---- shutdown -----------------------------------------------------------------------------

void TMainForm::FormClose() {
    if (FClosed) return;
    FClosed = true;
    FMainMenuReady = false;
    TimerAutoSwitch.stop();
    TimerAutoDownload.stop();
    FGlobeTimer.stop();
    FBalloonWait.stop();
    FBalloonShown.stop();
    FDownloadAbort = true;  // a transfer still running ends soon; its result is dropped
    if (FTakeover) mCanClose = FTakeover->RestoreBrowser();
    // Saved whether or not the browsers could be put back: their record stays for the next
    // start, and the user's changes are not lost.
    if (FStarted) SaveSettings();
    FSaveTimer.stop();
    proxyServer->SetActive(false);
    if (mCanClose) {
        DeactivateHotKeys();
        Ports.clear();
        Country.clear();
    }
    if (FMenu) FMenu->Hide();
    if (FTray) FTray->hide();
    TgsResources::UnregisterProgramFont();
    QCoreApplication::quit();
}

void TMainForm::InstallSignalHandlers() {
    if (SignalPipe[0] >= 0) return;
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void TMainForm::SignalArrived() {
    char buf[16];
    while (::read(SignalPipe[0], buf, sizeof buf) > 0) {
    }
    FormClose();
}

// ---- settings -----------------------------------------------------------------------------

void TMainForm::ScheduleSave() {
    if (!FStarted || FClosed) return;
    if (!FSaveTimer.isActive()) FSaveTimer.start();
}

void TMainForm::SaveSettings() {
    FSaveTimer.stop();
    try {
        FConfig.SaveToFile(FOptions.ConfigFile);
    } catch (const std::exception &e) {
        std::cerr << "vantrell: could not save the settings to " << FOptions.ConfigFile.toStdString() << ": "
                  << e.what() << "\n";
    }
}

// ---- the active proxy ---------------------------------------------------------------------

bool TMainForm::RelayActive() const {
    return proxyServer->Active();
}
std::string TMainForm::RelayGateway() const {
    const std::string g = proxyServer->GatewayProxy();
    return g.starts_with(':') ? std::string() : g;  // no host: direct
}

void TMainForm::SetupActiveProxy() {
    try {
        relay::TProxyServer &r = *proxyServer;
        if (!FActiveProxy) {
            // The browsers point at the relay from the takeover on: with no entry to forward
            // through, it listens all the same, on the direct route.
            if (!r.Active() || !RelayGateway().empty()) RestoreRelayDirect();
        } else if (FConfig.Enabled()) {
            r.SetActive(false);
            r.GatewayHosts().clear();
            r.GatewayHosts().push_back(".");
            if (FConfig.UseLocalProxy()) {
                const QString text = FConfig.LocalProxyIp();
                try {
                    if (!text.contains(QLatin1Char('@'))) {
                        r.SetLocalProxy(text.toStdString());
                        r.SetLocalProxyUserPass("");
                    } else {
                        const auto [userPass, hostPort] = SplitProxyCredentials(text);
                        if (hostPort.isEmpty() || userPass.isEmpty())
                            throw relay::EConvertError("no host and port after the credentials");
                        r.SetLocalProxy(hostPort.toStdString());
                        r.SetLocalProxyUserPass(userPass.toStdString());
                    }
                } catch (const std::exception &) {
                    // The relay is off until the steps below: they do not wait for the click.
                    OpenWarning(ms.sCannotSetupLocalProxy, FaqUrl());
                }
            } else {
                r.SetLocalProxy("");
                r.SetLocalProxyUserPass("");
            }
            r.SetGatewayProxy(EntryText(FActiveProxy).toStdString());
            r.SetGatewayProxyUserPass("");
            r.SetActive(true);
            ShowActiveProxyHint();
        } else {
            RestoreRelayDirect();
        }
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the relay could not be started on 127.0.0.1:" << FProgramProxyPort << ": " << e.what()
                  << "\n";
    }
}

void TMainForm::RestoreRelayDirect() {
    relay::TProxyServer &r = *proxyServer;
    r.SetActive(false);
    r.SetLocalProxy("");
    r.SetLocalProxyUserPass("");
    r.SetGatewayProxy("");
    r.SetGatewayProxyUserPass("");
    r.GatewayHosts().clear();
    r.SetActive(true);
}

void TMainForm::EnableProxyClick(TSender) {
    if (!FMainMenuReady) return;
    if (FActiveProxy) {
        FConfig.SetEnabled(!FConfig.Enabled());
        ShowEnableDisabledStatus();
        SetupActiveProxy();
        ScheduleSave();
    } else {
        SwitchProxyClick(snNone);
    }
}

void TMainForm::ProxyClicked(int index) {
    if (index < 0 || index >= int(FOffered.size())) return;
    TProxtData *entry = FOffered[size_t(index)];
    FActiveProxy = entry;
    FConfig.SetActiveProxyServer(EntryText(entry));
    for (size_t i = 0; i < FOfferedSelected.size(); ++i) FOfferedSelected[i] = int(i) == index;
    if (FMenu) FMenu->SelectProxyItem(FMenu->OfferedItem(index));
    ShowActiveProxyHint();
    AddHistoryLine(FConfig.BanedProxy(), entry->IP(), QDateTime::currentDateTime());
    PostMenuStateUpdate();
    FConfig.SetEnabled(false);
    EnableProxyClick(snNone);
    ScheduleSave();
    if (FMenu) FMenu->Hide();
    Q_EMIT OfferedEntriesChanged();
}

void TMainForm::SwitchProxyClick(TSender sender) {
    if (FUSerProxyCount + FVipProxyCount == 0) return;
    if (FConfig.RemoveProxyOnSwitch() && sender != snNone && sender != snTimerAutoDownload && FActiveProxy) {
        DeleteProxyClick(snNone);
        if (FUSerProxyCount + FVipProxyCount == 0) return;
    }
    const int n = FUSerProxyCount + FVipProxyCount;
    std::uniform_int_distribution<int> pick(0, n - 1);
    // The offer keeps the two groups apart without a separator entry, so k is the index.
    ProxyClicked(pick(FRandom));
    PostMenuStateUpdate();
}

void TMainForm::DeleteProxyClick(TSender sender) {
    if (FProxyCheckingInProgress || !FActiveProxy) return;
    try {
        DeleteActiveEntry();
        ReBuildProxyMenu();
        PostMenuStateUpdate();
        ScheduleSave();
        if (sender != snNone) SwitchProxyClick(sender);
    } catch (const std::exception &e) {
        ShowWarning(QString::fromStdString(e.what()), FaqUrl());
    }
}

void TMainForm::DeleteActiveEntry() {
    TProxtData *entry = FActiveProxy;
    // The offer forgets it first: nothing may point at the entry once it is gone.
    if (FMenu) FMenu->RemoveProxyItem(static_cast<TMenuItemEx *>(entry->GUILink));
    for (size_t i = 0; i < FOffered.size();) {
        if (FOffered[i] == entry) {
            FOffered.erase(FOffered.begin() + long(i));
            FOfferedSelected.erase(FOfferedSelected.begin() + long(i));
        } else {
            ++i;
        }
    }
    FActiveProxy = nullptr;
    for (TProxyCollection *list : {&FConfig.ProxyList(), &FConfig.ProxyListUser()}) {
        for (int i = 0; i < list->Count(); ++i)
            if (list->Items(i) == entry) {
                list->Delete(i);
                return;
            }
    }
}

bool TMainForm::IsInUsageHistory(const QString &ip) {
    if (!FConfig.KeepHistory()) return false;
    QStringList &history = FConfig.BanedProxy();
    const qsizetype lines = history.size();
    const bool held = HeldBackByHistory(history, ip, FConfig.KeepHistoryHours(), QDateTime::currentDateTime());
    if (history.size() != lines) ScheduleSave();  // an expired line went
    return held;
}

void TMainForm::ReBuildProxyMenu() {
    if (FConfig.Sort()) {
        FConfig.ProxyList().Sort(FConfig.SortOption());
        FConfig.ProxyListUser().Sort(FConfig.SortOption());
    }
    FUSerProxyCount = 0;
    FVipProxyCount = 0;
    FActiveProxy = nullptr;
    FOffered.clear();
    FOfferedSelected.clear();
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
    if (FMenu) {
        const auto split = FOffered.begin() + FUSerProxyCount;
        FMenu->ReBuildProxyItems({FOffered.begin(), split}, {split, FOffered.end()}, wanted);
    }
    PostMenuStateUpdate();
    if (FUSerProxyCount > 0 && FVipProxyCount > 0) {
        FSelectProxyEnabled = FSwitchProxyEnabled = FEnableProxyEnabled = true;
        if (FMenu)
            for (TMenuItemEx *i : {FMenu->SelectProxy, FMenu->SwitchProxy, FMenu->EnableProxy}) i->SetEnabled(true);
    }
    if (!FActiveProxy) {
        if (FConfig.Enabled()) ScheduleSave();
        FConfig.SetEnabled(false);
        ShowEnableDisabledStatus();
        // What the tray shows is the route taken: no entry, so the relay goes direct.
        if (proxyServer->Active() && !RelayGateway().empty()) {
            try {
                RestoreRelayDirect();
            } catch (const std::exception &e) {
                std::cerr << "vantrell: the relay could not be restarted: " << e.what() << "\n";
            }
        }
    }
    Q_EMIT OfferedEntriesChanged();
}

void TMainForm::ShowEnableDisabledStatus() {
    if (FMenu) FMenu->ShowEnableState(FConfig.Enabled());
    if (FConfig.Enabled()) {
        // Only a tray icon turns; without one there is nothing to animate.
        if (FTray && !FGlobeTimer.isActive() && !FClosed) FGlobeTimer.start();
    } else {
        FGlobeTimer.stop();
        FGlobeFrame = 0;
    }
    UpdateTrayIcon();
}

QString TMainForm::HoverText() const {
    if (!FActiveProxy) return QStringLiteral("Vantrell");
    QString text = ms.sProxyChangedProxy + QStringLiteral(": ") + EntryText(FActiveProxy);
    if (!FActiveProxy->Country().isEmpty()) {
        text += QStringLiteral("\n") + ms.sProxyChangedCountry + QStringLiteral(": ") + FActiveProxy->Country();
        if (!FActiveProxy->CountryCode().isEmpty())
            text += QStringLiteral(" (") + FActiveProxy->CountryCode() + QLatin1Char(')');
    }
    return text;
}

void TMainForm::ShowActiveProxyHint() {
    if (!FActiveProxy) return;
    ShowBalloon(ms.sProxyChangedTitle, HoverText());
    UpdateTrayIcon();
}

void TMainForm::ApplyTimerSettings() {
    if (FConfig.AutoDownloadProxy())
        TimerAutoDownload.start(std::max(1, FConfig.AutoDownloadInterval()) * 60000);
    else
        TimerAutoDownload.stop();
    if (FConfig.AutoChangeProxy())
        TimerAutoSwitch.start(std::max(1, FConfig.AutoChangeInterval()) * 60000);
    else
        TimerAutoSwitch.stop();
}

void TMainForm::PostMenuStateUpdate() {
    if (FMenuStatePosted) return;
    FMenuStatePosted = true;
    QMetaObject::invokeMethod(this, &TMainForm::UpdateMenuState, Qt::QueuedConnection);
}

void TMainForm::UpdateMenuState() {
    FMenuStatePosted = false;
    const bool any = FUSerProxyCount + FVipProxyCount > 0;
    FSelectProxyEnabled = any;
    FSwitchProxyEnabled = any;
    FDeleteProxyEnabled = any && FActiveProxy;
    FEnableProxyEnabled = any;
    if (FMenu) {
        FMenu->SelectProxy->SetEnabled(FSelectProxyEnabled);
        FMenu->SwitchProxy->SetEnabled(FSwitchProxyEnabled);
        FMenu->DeleteProxy->SetEnabled(FDeleteProxyEnabled);
        FMenu->EnableProxy->SetEnabled(FEnableProxyEnabled);
    }
}

// ---- the user's list ----------------------------------------------------------------------

bool TMainForm::ReplaceUserList(const QByteArray &text, QString &reason) {
    TProxyCollection scratch;
    if (!ReadUserListText(text, scratch, reason, control::MaxListBytes)) return false;
    SetUserList(scratch);
    return true;
}

void TMainForm::SetUserList(const TProxyCollection &list) {
    ForgetOffer();
    FConfig.ProxyListUser().Assign(list);
    ReBuildProxyMenu();
    ScheduleSave();
}

// Nothing may point at an entry of a list about to be refilled: the menu, the offer and the
// active entry let go of them first (the rebuild finds the active entry again by its text).
void TMainForm::ForgetOffer() {
    FActiveProxy = nullptr;
    if (FMenu) FMenu->ClearProxyItems();
    FOffered.clear();
    FOfferedSelected.clear();
    FUSerProxyCount = FVipProxyCount = 0;
}

// ---- the list download ----------------------------------------------------------------------

void TMainForm::DownloadProxyList(TSender sender) {
    QString reason;
    StartDownload(sender, reason);
}

bool TMainForm::StartDownload(TSender, QString &reason) {
    if (FProxyCheckingInProgress) {
        reason = QStringLiteral("the proxy checker is open");
        return false;
    }
    if (FDownloadProxy) {
        reason = QStringLiteral("a download is already running");
        return false;
    }
    if (FClosed) {
        reason = QStringLiteral("the program is closing");
        return false;
    }
    FDownloadProxy = true;
    FDownloadAtStartup = !FMainMenuReady;
    listdownload::TRequest request = listdownload::RequestFor(FConfig, ServiceUrl());
    request.ConnectTimeoutMs = FOptions.DownloadConnectTimeoutMs;
    request.TotalTimeoutMs = FOptions.DownloadTotalTimeoutMs;
    if (FDownloadThread.joinable()) FDownloadThread.join();  // the last one has ended already
    FDownloadAbort = false;
    // The transfer waits on the network off the main thread; the tray stays responsive.
    FDownloadThread = std::thread([this, request] {
        listdownload::TAnswer answer = listdownload::Fetch(request, &FDownloadAbort);
        QMetaObject::invokeMethod(
            this, [this, request, answer = std::move(answer)] { FinishDownload(request, answer); },
            Qt::QueuedConnection);
    });
    return true;
}

void TMainForm::FinishDownload(const listdownload::TRequest &request, const listdownload::TAnswer &answer) {
    if (FClosed) {
        FDownloadProxy = false;
        return;
    }
    TProxyCollection &list = FConfig.ProxyList();
    bool ok = answer.Ok;
    QString message, link;
    if (ok) {
        // A copy of the active entry stays first in the new list; the entry itself may be one
        // of the entries about to go.
        TProxyCollection keep;
        if (FActiveProxy) {
            const TProxtData *a = FActiveProxy;
            keep.Add(a->Country(), a->CountryCode(), a->Rank(), a->IP(), a->Port());
        }
        ForgetOffer();
        bool errorAnswer = false;
        list.SetOnErrorAnswer([&](const QString &m, const QString &l) {
            errorAnswer = true;
            message = m;
            link = l;
        });
        try {
            listdownload::ReadAnswer(list, request, answer, keep.Count() ? keep.Items(0) : nullptr);
        } catch (const std::exception &e) {
            ok = false;
            std::cerr << "vantrell: the proxy list could not be read: " << e.what() << "\n";
        }
        list.SetOnErrorAnswer({});
        // The steps after a message do not wait for its click: whoever waits for the
        // download's end (ctl download) learns of it now.
        if (errorAnswer) {
            ok = false;
            OpenWarning(message, link);
        }
    } else {
        std::cerr << "vantrell: the proxy list could not be downloaded: " << answer.Error.toStdString() << "\n";
    }
    if (!ok && message.isEmpty()) {
        message = ms.sErrorLoadingProxyList;
        OpenWarning(message, FaqUrl());
    }
    // Whatever happened: the count, no filter hiding the new list, the offer rebuilt.
    const int count = list.Count();
    ShowBalloon(ms.sProxyDownloadedTitle, ms.sProxyDownloadedMsg + QStringLiteral(": ") + QString::number(count));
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
    ScheduleSave();
    Q_EMIT DownloadFinished(ok, count, message);
}

// ---- later windows ------------------------------------------------------------------------

void TMainForm::TestProxyClick() {
    using ProxyChackForm::TProxyCheck;
    if (FProxyCheck && FProxyCheck->isVisible()) return;
    FProxyCheck = new TProxyCheck(FConfig, ms);
    FProxyCheck->setAttribute(Qt::WA_DeleteOnClose);
    FProxyCheck->SetProxyListVIP(FConfig.ProxyList());
    FProxyCheck->SetProxyListUser(FConfig.ProxyListUser());
    FProxyCheck->OnSaved = [this] {
        ReBuildProxyMenu();
        ScheduleSave();
    };
    FProxyCheck->OnWarning = [this](const QString &message, const QString &url) { ShowWarning(message, url); };
    FProxyCheckingInProgress = true;
    FProxyCheck->exec();
    FProxyCheckingInProgress = false;
}
void TMainForm::ManageProxyClick() {
    if (FOptions.Headless) {
        ShowBalloon(QStringLiteral("Vantrell"), QStringLiteral("The manage-proxies window needs a desktop; use "
                                                               "'vantrell-cli ctl user-list FILE'."));
        return;
    }
    if (!FLoadProxy) {
        FLoadProxy = std::make_unique<TLoadProxy>();
        FLoadProxy->OnError = [this](const QString &message) { ShowWarning(message, FaqUrl()); };
    }
    if (FLoadProxy->isVisible()) return;
    FLoadProxy->Language = FConfig.Language();
    FLoadProxy->ErrorText = ms.sErrorLoadingProxyList;
    FLoadProxy->ShowList(FConfig.ProxyListUser());
    if (FLoadProxy->exec() == QDialog::Accepted) SetUserList(FLoadProxy->ProxyList());
}
void TMainForm::OptionsClick() {
    if (FOptions.Headless) {
        ShowBalloon(QStringLiteral("Vantrell"), QStringLiteral("The preferences window needs a desktop; edit the "
                                                               "settings file or run without --headless."));
        return;
    }
    if (!FOptionsForm) {
        TOptionsContext c;
        c.Config = &FConfig;
        c.Country = &Country;
        c.Ports = &Ports;
        c.Messages = &ms;
        c.ServiceUrl = [] { return ServiceUrl(); };
        c.ShowWarning = [this](const QString &m, const QString &u) { ShowWarning(m, u); };
        c.RestoreBrowser = [this] {
            if (FTakeover) FTakeover->RestoreBrowser();
        };
        c.SetupBrowser = [this] {
            if (!FTakeover) return;
            FTakeover->SetBrowser(FConfig.Browser());
            FTakeover->SetupBrowser();
        };
        c.LoadProxy = [this] { DownloadProxyList(snNone); };
        FOptionsForm = std::make_unique<::TOptions>(std::move(c));
    }
    if (FOptionsForm->isVisible()) return;
    const bool saved = FOptionsForm->exec() == QDialog::Accepted;
    if (saved) {
        if (FConfig.VIP() || !FConfig.CustomURL().isEmpty()) DownloadProxyList(snNone);
        ApplyTimerSettings();
        ReBuildProxyMenu();
    }
    // Group states and a cleared history count even without a save.
    ScheduleSave();
}
// ---- global hot keys ----------------------------------------------------------------------

void TMainForm::ActivateHotKeys() {
    if (!FHotkey) {
        QString why;
        FHotkey = std::make_unique<TQNHotkey>(CreateDesktopHotKeys(why));
        if (!FHotkey->HasBackend())
            std::cerr << "vantrell: global hot keys are not available (" << why.toStdString()
                      << "); the tray menu and 'vantrell-cli ctl' still work" << std::endl;
        struct TCombination {
            const char *Name;
            char Key;
            std::function<void()> Handler;
        };
        const TCombination combinations[] = {
            {"ManageProxy", 'M', [this] { ManageProxyClick(); }},
            {"Switch", 'S', [this] { SwitchProxyClick(snHotKey); }},
            {"DeleteProxy", 'D', [this] { DeleteProxyClick(snHotKey); }},
            {"enableProxy", 'E', [this] { EnableProxyClick(snHotKey); }},
            {"LoadProxy", 'R', [this] { DownloadProxyList(snHotKey); }},
            {"Preference", 'P', [this] { OptionsClick(); }},
            {"Check ", 'C', [this] { TestProxyClick(); }},
        };
        for (const TCombination &c : combinations) {
            TShortCutData *item = FHotkey->ShortCuts().Add();
            item->SetName(QString::fromLatin1(c.Name));
            item->SetShortCut(QLatin1Char(c.Key));
            item->SetShiftKey(true);
            item->SetControlKey(true);
            item->OnShortCut = [this, handler = c.Handler](TQNHotkey *) {
                if (FMainMenuReady) handler();
            };
        }
    }
    if (FHotKeysActive) return;
    FHotKeysActive = true;
    const int registered = FHotkey->Activate();
    if (FHotkey->HasBackend() && registered < FHotkey->ShortCuts().Count())
        std::cerr << "vantrell: " << FHotkey->ShortCuts().Count() - registered
                  << " of the global hot keys are held by another program and do not work here" << std::endl;
}

void TMainForm::DeactivateHotKeys() {
    if (!FHotkey || !FHotKeysActive) return;
    FHotKeysActive = false;
    FHotkey->Deactivate();
}

void TMainForm::CheckForNewVersion() {
    try {
        if (!FRegistry || !CheckForNewVersionDue(*FRegistry, QDate::currentDate())) return;
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the update check's date could not be read: " << e.what() << "\n";
        return;
    }
    TCheckUpdateThread::Start(ServiceUrl(), FConfig.Language(), this,
                              [this](const QString &fMessage, const QString &fLink) {
                                  if (!FClosed) ShowWarning(fMessage, fLink);
                              });
}

// ---- messages and the tray ----------------------------------------------------------------

void TMainForm::ShowWarning(const QString &message, const QString &url) {
    // Headless, the message and its link go to stderr and nothing waits.
    ShowWarningMessage(message, url);
}

void TMainForm::OpenWarning(const QString &message, const QString &url) {
    OpenWarningMessage(message, url);
}

void TMainForm::ShowBalloon(const QString &title, const QString &text) {
    if (FNoTray) {
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QStringLiteral("; "));
        std::cerr << "vantrell: " << title.toStdString() << ": " << flat.toStdString() << std::endl;
        return;
    }
    // A balloon replaces the one before, so only the latest waits for the icon.
    FBalloonTitle = title;
    FBalloonText = text;
    FBalloonPending = true;
    FBalloonWaitSteps = 0;
    ShowPendingBalloon();
}

bool TMainForm::TrayIconPlaced() const {
    // An XEmbed icon's balloon is placed from the icon's place on the screen, which the tray host
    // gives it some time after the icon is shown; until then the icon stands at the origin. A
    // host that draws the icon itself (StatusNotifierItem) reports no place and shows its
    // notices where it likes.
    const QRect place = FTray->geometry();
    return place.isEmpty() || place.topLeft() != QPoint(0, 0);
}

void TMainForm::ShowPendingBalloon() {
    if (!FBalloonPending || FClosed) {
        FBalloonWait.stop();
        return;
    }
    if (!FTray) return;  // during start-up: the icon comes next and asks again
    // An icon that really sits at the origin shows its balloon after a short wait all the same.
    if (!TrayIconPlaced() && FBalloonWaitSteps++ < kBalloonWaitMs / kBalloonWaitStepMs) {
        if (!FBalloonWait.isActive()) FBalloonWait.start();
        return;
    }
    FBalloonWait.stop();
    FBalloonPending = false;
    // The icon's tool tip holds the same text: while the balloon shows, it is held back, so the
    // two never cover each other.
    FBalloonShown.start();
    QToolTip::hideText();
    UpdateTrayIcon();
    FTray->showMessage(FBalloonTitle, FBalloonText, QSystemTrayIcon::Information, kBalloonMs);
}

void TMainForm::ShowTrayIcon() {
    if (!FNoTray) {
        FGlobeStopped = QIcon(QPixmap::fromImage(TgsResources::Picture(QStringLiteral("globe-stopped"), 2.0)));
        for (int i = 0; i < 20; ++i)
            FRotatingGlobe.emplace_back(QPixmap::fromImage(
                TgsResources::Picture(QStringLiteral("globe-%1").arg(i, 2, 10, QLatin1Char('0')), 2.0)));
        FTray = new QSystemTrayIcon(this);
        connect(FTray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) { TrayActivated(int(r)); });
        // A balloon clicked away gives the tool tip back at once.
        connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] {
            FBalloonShown.stop();
            UpdateTrayIcon();
        });
        ShowEnableDisabledStatus();
        FTray->show();
        ShowPendingBalloon();  // one asked for during start-up
        return;
    }
    if (!FNoTraySaid) {
        FNoTraySaid = true;
        std::cerr << "vantrell: no system tray is available; running without an icon (control it with "
                     "'vantrell-cli ctl')"
                  << std::endl;
    }
}

void TMainForm::UpdateTrayIcon() {
    FToolTip = HoverText();
    if (!FTray) return;
    if (FConfig.Enabled() && !FRotatingGlobe.empty())
        FTray->setIcon(FRotatingGlobe[size_t(FGlobeFrame) % FRotatingGlobe.size()]);
    else
        FTray->setIcon(FGlobeStopped);
    FTray->setToolTip(FBalloonShown.isActive() ? QString() : FToolTip);
}

void TMainForm::NextGlobeFrame() {
    if (!FTray || FRotatingGlobe.empty()) return;  // without a tray nothing turns
    FGlobeFrame = (FGlobeFrame + 1) % int(FRotatingGlobe.size());
    FTray->setIcon(FRotatingGlobe[size_t(FGlobeFrame)]);
}

void TMainForm::TrayActivated(int reason) {
    if (!FMainMenuReady) return;
    switch (QSystemTrayIcon::ActivationReason(reason)) {
        case QSystemTrayIcon::Trigger:
            EnableProxyClick(snTrayIcon);
            break;
        case QSystemTrayIcon::Context:
            OpenMenuAt(QCursor::pos());
            break;
        default:
            break;
    }
}

void TMainForm::OpenMenuAt(const QPoint &pos) {
    if (!FMenu) return;
    FMenu->LoadMenuTexts(FConfig.Language(), FConfig.Enabled(), &ms);
    FMenu->Popup(pos);
}

void TMainForm::BuildMainMenu() {
    FMenu = std::make_unique<TMainMenu>();
    TMainMenu *m = FMenu.get();
    connect(m, &TMainMenu::EnableProxyClicked, this, [this] { EnableProxyClick(snMenu); });
    connect(m, &TMainMenu::SwitchProxyClicked, this, [this] { SwitchProxyClick(snMenu); });
    connect(m, &TMainMenu::DeleteProxyClicked, this, [this] { DeleteProxyClick(snMenu); });
    connect(m, &TMainMenu::ProxyClicked, this, &TMainForm::MenuProxyClicked);
    connect(m, &TMainMenu::EditProxyClicked, this, &TMainForm::ManageProxyClick);
    connect(m, &TMainMenu::LoadProxyClicked, this, [this] { DownloadProxyList(snMenu); });
    connect(m, &TMainMenu::TestProxyClicked, this, &TMainForm::TestProxyClick);
    connect(m, &TMainMenu::PreferencesClicked, this, &TMainForm::OptionsClick);
    // The menu's exit closes the program as every other exit does.
    connect(m, &TMainMenu::ExitClicked, this,
            [this] { QMetaObject::invokeMethod(this, &TMainForm::FormClose, Qt::QueuedConnection); });
}

void TMainForm::MenuProxyClicked(TMenuItemEx *item) {
    const TProxtData *entry = TMainMenu::EntryOf(item);
    for (size_t i = 0; i < FOffered.size(); ++i)
        if (FOffered[i] == entry) return ProxyClicked(int(i));
}

// ---- control socket -----------------------------------------------------------------------

void TMainForm::StartControlServer() {
    const QString path = control::SocketPath();
    // We hold the lock, so a socket file left there belongs to a run that died.
    QLocalServer::removeServer(path);
    FControl.setSocketOptions(QLocalServer::UserAccessOption);
    if (!FControl.listen(path)) {
        std::cerr << "vantrell: the control socket " << path.toStdString()
                  << " could not be opened: " << FControl.errorString().toStdString() << "\n";
        return;
    }
    connect(&FControl, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = FControl.nextPendingConnection()) ControlConnection(s);
    });
}

void TMainForm::ControlConnection(QLocalSocket *socket) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto *idle = new QTimer(socket);  // a client that says nothing is dropped
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start(10000);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, done, idle] {
        if (*done) return;
        buffer->append(socket->readAll());
        const qsizetype nl = buffer->indexOf('\n');
        if (nl < 0) {
            if (buffer->size() > 4096) socket->abort();
            return;
        }
        const QString line = QString::fromUtf8(buffer->left(nl)).trimmed();
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString argument = line.section(QLatin1Char(' '), 1).trimmed();
        QByteArray body;
        if (command == QLatin1String("user-list")) {
            bool ok = false;
            const qint64 size = argument.toLongLong(&ok);
            if (!ok || size < 0 || size > control::MaxListBytes) {
                *done = true;
                socket->write("1 bad list length\n");
                socket->disconnectFromServer();
                return;
            }
            if (buffer->size() - nl - 1 < size) return;  // wait for the rest
            body = buffer->mid(nl + 1, size);
        }
        *done = true;
        if (command == QLatin1String("download")) {
            // Answered when the download has ended: the number of entries, or the message
            // the user was shown.
            QString why;
            if (FClosed)
                why = QStringLiteral("the program is closing");
            else if (!FMainMenuReady)
                why = QStringLiteral("the program is still starting");
            if (why.isEmpty() && StartDownload(snControl, why)) {
                idle->stop();
                connect(
                    this, &TMainForm::DownloadFinished, socket,
                    [socket](bool ok, int count, const QString &message) {
                        QString text = ok ? QString::number(count) : message;
                        text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
                        socket->write((ok ? "0 " : "1 ") + text.toUtf8() + "\n");
                        socket->flush();
                        socket->disconnectFromServer();
                    },
                    Qt::SingleShotConnection);
                return;
            }
            socket->write("1 " + why.toUtf8() + "\n");
            socket->flush();
            socket->disconnectFromServer();
            return;
        }
        QString reply;
        const bool ok = RunControlCommand(command, argument, body, reply);
        socket->write((ok ? "0 " : "1 ") + reply.toUtf8() + "\n");
        socket->flush();
        socket->disconnectFromServer();
        if (ok && command == QLatin1String("quit"))
            QMetaObject::invokeMethod(this, &TMainForm::FormClose, Qt::QueuedConnection);
    });
}

QByteArray TMainForm::StatusJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), FConfig.Enabled());
    o.insert(QStringLiteral("active"),
             FActiveProxy ? QJsonValue(EntryText(FActiveProxy)) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("port"), FProgramProxyPort);
    o.insert(QStringLiteral("offered"), FUSerProxyCount + FVipProxyCount);
    o.insert(QStringLiteral("relay"), proxyServer->Active() ? QStringLiteral("on") : QStringLiteral("off"));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool TMainForm::RunControlCommand(const QString &command, const QString &argument, const QByteArray &body,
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
        for (size_t i = 0; i < FOffered.size(); ++i)
            if (EntryText(FOffered[i]) == argument) {
                ProxyClicked(int(i));
                return ok();
            }
        return fail(QStringLiteral("%1 is not among the offered proxies").arg(argument));
    }
    if (command == QLatin1String("user-list")) {
        QString why;
        if (!ReplaceUserList(body, why)) return fail(why);
        return ok();
    }
    if (command == QLatin1String("quit")) return ok();
    return fail(QStringLiteral("unknown command '%1'").arg(command));
}
