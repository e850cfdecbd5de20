/*
 * Asks DNS block lists about IPv4 addresses through c-ares, with one thread serving the sockets.
 * Lookup answers from the cache or sends one query per zone; OnAnswer merges the replies, Finish
 * settles and caches the verdict, and RunReady delivers it. FLock guards the channel, the cache,
 * the pending look-ups and the queue of callbacks, and it is released while callbacks run. c-ares
 * holds a pointer to each pending look-up, so an entry is dropped only once its last query has
 * reported back.
 */
#include "proxytest/Dnsbl.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

namespace {

// At this size Finish first drops expired entries, and empties the whole cache if that frees
// nothing.
constexpr size_t kCacheLimit = 200000;

// Accepts a numeric IPv4 address with an optional port, 53 by default; host names fail in
// inet_pton. Address is written only on success, Port possibly on failure too.
bool ParseServer(const std::string &Server, std::string &Address, int &Port) {
    std::string host = Server;
    Port = 53;
    if (const size_t colon = Server.rfind(':'); colon != std::string::npos) {
        host = Server.substr(0, colon);
        const std::string p = Server.substr(colon + 1);
        // At most five digits, so stoi can neither throw nor overflow; the range check then
        // refuses values such as 99999.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        Port = std::stoi(p);
        if (Port < 1 || Port > 65535) return false;
    }
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    Address = host;
    return true;
}

void LibraryInit() {
    // A static initialiser runs once, even when several threads build clients together.
    static const int done = ares_library_init(ARES_LIB_INIT_ALL);
    (void)done;
}

}  // namespace

// One look-up: its zones' queries in flight, and what they said so far.
struct TDnsblClient::TPending {
    // OnAnswer is static and gets only this struct, so the way back to the client is kept here.
    TDnsblClient *Owner = nullptr;
    std::string Ip;
    TDone Done;
    int Left = 0;  // queries not yet answered
    // A finished look-up has its verdict but may stay in the list while Left is above 0.
    bool Listed = false, Error = false, Finished = false;
    TClock::time_point Deadline;
};

TDnsblClient::TDnsblClient(std::vector<std::string> Zones, const std::string &Servers,
                           std::chrono::milliseconds Timeout, std::chrono::seconds CacheFor)
    : FZones(std::move(Zones)), FTimeout(Timeout), FCacheFor(CacheFor) {
    LibraryInit();
    ares_options options{};
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
    // Two rounds over every server within the look-up's bound.
    options.timeout = int(std::max<long long>(100, Timeout.count() / 3));
    // A bound of 3000 ms gives a base time-out of 1000 ms; bounds under 300 ms are held at 100 ms.
    options.tries = 2;
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    ares_channel channel = nullptr;
    int rc = ares_init_options(&channel, &options, mask);
    if (rc != ARES_SUCCESS) {
        FSetupError = std::string("the resolver could not be set up: ") + ares_strerror(rc);
        channel = nullptr;
    } else if (!Servers.empty()) {
        rc = ares_set_servers_ports_csv(channel, Servers.c_str());
        if (rc != ARES_SUCCESS) FSetupError = "bad name servers '" + Servers + "': " + ares_strerror(rc);
    }
    FChannel = channel;
    // Non-blocking at both ends: a full pipe cannot stall Lookup, and Loop can read until the pipe
    // is empty.
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) FSetupError = "no wake-up pipe for the resolver";
    if (FChannel && FWake[0] >= 0) FThread = std::thread([this] { Loop(); });
}

// The thread is joined first, so nothing else is using the channel when it is destroyed.
TDnsblClient::~TDnsblClient() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    if (FWake[1] >= 0 && write(FWake[1], "x", 1) < 0) { /* the loop also wakes on its own */
    }
    if (FThread.joinable()) FThread.join();
    // Pending look-ups end as errors, their callbacks run here.
    std::unique_lock lock(FLock);
    // ares_destroy calls OnAnswer for the queries still out, so FPending must still hold their
    // look-ups, and FLock must be held as Finish requires.
    if (FChannel) ares_destroy(static_cast<ares_channel>(FChannel));
    for (TPending &p : FPending) {
        p.Error = true;
        Finish(&p);
    }
    RunReady(lock);
    lock.unlock();
    for (int fd : FWake)
        if (fd >= 0) close(fd);
}

