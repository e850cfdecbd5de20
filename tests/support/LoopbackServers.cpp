/*
 * Runs small HTTP servers on blocking sockets, with one accept thread per server and one thread
 * per accepted connection. The helpers at the top give every read a deadline, so a silent peer
 * ends a read instead of hanging the test. Bytes read past one message travel in extra to the next
 * read on the same connection, which is what makes pipelined requests and tunnels work. A handler
 * ends its connection by returning, but the descriptor stays open until Stop() has shut the
 * sockets down and joined the threads. Derived classes call Stop() in their own destructors,
 * because the handlers use members that vanish before the base destructor runs.
 */
#include "support/LoopbackServers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace loopback {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait for ever". With 0 it still reports
// data that is already there.
int LeftMs(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// One read with a deadline: >0 bytes, 0 closed, -1 timed out or failed.
long ReadSome(int fd, char *buf, size_t len, Clock::time_point deadline) {
    // The deadline is a fixed point in time, so a retry after a signal waits only for what is left
    // of it.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, LeftMs(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        ssize_t r = ::recv(fd, buf, len, 0);
        if (r < 0 && errno == EINTR) continue;
        // A reset counts as closed, since a peer that closes with unread data may send one.
        // WaitClosed() therefore returns true for it.
        if (r < 0) return errno == ECONNRESET ? 0 : -1;
        return r;
    }
}

// The cast to unsigned char is needed: std::tolower is undefined for negative values, which bytes
// above 127 can be. The length never changes, and HeaderOf() relies on that.
std::string Lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int ConnectTo(int port, const char *host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        // Small writes leave at once instead of waiting for the peer to acknowledge earlier ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

bool SendAll(int fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error; without it SIGPIPE would
        // end the test process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool ReadHead(int fd, std::string &head, std::string &extra, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // What an earlier read left over is searched first, so a head that is already complete returns
    // without touching the socket.
    std::string got = std::move(extra);
    extra.clear();
    char buf[16384];
    for (;;) {
        size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = got.substr(0, end + 4);
            extra = got.substr(end + 4);
            return true;
        }
        // A head that has not ended after 8 MiB (8388608 bytes) is given up, which bounds the
        // memory used.
        if (got.size() > (8u << 20)) return false;
        long n = ReadSome(fd, buf, sizeof buf, deadline);
        if (n <= 0) {
            // On failure the caller still gets the partial text, so it can tell silence from half
            // a head.
            head = got;
            return false;
        }
        got.append(buf, static_cast<size_t>(n));
    }
}

bool ReadExactly(int fd, std::string &out, size_t n, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (out.size() < n) {
        // Never asks for more than is missing, so bytes of a following message stay in the socket.
        long r = ReadSome(fd, buf, std::min(sizeof buf, n - out.size()), deadline);
        if (r <= 0) return false;
        out.append(buf, static_cast<size_t>(r));
    }
    return true;
}

// Arriving data does not extend the deadline: a peer that keeps sending past it still gives false.
bool WaitClosed(int fd, int timeoutMs, std::string *got) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
        long r = ReadSome(fd, buf, sizeof buf, deadline);
        if (r == 0) return true;
        if (r < 0) return false;
        if (got) got->append(buf, static_cast<size_t>(r));
    }
}

void CloseFd(int fd) {
    if (fd >= 0) ::close(fd);
}

