/*
 * Tells whether an IPv4 address is on a DNS block list by building DNS packets by hand and
 * exchanging them with one name server over UDP. Listed is the way in: it answers from a cache
 * shared under FLock, and otherwise calls Query and stores the result. Query sends one question
 * per zone, matches replies to questions by id and has AnswerLists read each reply. Bad input,
 * socket errors and silence come out as "not listed". The constructor takes zones as given, so
 * callers check them with ValidZone first.
 */
#include "Dnsbl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace service {

namespace {

constexpr size_t kCacheLimit = 200000;

// Writes addr only on success, but port may already be changed when it fails: "host:5353" leaves
// 5353 behind, which is why the constructor sets 53 again for its fallback.
bool ParseServer(const std::string &server, std::string &addr, int &port) {
    std::string host = server;
    port = 53;
    if (size_t colon = server.rfind(':'); colon != std::string::npos) {
        host = server.substr(0, colon);
        std::string p = server.substr(colon + 1);
        // At most five digits keeps std::stoi within int; the range check then turns away values
        // such as 70000.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoi(p);
        if (port < 1 || port > 65535) return false;
    }
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    addr = host;
    return true;
}

std::string SystemNameServer() {
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        in_addr a{};
        if (key == "nameserver" && inet_pton(AF_INET, value.c_str(), &a) == 1) return value;
    }
    return "127.0.0.1";
}

// Writes each label behind a length byte and ends with a zero byte: "2.1.ab" becomes 1 '2' 1 '1' 2
// 'a' 'b' 0. An empty label would write that zero early and cut the name short.
void AppendName(std::string &packet, const std::string &name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        packet += char(dot - start);
        packet.append(name, start, dot - start);
        start = dot + 1;
    }
    packet += '\0';
}

// Skips a (possibly compressed) name; false when it runs off the packet.
bool SkipName(const unsigned char *p, size_t n, size_t &pos) {
    while (pos < n) {
        unsigned len = p[pos];
        if (len == 0) {
            ++pos;
            return true;
        }
        // Two set top bits mark a two-byte pointer to an earlier name. It ends the name here, so
        // it is stepped over and not followed.
        if ((len & 0xC0) == 0xC0) {
            pos += 2;
            return pos <= n;
        }
        pos += 1 + len;
    }
    return false;
}

// True when the answer to query id holds an A record in 127.0.0.0/8.
bool AnswerLists(const unsigned char *p, size_t n) {
    if (n < 12) return false;
    unsigned rcode = p[3] & 0x0F;
    unsigned qd = unsigned(p[4] << 8 | p[5]), an = unsigned(p[6] << 8 | p[7]);
    if (rcode != 0 || an == 0) return false;
    size_t pos = 12;
    for (unsigned i = 0; i < qd; ++i) {
        if (!SkipName(p, n, pos)) return false;
        // Query type and class, two bytes each. If this passes the end of the packet, the next
        // SkipName fails.
        pos += 4;
    }
    for (unsigned i = 0; i < an; ++i) {
        // The ten fixed bytes are type, class, time to live and data length; the address check
        // needs only the first and last of these.
        if (!SkipName(p, n, pos) || pos + 10 > n) return false;
        unsigned type = unsigned(p[pos] << 8 | p[pos + 1]);
        unsigned rdlen = unsigned(p[pos + 8] << 8 | p[pos + 9]);
        pos += 10;
        if (pos + rdlen > n) return false;
        if (type == 1 && rdlen == 4 && p[pos] == 127) return true;
        // Other records, such as a CNAME ahead of the address, are stepped over by their length.
        pos += rdlen;
    }
    return false;
}

}  // namespace

TDnsbl::TDnsbl(std::vector<std::string> zones, const std::string &server, std::chrono::milliseconds timeout,
               std::chrono::seconds cacheFor)
    : FZones(std::move(zones)), FTimeout(timeout), FCacheFor(cacheFor) {
    if (server.empty() || !ParseServer(server, FServerAddr, FServerPort)) {
        FServerAddr = SystemNameServer();
        FServerPort = 53;
    }
}

