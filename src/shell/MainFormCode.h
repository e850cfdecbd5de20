#pragma once

#include <QDateTime>
#include <QIcon>
#include <QLocalServer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/Language.h"
#include "core/ListDownload.h"
#include "core/ProgramConfig.h"
#include "platform/InstanceLock.h"
#include "skin/PopupMenuEx.h"

class QSystemTrayIcon;
class QSocketNotifier;
class QLocalSocket;
class TProcessInfoLite;
class TProxyManager;
class TBrowserTakeover;
class TProxtData;
class TMainMenu;
class TMenuItemEx;
class TLoadProxy;
class TQNHotkey;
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

// The program's hidden owner: settings, relay, browser takeover, the active proxy, the tray
// icon and the control socket. It has no window of its own; the user works through the tray
// icon and its menu, or through `vantrell-cli ctl`.
class TMainForm : public QObject {
    Q_OBJECT

public:
    // Who started an operation; several rules depend on it.
    enum TSender { snNone, snMenu, snTrayIcon, snHotKey, snControl, snTimerAutoSwitch, snTimerAutoDownload };

    struct TOptions {
        QString ConfigFile;     // the settings file
        bool Headless = false;  // no tray icon; messages and balloons go to stderr
        // The relay's port candidates, tried in order before the range search.
        std::vector<int> PreferredPorts = {8080, 80, 3128};
        int PortRangeFirst = 1025;
        int PortRangeLast = 49151;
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

    // The active proxy.
    void SetupActiveProxy();
    void EnableProxyClick(TSender sender);
    // Makes the offered entry at `index` (of OfferedEntries) active and turns proxying on.
    void ProxyClicked(int index);
    void SwitchProxyClick(TSender sender);
    void DeleteProxyClick(TSender sender);
    void ReBuildProxyMenu();
    void ShowEnableDisabledStatus();
    void ShowActiveProxyHint();
    void ApplyTimerSettings();
    void PostMenuStateUpdate();
    void UpdateMenuState();

    // Replaces the user's list by the entries found in `text` and rebuilds the offer; false
    // with the reason when the text could not be read (the list is then unchanged).
    bool ReplaceUserList(const QByteArray &text, QString &reason);
    // The user's list becomes a copy of `list`; the offer is rebuilt.
    void SetUserList(const TProxyCollection &list);

    // Usage history (core/UsageHistory): whether an address is held back now; an expired line
    // is dropped.
    bool IsInUsageHistory(const QString &ip);

    // Opens the proxy checker on copies of both lists and returns when it is closed; does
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

    // The list download (service or custom URL). The transfer runs on a worker thread; its end
    // (reading, messages, the count balloon, filter off, menu rebuild, random switch when no
    // entry is active) runs here and ends with DownloadFinished. Refused while the proxy
    // checker is open or a download runs: false with the reason.
    void DownloadProxyList(TSender sender);
    bool StartDownload(TSender sender, QString &reason);
    bool DownloadProxy() const { return FDownloadProxy; }
    // The seven system-wide key combinations (Ctrl+Shift+M, S, D, E, R, P, C).
    // At most every second day (a date in the registry stand-in), asks the service for a newer
    // release in the background; its announcement comes through the message window.
    void CheckForNewVersion();
    void ActivateHotKeys();
    void DeactivateHotKeys();
    TQNHotkey *QNHotkey() const { return FHotkey.get(); }

    // The one way a failure or notice reaches the user: returns when the user has closed the
    // message (ShowWarning) or at once, the message staying up (OpenWarning).
    void ShowWarning(const QString &message, const QString &url);
    void OpenWarning(const QString &message, const QString &url);
    // A tray balloon for 10 seconds (stderr without a tray). Until the tray host has given the
    // icon its place (and before the icon exists, during start-up) the latest balloon waits.
    void ShowBalloon(const QString &title, const QString &text);

    // State, for the control socket, the menu and the tests.
    TProgramConfig &ProgramConfig() { return FConfig; }
    TProxtData *ActiveProxy() const { return FActiveProxy; }
    const std::vector<TProxtData *> &OfferedEntries() const { return FOffered; }
    const std::vector<bool> &OfferedSelected() const { return FOfferedSelected; }
    int UserProxyCount() const { return FUSerProxyCount; }
    int VipProxyCount() const { return FVipProxyCount; }
    int ProgramProxyPort() const { return FProgramProxyPort; }
    void SetProgramProxyPort(int port);
    bool MainMenuReady() const { return FMainMenuReady; }
    void SetMainMenuReady(bool v) { FMainMenuReady = v; }
    bool ProxyCheckingInProgress() const { return FProxyCheckingInProgress; }
    void SetProxyCheckingInProgress(bool v) { FProxyCheckingInProgress = v; }
    bool RelayActive() const;
    std::string RelayGateway() const;
    const TMessageStrings &Messages() const { return ms; }
    // Enabled states the menu shows.
    bool SelectProxyEnabled() const { return FSelectProxyEnabled; }
    bool SwitchProxyEnabled() const { return FSwitchProxyEnabled; }
    bool DeleteProxyEnabled() const { return FDeleteProxyEnabled; }
    bool EnableProxyEnabled() const { return FEnableProxyEnabled; }
    QString TrayToolTip() const { return FToolTip; }
    // The tray menu (null until start-up builds it).
    TMainMenu *Menu() const { return FMenu.get(); }
    // Builds the tray menu and connects its commands.
    void BuildMainMenu();
    bool GlobeTurning() const { return FGlobeTimer.isActive(); }
    // The control command's answer: {"enabled":..,"active":..,"port":..,"offered":..,"relay":..}.
    QByteArray StatusJson() const;
    // Runs one control command; false with the reason on failure.
    bool RunControlCommand(const QString &command, const QString &argument, const QByteArray &body, QString &reply);

