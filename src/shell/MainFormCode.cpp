/*
 * Joins the proxy session to the tray icon, menu, windows, hot keys, control socket and browsers.
 * The constructor makes the session and wires its signals; FirstStart then reads the settings,
 * takes the instance lock, picks the relay port, repairs and sets up the browsers, builds the menu
 * and opens the program for use as its last step. User actions go to the session, and its signals
 * come back to update tray and menu. FormClose runs once and restores the browsers, saves and
 * stops the relay, in that order. FStarted and FClosed limit scheduled saves to the time between.
 */
#include "shell/MainFormCode.h"

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QToolTip>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>

#include "browser/BrowserTakeover.h"
#include "browser/ProcessInfoLite.h"
#include "browser/ProxyManager.h"
#include "core/ControlSocket.h"
#include "core/HotKey.h"
#include "core/Launcher.h"
#include "core/ServiceAddress.h"
#include "core/UsageHistory.h"
#include "platform/FileUtils.h"
#include "platform/ProgramLauncher.h"
#include "platform/RegistryStore.h"
#include "platform/StopRequests.h"
#include "platform/SystemProxyStore.h"
#include "platform/UserFolders.h"
#include "relay/ProxyServer.h"
#include "relay/Socket.h"
#include "shell/DesktopHotKeys.h"
#include "shell/LoadProxy.h"
#include "shell/MainMenu.h"
#include "shell/OptionsFormCode.h"
#include "shell/ProxyCheckForm.h"
#include "shell/TrayIcon.h"
#include "shell/TrayMenuMirror.h"
#include "shell/UpdateThread.h"
#include "shell/WarningMessage.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsResources.h"

namespace {}  // namespace

// FConfig and ms are taken from the session, and members are initialised in the order of their
// declaration, so FSession has to be declared before both.
TMainForm::TMainForm(TOptions options, QObject *parent)
    : QObject(parent),
      FOptions(std::move(options)),
      FSession(std::make_unique<TProxySession>(this)),
      FConfig(FSession->Config()),
      ms(FSession->Messages()) {
    FSaveTimer.setSingleShot(true);
    FSaveTimer.setInterval(1000);
    connect(&FSaveTimer, &QTimer::timeout, this, &TMainForm::SaveSettings);
    FSession->SetDownloadTimeouts(FOptions.DownloadConnectTimeoutMs, FOptions.DownloadTotalTimeoutMs);
    // Made while the relay is still off: it hooks into the relay's failure reports.
    FWatch = std::make_unique<TFailoverWatch>(*FSession, this);
    MakeTrayIcon(FOptions.Headless);
    ConnectSession();
}

// Also called by FirstStart when the tray turns out differently from what was assumed. Assigning
// the new icon deletes the old one, and its connections go with it, so a click is handled once.
void TMainForm::MakeTrayIcon(bool noTray) {
    FTrayIcon = std::make_unique<TTrayIcon>(noTray);
    // A callback and not a fixed text, so the tooltip can follow the active proxy.
    FTrayIcon->ToolTipText = [this] { return FSession->ActiveProxyText(); };
    connect(FTrayIcon.get(), &TTrayIcon::Clicked, this, [this] {
        // Clicks that come before FirstStart has finished are dropped, since the menu and the
        // proxy may not be set up yet.
        if (FSession->MainMenuReady()) EnableProxyClick(snTrayIcon);
    });
    connect(FTrayIcon.get(), &TTrayIcon::MenuRequested, this, [this](const QPoint &pos) {
        if (FSession->MainMenuReady()) OpenMenuAt(pos);
    });
}

// Takes down what is still up, whether or not FormClose ran; restoring the browsers and saving are
// done only there. A copy that never got the instance lock has FStarted false and leaves the
// control socket alone.
TMainForm::~TMainForm() {
    FSession->Close();
    FSession->StopRelay();
    if (FMenu) FMenu->ClearProxyItems();
    FTrayIcon->Hide();
    if (FStarted) FControl.close();
    // The form holds pointers to the settings, the lists and the hot keys of this object, so it is
    // destroyed here, while those still exist.
    FOptionsForm.reset();
}