bool TDnsblClient::ValidServer(const std::string &Server) {
    std::string a;
    int p;
    return ParseServer(Server, a, p);
}

bool TDnsblClient::ValidZone(const std::string &Zone) {
    // With up to 16 characters for the reversed address and its dot, a 200-character zone makes a
    // name of 216, within DNS's limit of 253.
    if (Zone.empty() || Zone.size() > 200 || Zone.front() == '.' || Zone.back() == '.') return false;
    size_t label = 0;
    for (char c : Zone) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // A label may have up to 63 characters, the DNS limit.
        if (!ok || ++label > 63) return false;
    }
    return true;
}

// Takes the address in host byte order. 0x7F000002 shifted by 24 is 127, so it is listed;
// 0x7FFFFFFE shifted by 8 is 0x7FFFFF, an error. The error range lies inside 127/8, so it has to
// be tested first.
TDnsblClient::TVerdict TDnsblClient::AnswerVerdict(unsigned Address) {
    if ((Address >> 8) == 0x7FFFFFu) return dvError;  // 127.255.255.0/24: the list's own error codes
    if ((Address >> 24) == 127u) return dvListed;
    return dvNotListed;  // outside 127/8 a list says nothing
}

// Runs with FLock held, whether c-ares calls it from Loop, from inside ares_query or from
// ares_destroy.
void TDnsblClient::OnAnswer(void *Arg, int Status, int, unsigned char *Answer, int Length) {
    auto *p = static_cast<TPending *>(Arg);
    --p->Left;
    if (Status == ARES_EDESTRUCTION || Status == ARES_ECANCELLED) p->Error = true;
    if (Status == ARES_SUCCESS) {
        hostent *host = nullptr;
        ares_addrttl addresses[8];
        // Goes in as the room in the array and comes back as the number filled; at most eight
        // addresses are judged.
        int count = 8;
        if (ares_parse_a_reply(Answer, Length, &host, addresses, &count) == ARES_SUCCESS) {
            for (int i = 0; i < count; ++i) {
                const TVerdict v = AnswerVerdict(ntohl(addresses[i].ipaddr.s_addr));
                // One listing settles the look-up without waiting for the other zones.
                if (v == dvListed) p->Listed = true;
                if (v == dvError) p->Error = true;
            }
        }
        if (host) ares_free_hostent(host);
    }
    // NXDOMAIN, no data, time-outs and refusals: this zone does not list it.
    if (p->Left == 0 || p->Listed) p->Owner->Finish(p);
}

// Under FLock. The caller's callback is queued, to run outside the lock and outside c-ares.
void TDnsblClient::Finish(TPending *P) {
    // Answers can still arrive after a listing or the deadline has ended the look-up; the first
    // verdict stands.
    if (P->Finished) return;
    P->Finished = true;
    const TVerdict v = P->Listed ? dvListed : P->Error ? dvError : dvNotListed;
    // Errors are not cached, so the next look-up for the address asks again.
    if (v != dvError) {
        const auto now = TClock::now();
        if (FCache.size() >= kCacheLimit) {
            for (auto it = FCache.begin(); it != FCache.end();)
                it = it->second.Expires <= now ? FCache.erase(it) : ++it;
            if (FCache.size() >= kCacheLimit) FCache.clear();
        }
        FCache[P->Ip] = {v == dvListed, now + FCacheFor};
    }
    if (P->Done) FReady.emplace_back(std::move(P->Done), v);
    P->Done = nullptr;
}

// Called with Lock held and returns with it held. Callbacks may call Lookup, which takes the same
// lock, and the outer loop picks up verdicts queued in the meantime.
void TDnsblClient::RunReady(std::unique_lock<std::mutex> &Lock) {
    while (!FReady.empty()) {
        std::vector<std::pair<TDone, TVerdict>> ready;
        ready.swap(FReady);
        Lock.unlock();
        for (auto &[done, verdict] : ready) done(verdict);
        Lock.lock();
    }
}

