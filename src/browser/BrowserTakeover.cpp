#include "browser/BrowserTakeover.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "browser/ProcessInfoLite.h"
#include "browser/ProxyManager.h"
#include "core/ServiceAddress.h"
#include "platform/BrowserPaths.h"
#include "platform/FileUtils.h"
#include "platform/ProcessTable.h"
#include "platform/StoreRecord.h"
#include "platform/SystemProxyStore.h"
#include "platform/UserFolders.h"

namespace {

// The bookkeeping values: one name per record field, the store's suffix appended.
const char *const ValueChanged = "ProxyServerChanged";
const char *const ValueDefaultServer = "DefaultProxyServer";
const char *const ValueDefaultState = "DefaultProxyState";
const char *const ValueDefaultRecord = "DefaultProxyRecord";

// The browser choices, as the settings store them.
const QString ChoiceAll = QStringLiteral("all browsers");
const QString ChoiceIE = QStringLiteral("internet explorer");
const QString ChoiceChrome = QStringLiteral("google chrome");
const QString ChoiceSafari = QStringLiteral("apple safari");
const QString ChoiceFirefox = QStringLiteral("mozilla firefox");
const QString ChoiceOpera = QStringLiteral("opera browser");

#ifdef _WIN32
const QStringList FirefoxNames = {QStringLiteral("firefox.exe")};
const QStringList OperaNames = {QStringLiteral("opera.exe")};
#else
const QStringList FirefoxNames = {QStringLiteral("firefox"), QStringLiteral("firefox-esr"),
                                  QStringLiteral("firefox-bin")};
const QStringList OperaNames = {QStringLiteral("opera")};
#endif

// Throws ERegistryError when the flag is there but cannot be read (a damaged line, another
// type): whether the store was changed is then not known.
bool ReadFlag(platform::TRegistryKey &key, const std::string &name) {
    return key.ValueExists(name) && key.ReadBool(name);
}

// The browser's main process among those of its name: the first whose parent is not one of
// them (its content and helper processes carry its name too).
TProcessItemLite *MainProcess(const TProcessCollection &list, const QString &name) {
    std::vector<TProcessItemLite *> same;
    for (const auto &item : list)
        if (item->ExeFile().compare(name, Qt::CaseInsensitive) == 0) same.push_back(item.get());
    for (auto *p : same)
        if (std::none_of(same.begin(), same.end(), [p](auto *q) { return q->ProcessID() == p->ParentProcessID(); }))
            return p;
    return same.empty() ? nullptr : same.front();
}

}  // namespace

struct TBrowserTakeover::TStore {
    std::string Suffix;
    QString Name;  // for messages
    const char *MessageKey;
    std::function<bool(std::string &, bool &)> Get;
    std::function<bool(const std::string &)> Enable;
    std::function<bool()> Disable;
    std::function<bool(std::string &)> Record;
    std::function<bool(const std::string &)> PutBack;
    std::function<void()> RemoveTempFiles;
    // Firefox cannot write a server text without host and port; such a record is put back
    // by switching the proxy off only.
    bool NeedsHostAndPort = false;
    // The browsers that rewrite the store's file when they exit: ended before it changes.
    QStringList Processes = {};
};

TBrowserTakeover::TBrowserTakeover(TProcessInfoLite &processInfo, TProxyManager &proxyManager,
                                   platform::TRegistryStore &registry)
    : FProcessInfo(processInfo), FProxyManager(proxyManager), FRegistry(registry) {}

bool TBrowserTakeover::ChoiceTakesSystemStore(const QString &b) {
    // Chrome and Safari read the system's setting, and so does today's Opera (built on
    // Chromium); the old Opera's own file is taken over besides.
    return b == ChoiceAll || b == ChoiceIE || b == ChoiceChrome || b == ChoiceSafari ||
           (b == ChoiceOpera && platform::OperaInstalled());
}
bool TBrowserTakeover::ChoiceTakesFirefox(const QString &b) {
    return b == ChoiceAll || b == ChoiceFirefox;
}
bool TBrowserTakeover::ChoiceTakesOpera(const QString &b) {
    return b == ChoiceAll || b == ChoiceOpera;
}