// What the session decides reaches the tray, the menu and the user here.
void TMainForm::ConnectSession() {
    TProxySession *s = FSession.get();
    // Menu items lead to the session's entries, so they are cleared when the offer is about to
    // change and made again from the new entries at OfferChanged.
    connect(s, &TProxySession::OfferChanging, this, [this] {
        if (FMenu) FMenu->ClearProxyItems();
    });
    connect(s, &TProxySession::OfferChanged, this, [this] {
        if (FMenu) {
            const auto &offered = FSession->OfferedEntries();
            // The offered entries start with the user's own. With 5 offered and a user count of 2,
            // the first 2 make the first group and the other 3 the second; the count must not
            // exceed the number offered.
            const auto split = offered.begin() + FSession->UserProxyCount();
            FMenu->ReBuildProxyItems({offered.begin(), split}, {split, offered.end()}, FConfig.ActiveProxyServer());
        }
        Q_EMIT OfferedEntriesChanged();
    });
    connect(s, &TProxySession::ActiveChanged, this, [this](TProxtData *entry) {
        if (FMenu) {
            // GUILink must hold the entry's TMenuItemEx, as static_cast does not check it, and
            // `entry` must not be null while there is a menu.
            FMenu->SelectProxyItem(static_cast<TMenuItemEx *>(entry->GUILink));
            FMenu->Hide();
        }
        FTrayIcon->Update();
        Q_EMIT OfferedEntriesChanged();
    });
    connect(s, &TProxySession::EnabledChanged, this, [this](bool enabled) {
        if (FMenu) FMenu->ShowEnableState(enabled);
        FTrayIcon->ShowStatus(enabled);
    });
    connect(s, &TProxySession::MenuStateChanged, this, &TMainForm::ShowMenuState);
    connect(s, &TProxySession::Notice, this, &TMainForm::OpenWarning);
    connect(s, &TProxySession::Balloon, this, &TMainForm::ShowBalloon);
    connect(s, &TProxySession::SaveWanted, this, &TMainForm::ScheduleSave);
    connect(s, &TProxySession::DownloadFinished, this, &TMainForm::DownloadFinished);
    // Queued, so FormClose starts from the event loop once the session code that sent the signal
    // has returned, and not in the middle of it.
    connect(s, &TProxySession::QuitWanted, this, &TMainForm::FormClose, Qt::QueuedConnection);
}

// The session decides what can be used at the moment; the menu only copies it. ItemsChanged comes
// once, after all four states are set.
void TMainForm::ShowMenuState() {
    if (!FMenu) return;
    FMenu->SelectProxy->SetEnabled(FSession->SelectProxyEnabled());
    FMenu->SwitchProxy->SetEnabled(FSession->SwitchProxyEnabled());
    FMenu->DeleteProxy->SetEnabled(FSession->DeleteProxyEnabled());
    FMenu->EnableProxy->SetEnabled(FSession->EnableProxyEnabled());
    FMenu->ItemsChanged();
}

// ---- start-up -----------------------------------------------------------------------------

bool TMainForm::LocalPortClosed(int port) {
    return relay::net::LocalPortFree(port);
}

int TMainForm::ChooseRelayPort(const std::vector<int> &preferred, int first, int last) {
    return relay::net::ChooseLocalPort(preferred, first, last);
}

namespace {

// The never-list as desktop bypass entries: domains with and without "*.", "*.domain" as it
// is. Other wildcards and fragments have no bypass form; the relay applies them itself.
QStringList BypassEntries(const QStringList &patterns) {
    QStringList out;
    // Skips empty and repeated entries, so a list with both "example.com" and "*.example.com"
    // still gives just those two.
    const auto add = [&out](const QString &e) {
        if (!e.isEmpty() && !out.contains(e)) out << e;
    };
    // "*.example.com" is kept as it is. "example.com" and ".example.com" each give "example.com"
    // and "*.example.com". "*ads*" gives nothing.
    for (const QString &p : patterns) {
        if (p.startsWith(QLatin1String("*.")) && !p.mid(2).contains(QLatin1Char('*'))) {
            add(p);
        } else if (!p.contains(QLatin1Char('*'))) {
            const QString name = p.startsWith(QLatin1Char('.')) ? p.mid(1) : p;
            // A name without a dot, such as "localhost", counts as a fragment, but a leading dot
            // marks a domain: ".local" gives "local" and "*.local".
            if (!name.contains(QLatin1Char('.')) && !p.startsWith(QLatin1Char('.'))) continue;  // a fragment
            // Drops what is left without a usable name: "." becomes empty, "example.com." ends
            // with a dot and "..com" still starts with one.
            if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('.'))) continue;
            add(name);
            add(QStringLiteral("*.") + name);
        }
    }
    return out;
}

}  // namespace

