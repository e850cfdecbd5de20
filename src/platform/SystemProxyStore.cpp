#include "platform/SystemProxyStore.h"

#include <charconv>

namespace platform {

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
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return ec == std::errc() && p == digits.data() + digits.size() && !digits.empty() && port >= 0 && port <= 65535;
}

}  // namespace platform