QStringList TBrowserTakeover::BrowserNames(const QString &browser) {
    QStringList names;
    if (ChoiceTakesFirefox(browser)) names += FirefoxNames;
    if (ChoiceTakesOpera(browser)) names += OperaNames;
    return names;
}

std::string TBrowserTakeover::ChangedValue(const std::string &suffix) {
    return ValueChanged + suffix;
}
std::string TBrowserTakeover::DefaultServerValue(const std::string &suffix) {
    return ValueDefaultServer + suffix;
}
std::string TBrowserTakeover::DefaultStateValue(const std::string &suffix) {
    return ValueDefaultState + suffix;
}
std::string TBrowserTakeover::DefaultRecordValue(const std::string &suffix) {
    return ValueDefaultRecord + suffix;
}

std::vector<TBrowserTakeover::TStore> TBrowserTakeover::Stores(bool forSetup) const {
    std::vector<TStore> stores;
    TProxyManager &pm = FProxyManager;
    if (!forSetup || ChoiceTakesSystemStore(FBrowser)) {
        // For the Opera choice a failure there is Opera's.
        const char *message = FBrowser == ChoiceOpera ? "sCannotSetupOP" : "sCannotSetupIE";
        for (auto *part : pm.SystemStores()) {
            // A desktop that is not present has nothing to take over; its record, if an
            // earlier run left one, is still put back.
            if (forSetup && !part->Available()) continue;
            stores.push_back({part->Suffix(), QString::fromStdString(part->Name()), message,
                              [part](std::string &s, bool &on) { return part->Get(s, on); },
                              [part](const std::string &s) { return part->Enable(s); },
                              [part] { return part->Disable(); }, [part](std::string &r) { return part->Record(r); },
                              [part](const std::string &r) { return part->PutBack(r); },
                              [part] { part->RemoveTempFiles(); }});
        }
    }
    // A Firefox that follows the desktop's setting follows the relay through it. Without a
    // profile or Opera's file there is nothing to change (and no browser to end): such a
    // store is not taken over, and leaves no record for a restore to act on.
    if (!forSetup || (ChoiceTakesFirefox(FBrowser) && !pm.FirefoxPrefsTarget().empty() && !FirefoxFollowsDesktop())) {
        stores.push_back({"FF", QStringLiteral("Firefox"), "sCannotSetupFF",
                          [&pm](std::string &s, bool &on) { return pm.GetProxyFirefox(s, on); },
                          [&pm](const std::string &s) { return pm.EnableProxyFirefox(s); },
                          [&pm] { return pm.DisableProxyFirefox(); },
                          [&pm](std::string &r) { return pm.RecordFirefox(r); },
                          [&pm](const std::string &r) { return pm.PutBackFirefox(r); },
                          [] {
                              for (const auto &root : platform::FirefoxProfileRoots()) {
                                  const std::string profile = TProxyManager::FindFirefoxProfile(root);
                                  if (!profile.empty()) platform::RemoveLeftoverTempFiles(profile + "/prefs.js");
                              }
                          },
                          true});
        stores.back().Processes = FirefoxNames;
    }
    if (!forSetup || (ChoiceTakesOpera(FBrowser) && platform::FileExists(pm.OperaPrefsFile()))) {
        stores.push_back({"OP", QStringLiteral("Opera"), "sCannotSetupOP",
                          [&pm](std::string &s, bool &on) { return pm.GetProxyOpera(s, on); },
                          [&pm](const std::string &s) { return pm.EnableProxyOpera(s); },
                          [&pm] { return pm.DisableProxyOpera(); }, [&pm](std::string &r) { return pm.RecordOpera(r); },
                          [&pm](const std::string &r) { return pm.PutBackOpera(r); },
                          [&pm] { platform::RemoveLeftoverTempFiles(pm.OperaPrefsFile()); }});
        stores.back().Processes = OperaNames;
    }
    return stores;
}

