#pragma once

// The proxy session: which entry the relay forwards through and whether it forwards through
// it at all. It holds the settings (both lists, the filter, the usage history), the message
// texts and the relay, and decides the offer (which entries, in which order), the active entry,
// toggle, random switch, removal, the automatic timers, the user's list and the list download's
// completion, the status and the control commands. It owns no widgets: whatever shows its
// state (the tray icon, the menu) follows its signals.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ControlSocket.h"
#include "core/Language.h"
#include "core/ListDownload.h"
#include "core/ProgramConfig.h"
#include "core/Result.h"

class TProxtData;
class TProxyCollection;
namespace relay {
class TProxyServer;
}

// Reads a list text into `list` (emptied first, no duplicates kept) with the plain-text reader;
// fails with the reason when the text is larger than `maxBytes` or the reader stops at an
// error. The user's list is replaced only from a list read this way (the manage-proxies window
// and `vantrell-cli ctl user-list` alike).
TResult ReadUserListText(const QByteArray &text, TProxyCollection &list, qint64 maxBytes);

// What a check of the lists found, to be merged into the lists as they are by then: for each
// list, the verdicts of the checked entries and the entries removed, both by address
// ("ip:port").
struct TCheckOutcome {
    struct TList {
        // Entries carrying the verdicts and ranks to copy onto the list's entries of the same
        // address (not owned; they live as long as the call).
        std::vector<const TProxtData *> Checked;
        std::vector<QString> Removed;
    };
    TList VIP, User;  // the service list, the user's list
};

class TProxySession : public QObject {
    Q_OBJECT

public:
    // Who started an operation; several rules depend on it.
    enum TSender { snNone, snMenu, snTrayIcon, snHotKey, snControl, snTimerAutoSwitch, snTimerAutoDownload };

    explicit TProxySession(QObject *parent = nullptr);
    ~TProxySession() override;

    TProgramConfig &Config() { return FConfig; }
    const TProgramConfig &Config() const { return FConfig; }
    TMessageStrings &Messages() { return ms; }
    const TMessageStrings &Messages() const { return ms; }
    relay::TProxyServer &Relay() { return *FRelay; }

    // The relay's port: one binding on 127.0.0.1 (0: any free port, chosen when it starts).
    void SetProgramProxyPort(int port);
    int ProgramProxyPort() const { return FProgramProxyPort; }
    bool RelayActive() const;
    // The gateway the relay forwards through, "ip:port"; empty on the direct route.
    std::string RelayGateway() const;
    // Stops the relay (at the program's close).
    void StopRelay();
    // The per-site rules the relay applies from the next SetupActiveProxy on: patterns that
    // never go through the active proxy, and, when not empty, the only ones that do (empty:
    // every name with a dot).
    void SetSiteRules(const QStringList &neverThroughProxy, const QStringList &onlyThroughProxy);

    // ---- The active entry

    // Applies the active entry and the on/off state to the relay (without an entry the relay
    // listens on the direct route).
    void SetupActiveProxy();
    // Toggles proxy/direct connection, or switches at random when no entry is active.
    void EnableProxyClick(TSender sender);
    // Makes an offered entry active and turns proxying on: the usage history, the balloon and
    // a save follow. Nothing when the entry is not offered.
    void ProxyClicked(TProxtData *entry, TSender sender = snMenu);
    // The offered entry at `index` of OfferedEntries.
    void ProxyClicked(int index);
    // An offered entry chosen at random (removing the active one first when the settings ask
    // for it and the sender is one that may).
    void SwitchProxyClick(TSender sender);
    // Removes the active entry from its list; with a sender, a random switch follows.
    void DeleteProxyClick(TSender sender);
    // Direct connection: proxying off, the relay on the direct route, the entry kept.
    void GoDirect();
    // Recomputes the offer and binds the saved active entry again.
    void ReBuildProxyMenu();
    // Announces the on/off state (EnabledChanged).
    void ShowEnableDisabledStatus();
    // The active-entry balloon.
    void ShowActiveProxyHint();
    // "Proxy: ip:port" and, when known, the country line; "Vantrell" without an active entry.
    // The tool tip: the active entry and its country while proxying is on; that the connection
    // is direct while it is off.
    QString ActiveProxyText() const;
    static QString DirectConnectionTitle() { return QStringLiteral("Direct connection"); }
    static QString DirectConnectionText();
    void ApplyTimerSettings();
    void PostMenuStateUpdate();
    void UpdateMenuState();
    // Whether an address is held back by the usage history now; an expired line is dropped.
    bool IsInUsageHistory(const QString &ip);

    TProxtData *ActiveProxy() const { return FActiveProxy; }
    // The user's entries first, then the downloaded ones (no separator).
    const std::vector<TProxtData *> &OfferedEntries() const { return FOffered; }
    const std::vector<bool> &OfferedSelected() const { return FOfferedSelected; }
    int UserProxyCount() const { return FUSerProxyCount; }
    int VipProxyCount() const { return FVipProxyCount; }
    // Enabled states of the menu's commands.
    bool SelectProxyEnabled() const { return FSelectProxyEnabled; }
    bool SwitchProxyEnabled() const { return FSwitchProxyEnabled; }
    bool DeleteProxyEnabled() const { return FDeleteProxyEnabled; }
    bool EnableProxyEnabled() const { return FEnableProxyEnabled; }

