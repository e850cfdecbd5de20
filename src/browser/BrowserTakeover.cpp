#include "browser/BrowserTakeover.h"

#include <chrono>
#include <thread>

#include "BuildInfo.h"
#include "browser/ProcessInfoLite.h"
#include "browser/ProxyManager.h"
#include "platform/ProcessTable.h"

namespace {

// The bookkeeping values: one name per record field, the store's suffix appended.
const char *const ValueChanged = "ProxyServerChanged";
const char *const ValueDefaultServer = "DefaultProxyServer";
const char *const ValueDefaultState = "DefaultProxyState";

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

bool ReadFlag(platform::TRegistryKey &key, const std::string &name) {
    try {
        return key.ValueExists(name) && key.ReadBool(name);
    } catch (const platform::ERegistryError &) {
        return false;  // a value of another type is no flag
    }
}

}  // namespace

struct TBrowserTakeover::TStore {
    std::string Suffix;
    const char *MessageKey;
    std::function<bool(std::string &, bool &)> Get;
    std::function<bool(const std::string &)> Enable;
    std::function<bool()> Disable;
    // Firefox cannot write a server text without host and port; such a record is put back
    // by switching the proxy off only.
    bool NeedsHostAndPort = false;
};

TBrowserTakeover::TBrowserTakeover(TProcessInfoLite &processInfo, TProxyManager &proxyManager,
                                   platform::TRegistryStore &registry)
    : FProcessInfo(processInfo), FProxyManager(proxyManager), FRegistry(registry) {}