std::vector<std::string> TBrowserTakeover::StoreSuffixes() const {
    std::vector<std::string> out;
    for (const auto &s : Stores(false)) out.push_back(s.Suffix);
    return out;
}

void TBrowserTakeover::Warn(const char *messageKey) {
    if (OnWarning) OnWarning(QString::fromLatin1(messageKey), FaqUrl());
}

bool TBrowserTakeover::TakeOver(const TStore &store) {
    const std::string changed = ChangedValue(store.Suffix);
    std::unique_ptr<platform::TRegistryKey> key;
    bool already = false;
    try {
        key = FRegistry.OpenKey(RegistryKey, true);
        // A store still marked as changed may point at the relay already: its record holds
        // the values from before, which must not be replaced by the relay's.
        already = ReadFlag(*key, changed);
        if (!already) {
            // Record first, durably, then the flag; the store changes only after both.
            std::string server, record;
            bool state = false;
            store.Get(server, state);
            if (!store.Record(record)) return false;  // what is there cannot be seen: leave it
            key->WriteString(DefaultServerValue(store.Suffix), server);
            key->WriteBool(DefaultStateValue(store.Suffix), state);
            key->WriteString(DefaultRecordValue(store.Suffix), record);
            key->WriteBool(changed, true);
        }
    } catch (const platform::ERegistryError &) {
        return false;  // without a record the store is not touched
    }
    if (store.Enable(RelayAddress().toStdString())) return true;
    // The change may have gone half-way: put back what was there now, while it is known.
    if (!already) {
        try {
            PutBack(store);
        } catch (const std::exception &) {
        }
    }
    return false;
}

void TBrowserTakeover::SetExtraBypass(const QStringList &entries) {
    FExtraBypass.clear();
    for (const QString &e : entries)
        if (platform::ValidBypassEntry(e.toStdString()) && !FExtraBypass.contains(e)) FExtraBypass << e;
}

bool TBrowserTakeover::FirefoxFollowsDesktop() const {
    // Firefox reads the system's setting from GNOME's store on Linux (whatever the desktop)
    // and from the Internet settings on Windows: the first part of the system store.
    if (!ChoiceTakesSystemStore(FBrowser) || !ChoiceTakesFirefox(FBrowser)) return false;
    auto *first = FProxyManager.SystemStores().empty() ? nullptr : FProxyManager.SystemStores().front();
    return first && first->Available() && FProxyManager.FirefoxFollowsSystem();
}