    // Saves soon (coalesced: at most one write a second).
    void ScheduleSave();
    void SaveSettings();

    // Installs the SIGTERM/SIGINT/SIGHUP handlers that close the program in order.
    static void InstallSignalHandlers();

Q_SIGNALS:
    // After every rebuild of the offered entries (the tray menu rebuilds its sub-menu).
    void OfferedEntriesChanged();
    // A list download has ended: Ok with the number of entries in the downloaded list, or the
    // message shown to the user.
    void DownloadFinished(bool Ok, int Count, const QString &Message);

private:
    bool TakeInstanceLock();
    void StartControlServer();
    void ControlConnection(QLocalSocket *socket);
    void CreateDesktopEntry();
    void RestoreRelayDirect();
    void UpdateTrayIcon();
    bool TrayIconPlaced() const;
    void ShowPendingBalloon();
    void NextGlobeFrame();
    void TrayActivated(int reason);
    void OpenMenuAt(const QPoint &pos);
    void MenuProxyClicked(TMenuItemEx *item);
    void DeleteActiveEntry();
    void SignalArrived();
    QString HoverText() const;
    void FinishDownload(const listdownload::TRequest &request, const listdownload::TAnswer &answer);
    void ForgetOffer();

    TOptions FOptions;
    TProgramConfig FConfig;
    TMessageStrings ms;
    std::unique_ptr<TProcessInfoLite> FProcessInfo;
    std::unique_ptr<TProxyManager> proxyManager;
    std::unique_ptr<platform::TRegistryStore> FRegistry;
    std::unique_ptr<TBrowserTakeover> FTakeover;
    std::unique_ptr<relay::TProxyServer> proxyServer;
    int FProgramProxyPort = 0;
    bool FMainMenuReady = false;
    bool FProxyCheckingInProgress = false;
    QPointer<ProxyChackForm::TProxyCheck> FProxyCheck;  // the checker window while it exists
    bool mCanClose = false;
    bool FClosed = false;
    bool FStarted = false;  // got past the single-instance check

    TProxtData *FActiveProxy = nullptr;
    std::vector<TProxtData *> FOffered;  // the user's entries first, then the downloaded ones
    std::vector<bool> FOfferedSelected;
    int FUSerProxyCount = 0;
    int FVipProxyCount = 0;
    bool FSelectProxyEnabled = false;
    bool FSwitchProxyEnabled = false;
    bool FDeleteProxyEnabled = false;
    bool FEnableProxyEnabled = false;
    bool FMenuStatePosted = false;
    QString FEnableCaption;  // what the EnableProxy item says now
    QString FToolTip;
    QStringList Country, Ports;
    std::unique_ptr<TMainMenu> FMenu;
    std::unique_ptr<TQNHotkey> FHotkey;
    bool FHotKeysActive = false;
    std::unique_ptr<::TOptions> FOptionsForm;
    bool FNoTray = false;  // headless, or the desktop has no tray

    std::mt19937 FRandom;
    QTimer TimerAutoDownload;
    QTimer TimerAutoSwitch;
    QTimer FSaveTimer;
    QTimer FGlobeTimer;
    int FGlobeFrame = 0;
    std::vector<QIcon> FRotatingGlobe;
    QIcon FGlobeStopped;
    QSystemTrayIcon *FTray = nullptr;
    static constexpr int kBalloonMs = 10000;
    static constexpr int kBalloonWaitMs = 3000;  // the longest a balloon waits for the icon's place
    static constexpr int kBalloonWaitStepMs = 50;
    QString FBalloonTitle, FBalloonText;
    bool FBalloonPending = false;
    int FBalloonWaitSteps = 0;
    QTimer FBalloonWait;   // looks for the icon's place while a balloon waits
    QTimer FBalloonShown;  // runs while a balloon is on screen
    bool FNoTraySaid = false;

    platform::TInstanceLock FInstanceLock;
    QLocalServer FControl;
    QSocketNotifier *FSignalNotifier = nullptr;

    bool FDownloadProxy = false;
    bool FDownloadAtStartup = false;  // proxying stays off when its random switch happens
    std::atomic<bool> FDownloadAbort{false};
    std::thread FDownloadThread;
    std::unique_ptr<TLoadProxy> FLoadProxy;
};
