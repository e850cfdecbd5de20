/*
 * Wraps the system's socket calls for the relay: name lookup, listening, connecting, sending,
 * receiving, waiting and closing, with most failures turned into exceptions. A socket travels as a
 * bare descriptor, so whoever gets one from Listen, Accept or Connect owns it and has to pass it
 * to Close. Accepted and connected sockets are in blocking mode: SendAll waits for room, while
 * Receive asks for no waiting on each call and pairs with the poll-based waits. TWakeUp adds a
 * pipe whose read end can be polled, so that another thread can end such a wait.
 */
#include "relay/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace relay::net {

namespace {

[[noreturn]] void Fail(const std::string &what, int err) {
    throw ESocketError(what + ": " + std::strerror(err));
}

// Turns "[::1]" into "::1", because getaddrinfo does not take the brackets of a URL-style IPv6
// address.
std::string Unbracket(const std::string &host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// Owns the list getaddrinfo allocates, so it is freed on every way out, including the throws in
// Listen and Connect.
struct TAddrList {
    addrinfo *Head = nullptr;
    ~TAddrList() {
        if (Head) freeaddrinfo(Head);
    }
};

// An empty host is passed as null: getaddrinfo then yields the wildcard address with AI_PASSIVE
// (Listen) and loopback without it (Connect).
void Resolve(const std::string &host, int port, int flags, TAddrList &out) {
    if (port < 0 || port > 65535) throw ESocketError("port " + std::to_string(port) + " is out of range");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the same address would come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    std::string name = Unbracket(host);
    int rc = getaddrinfo(name.empty() ? nullptr : name.c_str(), std::to_string(port).c_str(), &hints, &out.Head);
    if (rc != 0) throw ESocketError("cannot resolve '" + name + "': " + gai_strerror(rc));
}

}  // namespace

std::vector<std::string> ResolveAddresses(const std::string &host) {
    TAddrList addrs;
    Resolve(host, 0, 0, addrs);
    std::vector<std::string> out;
    for (addrinfo *ai = addrs.Head; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void *raw = ai->ai_family == AF_INET6
                              ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr)
                              : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr);
        if (inet_ntop(ai->ai_family, raw, text, sizeof text)) out.emplace_back(text);
    }
    return out;
}

bool IsLoopbackAddress(const std::string &numeric) {
    in_addr v4{};
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Raises the soft descriptor limit to the hard one, which needs no privilege. A failure is ignored
// and leaves the old limit in force.
void RaiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Binds the first address that works. With port 0 the system picks a free port, so actualPort is
// read back from the socket.
TSocket Listen(const std::string &host, int port, int &actualPort) {
    TAddrList addrs;
    Resolve(host, port, AI_PASSIVE, addrs);
    int lastErr = EADDRNOTAVAIL;
    for (addrinfo *ai = addrs.Head; ai; ai = ai->ai_next) {
        TSocket s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) {
            lastErr = errno;
            continue;
        }
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(s, 1024) == 0) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len);
            actualPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                                  : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
            return s;
        }
        // Saved before close, which may overwrite errno.
        lastErr = errno;
        ::close(s);
    }
    Fail("cannot listen on " + host + ":" + std::to_string(port), lastErr);
}

// InvalidSocket means there is no connection to take right now, for instance because the client
// left between the poll and this call; other errors throw. The listener's non-blocking mode is not
// passed on to the accepted socket.
TSocket Accept(TSocket listener) {
    for (;;) {
        TSocket s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) {
            SetNoDelay(s);
            return s;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return InvalidSocket;
        Fail("accept", errno);
    }
}

TSocket Connect(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *stop) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the lookup and all addresses together, not each address anew.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    TAddrList addrs;
    Resolve(host, port, AI_ADDRCONFIG, addrs);
    std::string lastWhy = "no address";
    int lastErr = 0;
    for (addrinfo *ai = addrs.Head; ai; ai = ai->ai_next) {
        TSocket s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) {
            lastWhy = std::strerror(errno);
            lastErr = 0;
            continue;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            // Wait in short slices so that switching the relay off is not held up by a slow peer.
            err = ETIMEDOUT;
            for (;;) {
                if (stop && stop->load(std::memory_order_relaxed)) {
                    err = ECANCELED;
                    break;
                }
                // With 250 ms left the polls last at most 100, 100 and 50 ms, so stop is noticed
                // within about 100 ms. When nothing is left, err still holds ETIMEDOUT.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) break;
                pollfd p{s, POLLOUT, 0};
                int n = ::poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
                if (n < 0 && errno != EINTR) {
                    err = errno;
                    break;
                }
                if (n > 0) {
                    // A failed connect also makes the socket writable; only SO_ERROR tells the two
                    // apart, with 0 for success.
                    socklen_t len = sizeof err;
                    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                    break;
                }
            }
        }
        if (err == 0) {
            // Back to blocking mode, as SendAll treats EAGAIN as a failure.
            int flags = fcntl(s, F_GETFL);
            fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
            SetNoDelay(s);
            return s;
        }
        ::close(s);
        lastWhy = std::strerror(err);
        lastErr = err;
        if (err == ECANCELED || err == ETIMEDOUT) break;
    }
    const std::string why = "cannot connect to " + host + ":" + std::to_string(port) + ": " + lastWhy;
    // The exception type follows the last address tried; a cancelled connect ends as a plain
    // ESocketError.
    if (lastErr == ETIMEDOUT) throw EConnectTimedOut(why);
    if (lastErr == ECONNREFUSED || lastErr == ENETUNREACH || lastErr == EHOSTUNREACH) throw EConnectRefused(why);
    throw ESocketError(why);
}

