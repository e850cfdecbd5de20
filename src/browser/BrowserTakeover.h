#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

class TProcessInfoLite;
class TProxyManager;

// Points the chosen browsers at the relay and puts their earlier proxy settings back.
// Before a store is changed, every value the change will touch is recorded in the registry
// key (a value that was not set as not set) and the store's "changed" flag is set; only then
// is the store changed. The flag is cleared only once the store was put back from that
// record, exactly as it was. So a run killed at any moment leaves a record that the next
// start repairs. Firefox and Opera rewrite their files when they exit, so they are ended
// first and started again afterwards. Used by the tray program and by vantrell-cli.
class TBrowserTakeover {
public:
    // A warning for the user: the message text's key (e.g. "sCannotSetupFF") and a link.
    using TWarningEvent = std::function<void(const QString &messageKey, const QString &link)>;

    // The registry key that holds the bookkeeping; its existence marks an earlier run.
    static constexpr const char *RegistryKey = "\\Software\\VTL\\";

    TBrowserTakeover(TProcessInfoLite &processInfo, TProxyManager &proxyManager, platform::TRegistryStore &registry);

    // The settings' browser choice: "all browsers", "internet explorer", "google chrome",
    // "apple safari", "mozilla firefox" or "opera browser" (anything else: nothing).
    QString Browser() const { return FBrowser; }
    void SetBrowser(const QString &value) { FBrowser = value; }
    // The relay's port; every store is pointed at "127.0.0.1:" and this port.
    int ProgramProxyPort() const { return FProgramProxyPort; }
    void SetProgramProxyPort(int value) { FProgramProxyPort = value; }
    // How long to wait after ending a browser (1000 ms).
    unsigned BrowserEndWait() const { return FBrowserEndWait; }
    void SetBrowserEndWait(unsigned ms) { FBrowserEndWait = ms; }
    // How long a browser asked to close may take before it is ended at once (5000 ms).
    unsigned BrowserCloseWait() const { return FBrowserCloseWait; }
    void SetBrowserCloseWait(unsigned ms) { FBrowserCloseWait = ms; }

    // Entries that should reach the network directly whatever the proxy: the takeover adds
    // them to the desktop's bypass list (GNOME's "ignore-hosts", KDE's "NoProxyFor", the
    // Internet settings' bypass list), after the user's own entries, which stay. Each is a
    // host name, a "*.domain" pattern, an address or a CIDR range; entries that could break
    // a list (blanks, commas, semicolons, quotes, control characters) are left out.
    void SetExtraBypass(const QStringList &entries);
    QStringList ExtraBypass() const { return FExtraBypass; }
    // After SetupBrowser: every entry of the bypass lists of the desktop stores it took over
    // (the user's own, the machine's, the extra ones). Browsers that follow those stores
    // send these hosts direct; the relay should do the same for programs that ignore them.
    QStringList BypassList() const { return FBypassList; }

    // Whether Firefox follows the desktop's setting that this choice takes over (its profile
    // uses the system's proxy settings, Firefox's default): it is then neither ended nor
    // its prefs.js touched, and it follows the relay at once.
    bool FirefoxFollowsDesktop() const;
    // After SetupBrowser: what the user should know although nothing failed (a chosen
    // browser that will not go through the relay, and what to do), one text; empty when
    // there is nothing to say. Also given to OnNotice.
    QString Notice() const { return FNotice; }

    QString RelayAddress() const { return QStringLiteral("127.0.0.1:%1").arg(FProgramProxyPort); }

    // 1 when every chosen store was taken over; 2 when one failed (a warning went out; that
    // store was put back at once; the stores done before stay taken over, with their
    // record, for RestoreBrowser to undo).
    uint8_t SetupBrowser();
    // Puts back every store whose changed flag is set, whatever the current choice; a store
    // that cannot be put back keeps its flag and record for the next attempt and is named
    // in NotRestored. Always true.
    bool RestoreBrowser();
    // The stores ("GNOME", "KDE", "Firefox", "Opera") the last RestoreBrowser could not put
    // back, or whose bookkeeping could not be read.
    QStringList NotRestored() const { return FNotRestored; }
    // Whether a previous run left a store changed, or its flag cannot be read.
    bool PreviousRunLeftChanges();
    // What the start does before anything else: removes the temporary files that writes
    // killed half-way left beside the bookkeeping and the browsers' files, then puts back
    // what a previous run left changed. True when nothing is left changed.
    bool RepairPreviousRun();
    // The temporary files alone; gives the paths removed.
    QStringList RemoveTempFiles();

    // Ends the first running process of each name (the browser's main process, not one of
    // its helpers): asked to close, ended at once only when it has not after
    // BrowserCloseWait. For each one it ended it adds what starts it again, with the
    // arguments it ran with: its full path, or for a snap or flatpak browser the runner
    // ("snap", "run", "firefox"). The program comes first in each list.
    void CloseRunningBrowsers(const QStringList &names, QList<QStringList> &commands);
    // Starts each program again with its arguments, in a session of its own; failures are
    // ignored.
    void LaunchBrowsers(const QList<QStringList> &commands);

    // Process file names of the browsers a choice ends and restarts, in order.
    static QStringList BrowserNames(const QString &browser);
    // Whether the choice takes the system store (the desktop's setting) over; for "opera
    // browser" only when today's Opera, which follows that setting, is installed.
    static bool ChoiceTakesSystemStore(const QString &browser);
    static bool ChoiceTakesFirefox(const QString &browser);
    static bool ChoiceTakesOpera(const QString &browser);

    // Suffixes of every store's bookkeeping values ("IE", "KDE", "FF", "OP" on Linux).
    std::vector<std::string> StoreSuffixes() const;
    static std::string ChangedValue(const std::string &suffix);
    static std::string DefaultServerValue(const std::string &suffix);
    static std::string DefaultStateValue(const std::string &suffix);
    // Every value the takeover touches in the store, as it was (the exact restore's record).
    static std::string DefaultRecordValue(const std::string &suffix);

    TWarningEvent OnWarning;
    // A notice for the user: the text itself (English) and a link.
    std::function<void(const QString &text, const QString &link)> OnNotice;
    // Saves the settings file once the takeover succeeded.
    std::function<void()> OnSaveSettings;

private:
    struct TStore;
    std::vector<TStore> Stores(bool forSetup) const;
    bool TakeOver(const TStore &store);
    bool PutBack(const TStore &store);
    void Warn(const char *messageKey);
    QStringList Notices() const;

    TProcessInfoLite &FProcessInfo;
    TProxyManager &FProxyManager;
    platform::TRegistryStore &FRegistry;
    QString FBrowser = QStringLiteral("all browsers");
    int FProgramProxyPort = 0;
    QStringList FNotRestored;
    QStringList FExtraBypass, FBypassList;
    QString FNotice;
    unsigned FBrowserEndWait = 1000;
    unsigned FBrowserCloseWait = 5000;
};