void TMainForm::LoadSiteRules() {
    // Hands the bypass entries already in the system's proxy stores to Load. proxyManager,
    // FRegistry, FTakeover and FWatch are used without a test, so they must exist before this
    // runs.
    QStringList userBypass;
    for (auto *store : proxyManager->SystemStores())
        for (const auto &e : store->BypassList()) userBypass << QString::fromStdString(e);
    QString error;
    // Load reports trouble through `error` and still returns rules, which are used either way.
    FSiteRules = TSiteRules::Load(*FRegistry, userBypass, &error);
    if (!error.isEmpty())
        std::cerr << "vantrell: the per-site rules could not be read: " << error.toStdString() << "\n";
    try {
        FSiteRules.Save(*FRegistry);  // a first run keeps its starter list
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the per-site rules could not be stored: " << e.what() << "\n";
    }
    // The session gets both lists as written; the takeover gets only the never-list, cut down to
    // what a bypass list can express.
    FSession->SetSiteRules(FSiteRules.NeverThroughProxy, FSiteRules.OnlyThroughProxy);
    FTakeover->SetExtraBypass(BypassEntries(FSiteRules.NeverThroughProxy));
    FWatch->SetEnabled(FSiteRules.SwitchWhenDead);
    FWatch->SetPages(ProxyChackForm::TProxyCheck::CheckerPages(nullptr));
}

// Returns an empty text when the rules were stored or had not changed, else the reason. The new
// rules take effect in this run even when storing them failed.
QString TMainForm::SetSiteRules(const TSiteRules &rules) {
    if (rules == FSiteRules) return {};
    QString error;
    try {
        rules.Save(*FRegistry);
    } catch (const std::exception &e) {
        error = QString::fromStdString(e.what());
    }
    // Compared before FSiteRules is overwritten below. If only SwitchWhenDead was changed, this is
    // false and the active proxy is not set up again.
    const bool relayChanges = rules.NeverThroughProxy != FSiteRules.NeverThroughProxy ||
                              rules.OnlyThroughProxy != FSiteRules.OnlyThroughProxy;
    FSiteRules = rules;
    FSession->SetSiteRules(rules.NeverThroughProxy, rules.OnlyThroughProxy);
    FTakeover->SetExtraBypass(BypassEntries(rules.NeverThroughProxy));
    FWatch->SetEnabled(rules.SwitchWhenDead);
    if (relayChanges && FSession->MainMenuReady()) SetupActiveProxy();
    return error;
}

// The session and the takeover must agree on the port, since the browsers are pointed at the place
// where the relay listens.
void TMainForm::SetProgramProxyPort(int port) {
    FSession->SetProgramProxyPort(port);
    if (FTakeover) FTakeover->SetProgramProxyPort(port);
}

// Fails when there is no folder for the lock or when another copy holds it. The second message
// comes from `ms`, so the language has to be loaded before.
TResult TMainForm::TakeInstanceLock() {
    QString why;
    const QString path = control::LockPath(&why);
    if (path.isEmpty()) return TResult::Failed(QStringLiteral("no safe folder for the lock: ") + why);
    if (!FInstanceLock.TryLock(path.toStdString())) return TResult::Failed(ms.sCannotRunTwoCopies);
    return TResult::Done();
}

