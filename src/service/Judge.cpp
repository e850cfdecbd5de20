#include "Judge.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Dnsbl.h"

namespace service {

namespace {

// Folds only ASCII letters, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The "\r" is cut only at the end, which lets files with Windows line ends load.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The entries of every X-Forwarded-For header, in order (several headers join as one list).
std::vector<std::string> ForwardedForList(const THeaderList &headers) {
    std::vector<std::string> out;
    for (const auto &[name, value] : headers) {
        if (!EqualsNoCase(name, "X-Forwarded-For")) continue;
        std::string_view rest = value;
        while (true) {
            size_t comma = rest.find(',');
            // When no comma is left, substr takes the whole rest. Empty items, as in "a,,b", are
            // skipped.
            std::string_view item = Trim(rest.substr(0, comma));
            if (!item.empty()) out.emplace_back(item);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

bool IsAddressChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

// Does the header value name this address? Values are split into runs of characters an
// address can hold, so "11.2.3.45" does not name 1.2.3.4 while "for=1.2.3.4:5678" and
// "[2001:db8::1]" do.
bool ValueNamesAddress(std::string_view value, const std::string &canonical) {
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && !IsAddressChar(value[i])) ++i;
        size_t start = i;
        while (i < value.size() && IsAddressChar(value[i])) ++i;
        // The token is empty only when the value ends in other characters; i is then at the end
        // and the loop stops.
        if (i == start) continue;
        std::string_view token = value.substr(start, i - start);
        auto a = AddressOfEndpoint(token);
        if (a && *a == canonical) return true;
    }
    return false;
}

// Any of these headers makes the class at least "a", whatever its value; one that names the
// checker's address makes it "t".
constexpr std::string_view kRevealing[] = {"Via",         "X-Forwarded-For",  "Forwarded",  "X-Real-IP",
                                           "Client-IP",   "Proxy-Connection", "X-Proxy-ID", "Forwarded-For",
                                           "X-Forwarded", "Proxy-Agent"};

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    std::string s(text);
    char buf[INET6_ADDRSTRLEN];
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, buf, sizeof buf);
        return std::string(buf);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(v6.s6_addr, mapped, 12) == 0) {
            std::memcpy(&v4, v6.s6_addr + 12, 4);
            inet_ntop(AF_INET, &v4, buf, sizeof buf);
        } else {
            inet_ntop(AF_INET6, &v6, buf, sizeof buf);
        }
        return std::string(buf);
    }
    return std::nullopt;
}

std::optional<std::string> AddressOfEndpoint(std::string_view text) {
    text = Trim(text);
    // The whole text is tried first, because "2001:db8::1" would otherwise be split at its last
    // colon as if "1" were a port.
    if (auto a = CanonicalAddress(text)) return a;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view after = text.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        // For "[2001:db8::1]:80" the bracket closes at 12, so the 11 characters after "[" are the
        // address.
        return CanonicalAddress(text.substr(1, close - 1));
    }
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6 takes no port
    std::string_view port = text.substr(colon + 1);
    // The port is checked for form only, one to five digits; its value is not used.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return CanonicalAddress(host);
}

std::string FormatSeconds(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    // printf follows the C locale, which the service never changes; still, the separator is
    // part of the protocol.
    for (char *p = buf; *p; ++p)
        if (*p == ',') *p = '.';
    return buf;
}

// from_chars ignores the locale and takes neither leading spaces nor a "+". The end check refuses
// "1.5x", and isfinite refuses "inf" and "nan", which from_chars would accept.
std::optional<double> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Defined here, where TDnsbl is a complete type; the header only declares its name.
TJudge::~TJudge() = default;

bool TJudge::AddTrustedProxy(std::string_view address) {
    auto a = CanonicalAddress(address);
    if (!a) return false;
    FTrusted.insert(*a);
    return true;
}

// Adds to the set line by line, so after a failure the addresses before the bad line are still in
// it.
bool TJudge::LoadBotnetFile(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the bot-net file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string_view v = line;
        if (size_t hash = v.find('#'); hash != std::string_view::npos) v = v.substr(0, hash);
        v = Trim(v);
        if (v.empty()) continue;
        auto a = CanonicalAddress(v);
        if (!a) {
            error = path + ":" + std::to_string(number) + ": not an address: " + std::string(v);
            return false;
        }
        FBotnet.insert(*a);
    }
    // getline also ends the loop on a read error; only bad() tells that from the normal end of the
    // file.
    if (in.bad()) {
        error = "cannot read the bot-net file " + path;
        return false;
    }
    return true;
}

