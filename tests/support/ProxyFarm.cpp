#include "support/ProxyFarm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

namespace farm {

namespace {

// Limits each single receive or send, and also how long a tunnel may stay idle in both directions.
constexpr int kIoTimeoutMs = 15000;
// 65536 bytes. The size is tested before each read, so the last one may go past it by less than
// one buffer.
constexpr size_t kHeadLimit = 64 << 10;

const char *const kNames[] = {"elite",  "anonymous", "transparent", "dead",      "blackhole",
                              "nopost", "noconnect", "slow",        "intercept", "reset"};

// One served connection, plain or TLS.
struct TConn {
    // Owns neither member. Whoever opened the socket closes it, and whoever created the SSL object
    // frees it.
    int Fd = -1;
    // Null means plain TCP; Read and Write choose their calls by it.
    SSL *Ssl = nullptr;
    long Read(char *Data, size_t Size) {
        if (Ssl) {
            const int n = SSL_read(Ssl, Data, int(Size));
            // End of stream, timeout and error all become -1, so callers need only test for a
            // positive count.
            return n > 0 ? n : -1;
        }
        for (;;) {
            const ssize_t n = recv(Fd, Data, Size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? long(n) : -1;
        }
    }
    bool Write(const char *Data, size_t Size) {
        // One call may take only part of the data, so the rest is offered again until all is
        // written. An empty write succeeds without a call.
        while (Size) {
            long n;
            if (Ssl) {
                n = SSL_write(Ssl, Data, int(Size));
            } else {
                n = send(Fd, Data, Size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            Data += n;
            Size -= size_t(n);
        }
        return true;
    }
    bool Write(const std::string &Text) { return Write(Text.data(), Text.size()); }
};

void SetIoTimeouts(int Fd) {
    // 15000 / 1000 gives 15 whole seconds and no microseconds.
    timeval tv{kIoTimeoutMs / 1000, 0};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to the end of the head; bytes after it go to Extra.
bool ReadHead(TConn &C, std::string &Head, std::string &Extra) {
    std::string data;
    char buffer[8192];
    while (data.size() < kHeadLimit) {
        const long n = C.Read(buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, size_t(n));
        // The whole text is searched after each read, because the blank line may be split across
        // two reads.
        const size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            Head = data.substr(0, end + 4);
            Extra = data.substr(end + 4);
            return true;
        }
    }
    return false;
}

std::string Lower(std::string S) {
    for (char &c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
    return S;
}

struct TRequest {
    std::string Method, Target, Version;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Header(const std::string &Name) const {
        // Name must be given in lower case, as only the stored name is lowered. The first match
        // wins, and a missing header looks the same as an empty one.
        for (const auto &[n, v] : Headers)
            if (Lower(n) == Name) return v;
        return {};
    }
};

bool ParseHead(const std::string &Head, TRequest &R) {
    size_t eol = Head.find("\r\n");
    const std::string line = Head.substr(0, eol);
    // The target is what lies between the first and the last space. A line such as "GET /" has
    // just one space, so both searches meet there and the line is refused.
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a) return false;
    R.Method = line.substr(0, a);
    R.Target = line.substr(a + 1, b - a - 1);
    R.Version = line.substr(b + 1);
    size_t pos = eol + 2;
    while (pos < Head.size()) {
        eol = Head.find("\r\n", pos);
        // An empty line ends the headers.
        if (eol == std::string::npos || eol == pos) break;
        const std::string h = Head.substr(pos, eol - pos);
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < h.size() && h[v] == ' ') ++v;
            // The name keeps the client's spelling, since ServeProxy() passes it on as it came.
            R.Headers.emplace_back(h.substr(0, colon), h.substr(v));
        }
        pos = eol + 2;
    }
    return true;
}

// "host:port" of a loopback target, or false: the farm never reaches past this machine.
bool LoopbackTarget(const std::string &HostPort, in_addr &Address, int &Port) {
    std::string host = HostPort;
    Port = 80;
    const size_t colon = HostPort.rfind(':');
    if (colon != std::string::npos) {
        host = HostPort.substr(0, colon);
        // Text that is not a number becomes 0, which the range check at the end refuses.
        Port = std::atoi(HostPort.c_str() + colon + 1);
    }
    // "localhost" and names under it (RFC 6761) are this machine: a certificate made out to
    // "localhost" does not fit "other.localhost", which host-name checks need.
    if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
        host = "127.0.0.1";
    // Only dotted IPv4 gets through. No name is looked up, so any other host name and "[::1]" are
    // refused.
    if (inet_pton(AF_INET, host.c_str(), &Address) != 1) return false;
    return (ntohl(Address.s_addr) >> 24) == 127 && Port > 0 && Port < 65536;
}

// Returns a socket the caller must close, or -1. Outbound becomes the source address that the
// target sees, with the port left to the kernel; text that is not an IPv4 address skips the bind.
int ConnectFrom(const std::string &Outbound, in_addr Address, int Port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, Outbound.c_str(), &local.sin_addr) == 1)
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Address;
    to.sin_port = htons(uint16_t(Port));
    // Set before connecting, because on Linux the send timeout limits connect() too.
    SetIoTimeouts(fd);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Extra must consist of whole header lines, each with its own line break, because the next header
// follows directly. Each answer announces the close, matching the one request served per
// connection.
std::string Answer(int Status, const std::string &Reason, const std::string &Body,
                   const std::string &Extra = std::string()) {
    return "HTTP/1.1 " + std::to_string(Status) + " " + Reason +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n" + Extra +
           "Connection: close\r\n\r\n" + Body;
}

std::string SecurePage() {
    return std::string("<html><head><title>Secure</title></head><body><p>") + kSecureKeyword + "</p></body></html>\n";
}

}  // namespace

const char *KindName(TKind Kind) {
    return kNames[Kind];
}

bool KindFromName(const std::string &Name, TKind &Kind) {
    // Kind is left untouched when no name matches.
    for (int i = 0; i < int(std::size(kNames)); ++i)
        if (Name == kNames[i]) {
            Kind = TKind(i);
            return true;
        }
    return false;
}

TProxyFarm::TProxyFarm(std::string TlsDir, std::string Outbound) : FOutbound(std::move(Outbound)) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that hangs up during a TLS
    // write would otherwise end the process. The setting holds for the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto context = [&](const char *Name) -> SSL_CTX * {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        const std::string base = TlsDir + "/" + Name;
        if (SSL_CTX_use_certificate_chain_file(ctx, (base + ".pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (base + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
            // A failed load does not stop construction; it is reported through FError and the
            // context is still returned, to be freed by the destructor.
            FError = "cannot load " + base + ".pem/.key";
            // OpenSSL keeps a queue of errors for each thread, and a stale entry could be mistaken
            // for the result of a later call.
            ERR_clear_error();
        }
        return ctx;
    };
    FServerTls = context("server");
    FInterceptTls = context("intercept");
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    // Sits in the same epoll set as the listeners, so the destructor can end a wait by writing to
    // it.
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FWake;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
    TListener page;
    page.Page = true;
    FHttpPort = Listen(page);
    // Listen() stores its own copy, so the same description can be changed and used for the second
    // page server.
    page.Tls = true;
    FHttpsPort = Listen(page);
    if (!FHttpPort || !FHttpsPort) FError = "cannot listen on 127.0.0.1";
    // Started last, when the epoll set and the wake-up descriptor exist. Listeners added later
    // join the running set.
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

TProxyFarm::~TProxyFarm() {
    {
        std::lock_guard lock(FLock);
        // Set under the lock so that a thread in Sleep() can't test the flag, miss this change and
        // then also miss the notification.
        FStop.store(true);
    }
    FChanged.notify_all();
    const uint64_t one = 1;
    if (write(FWake, &one, sizeof one) < 0) { /* the acceptor also wakes on its own */
    }
    // With the acceptor gone nothing calls Spawn(), so FLive can only fall from here on.
    FAcceptor.join();
    std::unique_lock lock(FLock);
    while (FLive > 0) {
        // Repeated every 100 ms because a proxy thread may register a new origin socket after the
        // last pass. The shutdown wakes blocked calls; the closing is left to the owning thread.
        for (int fd : FOpen) shutdown(fd, SHUT_RDWR);
        FChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    for (auto &[fd, l] : FListeners) close(fd);
    for (int fd : FDeadFds) close(fd);
    close(FEpoll);
    close(FWake);
    SSL_CTX_free(static_cast<SSL_CTX *>(FServerTls));
    SSL_CTX_free(static_cast<SSL_CTX *>(FInterceptTls));
}

int TProxyFarm::Listen(const TListener &Listener) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return 0;
    }
    const int port = ntohs(a.sin_port);
    if (!Listener.Page && Listener.Kind == fkDead) {
        // Bound but never listening: nothing else gets the port, and connections are refused.
        std::lock_guard lock(FLock);
        FDeadFds.push_back(fd);
        return port;
    }
    if (listen(fd, 512) != 0) {
        close(fd);
        return 0;
    }
    TListener l = Listener;
    l.Fd = fd;
    l.Port = port;
    {
        std::lock_guard lock(FLock);
        FListeners[fd] = l;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
    return port;
}

// May be called while the farm is running.
int TProxyFarm::Add(TKind Kind, int DelayMs) {
    TListener l;
    l.Kind = Kind;
    l.DelayMs = DelayMs;
    return Listen(l);
}

bool TProxyFarm::SetKind(int Port, TKind Kind) {
    std::lock_guard lock(FLock);
    for (auto &[fd, l] : FListeners) {
        if (l.Page || l.Port != Port) continue;
        const bool refuse = Kind == fkDead;
        if (refuse != l.Refusing) {
            if (refuse) {
                // A listening socket shut down stays bound but refuses every connection.
                epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
                shutdown(fd, SHUT_RD);
            } else {
                if (listen(fd, 512) != 0) return false;
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.fd = fd;
                epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
            }
            l.Refusing = refuse;
        }
        if (!refuse) l.Kind = Kind;
        return true;
    }
    return false;
}

std::string TProxyFarm::HttpUrl(const std::string &Path) const {
    return "http://127.0.0.1:" + std::to_string(FHttpPort) + Path;
}

std::string TProxyFarm::HttpsUrl(const std::string &Path) const {
    // Names the host instead of giving its address; LoopbackTarget() maps the name back when the
    // request comes through a proxy.
    return "https://localhost:" + std::to_string(FHttpsPort) + Path;
}

std::vector<std::string> TProxyFarm::Forwarded() {
    std::lock_guard lock(FLock);
    return FForwarded;
}

void TProxyFarm::AcceptLoop() {
    epoll_event events[256];
    while (!Stopping()) {
        // The 500 ms limit makes the loop look at the stop flag even if the wake-up could not be
        // written.
        const int n = epoll_wait(FEpoll, events, 256, 500);
        for (int i = 0; i < n && !Stopping(); ++i) {
            const int lfd = events[i].data.fd;
            if (lfd == FWake) continue;
            TListener l;
            {
                std::lock_guard lock(FLock);
                const auto it = FListeners.find(lfd);
                if (it == FListeners.end()) continue;
                // A copy, so the lock is free again before accepting starts and each connection
                // takes its own description along.
                l = it->second;
            }
            for (;;) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                // The accepted socket is blocking although the listener is not, since on Linux
                // accept4() does not pass that flag on. The serving threads count on blocking
                // reads with a timeout.
                const int fd = accept4(lfd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
                if (fd < 0) break;
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                Spawn(fd, l, text);
            }
        }
    }
}

void TProxyFarm::Spawn(int Fd, TListener Listener, std::string Peer) {
    SetIoTimeouts(Fd);
    {
        std::lock_guard lock(FLock);
        // Counted before the thread exists, so the destructor can't see zero while a connection is
        // about to be served.
        ++FLive;
        FOpen.insert(Fd);
    }
    ++FConnections;
    // Everything is captured by value, because the thread outlives this call.
    std::thread([this, Fd, Listener, Peer] {
        if (Listener.Page)
            ServePage(Fd, Listener.Tls);
        else
            ServeProxy(Fd, Listener, Peer);
        // Removing and closing happen under one lock. Otherwise the destructor could shut down a
        // number that had been closed here and given to another socket.
        std::lock_guard lock(FLock);
        FOpen.erase(Fd);
        close(Fd);
        --FLive;
        // Notified with the lock held: the destructor can't leave its wait until this thread lets
        // go of it.
        FChanged.notify_all();
    }).detach();
}

// True when the full time has passed, false as soon as the farm is stopping, so callers can give
// up at once.
bool TProxyFarm::Sleep(int Ms) {
    std::unique_lock lock(FLock);
    return !FChanged.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return Stopping(); });
}

