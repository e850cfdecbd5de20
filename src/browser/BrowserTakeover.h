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

    // Ends the first running process of each name and adds, for each one it ended, what
    // starts it again: its full path, or for a snap or flatpak browser the runner and its
    // arguments ("snap", "run", "firefox"). The program comes first in each list.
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
    // Saves the settings file once the takeover succeeded.
    std::function<void()> OnSaveSettings;

private:
    struct TStore;
    std::vector<TStore> Stores(bool forSetup) const;
    bool TakeOver(const TStore &store);
    bool PutBack(const TStore &store);
    void Warn(const char *messageKey);

    TProcessInfoLite &FProcessInfo;
    TProxyManager &FProxyManager;
    platform::TRegistryStore &FRegistry;
    QString FBrowser = QStringLiteral("all browsers");
    int FProgramProxyPort = 0;
    QStringList FNotRestored;
    unsigned FBrowserEndWait = 1000;
};