// Returns false when the program must not go on: another copy holds the lock, the pinned port is
// taken, or SetupBrowser answers 2. Unreadable settings, process list or rules are only logged.
bool TMainForm::FirstStart() {
    // Tray clicks and hot keys test this flag, so they do nothing until the last step below sets
    // it.
    FSession->SetMainMenuReady(false);
    const bool noTray = FOptions.Headless || !QSystemTrayIcon::isSystemTrayAvailable();
    // The constructor knew only the headless option. On a desktop without a tray it made an
    // ordinary icon, which is replaced here; when both agree the first icon stays.
    if (noTray != FTrayIcon->NoTray()) {
        MakeTrayIcon(noTray);
    }
    SetWarningMessageHeadless(noTray);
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
    // Neither failure stops the start. The first handler stands apart because it can also name the
    // copy that was kept of the unreadable file.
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
    // Before the lock is tried, so that the refusal of a second copy is shown in the user's
    // language.
    LoadMessageStrings(FConfig.Language(), ms);
    SetWarningMessageLanguage(FConfig.Language());
    proxyManager = std::make_unique<TProxyManager>();

    // One copy per user: a lock in the runtime folder, the control socket beside it.
    if (const TResult locked = TakeInstanceLock(); !locked) {
        // This copy has changed nothing: a signal may end it at once, also while its message
        // waits for an answer, and the message reaches a terminal or a log as well.
        platform::RemoveStopRequests();
        if (!WarningMessageHeadless()) std::cerr << "vantrell: " << locked.Reason().toStdString() << std::endl;
        ShowWarning(locked.Reason(), FaqUrl());
        return false;
    }
    // From here on this copy owns the settings file and the socket: ScheduleSave, the save in
    // FormClose and the closing of the socket in the destructor test this flag.
    FStarted = true;
    StartControlServer();
    // The notifier turns a stop request into an event, so FormClose runs as ordinary code in the
    // event loop. A negative descriptor means there is nothing to watch.
    if (platform::StopRequestDescriptor() >= 0 && !FSignalNotifier) {
        FSignalNotifier = new QSocketNotifier(platform::StopRequestDescriptor(), QSocketNotifier::Read, this);
        connect(FSignalNotifier, &QSocketNotifier::activated, this, &TMainForm::SignalArrived);
    }

    FRegistry = platform::OpenUserRegistry();
    // Built from the process list, the proxy manager and the registry, so all three must have been
    // made by now.
    FTakeover = std::make_unique<TBrowserTakeover>(*FProcessInfo, *proxyManager, *FRegistry);
    FTakeover->SetBrowser(FConfig.Browser());
    // The key is looked up among the message fields and the text in the chosen language is shown;
    // a key that matches no field is shown as it stands.
    FTakeover->OnWarning = [this](const QString &key, const QString &link) {
        for (const auto &f : MessageFields())
            if (QLatin1String(f.Key) == key) return ShowWarning(ms.*(f.Field), link);
        ShowWarning(key, link);
    };
    // The settings are written soon after the takeover, not in the middle of start-up: the
    // takeover's own record is in the registry stand-in already, so nothing waits for it.
    FTakeover->OnSaveSettings = [this] { ScheduleSave(); };
    // Chosen browsers that will not go through the relay (no store they follow here, a
    // Firefox without a profile) are named once per takeover, with what to do.
    // The notice stays up while start-up goes on: the browsers point at the relay already, and
    // it must be listening before the user has read it.
    FTakeover->OnNotice = [this](const QString &text, const QString &link) { OpenWarning(text, link); };

    // Zero or less means that no port is pinned; the relay's port is then chosen from the
    // preferred ports and the range.
    if (FOptions.PinnedPort > 0) {
        // A port the user pinned is used or the program does not start: a moved relay would
        // leave the programs pointed at it without a proxy.
        if (!LocalPortClosed(FOptions.PinnedPort)) {
            ShowWarning(QStringLiteral("Port %1 on 127.0.0.1 is taken by another program, so Vantrell cannot listen "
                                       "there. Choose another port with --port, or leave --port out and Vantrell "
                                       "picks a free one.")
                            .arg(FOptions.PinnedPort),
                        FaqUrl());
            return false;
        }
        SetProgramProxyPort(FOptions.PinnedPort);
    } else {
        SetProgramProxyPort(ChooseRelayPort(FOptions.PreferredPorts, FOptions.PortRangeFirst, FOptions.PortRangeLast));
    }

    // First run: the launcher, and the program's key so that it is made only once.
    try {
        if (!FRegistry->KeyExists(TBrowserTakeover::RegistryKey)) {
            CreateDesktopEntry();
            FRegistry->OpenKey(TBrowserTakeover::RegistryKey, true);
        }
    } catch (const std::exception &e) {
        std::cerr << "vantrell: " << e.what() << "\n";
    }
    // After the first-run test, which the program's key answers: the rules are stored there.
    LoadSiteRules();

    // A run that ended without putting the browsers back is repaired first, temporary files
    // of writes killed half-way included.
    FTakeover->RepairPreviousRun();
    // The answer 2 ends the start: the browsers are put back as they were, and the caller learns
    // from false that the program should not run.
    if (FTakeover->SetupBrowser() == 2) {
        FTakeover->RestoreBrowser();
        return false;
    }

    // The menu has to exist before the calls below, which use FMenu without a test.
    BuildMainMenu();
    if (FConfig.VIP()) DownloadProxyList(snNone);
    CheckForNewVersion();
    FMenu->LoadMenuTexts(FConfig.Language(), FConfig.Enabled(), &ms);
    ReBuildProxyMenu();
    FMenu->ReBuildSocialMenu();
    ApplyTimerSettings();
    ActivateHotKeys();
    FSession->SetProxyCheckingInProgress(false);
    ShowEnableDisabledStatus();
    SetupActiveProxy();
    // Last of all, when proxy, menu and hot keys are in place: from now on the user's actions are
    // carried out.
    FSession->SetMainMenuReady(true);
    return true;
}