QStringList TBrowserTakeover::Notices() const {
    QStringList out;
    const QString relay = RelayAddress();
    TProxyManager &pm = FProxyManager;
    if (ChoiceTakesSystemStore(FBrowser)) {
        const QString who =
            FBrowser == ChoiceOpera
                ? QStringLiteral("Opera")
                : QStringLiteral("Chrome, Chromium, Edge, Brave, Opera and other browsers built on Chromium");
        const QString todo =
            QStringLiteral(
                " To route one through Vantrell, start it with --proxy-server=%1, or set %1 as its own proxy.")
                .arg(relay);
        bool any = false;
        for (auto *part : pm.SystemStores()) any = any || part->Available();
        const std::string source = platform::ChromiumSystemStore();
        auto *store = source.empty() ? nullptr : pm.SystemStore(source);
        const QString desktop = QString::fromStdString(platform::DesktopName());
        if (!any)
            out << QStringLiteral(
                       "This desktop keeps no proxy setting that Vantrell can change (neither GNOME's nor "
                       "KDE's), so %1 that follow the desktop's setting are not routed through Vantrell.")
                           .arg(who) +
                       todo;
        else if (!store)
            out << QStringLiteral(
                       "On this desktop (%1), %2 follow no desktop proxy setting (only GNOME's on GNOME and "
                       "desktops like it, KDE's on KDE), so they are not routed through Vantrell.")
                           .arg(desktop.isEmpty() ? QStringLiteral("none named") : desktop, who) +
                       todo;
        else if (!store->Available())
            out << QStringLiteral(
                       "On this desktop, %1 follow %2's proxy setting, which Vantrell cannot change here, "
                       "so they are not routed through Vantrell.")
                           .arg(who, QString::fromStdString(store->Name())) +
                       todo;
    }
    if (ChoiceTakesFirefox(FBrowser) && pm.FirefoxPrefsTarget().empty()) {
        bool home = false;
        QStringList roots;
        for (const auto &r : platform::FirefoxProfileRoots()) {
            roots << QString::fromStdString(r);
            home = home || platform::FolderExists(r);
        }
        if (FBrowser == ChoiceFirefox || home || platform::FirefoxInstalled()) {
            auto *first = pm.SystemStores().empty() ? nullptr : pm.SystemStores().front();
            const bool desktopTaken = ChoiceTakesSystemStore(FBrowser) && first && first->Available();
            out << QStringLiteral(
                       "No Firefox profile was found (looked in %1), so Firefox's own proxy setting was not "
                       "pointed at Vantrell%2 Start Firefox once, then start Vantrell again.")
                       .arg(roots.join(QStringLiteral(", ")),
                            desktopTaken
                                ? QStringLiteral(": Firefox goes through Vantrell only if it uses the system's "
                                                 "proxy settings (its default).")
                                : QStringLiteral(", and Firefox connects directly."));
        }
    }
    return out;
}

uint8_t TBrowserTakeover::SetupBrowser() {
    FBypassList.clear();
    FNotice.clear();
    const auto stores = Stores(true);
    QStringList names;
    for (const auto &store : stores)
        for (const QString &n : store.Processes)
            if (!names.contains(n)) names << n;
    QList<QStringList> paths;
    CloseRunningBrowsers(names, paths);
    std::vector<std::string> extra;
    for (const QString &e : FExtraBypass) extra.push_back(e.toStdString());
    for (auto *part : FProxyManager.SystemStores()) part->SetExtraBypass(extra);
    for (const auto &store : stores) {
        if (!TakeOver(store)) {
            Warn(store.MessageKey);
            return 2;
        }
        if (auto *part = FProxyManager.SystemStore(store.Suffix); part && store.Name.toStdString() == part->Name())
            for (const auto &entry : part->BypassList())
                if (!FBypassList.contains(QString::fromStdString(entry))) FBypassList << QString::fromStdString(entry);
    }
    LaunchBrowsers(paths);
    if (OnSaveSettings) OnSaveSettings();
    FNotice = Notices().join(QStringLiteral("\n\n"));
    if (!FNotice.isEmpty() && OnNotice) OnNotice(FNotice, FaqUrl());
    return 1;
}

bool TBrowserTakeover::PutBack(const TStore &store) {
    auto key = FRegistry.OpenKey(RegistryKey, false);
    if (!key) return true;
    const std::string changed = ChangedValue(store.Suffix), serverName = DefaultServerValue(store.Suffix),
                      stateName = DefaultStateValue(store.Suffix), recordName = DefaultRecordValue(store.Suffix);
    if (!ReadFlag(*key, changed)) return true;
    bool ok;
    if (key->ValueExists(recordName)) {
        ok = store.PutBack(key->ReadString(recordName));
    } else {
        // A record of an earlier version: the server text and the state only.
        if (!key->ValueExists(serverName) || !key->ValueExists(stateName)) return false;
        const std::string server = key->ReadString(serverName);
        const bool state = key->ReadBool(stateName);
        std::string host, port;
        ok = store.Enable(server) || (store.NeedsHostAndPort && !TProxyManager::SplitFirefoxServer(server, host, port));
        if (ok && !state) ok = store.Disable();
    }
    // Cleared only once the store is back, the flag first: otherwise the next run tries again.
    if (!ok) return false;
    key->WriteBool(changed, false);
    key->WriteString(serverName, "");
    key->WriteBool(stateName, false);
    key->DeleteValue(recordName);
    return true;
}