void SetNoDelay(TSocket s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// send may take only part: of 10000 bytes it may accept 4096, and the loop goes on with the other
// 5904. After a throw, part of the data may already be out.
void SendAll(TSocket s, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET)
                throw EConnectionReset(std::string("send: ") + std::strerror(errno));
            Fail("send", errno);
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void SendAll(TSocket s, const std::string &data) {
    SendAll(s, data.data(), data.size());
}

// Returns the byte count, 0 when the peer ended its sending in order, or -1 when nothing is there
// yet. len must be above zero, or 0 would be ambiguous.
long Receive(TSocket s, char *buf, size_t len) {
    for (;;) {
        ssize_t n = ::recv(s, buf, len, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        // Reset, timed out, unreachable: in every case the stream was cut short.
        throw EConnectionReset(std::string("recv: ") + std::strerror(errno));
    }
}

// b may be InvalidSocket, in which case only a is watched and rb is false.
bool WaitReadable(TSocket a, TSocket b, int timeoutMs, bool &ra, bool &rb) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int count = b == InvalidSocket ? 1 : 2;
    int n;
    do {
        n = ::poll(p, static_cast<nfds_t>(count), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) Fail("poll", errno);
    // A closed or failed socket counts as readable: the read then reports what happened.
    ra = p[0].revents != 0;
    rb = count == 2 && p[1].revents != 0;
    return n > 0;
}

// The descriptor stays open, so a thread blocked on it wakes up and its number cannot be reused
// before Close.
void Shutdown(TSocket s) {
    if (s != InvalidSocket) ::shutdown(s, SHUT_RDWR);
}

// Ends only our sending; the peer's remaining data can still be received.
void ShutdownSend(TSocket s) {
    if (s != InvalidSocket) ::shutdown(s, SHUT_WR);
}

// A zero linger time makes the later Close drop unsent data and send a reset instead of an orderly
// end.
void ResetOnClose(TSocket s) {
    if (s == InvalidSocket) return;
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Close(TSocket s) {
    if (s != InvalidSocket) ::close(s);
}

void PrepareProcess() {
    // A peer that goes away while we write must end one connection, not the process.
    struct sigaction old {};
    // Only the default action is replaced; a handler the process already installed stays.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
}

// ready matches sockets by index. Unlike WaitReadable, a signal ends the wait early with false and
// no flag set.
bool WaitAnyReadable(const std::vector<TSocket> &sockets, int timeoutMs, std::vector<bool> &ready) {
    std::vector<pollfd> p(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) p[i] = {sockets[i], POLLIN, 0};
    int n = ::poll(p.data(), p.size(), timeoutMs);
    if (n < 0 && errno != EINTR) Fail("poll", errno);
    ready.assign(sockets.size(), false);
    for (size_t i = 0; i < sockets.size() && n > 0; ++i) ready[i] = p[i].revents != 0;
    return n > 0;
}

TWakeUp::TWakeUp() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe", errno);
    FRead = fds[0];
    FWrite = fds[1];
}

TWakeUp::~TWakeUp() {
    ::close(FRead);
    ::close(FWrite);
}

// When the pipe is full the write fails, which does no harm: the bytes already in it keep the read
// end readable.
void TWakeUp::Signal() {
    char b = 1;
    [[maybe_unused]] auto n = ::write(FWrite, &b, 1);
}

// Empties the pipe, so several signals merge into one wake-up. The loop ends because the read end
// is non-blocking.
void TWakeUp::Drain() {
    char buf[64];
    while (::read(FRead, buf, sizeof buf) > 0) {
    }
}

}  // namespace relay::net