void TProxyFarm::ServePage(int Fd, bool Tls) {
    TConn c{Fd, nullptr};
    if (Tls) {
        c.Ssl = SSL_new(static_cast<SSL_CTX *>(FServerTls));
        SSL_set_fd(c.Ssl, Fd);
        // A client may reject the certificate and break off. SSL_free() leaves the descriptor open
        // here, and the thread in Spawn() closes it.
        if (SSL_accept(c.Ssl) != 1) {
            SSL_free(c.Ssl);
            ERR_clear_error();
            return;
        }
    }
    std::string head, extra;
    TRequest r;
    if (ReadHead(c, head, extra) && ParseHead(head, r)) {
        const std::string &path = r.Target;
        if (Tls) {
            // Over TLS the path does not matter. The plain paths below are compared by prefix, so
            // "/alive?x=1" works like "/alive".
            c.Write(Answer(200, "OK", SecurePage()));
        } else if (path.rfind("/alive", 0) == 0) {
            c.Write(Answer(200, "OK",
                           std::string("<html><head><title>Farm</title></head><body><p>") + kAliveKeyword +
                               "</p></body></html>\n"));
        } else if (path.rfind("/plain", 0) == 0) {
            c.Write(Answer(200, "OK", "<html><body><p>Nothing to see here.</p></body></html>\n"));
        } else if (path.rfind("/redirect", 0) == 0) {
            c.Write(Answer(302, "Found", "", "Location: /alive\r\n"));
        } else if (path.rfind("/status/", 0) == 0) {
            // 8 is the length of "/status/", so "/status/503" answers with 503.
            c.Write(Answer(std::atoi(path.c_str() + 8), "Status", "status page\n"));
        } else if (path.rfind("/speed", 0) == 0) {
            // Without parameters the page sends 102400 bytes with no pacing.
            long long bytes = 100 << 10, ms = 0;
            if (const size_t b = path.find("bytes="); b != std::string::npos) bytes = std::atoll(path.c_str() + b + 6);
            if (const size_t m = path.find("ms="); m != std::string::npos) ms = std::atoll(path.c_str() + m + 3);
            // Holds the size between 0 and 1 GiB, so the announced length is never negative.
            bytes = std::clamp<long long>(bytes, 0, 1ll << 30);
            c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(bytes) + "\r\nConnection: close\r\n\r\n");
            // Evenly over ms milliseconds, in slices of 10 ms.
            const long long slices = std::max<long long>(1, ms / 10);
            const std::string block(64 << 10, 'x');
            const auto start = std::chrono::steady_clock::now();
            long long sent = 0;
            for (long long s = 1; s <= slices && !Stopping(); ++s) {
                // The target is the running total, so rounding is not lost. For bytes=1000 and
                // ms=30 there are 3 slices with targets 333, 666 and 1000, and the waits end 10
                // and 20 ms after the start.
                long long target = bytes * s / slices;
                while (sent < target) {
                    const long long n = std::min<long long>(target - sent, (long long)block.size());
                    // The early returns in this branch need no TLS cleanup, because TLS requests
                    // were all answered above.
                    if (!c.Write(block.data(), size_t(n))) return;
                    sent += n;
                }
                if (s < slices) {
                    // Due times count from the start, not from the last slice, so time spent
                    // writing does not add up.
                    const auto due = start + std::chrono::milliseconds(ms * s / slices);
                    const auto wait =
                        std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                    if (wait.count() > 0 && !Sleep(int(wait.count()))) return;
                }
            }
        } else {
            c.Write(Answer(404, "Not Found", "no such page\n"));
        }
    }
    if (c.Ssl) {
        // Sends the TLS closing message, so the client can tell a finished page from a cut
        // connection.
        SSL_shutdown(c.Ssl);
        SSL_free(c.Ssl);
        ERR_clear_error();
    }
}