void TJudge::SetDnsbl(std::shared_ptr<TDnsbl> dnsbl) {
    FDnsbl = std::move(dnsbl);
}

bool TJudge::IsTrusted(const std::string &canonical) const {
    return FTrusted.count(canonical) != 0;
}

bool TJudge::IsRevealingHeader(std::string_view name) {
    for (auto r : kRevealing)
        if (EqualsNoCase(name, r)) return true;
    return false;
}

bool TJudge::TrustsPeer(std::string_view peer) const {
    if (FTrusted.empty()) return false;
    auto p = CanonicalAddress(peer);
    return p && IsTrusted(*p);
}

TCaller TJudge::CallerOf(std::string_view peer, const THeaderList &headers) const {
    TCaller c;
    auto p = CanonicalAddress(peer);
    c.Address = p ? *p : std::string(peer);
    // A peer that is not trusted could write anything into X-Forwarded-For, so the header is
    // ignored for it.
    if (!p || !IsTrusted(*p)) return c;

    std::vector<std::string> xff = ForwardedForList(headers);
    // Walk back over the trusted hops; the first address that is not trusted is the caller.
    // When every entry is trusted (or unreadable) the peer stays the caller.
    for (size_t i = xff.size(); i-- > 0;) {
        auto a = AddressOfEndpoint(xff[i]);
        // An unreadable entry ends the walk, and earlier entries are not looked at; the peer stays
        // the caller.
        if (!a) break;
        if (IsTrusted(*a)) continue;
        c.Address = *a;
        c.FromForwardedFor = true;
        c.CallerForwardedFor.assign(xff.begin(), xff.begin() + std::ptrdiff_t(i));
        return c;
    }
    return c;
}

// Returns "t" at the first sign of the checker's address. Without one, a revealing header gives
// "a", and none gives "ae".
std::string TJudge::AnonymityClass(std::string_view userIp, const TCaller &caller, const THeaderList &headers) const {
    auto canonicalUser = AddressOfEndpoint(userIp);
    // A userIp that is not a readable address is searched for as plain text; an empty one matches
    // nothing.
    auto names = [&](std::string_view value) {
        if (canonicalUser) return ValueNamesAddress(value, *canonicalUser);
        return !userIp.empty() && value.find(userIp) != std::string_view::npos;
    };

    // A caller that is the checker itself means no proxy hid the address, so the headers need no
    // look.
    if (canonicalUser ? *canonicalUser == caller.Address : (!userIp.empty() && userIp == caller.Address)) return "t";

    bool revealing = false;
    for (const auto &[name, value] : headers) {
        if (!IsRevealingHeader(name)) continue;
        if (caller.FromForwardedFor && EqualsNoCase(name, "X-Forwarded-For")) continue;  // judged below
        revealing = true;
        if (names(value)) return "t";
    }
    if (caller.FromForwardedFor) {
        // Behind a trusted proxy only the part of X-Forwarded-For the caller sent counts.
        for (const auto &entry : caller.CallerForwardedFor) {
            revealing = true;
            if (names(entry)) return "t";
        }
    }
    return revealing ? "a" : "ae";
}

// An unreadable proxy counts as not listed. The local set is asked first, so an address found
// there needs no DNSBL query, and a null FDnsbl switches those queries off.
std::string TJudge::BotnetClass(const std::optional<std::string> &proxy) const {
    if (!proxy) return "-";
    auto a = AddressOfEndpoint(*proxy);
    if (!a) return "p";
    if (FBotnet.count(*a)) return "b";
    if (FDnsbl && FDnsbl->Listed(*a)) return "b";
    return "p";
}

std::string TJudge::ShowIpAnswer(const TCaller &caller, double now) const {
    return caller.Address + "\n" + FormatSeconds(now) + "\n";
}

std::string TJudge::AnonymityAnswer(std::string_view userIp, const std::optional<std::string> &proxy, double time,
                                    std::string_view field1, const std::optional<std::string> &field2,
                                    const TCaller &caller, const THeaderList &headers, double now) const {
    std::string out;
    out.reserve(64);
    out += kJudgeMarker;
    out += '\n';
    out += AnonymityClass(userIp, caller, headers);
    out += '\n';
    out += BotnetClass(proxy);
    out += '\n';
    // With time 1000.5 and now 1002 the line reads "1.500"; a checker clock that runs ahead gives
    // "0.000", not a negative number.
    out += FormatSeconds(std::max(0.0, now - time));
    out += '\n';
    // A form without field2 gives "n", even when field1 is empty.
    out += (field2 && *field2 == field1) ? "y" : "n";
    out += '\n';
    return out;
}

}  // namespace service