// Done runs on the caller's thread, before the return, for text that is not IPv4, an empty zone
// list, a cached verdict or a resolver that is not available. Otherwise the client's thread calls
// it later, or the destructor does.
void TDnsblClient::Lookup(const std::string &Ipv4, TDone Done) {
    unsigned o[4];
    in_addr a{};
    if (FZones.empty() || inet_pton(AF_INET, Ipv4.c_str(), &a) != 1 ||
        std::sscanf(Ipv4.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]) != 4) {
        Done(dvNotListed);
        return;
    }
    std::unique_lock lock(FLock);
    if (const auto it = FCache.find(Ipv4); it != FCache.end() && it->second.Expires > TClock::now()) {
        const bool listed = it->second.Listed;
        lock.unlock();
        Done(listed ? dvListed : dvNotListed);
        return;
    }
    if (!FChannel || FStop) {
        lock.unlock();
        Done(dvError);
        return;
    }
    // c-ares keeps the address of this entry, so FPending must not move its elements.
    TPending &p = FPending.emplace_back();
    p.Owner = this;
    p.Ip = Ipv4;
    p.Done = std::move(Done);
    // Set to the full count before the first query, since ares_query may answer at once and a
    // smaller count could reach 0 too early.
    p.Left = int(FZones.size());
    p.Deadline = TClock::now() + FTimeout;
    const std::string reversed =
        std::to_string(o[3]) + "." + std::to_string(o[2]) + "." + std::to_string(o[1]) + "." + std::to_string(o[0]);
    for (const std::string &zone : FZones)
        ares_query(static_cast<ares_channel>(FChannel), (reversed + "." + zone).c_str(), 1 /* IN */, 1 /* A */,
                   OnAnswer, &p);
    lock.unlock();
    // Makes Loop poll again with the new sockets and deadline, and deliver any verdict that was
    // already settled during ares_query.
    if (write(FWake[1], "x", 1) < 0) { /* a wake-up is pending already */
    }
}

// Blocks until the verdict is there. A callback on the client's own thread must not call it for an
// uncached address, because that thread would have to deliver the answer.
TDnsblClient::TVerdict TDnsblClient::Query(const std::string &Ipv4) {
    auto promise = std::make_shared<std::promise<TVerdict>>();
    std::future<TVerdict> verdict = promise->get_future();
    Lookup(Ipv4, [promise](TVerdict v) { promise->set_value(v); });
    return verdict.get();
}

void TDnsblClient::Loop() {
    auto channel = static_cast<ares_channel>(FChannel);
    std::unique_lock lock(FLock);
    while (!FStop) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM + 1];
        nfds_t n = 0;
        // Slot 0 is the wake-up pipe, so c-ares' sockets start at 1.
        fds[n++] = {FWake[0], POLLIN, 0};
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events) fds[n++] = {socks[i], events, 0};
        }
        // Wakes for c-ares' own retries and for the nearest look-up deadline.
        timeval max{1, 0}, tv{};
        const timeval *t = ares_timeout(channel, &max, &tv);
        long long wait = t->tv_sec * 1000LL + t->tv_usec / 1000;
        const auto now = TClock::now();
        for (const TPending &p : FPending)
            if (!p.Finished)
                wait = std::min<long long>(
                    wait, std::chrono::duration_cast<std::chrono::milliseconds>(p.Deadline - now).count() + 1);
        // The lock is free during the poll, so Lookup can add queries meanwhile.
        lock.unlock();
        poll(fds, n, int(std::max<long long>(0, wait)));
        char sink[64];
        while (read(FWake[0], sink, sizeof sink) > 0) {
        }
        lock.lock();
        if (FStop) break;
        for (nfds_t i = 1; i < n; ++i) {
            // Errors and hang-ups count as readable, so that c-ares reads the socket and notices
            // the failure.
            const bool r = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            const bool w = fds[i].revents & POLLOUT;
            if (r || w) ares_process_fd(channel, r ? fds[i].fd : ARES_SOCKET_BAD, w ? fds[i].fd : ARES_SOCKET_BAD);
        }
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
        // Past its bound a look-up ends with what it has: zones still silent do not list it.
        const auto later = TClock::now();
        for (TPending &p : FPending)
            if (!p.Finished && later >= p.Deadline) Finish(&p);
        // Comes before the clean-up because callbacks may add look-ups while the lock is released;
        // no iterator is held across the call.
        RunReady(lock);
        // Finished look-ups whose queries have all come back (or been cancelled) are dropped.
        for (auto it = FPending.begin(); it != FPending.end();)
            it = it->Finished && it->Left <= 0 ? FPending.erase(it) : ++it;
    }
}
