#pragma once
// The type page ("the judge"): tells a checker how it is seen from outside. A GET with
// "showip=" echoes the caller's address and the server clock; the anonymity POST says
// whether a proxy passed the checker's address on (t), announced itself (a) or neither
// (ae), whether the proxy is a known bot-net address, how far the checker's clock is off,
// and whether the POSTed form arrived intact.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

class TDnsbl;

// The first line of every anonymity answer; checkers look for it before reading the rest.
inline constexpr std::string_view kJudgeMarker = "VtlJudge2026Mark";

// One request header as the HTTP layer received it.
using THeaderList = std::vector<std::pair<std::string, std::string>>;

// An address in its canonical text form ("1.2.3.4", "2001:db8::1"), or nothing when the text
// is not an address. IPv4-mapped IPv6 addresses come back as plain IPv4.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The address part of "ip:port", "[v6]:port", "ip" or "v6"; nothing when none of these.
std::optional<std::string> AddressOfEndpoint(std::string_view text);

// Seconds since 1970 with three decimals, "." as separator.
std::string FormatSeconds(double seconds);

// A decimal number, all of the text, "." as separator; nothing for anything else.
std::optional<double> ParseDecimal(std::string_view text);

// Who called: the peer, or, when the peer is a trusted proxy, the last address of
// X-Forwarded-For that is not trusted. Also returns what remains of X-Forwarded-For before
// that address, i.e. what the caller itself sent (the trusted hops' own additions are not
// the caller's doing and must not count as a proxy revealing itself).
struct TCaller {
    std::string Address;
    bool FromForwardedFor = false;
    std::vector<std::string> CallerForwardedFor;  // entries the caller sent, in order
};

class TJudge {
public:
    TJudge() = default;
    ~TJudge();

    // Configuration, before serving.
    bool AddTrustedProxy(std::string_view address);  // false: not an address
    // One address per line; "#" starts a comment; blank lines skipped. False with a message
    // when the file cannot be read or a line is not an address.
    bool LoadBotnetFile(const std::string &path, std::string &error);
    void SetDnsbl(std::shared_ptr<TDnsbl> dnsbl);

    TCaller CallerOf(std::string_view peer, const THeaderList &headers) const;
    // The peer is a trusted proxy: its X-Forwarded-For names the caller.
    bool TrustsPeer(std::string_view peer) const;
    // An anonymity answer may wait for block-list look-ups.
    bool MayWait() const { return FDnsbl != nullptr; }

    // "t", "a" or "ae" for a checker whose own address is userIp.
    std::string AnonymityClass(std::string_view userIp, const TCaller &caller, const THeaderList &headers) const;

    // "b" listed, "p" not listed, "-" no proxy given.
    std::string BotnetClass(const std::optional<std::string> &proxy) const;

    // The showip answer: caller's address, server clock.
    std::string ShowIpAnswer(const TCaller &caller, double now) const;

    // The anonymity answer. time is the checker's clock plus its offset, field1 the
    // checker's token and field2 the form field that should carry the same token.
    std::string AnonymityAnswer(std::string_view userIp, const std::optional<std::string> &proxy, double time,
                                std::string_view field1, const std::optional<std::string> &field2,
                                const TCaller &caller, const THeaderList &headers, double now) const;

    static bool IsRevealingHeader(std::string_view name);

private:
    bool IsTrusted(const std::string &canonical) const;

    std::set<std::string> FTrusted;
    std::set<std::string> FBotnet;
    std::shared_ptr<TDnsbl> FDnsbl;
};

}  // namespace service