void TMainForm::CreateDesktopEntry() {
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    // Installed, the package's desktop entry and icons are the launcher.
    if (platform::RunsInstalled(folder)) return;
    platform::TProgramLauncher launcher = VantrellLauncher(folder);
    // The launcher starts the very file that is running now, wherever it lies.
    launcher.Program = QCoreApplication::applicationFilePath().toStdString();
    const QImage icon = TgsResources::Picture(QStringLiteral("vantrell-256"), 2.0);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Without a picture the loop ends at its first round and the launcher is made without
        // icons.
        if (icon.isNull()) break;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
        launcher.Icons.emplace_back(size, png.toStdString());
    }
    std::string error;
    if (!platform::CreateProgramLauncher(launcher, &error)) std::cerr << "vantrell: " << error << "\n";
}

// ---- shutdown -----------------------------------------------------------------------------

void TMainForm::FormClose() {
    if (FClosed) return;
    // Set before the work starts: from here ScheduleSave refuses, so a save asked for while the
    // browsers are restored is covered by the direct one below.
    FClosed = true;
    FSession->Close();  // timers off; a transfer still running ends soon, its result dropped
    // Done while the relay still runs, so no browser is left pointing at a port where nobody
    // listens. mCanClose keeps its former value when there was no takeover.
    if (FTakeover) mCanClose = FTakeover->RestoreBrowser();
    // Saved whether or not the browsers could be put back: their record stays for the next
    // start, and the user's changes are not lost.
    if (FStarted) SaveSettings();
    // SaveSettings stops the timer itself; this covers the run that never started and so saves
    // nothing.
    FSaveTimer.stop();
    FSession->StopRelay();
    // Hot keys and catalogue lists are released here only if the browsers were put back, but the
    // program quits in both cases.
    if (mCanClose) {
        DeactivateHotKeys();
        Ports.clear();
        Country.clear();
    }
    if (FMenu) FMenu->Hide();
    FTrayIcon->Hide();
    TgsResources::UnregisterProgramFont();
    QCoreApplication::quit();
}

void TMainForm::SignalArrived() {
    // Closes only if a request was really waiting; a later one changes nothing, since FormClose
    // runs once.
    if (platform::TakeStopRequests()) FormClose();
}

// ---- settings -----------------------------------------------------------------------------

void TMainForm::ScheduleSave() {
    // Before the lock is held the file may belong to another copy, and after closing the final
    // save has been made.
    if (!FStarted || FClosed) return;
    // A running timer is not restarted, so steady changes cannot put the save off: changes at 0,
    // 400 and 900 ms give one save at about 1000 ms.
    if (!FSaveTimer.isActive()) FSaveTimer.start();
}

void TMainForm::SaveSettings() {
    // Takes back a pending save, as this one already writes the current state. A failed write is
    // logged and not repeated until something asks for a save again.
    FSaveTimer.stop();
    try {
        FConfig.SaveToFile(FOptions.ConfigFile);
    } catch (const std::exception &e) {
        std::cerr << "vantrell: could not save the settings to " << FOptions.ConfigFile.toStdString() << ": "
                  << e.what() << "\n";
    }
}

// ---- later windows ------------------------------------------------------------------------

