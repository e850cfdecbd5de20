// vantrell-cli browsers: the browser takeover and restore the tray program does at start
// and exit, on the real user's settings.
#include <charconv>
#include <iostream>

#include "BuildInfo.h"
#include "Cli.h"
#include "browser/BrowserTakeover.h"
#include "browser/ProcessInfoLite.h"
#include "browser/ProxyManager.h"
#include "platform/BrowserPaths.h"
#include "platform/RegistryStore.h"
#include "platform/StoreRecord.h"
#include "platform/SystemProxyStore.h"

namespace {

const char *const Usage =
    "browsers status\n"
    "browsers takeover PORT [--browser NAME] [--bypass HOST[,HOST...]]\n"
    "browsers restore [--browser NAME]";

// The accepted --browser values, compared exactly and with case. The first one is also the default
// that ParseBrowser fills in.
const std::vector<std::string> Choices = {"all browsers", "internet explorer", "google chrome",
                                          "apple safari", "mozilla firefox",   "opera browser"};

// What each warning means, for a terminal; the tray program shows its own message texts.
std::string Explain(const QString &key) {
    // A key without a text here is returned as it is, so a new warning still shows something.
    if (key == "sCannotSetupIE") return "cannot change the desktop's proxy setting";
    if (key == "sCannotSetupFF") return "cannot change Firefox's proxy setting (prefs.js)";
    if (key == "sCannotSetupOP") return "cannot change Opera's proxy setting (operaprefs.ini)";
    return key.toStdString();
}

// The server and state are printed only when read is true, so callers may pass variables that
// still hold an earlier store's values after a failed read.
void PrintStore(const std::string &name, bool read, const std::string &server, bool state, const std::string &where) {
    std::cout << name << ": ";
    if (!read)
        std::cout << "not readable";
    else
        std::cout << "server \"" << server << "\", proxy " << (state ? "on" : "off");
    if (!where.empty()) std::cout << " (" << where << ")";
    std::cout << "\n";
}

// What the sub-commands work on, built afresh for each run. Members are initialised in declaration
// order and Takeover is constructed from the three above it, so it has to stay last.
struct TContext {
    TProcessInfoLite ProcessInfo;
    TProxyManager ProxyManager;
    std::unique_ptr<platform::TRegistryStore> Registry = platform::OpenUserRegistry();
    TBrowserTakeover Takeover{ProcessInfo, ProxyManager, *Registry};
    TContext(const std::string &browser) {
        Takeover.SetBrowser(QString::fromStdString(browser));
        // Warnings go to stderr with their key in brackets, which keeps stdout for results. The
        // handler captures nothing, so it does not depend on the constructor's arguments.
        Takeover.OnWarning = [](const QString &key, const QString &link) {
            std::cerr << "vantrell-cli: " << Explain(key) << " [" << key.toStdString() << "]; see "
                      << link.toStdString() << "\n";
        };
        ProcessInfo.UpdateList();
    }
};

// The browser argument is filled in even when the result is false, because the callers quote the
// rejected name in their error message.
bool ParseBrowser(const cli::TCliArgs &args, std::string &browser) {
    browser = args.Value("browser").value_or("all browsers");
    for (const auto &c : Choices)
        if (c == browser) return true;
    return false;
}

int Status() {
    TContext c("all browsers");
    TProxyManager &pm = c.ProxyManager;
    std::string server;
    bool state = false;
    for (auto *part : pm.SystemStores()) {
        if (!part->Available()) {
            std::cout << "system store, " << part->Name() << ": not present\n";
            continue;
        }
        bool read = part->Get(server, state);
        PrintStore("system store, " + part->Name(), read, server, state, "");
    }
    // Which store the browsers built on Chromium read in this session.
    const std::string source = platform::ChromiumSystemStore();
    auto *chromium = source.empty() ? nullptr : pm.SystemStore(source);
    std::cout << "desktop \"" << platform::DesktopName() << "\": browsers built on Chromium follow "
              << (chromium ? "the system store, " + chromium->Name() : std::string("no system store")) << "\n";
    const std::string profile = pm.FirefoxProfileFolder();
    const std::string follows = pm.FirefoxFollowsSystem() ? ", follows the system's proxy settings" : "";
    if (profile.empty()) {
        std::string roots;
        for (const auto &r : platform::FirefoxProfileRoots()) roots += (roots.empty() ? "" : ", ") + r;
        std::cout << "Firefox: no profile found (looked in " << roots << ")\n";
    } else if (pm.FirefoxPrefsFile().empty()) {
        std::cout << "Firefox: no prefs.js in " << profile << follows << "\n";
    } else {
        bool read = pm.GetProxyFirefox(server, state);
        PrintStore("Firefox", read, server, state, pm.FirefoxPrefsFile() + follows);
    }
    if (bool read = pm.GetProxyOpera(server, state); read)
        PrintStore("Opera", read, server, state, pm.OperaPrefsFile());
    else
        std::cout << "Opera: no readable preferences file (" << pm.OperaPrefsFile() << ")\n";

    std::cout << "bookkeeping in " << c.Registry->Location() << ", key " << TBrowserTakeover::RegistryKey << ":\n";
    try {
        auto key = c.Registry->OpenKey(TBrowserTakeover::RegistryKey, false);
        if (!key) {
            std::cout << "  (no key: browsers were never taken over)\n";
            return 0;
        }
        for (const auto &suffix : c.Takeover.StoreSuffixes()) {
            for (const auto &name :
                 {TBrowserTakeover::ChangedValue(suffix), TBrowserTakeover::DefaultServerValue(suffix),
                  TBrowserTakeover::DefaultStateValue(suffix), TBrowserTakeover::DefaultRecordValue(suffix)}) {
                const auto type = key->ValueType(name);
                if (name == TBrowserTakeover::DefaultRecordValue(suffix) && type == platform::TRegValueType::rtText) {
                    // The exact record: one line per value it holds.
                    platform::TStoreRecord record;
                    std::cout << "  " << name << ":";
                    if (!platform::TStoreRecord::Decode(key->ReadString(name), record)) std::cout << " (unreadable)";
                    std::cout << "\n";
                    for (const auto &[entry, value] : record.Entries())
                        std::cout << "    " << entry << " = " << (value ? "\"" + *value + "\"" : "(not set)") << "\n";
                    continue;
                }
                if (type == platform::TRegValueType::rtNone && name == TBrowserTakeover::DefaultRecordValue(suffix) &&
                    !key->ValueExists(name))
                    continue;  // only kept while a store is taken over
                std::cout << "  " << name << " = ";
                switch (type) {
                    case platform::TRegValueType::rtNone:
                        std::cout << (key->ValueExists(name) ? "(unreadable)" : "(missing)");
                        break;
                    case platform::TRegValueType::rtNumber:
                        std::cout << key->ReadInteger(name);
                        break;
                    case platform::TRegValueType::rtText:
                        std::cout << "\"" << key->ReadString(name) << "\"";
                        break;
                    case platform::TRegValueType::rtBinary:
                        std::cout << "(binary)";
                        break;
                }
                std::cout << "\n";
            }
        }
    } catch (const platform::ERegistryError &e) {
        std::cerr << "vantrell-cli: " << e.what() << "\n";
        return 1;
    }
    const auto damage = c.Registry->Damage();
    for (const auto &d : damage) std::cerr << "vantrell-cli: " << d << "\n";
    return damage.empty() ? 0 : 1;
}

// Says what could not be put back; true when everything was.
bool ReportRestore(TContext &c) {
    // Both checks run, so damaged bookkeeping does not hide a store that could not be put back.
    bool ok = true;
    for (const auto &d : c.Registry->Damage()) {
        std::cerr << "vantrell-cli: damaged bookkeeping, line skipped: " << d << "\n";
        ok = false;
    }
    // NotRestored is about a restore or repair already attempted, so this function has to be
    // called after one.
    const QStringList failed = c.Takeover.NotRestored();
    if (!failed.isEmpty()) {
        std::cerr << "vantrell-cli: could not put back: " << failed.join(", ").toStdString()
                  << " (their record is kept; see 'vantrell-cli browsers status')\n";
        ok = false;
    }
    return ok;
}

int Takeover(const cli::TCliArgs &args) {
    std::string browser;
    if (args.Positional().size() != 2) return cli::UsageError("browsers", "takeover needs exactly one PORT");
    if (!ParseBrowser(args, browser)) return cli::UsageError("browsers", "unknown browser choice '" + browser + "'");
    const std::string &text = args.Positional()[1];
    int port = -1;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || p != text.data() + text.size() || port < 0 || port > 65535)
        return cli::UsageError("browsers", "PORT must be a number from 0 to 65535, not '" + text + "'");

