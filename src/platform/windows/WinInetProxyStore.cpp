#include <windows.h>
// (windows.h first: the other system headers need it)

#include <wininet.h>

#include <charconv>
#include <vector>

#include "platform/StoreRecord.h"
#include "platform/windows/WinInetProxyStore.h"
#include "platform/windows/WinRegistryStore.h"
#include "platform/windows/WinText.h"

namespace platform {

namespace {

using win::Utf8;
using win::Wide;

const char *const InternetSettingsKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One InternetSetOption call on the default connection, then the notifications that make
// running programs read the new settings.
bool SetOptions(std::vector<INTERNET_PER_CONN_OPTIONW> &options) {
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = static_cast<DWORD>(options.size());
    list.pOptions = options.data();
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list)) return false;
    // Sent only after the change went through. Their results are ignored because the settings are
    // already stored.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return true;
}

INTERNET_PER_CONN_OPTIONW Flags(DWORD flags) {
    INTERNET_PER_CONN_OPTIONW o{};
    o.dwOption = INTERNET_PER_CONN_FLAGS;
    o.Value.dwValue = flags;
    return o;
}

// The option only points into text, so the string must live until SetOptions returns. A null text
// gives a null pointer, which keeps "not set" apart from an empty text.
INTERNET_PER_CONN_OPTIONW Text(DWORD option, const std::wstring *text) {
    INTERNET_PER_CONN_OPTIONW o{};
    o.dwOption = option;
    o.Value.pszValue = text ? const_cast<wchar_t *>(text->c_str()) : nullptr;
    return o;
}

// Takes ownership of a string that WinINet allocated for a query, which the caller has to release
// with GlobalFree. Null becomes nullopt, so a missing value stays distinct from an empty one.
std::optional<std::string> Taken(wchar_t *text) {
    if (!text) return std::nullopt;
    std::string out = Utf8(std::wstring(text));
    GlobalFree(text);
    return out;
}

}  // namespace

bool TWinInetProxyStore::Get(std::string &server, bool &state) {
    server.clear();
    state = false;
    try {
        TWinRegistryStore registry;
        auto key = registry.OpenKey(InternetSettingsKey, false);
        if (!key) return false;
        // Read before ProxyEnable is looked at, so server may be filled even when a missing
        // ProxyEnable makes the result false.
        if (key->ValueExists("ProxyServer")) server = key->ReadString("ProxyServer");
        if (!key->ValueExists("ProxyEnable")) return false;
        state = key->ReadInteger("ProxyEnable") != 0;
        return true;
    } catch (const ERegistryError &) {
        return false;
    }
}

bool TWinInetProxyStore::Enable(const std::string &server) {
    std::string bypassText = "local";
    for (const auto &entry : FExtraBypass) bypassText += ";" + entry;
    const std::wstring wserver = Wide(server), bypass = Wide(bypassText);
    std::vector<INTERNET_PER_CONN_OPTIONW> options{Flags(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY),
                                                   Text(INTERNET_PER_CONN_PROXY_SERVER, &wserver),
                                                   Text(INTERNET_PER_CONN_PROXY_BYPASS, &bypass)};
    return SetOptions(options);
}

bool TWinInetProxyStore::Disable() {
    // Only the flags are in the list; the stored server and bypass texts are not touched.
    std::vector<INTERNET_PER_CONN_OPTIONW> options{Flags(PROXY_TYPE_DIRECT)};
    return SetOptions(options);
}

bool TWinInetProxyStore::Read(TSettings &settings) {
    INTERNET_PER_CONN_OPTIONW options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 4;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) return false;
    // The results come back in the slots of the request, so these indexes must follow the order
    // set above.
    settings.Flags = options[0].Value.dwValue;
    settings.Server = Taken(options[1].Value.pszValue);
    settings.Bypass = Taken(options[2].Value.pszValue);
    settings.AutoConfigUrl = Taken(options[3].Value.pszValue);
    return true;
}

