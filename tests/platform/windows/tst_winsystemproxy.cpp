// The WinINet store: taking it over and giving back exactly what was there.
#include <windows.h>
// (windows.h first: the other system headers need it)

#include <wininet.h>

#include <functional>
#include <iostream>
#include <optional>

#include "LockedKey.h"
#include "WinTest.h"
#include "platform/RegistryStore.h"
#include "platform/windows/WinInetProxyStore.h"

using platform::TWinInetProxyStore;
using TSettings = TWinInetProxyStore::TSettings;

namespace std {
ostream &operator<<(ostream &out, const optional<string> &s) {
    return s ? out << '"' << *s << '"' : out << "(absent)";
}
}  // namespace std

namespace platform {
std::ostream &operator<<(std::ostream &out, const TWinInetProxyStore::TSettings &s) {
    return out << "flags " << s.Flags << ", server " << s.Server << ", bypass " << s.Bypass << ", PAC "
               << s.AutoConfigUrl;
}
}  // namespace platform

namespace {

TSettings Current() {
    TSettings s;
    WT_CHECK(TWinInetProxyStore::Read(s));
    return s;
}

const char *const SettingsKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The values WinINet keeps in the registry, which browsers and the system read.
struct TRegistryState {
    std::optional<int32_t> ProxyEnable;
    std::optional<std::string> ProxyServer, ProxyOverride, AutoConfigURL;
    bool operator==(const TRegistryState &) const = default;
};

std::ostream &operator<<(std::ostream &out, const TRegistryState &s) {
    out << "ProxyEnable ";
    if (s.ProxyEnable)
        out << *s.ProxyEnable;
    else
        out << "(absent)";
    return out << ", ProxyServer " << s.ProxyServer << ", ProxyOverride " << s.ProxyOverride << ", AutoConfigURL "
               << s.AutoConfigURL;
}

TRegistryState ReadRegistry() {
    auto key = platform::OpenUserRegistry()->OpenKey(SettingsKey, true);
    TRegistryState s;
    if (key->ValueExists("ProxyEnable")) s.ProxyEnable = key->ReadInteger("ProxyEnable");
    if (key->ValueExists("ProxyServer")) s.ProxyServer = key->ReadString("ProxyServer");
    if (key->ValueExists("ProxyOverride")) s.ProxyOverride = key->ReadString("ProxyOverride");
    if (key->ValueExists("AutoConfigURL")) s.AutoConfigURL = key->ReadString("AutoConfigURL");
    return s;
}

void WriteRegistry(const TRegistryState &s) {
    auto key = platform::OpenUserRegistry()->OpenKey(SettingsKey, true);
    for (const char *name : {"ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"}) key->DeleteValue(name);
    if (s.ProxyEnable) key->WriteInteger("ProxyEnable", *s.ProxyEnable);
    if (s.ProxyServer) key->WriteString("ProxyServer", *s.ProxyServer);
    if (s.ProxyOverride) key->WriteString("ProxyOverride", *s.ProxyOverride);
    if (s.AutoConfigURL) key->WriteString("AutoConfigURL", *s.AutoConfigURL);
}

// Takes the store over from `prior` (set through `set`), checks it points at the relay,
// switches it off and on as the program may, and restores it from the record a fresh store
// object made before the change. Both the options and the registry come back as they were.
void TakeOverAndRestore(const std::function<void()> &set) {
    set();
    const TSettings before = Current();
    const TRegistryState registryBefore = ReadRegistry();

    // Through the platform's store list, as the takeover reaches it.
    auto stores = platform::SystemProxyStores();
    WT_EQUAL(stores.size(), size_t(1));
    platform::TSystemProxyStore &store = *stores.front();
    std::string record;
    WT_CHECK(store.Record(record));
    WT_CHECK(store.Enable("127.0.0.1:8080"));
    const TSettings taken = Current();
    // Direct for the bypassed hosts, the relay for the rest; automatic configuration off.
    // (Wine reports only the proxy bit, and keeps neither the bypass list nor a PAC URL.)
    WT_CHECK((taken.Flags & ~uint32_t(PROXY_TYPE_DIRECT)) == PROXY_TYPE_PROXY);
    WT_EQUAL(taken.Server, std::optional<std::string>("127.0.0.1:8080"));
    WT_EQUAL(taken.AutoConfigUrl, std::optional<std::string>());
    std::string server;
    bool state = false;
    WT_CHECK(store.Get(server, state));
    WT_EQUAL(server, std::string("127.0.0.1:8080"));
    WT_CHECK(state);

    WT_CHECK(store.Disable());
    WT_EQUAL(Current().Flags, uint32_t(PROXY_TYPE_DIRECT));
    WT_EQUAL(Current().Server, std::optional<std::string>("127.0.0.1:8080"));  // the server stays
    WT_CHECK(store.Get(server, state));
    WT_CHECK(!state);
    WT_CHECK(store.Enable("127.0.0.1:8080"));

    WT_CHECK(TWinInetProxyStore().PutBack(record));
    WT_EQUAL(Current(), before);
    WT_EQUAL(ReadRegistry(), registryBefore);
}

// The prior states a user may have, as the registry holds them and as set through WinINet.
void TakeoverAndRestoreGiveBackEveryValue() {
    const TRegistryState registryPriors[] = {
        {0, "10.1.2.3:3128", std::nullopt, std::nullopt},  // off, with a server kept
        {1, "proxy.corp:8080", "*.corp;<local>", std::nullopt},
        {0, std::nullopt, std::nullopt, "http://wpad.corp/proxy.pac"},
        {1, "http=a:1;https=b:2", "10.*", "http://wpad.corp/x%20y.pac"},
    };
    for (const TRegistryState &prior : registryPriors) {
        TakeOverAndRestore([&] { WriteRegistry(prior); });
        WT_EQUAL(ReadRegistry(), prior);
    }
    const TSettings optionPriors[] = {
        {PROXY_TYPE_DIRECT, "10.1.2.3:3128", std::nullopt, std::nullopt},
        {PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, "proxy.corp:8080", "*.corp;<local>", std::nullopt},
        {PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, "10.1.2.3:3128", std::nullopt, "http://wpad.corp/proxy.pac"},
        {PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_PROXY_URL | PROXY_TYPE_AUTO_DETECT,
         "http=a:1;https=b:2", "<local>", "http://wpad.corp/x%20y.pac"},
    };
    for (const TSettings &prior : optionPriors) TakeOverAndRestore([&] { WT_CHECK(TWinInetProxyStore::Write(prior)); });
}

// The record survives in the registry beside the flag, so a run that was killed while the
// store pointed at the relay is repaired by the next one from what it finds there.
void CrashRepairFromTheRecordedFlag() {
    const TSettings prior{PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, "10.9.9.9:80", std::nullopt,
                          "http://pac.example/p.pac"};
    WT_CHECK(TWinInetProxyStore::Write(prior));
    const TSettings kept = Current();  // what this system keeps of it
    auto registry = platform::OpenUserRegistry();
    registry->DeleteKey("\\Software\\VTL-test-ie\\");
    {
        // The run that is killed: record first, then change the store.
        TWinInetProxyStore store;
        std::string record, server;
        bool state = false;
        WT_CHECK(store.Record(record));
        store.Get(server, state);
        auto key = registry->OpenKey("\\Software\\VTL-test-ie\\", true);
        key->WriteString("DefaultProxyServerIE", server);
        key->WriteBool("DefaultProxyStateIE", state);
        key->WriteString("DefaultProxyRecordIE", record);
        key->WriteBool("ProxyServerChangedIE", true);
        WT_CHECK(store.Enable("127.0.0.1:8080"));
    }
    // The next run.
    auto key = registry->OpenKey("\\Software\\VTL-test-ie\\", false);
    WT_CHECK(key && key->ReadBool("ProxyServerChangedIE"));
    WT_EQUAL(key->ReadString("DefaultProxyServerIE"), std::string("10.9.9.9:80"));
    WT_CHECK(!key->ReadBool("DefaultProxyStateIE"));
    WT_CHECK(TWinInetProxyStore().PutBack(key->ReadString("DefaultProxyRecordIE")));
    WT_EQUAL(Current(), kept);
    registry->DeleteKey("\\Software\\VTL-test-ie\\");
}

// A record that cannot be read changes nothing and says so.
void UnreadableRecordsChangeNothing() {
    const TSettings prior{PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, "10.0.0.1:8080", std::nullopt, std::nullopt};
    WT_CHECK(TWinInetProxyStore::Write(prior));
    const TSettings kept = Current();
    for (const char *bad : {"", "flags=3\n", "record 1\n", "record 1\n+flags=\n", "record 1\n+flags=3x\n",
                            "record 1\n-flags\n", "record 1\n+flags=3\n+what=1\n", "record 1\n+flags=3\n+server=\\q\n",
                            "record 1\n+server=x:1\n", "record 1\n+flags=3\n+state=1\n"})
        WT_CHECK(!TWinInetProxyStore().PutBack(bad));
    WT_EQUAL(Current(), kept);

    // Texts with the record's own separators survive it.
    const TSettings odd{PROXY_TYPE_DIRECT, "a=b%c", std::nullopt, "http://x/?a=1&b=%41\r\nc"};
    TSettings back;
    WT_CHECK(TWinInetProxyStore::Decode(TWinInetProxyStore::Encode(odd), back));
    WT_EQUAL(back, odd);
}

// A store that cannot be written: the Internet settings key's security denies this user
// writes, which Wine's server enforces as Windows does. The store is still read and recorded;
// taking it over fails and changes nothing, and so does putting it back while the lock
// lasts (the takeover then keeps its flag and record); once the store can be written again,
// the record made before the attempt gives back what was there.
void AStoreThatCannotBeWrittenIsLeftAsItWas() {
    const TRegistryState prior{1, "proxy.corp:8080", "*.corp;<local>", std::nullopt};
    WriteRegistry(prior);
    const TSettings before = Current();
    std::string record;
    {
        wintest::TLockedKey lock(L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
        TWinInetProxyStore store;
        std::string server;
        bool state = false;
        WT_CHECK(store.Get(server, state));
        WT_EQUAL(server, std::string("proxy.corp:8080"));
        WT_CHECK(state);
        WT_CHECK(store.Record(record));
        WT_CHECK(!store.Enable("127.0.0.1:8080"));
        WT_CHECK(!store.PutBack(record));
        WT_CHECK(!store.Disable());
        WT_CHECK(!TWinInetProxyStore::Write({PROXY_TYPE_DIRECT, std::nullopt, std::nullopt, std::nullopt}));
        WT_EQUAL(Current(), before);
        WT_EQUAL(ReadRegistry(), prior);
    }
    WT_CHECK(TWinInetProxyStore().Enable("127.0.0.1:8080"));
    WT_CHECK(TWinInetProxyStore().PutBack(record));
    WT_EQUAL(Current(), before);
    WT_EQUAL(ReadRegistry(), prior);
}

// A record of only the server and state (the shared form) still gives the store back.
void ServerAndStateRecordsArePutBack() {
    WT_CHECK(TWinInetProxyStore::Write(
        {PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, "127.0.0.1:8080", std::nullopt, std::nullopt}));
    WT_CHECK(TWinInetProxyStore().PutBack("record 1\n+server=10.2.2.2:3128\n+state=0\n"));
    std::string server;
    bool state = true;
    WT_CHECK(TWinInetProxyStore().Get(server, state));
    WT_EQUAL(server, std::string("10.2.2.2:3128"));
    WT_CHECK(!state);
}

}  // namespace

int main(int argc, char **argv) {
    return wintest::Run(argc, argv,
                        {{"TakeoverAndRestoreGiveBackEveryValue", TakeoverAndRestoreGiveBackEveryValue},
                         {"CrashRepairFromTheRecordedFlag", CrashRepairFromTheRecordedFlag},
                         {"UnreadableRecordsChangeNothing", UnreadableRecordsChangeNothing},
                         {"ServerAndStateRecordsArePutBack", ServerAndStateRecordsArePutBack},
                         {"AStoreThatCannotBeWrittenIsLeftAsItWas", AStoreThatCannotBeWrittenIsLeftAsItWas}});
}