bool TDnsbl::ValidServer(const std::string &server) {
    std::string a;
    int p;
    return ParseServer(server, a, p);
}

bool TDnsbl::ValidZone(const std::string &zone) {
    // With the longest reversed address and a dot (16 characters), 200 stays below the 253 a DNS
    // name may have.
    if (zone.empty() || zone.size() > 200 || zone.front() == '.' || zone.back() == '.') return false;
    size_t label = 0;
    for (char c : zone) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || ++label > 63) return false;
    }
    return true;
}

bool TDnsbl::Listed(const std::string &ipv4) {
    in_addr a{};
    if (FZones.empty() || inet_pton(AF_INET, ipv4.c_str(), &a) != 1) return false;
    auto now = TClock::now();
    {
        std::lock_guard<std::mutex> g(FLock);
        auto it = FCache.find(ipv4);
        if (it != FCache.end() && it->second.Expires > now) return it->second.Listed;
    }
    // Runs without the lock, so a slow look-up doesn't hold up other threads. Two threads may ask
    // for the same address at once; the later result replaces the earlier.
    bool listed = Query(ipv4);
    std::lock_guard<std::mutex> g(FLock);
    if (FCache.size() >= kCacheLimit) {
        // Expired entries go first; if that frees nothing, the whole cache is dropped, which keeps
        // its size bounded.
        for (auto it = FCache.begin(); it != FCache.end();) it = it->second.Expires <= now ? FCache.erase(it) : ++it;
        if (FCache.size() >= kCacheLimit) FCache.clear();
    }
    FCache[ipv4] = {listed, TClock::now() + FCacheFor};
    return listed;
}

// All zones are asked at once on one socket; the wait for answers is bounded by FTimeout.
bool TDnsbl::Query(const std::string &ipv4) {
    unsigned o[4];
    if (std::sscanf(ipv4.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]) != 4) return false;
    std::string reversed =
        std::to_string(o[3]) + "." + std::to_string(o[2]) + "." + std::to_string(o[1]) + "." + std::to_string(o[0]);

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(FServerPort));
    inet_pton(AF_INET, FServerAddr.c_str(), &to.sin_addr);
    // On a UDP socket this only fixes the peer: send needs no address, and datagrams from other
    // senders are not delivered.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return false;
    }

    thread_local std::mt19937 rng{std::random_device{}()};
    std::vector<std::pair<uint16_t, bool>> ids;  // query id, answered
    for (const auto &zone : FZones) {
        uint16_t id = uint16_t(rng());
        ids.emplace_back(id, false);
        std::string q;
        q += char(id >> 8);
        q += char(id & 0xFF);
        q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);  // recursion desired, one question
        AppendName(q, reversed + "." + zone);
        q.append("\x00\x01\x00\x01", 4);  // A, IN
        (void)::send(fd, q.data(), q.size(), 0);
    }

    bool listed = false;
    size_t pending = ids.size();
    auto deadline = TClock::now() + FTimeout;
    unsigned char buf[1500];
    while (pending > 0 && !listed) {
        // Worked out anew each round, so that stray packets cannot stretch the total wait beyond
        // FTimeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 12) continue;
        uint16_t id = uint16_t(buf[0] << 8 | buf[1]);
        bool ours = false;
        // Each question is ticked off once, so a repeated reply doesn't lower pending a second
        // time. The 0x80 bit marks a packet as a response.
        for (auto &[qid, answered] : ids)
            if (qid == id && !answered && (buf[2] & 0x80)) {
                ours = answered = true;
                break;
            }
        if (!ours) continue;
        --pending;
        // The first listing ends the loop; answers from the remaining zones could not change the
        // result.
        listed = AnswerLists(buf, size_t(n));
    }
    ::close(fd);
    return listed;
}

}  // namespace service