bool TWinInetProxyStore::Write(const TSettings &settings) {
    // Declared out here because the options point into these strings until SetOptions returns.
    std::wstring server, bypass, url;
    if (settings.Server) server = Wide(*settings.Server);
    if (settings.Bypass) bypass = Wide(*settings.Bypass);
    if (settings.AutoConfigUrl) url = Wide(*settings.AutoConfigUrl);
    std::vector<INTERNET_PER_CONN_OPTIONW> options{
        Flags(settings.Flags), Text(INTERNET_PER_CONN_PROXY_SERVER, settings.Server ? &server : nullptr),
        Text(INTERNET_PER_CONN_PROXY_BYPASS, settings.Bypass ? &bypass : nullptr),
        Text(INTERNET_PER_CONN_AUTOCONFIG_URL, settings.AutoConfigUrl ? &url : nullptr)};
    return SetOptions(options);
}

std::string TWinInetProxyStore::Encode(const TSettings &s) {
    TStoreRecord r;
    r.Set("flags", std::to_string(s.Flags));
    r.Set("server", s.Server);
    r.Set("bypass", s.Bypass);
    r.Set("autoconfig", s.AutoConfigUrl);
    return r.Encode();
}

// Strict on purpose of an exact restore: settings is assigned only at the very end, so a refused
// record leaves it unchanged.
bool TWinInetProxyStore::Decode(const std::string &record, TSettings &settings) {
    TStoreRecord r;
    if (!TStoreRecord::Decode(record, r)) return false;
    // An unknown entry refuses the record, since skipping it would put back less than was
    // recorded.
    for (const auto &[name, value] : r.Entries())
        if (name != "flags" && name != "server" && name != "bypass" && name != "autoconfig") return false;
    const std::optional<std::string> flags = r.Get("flags");
    if (!flags || flags->empty()) return false;
    TSettings s;
    auto [p, ec] = std::from_chars(flags->data(), flags->data() + flags->size(), s.Flags);
    // The number must fill the whole text: "3" gives 3, but "3x" stops at the x and is refused, as
    // is a value too large for Flags.
    if (ec != std::errc() || p != flags->data() + flags->size()) return false;
    s.Server = r.Get("server");
    s.Bypass = r.Get("bypass");
    s.AutoConfigUrl = r.Get("autoconfig");
    settings = s;
    return true;
}

bool TWinInetProxyStore::Record(std::string &record) {
    record.clear();
    TSettings s;
    if (!Read(s)) return false;
    // The server text as the registry keeps it, the one Get reads: the options may give a
    // per-protocol list ("http=a:1;https=b:2") cut down to one of its entries.
    try {
        auto key = TWinRegistryStore().OpenKey(InternetSettingsKey, false);
        // When the key is missing, the value is not text or the registry fails, the server text
        // from Read stays.
        if (key && key->ValueType("ProxyServer") == TRegValueType::rtText) s.Server = key->ReadString("ProxyServer");
    } catch (const ERegistryError &) {
    }
    record = Encode(s);
    return true;
}

bool TWinInetProxyStore::PutBack(const std::string &record) {
    TSettings s;
    if (Decode(record, s)) return Write(s);
    // A record of the server and state alone, as runs before the exact record kept it.
    TStoreRecord r;
    // The missing "flags" entry marks the older form. A record that has flags but did not decode
    // is refused rather than restored in part.
    if (TStoreRecord::Decode(record, r) && !r.Has("flags")) return TSystemProxyStore::PutBack(record);
    return false;
}

// The caller owns the stores. WinINet's is the only one in this list.
std::vector<std::unique_ptr<TSystemProxyStore>> SystemProxyStores() {
    std::vector<std::unique_ptr<TSystemProxyStore>> stores;
    stores.push_back(std::make_unique<TWinInetProxyStore>());
    return stores;
}

}  // namespace platform