bool TBrowserTakeover::ChoiceTakesSystemStore(const QString &b) {
    return b == ChoiceAll || b == ChoiceIE || b == ChoiceChrome || b == ChoiceSafari;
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

std::vector<TBrowserTakeover::TStore> TBrowserTakeover::Stores(bool forSetup) const {
    std::vector<TStore> stores;
    TProxyManager &pm = FProxyManager;
    if (!forSetup || ChoiceTakesSystemStore(FBrowser)) {
        for (auto *part : pm.SystemStores()) {
            // A desktop that is not present has nothing to take over; its record, if an
            // earlier run left one, is still put back.
            if (forSetup && !part->Available()) continue;
            stores.push_back(
                {part->Suffix(), "sCannotSetupIE", [part](std::string &s, bool &on) { return part->Get(s, on); },
                 [part](const std::string &s) { return part->Enable(s); }, [part] { return part->Disable(); }});
        }
    }
    if (!forSetup || ChoiceTakesFirefox(FBrowser))
        stores.push_back({"FF", "sCannotSetupFF", [&pm](std::string &s, bool &on) { return pm.GetProxyFirefox(s, on); },
                          [&pm](const std::string &s) { return pm.EnableProxyFirefox(s); },
                          [&pm] { return pm.DisableProxyFirefox(); }, true});
    if (!forSetup || ChoiceTakesOpera(FBrowser))
        stores.push_back({"OP", "sCannotSetupOP", [&pm](std::string &s, bool &on) { return pm.GetProxyOpera(s, on); },
                          [&pm](const std::string &s) { return pm.EnableProxyOpera(s); },
                          [&pm] { return pm.DisableProxyOpera(); }});
    return stores;
}

std::vector<std::string> TBrowserTakeover::StoreSuffixes() const {
    std::vector<std::string> out;
    for (const auto &s : Stores(false)) out.push_back(s.Suffix);
    return out;
}

void TBrowserTakeover::Warn(const char *messageKey) {
    if (OnWarning) OnWarning(QString::fromLatin1(messageKey), QStringLiteral(VT_FAQ_URL));
}

bool TBrowserTakeover::TakeOver(const TStore &store) {
    const std::string changed = ChangedValue(store.Suffix);
    std::string server;
    bool state = false;
    std::unique_ptr<platform::TRegistryKey> key;
    try {
        key = FRegistry.OpenKey(RegistryKey, true);
        // A store still marked as changed points at the relay already: its record holds
        // the value from before, which must not be replaced by the relay's address.
        if (!ReadFlag(*key, changed)) {
            store.Get(server, state);
            key->WriteString(DefaultServerValue(store.Suffix), server);
            key->WriteBool(DefaultStateValue(store.Suffix), state);
        }
    } catch (const platform::ERegistryError &) {
        return false;  // without a record the store is not touched
    }
    if (!store.Enable(RelayAddress().toStdString())) return false;
    try {
        key->WriteBool(changed, true);
    } catch (const platform::ERegistryError &) {
        // The store changed but nothing says so: put it back now rather than leave it
        // pointing at a relay that goes away.
        try {
            if (!ReadFlag(*key, changed)) {
                store.Enable(key->ReadString(DefaultServerValue(store.Suffix)));
                if (!key->ReadBool(DefaultStateValue(store.Suffix))) store.Disable();
            }
        } catch (const platform::ERegistryError &) {
        }
        return false;
    }
    return true;
}

uint8_t TBrowserTakeover::SetupBrowser() {
    QStringList paths;
    CloseRunningBrowsers(BrowserNames(FBrowser), paths);
    for (const auto &store : Stores(true)) {
        if (!TakeOver(store)) {
            Warn(store.MessageKey);
            return 2;
        }
    }
    LaunchBrowsers(paths);
    if (OnSaveSettings) OnSaveSettings();
    return 1;
}

void TBrowserTakeover::PutBack(const TStore &store) {
    auto key = FRegistry.OpenKey(RegistryKey, false);
    if (!key) return;
    const std::string changed = ChangedValue(store.Suffix), serverName = DefaultServerValue(store.Suffix),
                      stateName = DefaultStateValue(store.Suffix);
    if (!key->ValueExists(changed) || !key->ValueExists(serverName) || !key->ValueExists(stateName) ||
        !key->ReadBool(changed))
        return;
    const std::string server = key->ReadString(serverName);
    const bool state = key->ReadBool(stateName);
    std::string host, port;
    bool ok =
        store.Enable(server) || (store.NeedsHostAndPort && !TProxyManager::SplitFirefoxServer(server, host, port));
    if (ok && !state) ok = store.Disable();
    // Cleared only once the store is back: otherwise the next run tries again.
    if (!ok) return;
    key->WriteBool(changed, false);
    key->WriteString(serverName, "");
    key->WriteBool(stateName, false);
}

bool TBrowserTakeover::RestoreBrowser() {
    QStringList paths;
    CloseRunningBrowsers(BrowserNames(FBrowser), paths);
    for (const auto &store : Stores(false)) {
        try {
            PutBack(store);
        } catch (const std::exception &) {
        }
    }
    LaunchBrowsers(paths);
    return true;
}

bool TBrowserTakeover::PreviousRunLeftChanges() {
    try {
        auto key = FRegistry.OpenKey(RegistryKey, false);
        if (!key) return false;
        for (const auto &suffix : StoreSuffixes())
            if (ReadFlag(*key, ChangedValue(suffix))) return true;
    } catch (const platform::ERegistryError &) {
    }
    return false;
}

void TBrowserTakeover::CloseRunningBrowsers(const QStringList &names, QStringList &paths) {
    // A fresh list: a browser started again moments ago (by a restore just before a new
    // takeover) has a new process that the last tick has not seen.
    try {
        if (!names.isEmpty()) FProcessInfo.UpdateList();
    } catch (const std::exception &) {
    }
    for (const QString &name : names) {
        try {
            TProcessItemLite *process = FProcessInfo.RunningProcesses().FindByName(name);
            if (!process || process->Is64Bits()) continue;
            const QString path = process->FullPath();
            if (process->TerminateProcess()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(FBrowserEndWait));
                paths << path;
            }
        } catch (const std::exception &) {
        }
    }
}

void TBrowserTakeover::LaunchBrowsers(const QStringList &paths) {
    for (const QString &path : paths) platform::StartDetachedProgram(path.toStdString());
}