std::string HeaderOf(const std::string &head, const std::string &name) {
    std::string lower = Lower(head);
    // The leading line break ties the match to the start of a header line: "host" does not match
    // inside "X-Host:", and the request line can't match at all. Offsets found in the lowered copy
    // are valid in head, so the value keeps its case.
    std::string key = "\r\n" + Lower(name) + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    size_t start = at + key.size();
    size_t end = head.find("\r\n", start);
    std::string v = head.substr(start, end - start);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// The time limit applies to the head and then afresh to the body. On success extra holds just the
// bytes after this message, ready for the next call.
bool ReadMessage(int fd, std::string &head, std::string &body, std::string &extra, int timeoutMs) {
    if (!ReadHead(fd, head, extra, timeoutMs)) return false;
    body.clear();
    if (Lower(HeaderOf(head, "transfer-encoding")) == "chunked") {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        body = std::move(extra);
        extra.clear();
        char buf[16384];
        for (;;) {
            // The end is the zero-size chunk. For "3\r\nabc\r\n0\r\n\r\n" the match is at 6 and
            // its 7 bytes end at 13, the full length. The body keeps its chunk framing.
            size_t end = body.find("\r\n0\r\n\r\n");
            // An empty chunked body starts with the zero chunk and has no line break before it.
            // The value -2 marks this case, as -1 is npos, and the body is then its 5 bytes.
            if (end == std::string::npos && body.rfind("0\r\n\r\n", 0) == 0) end = static_cast<size_t>(-2);
            if (end != std::string::npos) {
                size_t stop = end == static_cast<size_t>(-2) ? 5 : end + 7;
                extra = body.substr(stop);
                body.resize(stop);
                return true;
            }
            long n = ReadSome(fd, buf, sizeof buf, deadline);
            if (n <= 0) return false;
            body.append(buf, static_cast<size_t>(n));
        }
    }
    std::string cl = HeaderOf(head, "content-length");
    // Without a length the body is empty; nothing is read until close. This also leaves the bytes
    // behind a CONNECT head in extra.
    size_t n = cl.empty() ? 0 : std::stoul(cl);
    body = std::move(extra);
    extra.clear();
    // With a length of 5 and 8 bytes in hand, 5 stay in body and 3 go back to extra.
    if (body.size() > n) {
        extra = body.substr(n);
        body.resize(n);
    }
    return ReadExactly(fd, body, n, timeoutMs);
}

// ---- server ---------------------------------------------------------------------------

TLoopServer::TLoopServer(THandler handler, const char *address) : FHandler(std::move(handler)) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The address must be numeric, so no name lookup happens, and port "0" lets the kernel pick a
    // free port.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo *res = nullptr;
    if (getaddrinfo(address, "0", &hints, &res) != 0) return;
    int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // If any step fails, FListen stays -1, Ok() returns false and no accept thread exists.
    if (fd >= 0 && ::bind(fd, res->ai_addr, res->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // Asks for the port the kernel chose; the address family decides which structure holds it.
        getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
        FPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
        // Set before the thread starts, because AcceptLoop() reads it without a lock.
        FListen = fd;
        FAcceptThread = std::thread([this] { AcceptLoop(); });
    } else if (fd >= 0) {
        ::close(fd);
    }
    freeaddrinfo(res);
}

TLoopServer::~TLoopServer() {
    Stop();
}

void TLoopServer::Stop() {
    // A derived destructor calls this first and the base destructor again; the exchange turns the
    // second call into a no-op.
    if (FStop.exchange(true)) return;
    if (FListen >= 0) ::shutdown(FListen, SHUT_RDWR);
    // Once the acceptor is joined, FThreads and FFds no longer grow, so the loops below see every
    // connection.
    if (FAcceptThread.joinable()) FAcceptThread.join();
    {
        std::lock_guard<std::mutex> g(FLock);
        // Shutting down wakes handlers blocked in a read or poll. Closing has to wait for the
        // joins: a closed number could be reused while a handler still holds it.
        for (int fd : FFds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto &t : FThreads) t.join();
    for (int fd : FFds) ::close(fd);
    if (FListen >= 0) ::close(FListen);
}

void TLoopServer::AcceptLoop() {
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        // Wakes every 100 ms to look at the stop flag even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Connection numbers start at 1 and follow the order of acceptance.
        int id = ++FAccepted;
        std::lock_guard<std::mutex> g(FLock);
        FFds.push_back(fd);
        FThreads.emplace_back([this, fd, id] {
            // After the handler returns, the shutdown tells the client that the connection is
            // over; the number itself stays reserved in FFds.
            FHandler(fd, id);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

std::string BigBody() {
    std::string body(4 << 20, '\0');
    // The fixed seed gives the same bytes on each call, so a test can compare a download with a
    // fresh BigBody(). The top byte is taken because the low bits of such a generator repeat after
    // short periods.
    uint32_t x = 12345;
    for (auto &c : body) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return body;
}

// ---- origin ---------------------------------------------------------------------------

TOrigin::TOrigin(std::string name, const char *address)
    : TLoopServer([this](int fd, int c) { Serve(fd, c); }, address), FName(std::move(name)) {}

TOrigin::~TOrigin() {
    Stop();
}

std::vector<TSeen> TOrigin::Seen() {
    std::lock_guard<std::mutex> g(FSeenLock);
    return FSeen;
}

void TOrigin::Serve(int fd, int connection) {
    std::string extra;
    for (int i = 0; i < 10000; ++i) {
        TSeen seen;
        seen.Connection = connection;
        // Because extra outlives the loop pass, requests sent back to back are answered one after
        // another.
        if (!ReadMessage(fd, seen.Head, seen.Body, extra, 20000)) return;
        {
            std::lock_guard<std::mutex> g(FSeenLock);
            // Recorded before the answer goes out, so a test that has its answer finds the request
            // in Seen().
            FSeen.push_back(seen);
        }
        std::string line = seen.Head.substr(0, seen.Head.find("\r\n"));
        // The count is per server, not per connection: the first request on connection 2 may well
        // be req=5.
        std::string body = FName + " conn=" + std::to_string(connection) + " req=" + std::to_string(++FRequests);
        if (line.find("/big") != std::string::npos) body = BigBody();
        bool close = line.find("/close") != std::string::npos;
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                            (close ? "Connection: close\r\n" : "") + "\r\n" + body;
        if (!SendAll(fd, reply) || close) return;
    }
}

// ---- upstream proxy -------------------------------------------------------------------

TUpstreamProxy::TUpstreamProxy(std::string name, std::string requiredBase64, TMode mode)
    : TLoopServer([this](int fd, int c) { Serve(fd, c); }),
      FName(std::move(name)),
      FRequired(std::move(requiredBase64)),
      FMode(mode) {}

TUpstreamProxy::~TUpstreamProxy() {
    Stop();
}

std::vector<TSeen> TUpstreamProxy::Seen() {
    std::lock_guard<std::mutex> g(FSeenLock);
    return FSeen;
}

void TUpstreamProxy::Serve(int fd, int connection) {
    std::string extra;
    for (int i = 0; i < 10000; ++i) {
        TSeen seen;
        seen.Connection = connection;
        // This mode leaves no trace in Seen() or Connects(), since it returns before both are
        // updated.
        if (FMode == pmCloseMidHandshake) {
            std::string head;
            ReadHead(fd, head, extra, 2000);
            SendAll(fd, "HTTP/1.1 200 Conn");  // half an answer, then gone
            return;
        }
        if (!ReadMessage(fd, seen.Head, seen.Body, extra, 20000)) return;
        {
            std::lock_guard<std::mutex> g(FSeenLock);
            FSeen.push_back(seen);
        }
        const bool isConnect = seen.Head.rfind("CONNECT ", 0) == 0;
        // Counted before the mode and credential checks, so refused and unanswered CONNECTs are
        // included.
        if (isConnect) ++FConnects;
        if (FMode == pmSilent) {
            WaitClosed(fd, 20000);
            return;
        }
        if (!FRequired.empty() && HeaderOf(seen.Head, "proxy-authorization") != "Basic " + FRequired) {
            SendAll(fd,
                    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                    "Content-Length: 0\r\n\r\n");
            // A refused CONNECT ends the connection, so the client must reconnect with
            // credentials; a refused plain request may be retried on the same one.
            if (isConnect) return;
            continue;
        }
        if (!isConnect) {
            std::string body = FName + " conn=" + std::to_string(connection) + " req=" + std::to_string(++FRequests);
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            continue;
        }
        // Accepts with another reason phrase but opens no tunnel; what the client sends is read
        // and dropped for up to 5 seconds.
        if (FMode == pmOtherWording) {
            SendAll(fd, "HTTP/1.1 200 OK\r\n\r\n");
            WaitClosed(fd, 5000);
            return;
        }
        // CONNECT host:port — only loopback targets, this is a test.
        size_t sp = seen.Head.find(' ', 8);
        std::string authority = seen.Head.substr(8, sp - 8);
        // The last colon, because an IPv6 host has its own: "[::1]:443" splits into "[::1]" and
        // 443, and the brackets are then removed.
        size_t colon = authority.rfind(':');
        std::string host = authority.substr(0, colon);
        if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
        int port = std::stoi(authority.substr(colon + 1));
        if (host != "127.0.0.1" && host != "localhost" && host != "::1") {
            SendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        int up = ConnectTo(port, host.c_str());
        if (up < 0) {
            SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        // A client may send its first tunnel bytes together with the CONNECT; they go ahead of
        // anything the pumps move.
        if (!extra.empty()) SendAll(up, extra);
        // Each direction on its own thread, as a real proxy moves them: a single loop that
        // blocks writing one way while the other way's buffers fill would deadlock against a
        // relay doing the same. When either side ends, both are shut so the other pump stops.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        std::atomic<bool> stop{false};
        auto pump = [&](int from, int to) {
            char buf[65536];
            while (!stop && Clock::now() < deadline) {
                pollfd p{from, POLLIN, 0};
                // The short wait lets each pump notice stop or the 60 second deadline while its
                // side is quiet.
                const int ready = ::poll(&p, 1, 200);
                if (ready < 0 && errno != EINTR) break;
                if (ready <= 0) continue;
                ssize_t n = ::recv(from, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || !SendAll(to, std::string(buf, static_cast<size_t>(n)))) break;
            }
            stop = true;
            ::shutdown(fd, SHUT_RDWR);
            ::shutdown(up, SHUT_RDWR);
        };
        std::thread downstream([&] { pump(up, fd); });
        pump(fd, up);
        // The other pump uses up, stop and deadline by reference, so it must end before up is
        // closed and this frame goes away.
        downstream.join();
        ::close(up);
        return;
    }
}

}  // namespace loopback