// Runs after the client has been told that its tunnel is open. The TLS handshake ends here under
// the second certificate, and no connection to the requested target is made.
void TProxyFarm::Intercept(int Fd) {
    TConn c{Fd, SSL_new(static_cast<SSL_CTX *>(FInterceptTls))};
    SSL_set_fd(c.Ssl, Fd);
    if (SSL_accept(c.Ssl) == 1) {
        std::string head, extra;
        // It shows the page the client asked for, read through its own certificate.
        if (ReadHead(c, head, extra)) c.Write(Answer(200, "OK", SecurePage()));
        SSL_shutdown(c.Ssl);
    }
    SSL_free(c.Ssl);
    ERR_clear_error();
}

void TProxyFarm::ServeProxy(int Fd, const TListener &Listener, const std::string &Peer) {
    if (Listener.Kind == fkReset) {
        const linger reset{1, 0};
        setsockopt(Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;  // the close that follows resets the connection
    }
    TConn client{Fd, nullptr};
    std::string head, extra;
    TRequest r;
    if (!ReadHead(client, head, extra) || !ParseHead(head, r)) return;
    if (r.Method != "CONNECT") {
        std::lock_guard lock(FLock);
        if (FForwarded.size() >= 10000) FForwarded.erase(FForwarded.begin(), FForwarded.begin() + 5000);
        FForwarded.push_back(r.Method + " " + r.Target);
    }
    if (Listener.Kind == fkBlackHole) {
        // Holds the connection without a word until the client gives up.
        char sink[4096];
        while (!Stopping() && client.Read(sink, sizeof sink) > 0) {
        }
        return;
    }
    if (Listener.DelayMs > 0 && !Sleep(Listener.DelayMs)) return;

    const auto track = [this](int fd, bool on) {
        std::lock_guard lock(FLock);
        if (on)
            FOpen.insert(fd);
        else
            FOpen.erase(fd);
    };

    if (r.Method == "CONNECT") {
        in_addr address{};
        int port = 0;
        if (Listener.Kind == fkNoConnect || !LoopbackTarget(r.Target, address, port)) {
            client.Write(Answer(403, "Forbidden", ""));
            return;
        }
        if (Listener.Kind == fkIntercept) {
            client.Write("HTTP/1.1 200 Connection established\r\n\r\n");
            Intercept(Fd);
            return;
        }
        const int origin = ConnectFrom(FOutbound, address, port);
        if (origin < 0) {
            client.Write(Answer(502, "Bad Gateway", ""));
            return;
        }
        track(origin, true);
        TConn out{origin, nullptr};
        if (client.Write("HTTP/1.1 200 Connection established\r\n\r\n") && (extra.empty() || out.Write(extra))) {
            pollfd fds[2] = {{Fd, POLLIN, 0}, {origin, POLLIN, 0}};
            char buffer[65536];
            bool open = true;
            while (open && !Stopping()) {
                const int n = poll(fds, 2, kIoTimeoutMs);
                if (n <= 0) break;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!fds[i].revents) continue;
                    const long got = recv(fds[i].fd, buffer, sizeof buffer, 0);
                    if (got <= 0 || send(fds[1 - i].fd, buffer, size_t(got), MSG_NOSIGNAL) != got) open = false;
                }
            }
        }
        track(origin, false);
        close(origin);
        return;
    }

    if (Listener.Kind == fkNoPost && r.Method == "POST") {
        client.Write(Answer(405, "Method Not Allowed", "no POST here\n"));
        return;
    }
    // Absolute form: http://host[:port]/path
    if (r.Target.rfind("http://", 0) != 0) {
        client.Write(Answer(400, "Bad Request", ""));
        return;
    }
    const size_t slash = r.Target.find('/', 7);
    const std::string hostPort = r.Target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    const std::string path = slash == std::string::npos ? "/" : r.Target.substr(slash);
    in_addr address{};
    int port = 0;
    if (!LoopbackTarget(hostPort, address, port)) {
        client.Write(Answer(403, "Forbidden", ""));
        return;
    }
    std::string out = r.Method + " " + path + " HTTP/1.1\r\n";
    static const char *const hopByHop[] = {"proxy-connection", "connection", "keep-alive", "proxy-authorization",
                                           "expect",           "te",         "trailer",    "upgrade"};
    for (const auto &[name, value] : r.Headers) {
        const std::string n = Lower(name);
        if (std::find(std::begin(hopByHop), std::end(hopByHop), n) == std::end(hopByHop))
            out += name + ": " + value + "\r\n";
    }
    if (Listener.Kind == fkAnonymous || Listener.Kind == fkTransparent) out += "Via: 1.1 vt-farm\r\n";
    if (Listener.Kind == fkTransparent) out += "X-Forwarded-For: " + Peer + "\r\n";
    out += "Connection: close\r\n\r\n";

    long long length = std::atoll(r.Header("content-length").c_str());
    if (length > 0 && extra.empty() && Lower(r.Header("expect")) == "100-continue")
        client.Write("HTTP/1.1 100 Continue\r\n\r\n");
    const int origin = ConnectFrom(FOutbound, address, port);
    if (origin < 0) {
        client.Write(Answer(502, "Bad Gateway", ""));
        return;
    }
    track(origin, true);
    TConn server{origin, nullptr};
    bool ok = server.Write(out) && server.Write(extra);
    length -= (long long)extra.size();
    char buffer[65536];
    while (ok && length > 0) {
        const long n = client.Read(buffer, size_t(std::min<long long>(length, sizeof buffer)));
        ok = n > 0 && server.Write(buffer, size_t(n));
        length -= n;
    }
    // The answer, until the origin closes; a slow proxy paces it.
    const long long rate = Listener.Kind == fkSlow ? FSlowRate.load() : 0;
    const size_t chunk = rate ? size_t(std::clamp<long long>(rate / 20, 1, sizeof buffer)) : sizeof buffer;
    while (ok && !Stopping()) {
        const long n = server.Read(buffer, chunk);
        if (n <= 0 || !client.Write(buffer, size_t(n))) break;
        if (rate && !Sleep(int(n * 1000 / rate))) break;
    }
    track(origin, false);
    close(origin);
}

}  // namespace farm
