#include "platform/SystemProxyStore.h"

#include <algorithm>
#include <charconv>

#include "platform/StoreRecord.h"

namespace platform {

bool TSystemProxyStore::Record(std::string &record) {
    std::string server;
    bool state = false;
    if (!Get(server, state)) return false;
    TStoreRecord r;
    r.Set("server", server);
    r.Set("state", state ? "1" : "0");
    record = r.Encode();
    return true;
}

bool TSystemProxyStore::PutBack(const std::string &record) {
    TStoreRecord r;
    if (!TStoreRecord::Decode(record, r) || !r.Get("server") || !r.Get("state")) return false;
    // Enable also switches the proxy on, so a recorded state other than "1" needs Disable after
    // it; the other order would leave the proxy on.
    return Enable(*r.Get("server")) && (*r.Get("state") == "1" || Disable());
}

bool ValidBypassEntry(const std::string &entry) {
    if (entry.empty()) return false;
    for (unsigned char c : entry)
        if (c <= ' ' || c == 0x7f || c == ',' || c == ';' || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

void TSystemProxyStore::SetExtraBypass(const std::vector<std::string> &entries) {
    FExtraBypass.clear();
    for (const auto &e : entries)
        if (ValidBypassEntry(e)) FExtraBypass = MergeBypass(std::move(FExtraBypass), {e});
}

std::vector<std::string> MergeBypass(std::vector<std::string> own, const std::vector<std::string> &added) {
    for (const auto &a : added)
        if (std::find(own.begin(), own.end(), a) == own.end()) own.push_back(a);
    return own;
}

bool SplitServer(const std::string &server, std::string &host, int &port) {
    host.clear();
    port = 0;
    if (server.empty()) return true;
    size_t colon = server.rfind(':');
    if (colon == std::string::npos) return false;
    host = server.substr(0, colon);
    // "[::1]:8080" names the host "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits = server.substr(colon + 1);
    // from_chars stops at the first non-digit, so "8080x" yields 8080 but p falls short of the end
    // and the text is refused.
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return ec == std::errc() && p == digits.data() + digits.size() && !digits.empty() && port >= 0 && port <= 65535;
}

}  // namespace platform
