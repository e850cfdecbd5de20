#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

#include "core/FailoverWatch.h"
#include "core/Language.h"
#include "core/ProgramConfig.h"
#include "core/ProxySession.h"
#include "core/Result.h"
#include "core/SiteRules.h"
#include "platform/InstanceLock.h"
#include "skin/PopupMenuEx.h"

class TTrayIcon;
class QSocketNotifier;
class QLocalSocket;
class TProcessInfoLite;
class TProxyManager;
class TBrowserTakeover;
class TProxtData;
class TMainMenu;
class TTrayMenuMirror;
class TMenuItemEx;
class TLoadProxy;
class TQNHotkey;
class TShortCutCollection;
class TOptions;
namespace ProxyChackForm {
class TProxyCheck;
}
namespace platform {
class TRegistryStore;
}
namespace relay {
class TProxyServer;
}

// The program's hidden owner: start-up and shutdown, the browser takeover, the windows, the
// hot keys, the tray icon and menu, and the control socket. The proxy session (settings,
// relay, the active proxy and the lists) does the work behind them; the methods of the same
// names here hand over to it. It has no window of its own; the user works through the tray
// icon and its menu, or through `vantrell-cli ctl`.
class TMainForm : public QObject {
    Q_OBJECT

public:
    using TSender = TProxySession::TSender;
    using enum TProxySession::TSender;

    struct TOptions {
        QString ConfigFile;     // the settings file
        bool Headless = false;  // no tray icon; messages and balloons go to stderr
        // The relay's port candidates, tried in order before the range search.
        std::vector<int> PreferredPorts = {8080, 80, 3128};
        int PortRangeFirst = 1025;
        int PortRangeLast = 49151;
        // The relay's port as the user pinned it (vantrell --port N); 0: chosen as above.
        int PinnedPort = 0;
        // The list download's limits: connecting, and the whole transfer.
        int DownloadConnectTimeoutMs = 15000;
        int DownloadTotalTimeoutMs = 120000;
    };

    explicit TMainForm(TOptions options, QObject *parent = nullptr);
    ~TMainForm() override;

    // The start routine. False when the program is to end at once (a second copy, or the
    // browsers could not be taken over).
    bool FirstStart();
    // Shows the tray icon, or says once on stderr that there is none.
    void ShowTrayIcon();
    // The orderly close: browsers put back, settings saved (also when putting back failed),
    // relay off, then the application is asked to quit. Runs once.
    void FormClose();
    bool Closed() const { return FClosed; }

    // Free to listen on 127.0.0.1 at that port.
    static bool LocalPortClosed(int port);
    // The first free port of `preferred`, else of first..last, else one the system picks.
    static int ChooseRelayPort(const std::vector<int> &preferred, int first, int last);

    // The proxy session behind the tray.
    TProxySession &Session() { return *FSession; }
    TFailoverWatch &Watch() { return *FWatch; }
    const TSiteRules &SiteRules() const { return FSiteRules; }
    // The per-site rules and the failover switch as the preferences chose them: kept in the
    // program's key, given to the relay (which restarts when proxying is on) and to the
    // desktop's bypass list at the next takeover. Returns what could not be stored.
    QString SetSiteRules(const TSiteRules &rules);

    // The active proxy (the session's rules).
    void SetupActiveProxy() { FSession->SetupActiveProxy(); }
    void EnableProxyClick(TSender sender) { FSession->EnableProxyClick(sender); }
    // Makes the offered entry at `index` (of OfferedEntries) active and turns proxying on.
    void ProxyClicked(int index) { FSession->ProxyClicked(index); }
    void SwitchProxyClick(TSender sender) { FSession->SwitchProxyClick(sender); }
    void DeleteProxyClick(TSender sender) { FSession->DeleteProxyClick(sender); }
    void ReBuildProxyMenu() { FSession->ReBuildProxyMenu(); }
    void ShowEnableDisabledStatus() { FSession->ShowEnableDisabledStatus(); }
    void ShowActiveProxyHint() { FSession->ShowActiveProxyHint(); }
    void ApplyTimerSettings() { FSession->ApplyTimerSettings(); }
    void PostMenuStateUpdate() { FSession->PostMenuStateUpdate(); }
    void UpdateMenuState() { FSession->UpdateMenuState(); }
    bool IsInUsageHistory(const QString &ip) { return FSession->IsInUsageHistory(ip); }