    // False until start-up has bound the saved entry; the toggle does nothing meanwhile.
    bool MainMenuReady() const { return FMainMenuReady; }
    void SetMainMenuReady(bool v) { FMainMenuReady = v; }
    // True while the proxy checker is open: no download starts, no entry is removed.
    bool ProxyCheckingInProgress() const { return FProxyCheckingInProgress; }
    void SetProxyCheckingInProgress(bool v) { FProxyCheckingInProgress = v; }
    // The program is closing: timers stop, a running transfer is dropped, commands refused.
    void Close();
    bool Closed() const { return FClosed; }

    // ---- The lists

    // Replaces the user's list by the entries found in `text` and rebuilds the offer; on
    // failure the list is unchanged.
    TResult ReplaceUserList(const QByteArray &text);
    // The user's list becomes a copy of `list`; the offer is rebuilt.
    void SetUserList(const TProxyCollection &list);
    // A check's verdicts and removals go into the lists as they are now (entries found by
    // address; a download or a new user list meanwhile is kept), the filter becomes `filter`,
    // and the offer is rebuilt.
    void MergeCheckOutcome(const TCheckOutcome &outcome, const TProxyFilter &filter);

    // ---- The list download

    void SetDownloadTimeouts(int connectMs, int totalMs);
    // Starts the download (service or custom URL) on a worker thread; its end (reading,
    // messages, the count balloon, filter off, offer rebuilt, random switch when no entry is
    // active) runs here and ends with DownloadFinished. Refused while the checker is open, a
    // download runs, or the program closes.
    TResult StartDownload(TSender sender);
    void DownloadProxyList(TSender sender) { (void)StartDownload(sender); }
    bool DownloadProxy() const { return FDownloadProxy; }

    // ---- Control commands

    // {"enabled":..,"active":..,"port":..,"offered":..,"relay":..,"direct":[patterns]}
    QByteArray StatusJson() const;
    // Runs one command (status, toggle, switch, delete, select, user-list, quit); the reply
    // is the result text, or the reason on failure.
    bool RunControlCommand(const QString &command, const QString &argument, const QByteArray &body, QString &reply);
    // Answers one request of the control socket: at once, or for "download" when it has ended
    // (the number of entries, or the message the user was shown), unless `context` has gone.
    void AnswerControlRequest(const control::TRequest &request, QObject *context,
                              const std::function<void(bool Ok, const QString &Reply)> &answer);

Q_SIGNALS:
    // Before a list changes or entries go: whoever points at entries (the menu's items) lets
    // go of them now.
    void OfferChanging();
    // After every rebuild of the offer.
    void OfferChanged();
    // An entry was chosen (the menu marks it and closes).
    void ActiveChanged(TProxtData *entry);
    // The on/off state as shown (tray icon, the menu's toggle item).
    void EnabledChanged(bool enabled);
    // The menu's enabled states changed (SelectProxyEnabled and the others).
    void MenuStateChanged();
    // A failure or notice for the user, with the address its text links to.
    void Notice(const QString &message, const QString &link);
    // A tray balloon.
    void Balloon(const QString &title, const QString &text);
    // The settings changed and want writing.
    void SaveWanted();
    // A list download has ended: Ok with the number of entries in the downloaded list, or the
    // message shown to the user.
    void DownloadFinished(bool Ok, int Count, const QString &Message);
    // The control socket asked the program to end.
    void QuitWanted();

private:
    void RestoreRelayDirect();
    void DeleteActiveEntry();
    void ForgetOffer();
    void FinishDownload(const listdownload::TRequest &request, const listdownload::TAnswer &answer);

    TProgramConfig FConfig;
    TMessageStrings ms;
    std::unique_ptr<relay::TProxyServer> FRelay;
    int FProgramProxyPort = 0;
    std::vector<std::string> FNeverThroughProxy, FOnlyThroughProxy;
    bool FMainMenuReady = false;
    bool FProxyCheckingInProgress = false;
    bool FClosed = false;

    TProxtData *FActiveProxy = nullptr;
    std::vector<TProxtData *> FOffered;
    std::vector<bool> FOfferedSelected;
    int FUSerProxyCount = 0;
    int FVipProxyCount = 0;
    bool FSelectProxyEnabled = false;
    bool FSwitchProxyEnabled = false;
    bool FDeleteProxyEnabled = false;
    bool FEnableProxyEnabled = false;
    bool FMenuStatePosted = false;

    std::mt19937 FRandom;
    QTimer TimerAutoDownload;
    QTimer TimerAutoSwitch;

    int FDownloadConnectMs = 15000;
    int FDownloadTotalMs = 120000;
    bool FDownloadProxy = false;
    bool FDownloadAtStartup = false;  // proxying stays off when its random switch happens
    bool FChosenDuringDownload = false;
    std::shared_ptr<std::atomic<bool>> FDownloadAbort;
};