void TMainForm::TestProxyClick() {
    using ProxyChackForm::TProxyCheck;
    if (FProxyCheck && FProxyCheck->isVisible()) return;
    FProxyCheck = new TProxyCheck(*FSession, ms);
    // The window deletes itself on closing and a new one is made each time. FProxyCheck must
    // become null with it, because the test above reads it at the next click.
    FProxyCheck->setAttribute(Qt::WA_DeleteOnClose);
    FProxyCheck->SetProxyListVIP(FConfig.ProxyList());
    FProxyCheck->SetProxyListUser(FConfig.ProxyListUser());
    FProxyCheck->OnWarning = [this](const QString &message, const QString &url) { ShowWarning(message, url); };
    // exec() runs its own event loop, so the rest of the program keeps working while the window is
    // open; the flag tells the session that a check is going on for just that time.
    FSession->SetProxyCheckingInProgress(true);
    FProxyCheck->exec();
    FSession->SetProxyCheckingInProgress(false);
}
void TMainForm::ManageProxyClick() {
    if (FOptions.Headless) {
        ShowBalloon(QStringLiteral("Vantrell"), QStringLiteral("The manage-proxies window needs a desktop; use "
                                                               "'vantrell-cli ctl user-list FILE'."));
        return;
    }
    // Made at first use and kept for later ones, so the language, the error text and the list are
    // set again below at every opening.
    if (!FLoadProxy) {
        FLoadProxy = std::make_unique<TLoadProxy>();
        FLoadProxy->OnError = [this](const QString &message) { ShowWarning(message, FaqUrl()); };
    }
    if (FLoadProxy->isVisible()) return;
    FLoadProxy->Language = FConfig.Language();
    FLoadProxy->ErrorText = ms.sErrorLoadingProxyList;
    FLoadProxy->ShowList(FConfig.ProxyListUser());
    // The user's list is replaced only on Accepted. A window closed after its list was emptied by
    // browsing changes nothing here.
    if (FLoadProxy->exec() == QDialog::Accepted) SetUserList(FLoadProxy->ProxyList());
}
void TMainForm::OptionsClick() {
    if (FOptions.Headless) {
        ShowBalloon(QStringLiteral("Vantrell"), QStringLiteral("The preferences window needs a desktop; edit the "
                                                               "settings file or run without --headless."));
        return;
    }
    if (!FOptionsForm) {
        // The context gives the form pointers to this object's own settings, lists and messages,
        // not copies, so the form must not outlive them. It is filled once, because the form is
        // kept.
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
        // The choice of browsers may have been changed in the form, so it is passed on before the
        // takeover is set up again.
        c.SetupBrowser = [this] {
            if (!FTakeover) return;
            FTakeover->SetBrowser(FConfig.Browser());
            FTakeover->SetupBrowser();
        };
        c.LoadProxy = [this] { DownloadProxyList(snNone); };
        // Tested only when the form is first made: without hot keys at that moment, the form never
        // gets them.
        if (FHotkey) {
            c.HotKeys = &FHotkey->ShortCuts();
            c.SaveHotKeys = [this](const TShortCutCollection &chosen) { return ApplyHotKeyChoices(chosen); };
        }
        c.SiteRules = &FSiteRules;
        c.SaveSiteRules = [this](const TSiteRules &chosen) { return SetSiteRules(chosen); };
        // The leading :: picks the preferences window; plain TOptions in this class means the
        // start options.
        FOptionsForm = std::make_unique<::TOptions>(std::move(c));
    }
    if (FOptionsForm->isVisible()) return;
    const bool saved = FOptionsForm->exec() == QDialog::Accepted;
    if (saved) {
        // Where the list comes from may have changed with the settings, so a service or custom
        // list is fetched anew.
        if (FConfig.VIP() || !FConfig.CustomURL().isEmpty()) DownloadProxyList(snNone);
        ApplyTimerSettings();
        ReBuildProxyMenu();
        // A new language shows in the menu a tray host draws too, which never opens the skinned one.
        if (FMenu) FMenu->LoadMenuTexts(FConfig.Language(), FConfig.Enabled(), &ms);
    }
    // Group states and a cleared history count even without a save.
    ScheduleSave();
}
// ---- global hot keys ----------------------------------------------------------------------