    QStringList bypass;
    if (auto list = args.Value("bypass")) {
        for (const QString &entry : QString::fromStdString(*list).split(',', Qt::SkipEmptyParts)) {
            if (!platform::ValidBypassEntry(entry.trimmed().toStdString()))
                return cli::UsageError("browsers",
                                       "not a host, pattern or address range: '" + entry.toStdString() + "'");
            bypass << entry.trimmed();
        }
    }

    TContext c(browser);
    c.Takeover.SetProgramProxyPort(port);
    c.Takeover.SetExtraBypass(bypass);
    // As at start-up: a run that did not put the browsers back is repaired first.
    if (c.Takeover.PreviousRunLeftChanges()) std::cout << "restoring what an earlier run left changed\n";
    if (!c.Takeover.RepairPreviousRun()) ReportRestore(c);
    if (c.Takeover.SetupBrowser() != 1) {
        c.Takeover.RestoreBrowser();
        std::cerr << "vantrell-cli: takeover failed; what was changed has been put back\n";
        return 2;
    }
    std::cout << "browsers (" << browser << ") now use " << c.Takeover.RelayAddress().toStdString() << "\n";
    if (!c.Takeover.BypassList().isEmpty())
        std::cout << "direct, not through the relay: " << c.Takeover.BypassList().join(", ").toStdString() << "\n";
    // Taken over, but a chosen browser will not go through the relay: not a plain success.
    if (!c.Takeover.Notice().isEmpty()) {
        std::cerr << "vantrell-cli: " << c.Takeover.Notice().toStdString() << "\n";
        return 3;
    }
    return 0;
}