bool TBrowserTakeover::RestoreBrowser() {
    const auto stores = Stores(false);
    // Only the browsers whose file is put back are ended; whether it is cannot be told
    // from a damaged flag, and then the browser is ended too.
    QStringList names;
    std::unique_ptr<platform::TRegistryKey> key;
    try {
        key = FRegistry.OpenKey(RegistryKey, false);
    } catch (const std::exception &) {
    }
    for (const auto &store : stores) {
        bool changed = true;
        try {
            changed = key && ReadFlag(*key, ChangedValue(store.Suffix));
        } catch (const std::exception &) {
        }
        if (changed)
            for (const QString &n : store.Processes)
                if (!names.contains(n)) names << n;
    }
    key.reset();
    QList<QStringList> paths;
    CloseRunningBrowsers(names, paths);
    FNotRestored.clear();
    for (const auto &store : stores) {
        bool ok = false;
        try {
            ok = PutBack(store);
        } catch (const std::exception &) {
        }
        if (!ok) FNotRestored << store.Name;
    }
    LaunchBrowsers(paths);
    return true;
}

QStringList TBrowserTakeover::RemoveTempFiles() {
    QStringList removed;
    auto add = [&](const std::vector<std::string> &paths) {
        for (const auto &p : paths) removed << QString::fromStdString(p);
    };
    add(platform::RemoveLeftoverTempFiles(FRegistry.Location()));
    for (const auto &store : Stores(false)) {
        try {
            store.RemoveTempFiles();
        } catch (const std::exception &) {
        }
    }
    return removed;
}

bool TBrowserTakeover::RepairPreviousRun() {
    RemoveTempFiles();
    FNotRestored.clear();
    if (PreviousRunLeftChanges()) RestoreBrowser();
    return FNotRestored.isEmpty();
}

bool TBrowserTakeover::PreviousRunLeftChanges() {
    try {
        auto key = FRegistry.OpenKey(RegistryKey, false);
        if (!key) return false;
        for (const auto &suffix : StoreSuffixes()) {
            try {
                if (ReadFlag(*key, ChangedValue(suffix))) return true;
            } catch (const platform::ERegistryError &) {
                return true;  // cannot tell: the restore finds out and says so
            }
        }
    } catch (const platform::ERegistryError &) {
        return true;
    }
    return false;
}

void TBrowserTakeover::CloseRunningBrowsers(const QStringList &names, QList<QStringList> &commands) {
    // A fresh list: a browser started again moments ago (by a restore just before a new
    // takeover) has a new process that the last tick has not seen.
    try {
        if (!names.isEmpty()) FProcessInfo.UpdateList();
    } catch (const std::exception &) {
    }
    for (const QString &name : names) {
        try {
            TProcessItemLite *process = MainProcess(FProcessInfo.RunningProcesses(), name);
            if (!process || process->Is64Bits()) continue;
            // A snap or flatpak browser starts again through its runner, not from the path
            // its executable has inside the sandbox.
            QStringList command;
            for (const auto &part : platform::StartCommand(process->FullPath().toStdString(), process->Sandbox()))
                command << QString::fromStdString(part);
            // With what it ran with (a profile, a window's address, --headless), not bare.
            command += process->CommandLine().mid(1);
            if (process->EndProcess(FBrowserCloseWait)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(FBrowserEndWait));
                commands << command;
            }
        } catch (const std::exception &) {
        }
    }
}

void TBrowserTakeover::LaunchBrowsers(const QList<QStringList> &commands) {
    for (const QStringList &command : commands) {
        if (command.isEmpty()) continue;
        std::vector<std::string> arguments;
        for (qsizetype i = 1; i < command.size(); ++i) arguments.push_back(command[i].toStdString());
        platform::StartDetachedProgram(command.front().toStdString(), arguments);
    }
}