    // Replaces the user's list by the entries found in `text` and rebuilds the offer; on
    // failure the list is unchanged.
    TResult ReplaceUserList(const QByteArray &text) { return FSession->ReplaceUserList(text); }
    // The user's list becomes a copy of `list`; the offer is rebuilt.
    void SetUserList(const TProxyCollection &list) { FSession->SetUserList(list); }

    // Opens the proxy checker on a snapshot of both lists and returns when it is closed; does
    // nothing while it is shown. ProxyCheckingInProgress holds meanwhile.
    void TestProxyClick();
    // Opens the preferences window (modal); after a save the list is downloaded, the timers
    // and the offered entries follow the new settings.
    void OptionsClick();
    // The preferences window once opened (tests), else null.
    ::TOptions *OptionsForm() const { return FOptionsForm.get(); }

    // Opens the manage-proxies window on the user's list and returns when it is closed; the
    // user's list changes only when it closes with OK. Once open, a second call does nothing.
    void ManageProxyClick();
    TLoadProxy *LoadProxyForm() const { return FLoadProxy.get(); }

    // The list download (the session's): refused while the proxy checker is open or a
    // download runs.
    void DownloadProxyList(TSender sender) { FSession->DownloadProxyList(sender); }
    TResult StartDownload(TSender sender) { return FSession->StartDownload(sender); }
    bool DownloadProxy() const { return FSession->DownloadProxy(); }
    // At most every second day (a date in the registry stand-in), asks the service for a newer
    // release in the background; its announcement comes through the message window.
    void CheckForNewVersion();
    // The seven system-wide key combinations (Ctrl+Shift+M, S, D, E, R, P, C).
    void ActivateHotKeys();
    void DeactivateHotKeys();
    // Takes the combinations chosen in the preferences (keys, on or off), keeps them beside the
    // settings and registers them again; returns what went wrong (empty when nothing did).
    QString ApplyHotKeyChoices(const TShortCutCollection &chosen);
    TQNHotkey *QNHotkey() const { return FHotkey.get(); }

    // The one way a failure or notice reaches the user: returns when the user has closed the
    // message (ShowWarning) or at once, the message staying up (OpenWarning).
    void ShowWarning(const QString &message, const QString &url);
    void OpenWarning(const QString &message, const QString &url);
    // A tray balloon for 10 seconds (stderr without a tray).
    void ShowBalloon(const QString &title, const QString &text);