int Restore(const cli::TCliArgs &args) {
    std::string browser;
    // The sub-command is the only positional allowed; the browser is chosen with --browser.
    if (args.Positional().size() != 1) return cli::UsageError("browsers", "restore takes no arguments");
    if (!ParseBrowser(args, browser)) return cli::UsageError("browsers", "unknown browser choice '" + browser + "'");
    TContext c(browser);
    c.Takeover.RemoveTempFiles();
    c.Takeover.RestoreBrowser();
    // The success message is printed only when there is neither damaged bookkeeping nor a store
    // left to restore. Otherwise the details are on stderr and the status is 1.
    if (!ReportRestore(c)) return 1;
    std::cout << "browser proxy settings restored\n";
    return 0;
}

int RunBrowsers(const cli::TArgs &argv) {
    cli::TCliArgs args(argv, {"browser", "bypass"});
    if (!args.Ok()) return cli::UsageError("browsers", args.Error());
    if (args.Positional().empty()) return cli::UsageError("browsers", "missing sub-command");
    const std::string &sub = args.Positional()[0];
    try {
        if (sub != "takeover" && args.Value("bypass"))
            return cli::UsageError("browsers", "--bypass goes with takeover only");
        if (sub == "status") {
            if (args.Positional().size() != 1 || args.Value("browser"))
                return cli::UsageError("browsers", "status takes no arguments");
            return Status();
        }
        if (sub == "takeover") return Takeover(args);
        if (sub == "restore") return Restore(args);
    } catch (const std::exception &e) {
        std::cerr << "vantrell-cli: " << e.what() << "\n";
        return 1;
    }
    return cli::UsageError("browsers", "unknown sub-command '" + sub + "'");
}

}  // namespace

// The arguments initialise TCommand in field order: Name, Usage, Summary, Run. Usage is a constant
// pointer to a literal, so it is already set when the registrar runs during static initialisation.
VT_CLI_COMMAND("browsers", Usage, "show, take over or restore the browsers' proxy settings (your real settings)",
               RunBrowsers);
