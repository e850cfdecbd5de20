#pragma once
// Bot-net look-ups in DNS block lists: "is 1.2.3.4 listed in zone Z" is an A query for
// 4.3.2.1.Z; an answer in 127.0.0.0/8 means listed. Queries go straight to the system's
// name server over UDP so that every look-up is bounded in time (the C library resolver can
// retry for far longer than a judge answer may take), and results are kept for minutes.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace service {

class TDnsbl {
public:
    using TClock = std::chrono::steady_clock;

    // server: "ADDR" or "ADDR:PORT" (IPv4); empty takes the first name server of
    // /etc/resolv.conf (127.0.0.1 when there is none).
    TDnsbl(std::vector<std::string> zones, const std::string &server, std::chrono::milliseconds timeout,
           std::chrono::seconds cacheFor);

    // A name server "ADDR[:PORT]" is usable (IPv4).
    static bool ValidServer(const std::string &server);
    // A zone name is usable: letters, digits, hyphens and dots, no empty label.
    static bool ValidZone(const std::string &zone);

    const std::vector<std::string> &Zones() const { return FZones; }

    // True when a zone lists the IPv4 address. A zone that does not answer in time counts
    // as not listing it. Other address forms are never listed.
    bool Listed(const std::string &ipv4);

private:
    bool Query(const std::string &ipv4);

    std::vector<std::string> FZones;
    std::string FServerAddr;
    int FServerPort = 53;
    std::chrono::milliseconds FTimeout;
    std::chrono::seconds FCacheFor;

    struct TCached {
        bool Listed;
        TClock::time_point Expires;
    };
    std::mutex FLock;
    std::unordered_map<std::string, TCached> FCache;
};

}  // namespace service