    // State, for the control socket, the menu and the tests.
    TProgramConfig &ProgramConfig() { return FSession->Config(); }
    TProxtData *ActiveProxy() const { return FSession->ActiveProxy(); }
    const std::vector<TProxtData *> &OfferedEntries() const { return FSession->OfferedEntries(); }
    const std::vector<bool> &OfferedSelected() const { return FSession->OfferedSelected(); }
    int UserProxyCount() const { return FSession->UserProxyCount(); }
    int VipProxyCount() const { return FSession->VipProxyCount(); }
    int ProgramProxyPort() const { return FSession->ProgramProxyPort(); }
    void SetProgramProxyPort(int port);
    bool MainMenuReady() const { return FSession->MainMenuReady(); }
    void SetMainMenuReady(bool v) { FSession->SetMainMenuReady(v); }
    bool ProxyCheckingInProgress() const { return FSession->ProxyCheckingInProgress(); }
    void SetProxyCheckingInProgress(bool v) { FSession->SetProxyCheckingInProgress(v); }
    bool RelayActive() const { return FSession->RelayActive(); }
    std::string RelayGateway() const { return FSession->RelayGateway(); }
    const TMessageStrings &Messages() const { return ms; }
    // Enabled states the menu shows.
    bool SelectProxyEnabled() const { return FSession->SelectProxyEnabled(); }
    bool SwitchProxyEnabled() const { return FSession->SwitchProxyEnabled(); }
    bool DeleteProxyEnabled() const { return FSession->DeleteProxyEnabled(); }
    bool EnableProxyEnabled() const { return FSession->EnableProxyEnabled(); }
    QString TrayToolTip() const;
    // The tray icon (its globe, tool tip and balloons).
    TTrayIcon &TrayIcon() { return *FTrayIcon; }
    TTrayMenuMirror *MenuMirror() const { return FMenuMirror.get(); }
    // The tray menu (null until start-up builds it).
    TMainMenu *Menu() const { return FMenu.get(); }
    // Builds the tray menu and connects its commands.
    void BuildMainMenu();
    bool GlobeTurning() const;
    // The control command's answer: {"enabled":..,"active":..,"port":..,"offered":..,"relay":..}.
    QByteArray StatusJson() const { return FSession->StatusJson(); }
    // Runs one control command; false with the reason on failure.
    bool RunControlCommand(const QString &command, const QString &argument, const QByteArray &body, QString &reply) {
        return FSession->RunControlCommand(command, argument, body, reply);
    }

    // Saves soon (coalesced: at most one write a second).
    void ScheduleSave();
    void SaveSettings();

Q_SIGNALS:
    // After every rebuild of the offered entries (the tray menu rebuilds its sub-menu).
    void OfferedEntriesChanged();
    // A list download has ended: Ok with the number of entries in the downloaded list, or the
    // message shown to the user.
    void DownloadFinished(bool Ok, int Count, const QString &Message);

private:
    TResult TakeInstanceLock();
    void LoadSiteRules();
    void StartControlServer();
    void ControlConnection(QLocalSocket *socket);
    void CreateDesktopEntry();
    void ConnectSession();
    void MakeTrayIcon(bool noTray);
    void OpenMenuAt(const QPoint &pos);
    void MenuProxyClicked(TMenuItemEx *item);
    void ShowMenuState();
    void SignalArrived();

    TOptions FOptions;
    std::unique_ptr<TProxySession> FSession;
    std::unique_ptr<TFailoverWatch> FWatch;
    TSiteRules FSiteRules;
    TProgramConfig &FConfig;
    TMessageStrings &ms;
    std::unique_ptr<TProcessInfoLite> FProcessInfo;
    std::unique_ptr<TProxyManager> proxyManager;
    std::unique_ptr<platform::TRegistryStore> FRegistry;
    std::unique_ptr<TBrowserTakeover> FTakeover;
    QPointer<ProxyChackForm::TProxyCheck> FProxyCheck;  // the checker window while it exists
    bool mCanClose = false;
    bool FClosed = false;
    bool FStarted = false;  // got past the single-instance check

    QStringList Country, Ports;
    std::unique_ptr<TMainMenu> FMenu;
    // The menu as a tray host that draws it itself shows it (only for such hosts).
    std::unique_ptr<TTrayMenuMirror> FMenuMirror;
    std::unique_ptr<TQNHotkey> FHotkey;
    bool FHotKeysActive = false;
    QString FHotKeysUnavailable;  // why the desktop offers no global keys
    QSet<QString> FHotKeysNamed;  // combinations already named as held by another program
    std::unique_ptr<::TOptions> FOptionsForm;
    std::unique_ptr<TTrayIcon> FTrayIcon;

    QTimer FSaveTimer;
    platform::TInstanceLock FInstanceLock;
    QLocalServer FControl;
    QSocketNotifier *FSignalNotifier = nullptr;
    std::unique_ptr<TLoadProxy> FLoadProxy;
};