void TMainForm::ActivateHotKeys() {
    QString why;
    if (!FHotkey) {
        FHotkey = std::make_unique<TQNHotkey>(CreateDesktopHotKeys(why));
        struct TCombination {
            const char *Name;
            char Key;
            std::function<void()> Handler;
        };
        // ApplyHotKeyChoices pairs entries by their position, so the order here must match that of
        // the choices handed back.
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
            // All start as Ctrl+Shift and the letter: 'S' makes Ctrl+Shift+S for switching. Saved
            // choices read below may replace this.
            item->SetShiftKey(true);
            item->SetControlKey(true);
            // The handler is copied into the lambda because the table is gone when this function
            // returns. Like tray clicks, keys are ignored until start-up is over.
            item->OnShortCut = [this, handler = c.Handler](TQNHotkey *) {
                if (FSession->MainMenuReady()) handler();
            };
        }
        // The user's choice (keys, on or off), kept beside the settings; off until chosen where
        // the combinations would take common keys from every program.
        if (FRegistry)
            LoadHotKeyChoices(*FRegistry, FHotkey->ShortCuts(), HotKeysOnByDefault);
        else
            for (int i = 0; i < FHotkey->ShortCuts().Count(); ++i)
                FHotkey->ShortCuts().Items(i)->SetEnabled(HotKeysOnByDefault);
        // Kept in a member, since `why` is filled only in the call that makes the backend, while
        // the message below may be needed in a later one.
        if (!FHotkey->HasBackend()) FHotKeysUnavailable = why;
    }
    if (FMenu) FMenu->ShowHotKeys(FHotkey->ShortCuts());
    if (FHotKeysActive) return;
    // Set before the early returns, so it stays true when no key is enabled or there is no
    // backend; DeactivateHotKeys clears it before the next try.
    FHotKeysActive = true;
    int enabled = 0;
    for (int i = 0; i < FHotkey->ShortCuts().Count(); ++i) enabled += FHotkey->ShortCuts().Items(i)->Enabled();
    if (!enabled) return;  // nothing is taken from other programs
    if (!FHotkey->HasBackend()) {
        std::cerr << "vantrell: global hot keys are not available (" << FHotKeysUnavailable.toStdString()
                  << "); the tray menu and 'vantrell-cli ctl' still work" << std::endl;
        return;
    }
    FHotkey->Activate();
    // Each combination another program holds is named once a run, not at every change; nothing
    // waits for the answer (start-up goes on).
    QStringList held;
    // Looks only at combinations that were refused in this activation and not yet named; the texts
    // are gathered so that one notice covers them all.
    for (const TShortCutData *s : FHotkey->Refused()) {
        const QString text = ShortCutText(*s);
        if (FHotKeysNamed.contains(text)) continue;
        FHotKeysNamed.insert(text);
        held << text;
    }
    if (!held.isEmpty())
        OpenWarning(QStringLiteral("Another program holds the hot key%1 %2, so %3 nothing here; choose another in the "
                                   "preferences' \"Hot keys\" group.")
                        .arg(held.size() > 1 ? QStringLiteral("s") : QString(), held.join(QStringLiteral(", ")),
                             held.size() > 1 ? QStringLiteral("they do") : QStringLiteral("it does")),
                    FaqUrl());
}

// Returns an empty text on success, else why the keys could not be stored; they are active for
// this run in both cases.
QString TMainForm::ApplyHotKeyChoices(const TShortCutCollection &chosen) {
    if (!FHotkey) return {};
    // The old combinations are released first, while the entries still hold the keys they were
    // registered with.
    DeactivateHotKeys();
    TShortCutCollection &items = FHotkey->ShortCuts();
    // Stops at the shorter list: with 7 own entries and 5 chosen, the last 2 keep their keys.
    for (int i = 0; i < items.Count() && i < chosen.Count(); ++i) {
        TShortCutData *item = items.Items(i);
        const TShortCutData *c = chosen.Items(i);
        item->SetKeyCode(c->ShortCut().unicode());
        item->SetShiftKey(c->ShiftKey());
        item->SetControlKey(c->ControlKey());
        item->SetAltKey(c->AltKey());
        item->SetWinKey(c->WinKey());
        item->SetEnabled(c->Enabled());
    }
    QString failed;
    try {
        if (FRegistry) SaveHotKeyChoices(*FRegistry, items);
    } catch (const std::exception &e) {
        failed = QStringLiteral("The hot keys work until the program ends but could not be kept: %1")
                     .arg(QString::fromLocal8Bit(e.what()));
    }
    // Outside the try block, so the keys come back even when storing them failed.
    ActivateHotKeys();
    return failed;
}

void TMainForm::DeactivateHotKeys() {
    // Does nothing when the keys are already off, so FormClose may call it after a start that
    // never reached them.
    if (!FHotkey || !FHotKeysActive) return;
    FHotKeysActive = false;
    FHotkey->Deactivate();
}

void TMainForm::CheckForNewVersion() {
    try {
        // Without a registry or with an unreadable date there is no check in this run, and
        // start-up goes on.
        if (!FRegistry || !CheckForNewVersionDue(*FRegistry, QDate::currentDate())) return;
    } catch (const std::exception &e) {
        std::cerr << "vantrell: the update check's date could not be read: " << e.what() << "\n";
        return;
    }
    TCheckUpdateThread::Start(ServiceUrl(), FConfig.Language(), this,
                              [this](const QString &fMessage, const QString &fLink) {
                                  // The answer comes later, perhaps when the program is already
                                  // closing; it is then dropped.
                                  if (!FClosed) ShowWarning(fMessage, fLink);
                              });
}

// ---- messages and the tray ----------------------------------------------------------------

void TMainForm::ShowWarning(const QString &message, const QString &url) {
    // Headless, the message and its link go to stderr and nothing waits.
    ShowWarningMessage(message, url);
}

