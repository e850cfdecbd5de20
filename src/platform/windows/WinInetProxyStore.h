#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/SystemProxyStore.h"

namespace platform {

// The per-user Internet settings of Windows (WinINet), which Internet Explorer, Chrome and
// Safari share: the per-connection options of the default connection.
class TWinInetProxyStore : public TSystemProxyStore {
public:
    // The options the takeover touches, as the system gives them.
    struct TSettings {
        uint32_t Flags = 1;  // PROXY_TYPE_* bits: direct, proxy, PAC URL, auto-detect
        std::optional<std::string> Server, Bypass, AutoConfigUrl;
        bool operator==(const TSettings &) const = default;
    };

    std::string Name() const override { return "Internet Settings"; }
    std::string Suffix() const override { return "IE"; }
    bool Available() override { return true; }
    // "ProxyServer" and "ProxyEnable" of the Internet settings key in HKEY_CURRENT_USER.
    bool Get(std::string &server, bool &state) override;
    // Proxy on (with direct for the bypassed hosts), `server`, bypass "local"; automatic
    // configuration is thereby off.
    bool Enable(const std::string &server) override;
    // Only the flags: direct.
    bool Disable() override;
    // Every option Enable and Disable touch (flags with auto-detect and PAC, server, bypass,
    // PAC URL) as it is now, absent ones as absent; false when the store cannot be read.
    bool Record(std::string &record) override;
    // Puts back exactly what Record recorded (a record of only the server and state, as the
    // shared form keeps it, through Enable and Disable).
    bool PutBack(const std::string &record) override;

    static bool Read(TSettings &settings);
    // Writes flags, server, bypass and PAC URL (an absent text clears that option), then tells
    // running programs to reload their settings.
    static bool Write(const TSettings &settings);

    static std::string Encode(const TSettings &settings);
    static bool Decode(const std::string &record, TSettings &settings);
};

}  // namespace platform