// For notices that must not hold up the caller, such as those raised during start-up; ShowWarning
// is for the places that can wait for an answer.
void TMainForm::OpenWarning(const QString &message, const QString &url) {
    OpenWarningMessage(message, url);
}

void TMainForm::ShowBalloon(const QString &title, const QString &text) {
    FTrayIcon->ShowBalloon(title, text);
    FTrayIcon->Update();
}

// The on or off look is set first, so the icon does not appear in a stale state.
void TMainForm::ShowTrayIcon() {
    FTrayIcon->ShowStatus(FConfig.Enabled());
    FTrayIcon->Show();
}

QString TMainForm::TrayToolTip() const {
    // Brought up to date first, so the text returned fits the proxy active now.
    FTrayIcon->Update();
    return FTrayIcon->ToolTip();
}

bool TMainForm::GlobeTurning() const {
    return FTrayIcon->Turning();
}

void TMainForm::OpenMenuAt(const QPoint &pos) {
    if (!FMenu) return;
    // Loaded at each opening, so the menu shows the current language and the current on or off
    // state.
    FMenu->LoadMenuTexts(FConfig.Language(), FConfig.Enabled(), &ms);
    FMenu->Popup(pos);
}

void TMainForm::BuildMainMenu() {
    // The mirror is built on the menu, so it goes before the menu it refers to is replaced.
    FMenuMirror.reset();
    FMenu = std::make_unique<TMainMenu>();
    TMainMenu *m = FMenu.get();
    if (FTrayIcon->HostDrawsMenus()) {
        FMenuMirror = std::make_unique<TTrayMenuMirror>(*m);
        FTrayIcon->SetHostMenu(FMenuMirror->Menu());
    }
    // Each action tells the session where it came from: snMenu here, snHotKey for the keys and
    // snTrayIcon for a click on the icon.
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
    // An item without an entry behind it is ignored.
    if (TProxtData *entry = TMainMenu::EntryOf(item)) FSession->ProxyClicked(entry, snMenu);
}

// ---- control socket -----------------------------------------------------------------------

void TMainForm::StartControlServer() {
    const QString path = control::SocketPath();
    // We hold the lock, so a socket file left there belongs to a run that died.
    QLocalServer::removeServer(path);
    // Restricts the socket to the same user; it has to be set before listen() to count.
    FControl.setSocketOptions(QLocalServer::UserAccessOption);
    if (!FControl.listen(path)) {
        std::cerr << "vantrell: the control socket " << path.toStdString()
                  << " could not be opened: " << FControl.errorString().toStdString() << "\n";
        // Without the socket the program goes on and only outside control is missing.
        return;
    }
    connect(&FControl, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = FControl.nextPendingConnection()) ControlConnection(s);
    });
}

// Serves one request per connection: bytes are fed to a reader until it is complete, refused or
// dropped, then one answer is sent and the connection closed.
void TMainForm::ControlConnection(QLocalSocket *socket) {
    // A socket from nextPendingConnection belongs to the server; with the new parent it no longer
    // goes when the server does, and deletes itself once disconnected.
    socket->setParent(this);
    // A request may arrive in several pieces, so the reader lives on between readyRead signals,
    // held by the lambda below.
    auto reader = std::make_shared<control::TRequestReader>();
    auto *idle = new QTimer(socket);  // a client that says nothing is dropped
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    // The ten seconds count from the connection and are not renewed by data, so a request that
    // trickles in must be complete by then as well.
    idle->start(10000);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, idle] {
        // Once a request is complete or refused, further bytes from the client are ignored, so no
        // second answer is sent.
        if (reader->State() != control::TRequestReader::rsMore) return;
        const auto answer = [socket](bool ok, const QString &text) {
            socket->write(control::EncodeAnswer(ok, text));
            socket->flush();
            // The local socket first sends what is still waiting to be written and then closes, so
            // the answer is not cut off.
            socket->disconnectFromServer();
        };
        switch (reader->Feed(socket->readAll())) {
            case control::TRequestReader::rsMore:
                return;
            case control::TRequestReader::rsDropped:
                socket->abort();
                return;
            case control::TRequestReader::rsRefused:
                return answer(false, reader->Error());
            case control::TRequestReader::rsDone:
                // A download answers when it has ended, which its own time-outs bound.
                idle->stop();
                FSession->AnswerControlRequest(reader->Request(), socket, answer);
                return;
        }
    });
}
