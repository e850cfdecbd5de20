// The socket layer on Winsock: the twin of the BSD-socket file one folder up, with the same
// behaviour behind the same interface.
#include <winsock2.h>
// (winsock2.h before every other Windows header)

#include <mswsock.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "relay/Socket.h"

namespace relay::net {

namespace {

// Winsock wants starting once per process before the first call.
void StartWinsock() {
    // If WSAStartup fails, the exception leaves the flag unset, so the next caller tries again;
    // threads that arrive during a first call wait for its outcome.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw ESocketError("cannot start Winsock");
    });
}

// Asks the system for the English text of the code as UTF-16 and turns it into UTF-8. When no such
// text is found the result is the bare number, for example "Winsock error 10061", so callers get a
// non-empty reason either way.
std::string ErrorText(int code) {
    wchar_t *buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        // The first conversion only measures the UTF-8 length; the second one fills the string.
        int len = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(len));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate this buffer, so it has to go back
    // through LocalFree.
    if (buffer) LocalFree(buffer);
    // System messages end in a full stop and a line break; they are cut off because the text is
    // put inside longer messages.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Winsock error " + std::to_string(code) : text;
}

// The code is a parameter because clean-up calls such as closesocket may replace the thread's last
// error before the message is built.
[[noreturn]] void Fail(const std::string &what, int err) {
    throw ESocketError(what + ": " + ErrorText(err));
}

// The ways a stream is cut short rather than ended in order.
bool IsReset(int err) {
    // WSAESHUTDOWN and WSAENOTCONN belong here because a Shutdown from another thread makes a
    // pending SendAll fail this way; the sender then gets EConnectionReset, as it does when the
    // peer breaks off.
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENETRESET || err == WSAESHUTDOWN ||
           err == WSAETIMEDOUT || err == WSAENOTCONN;
}

// getaddrinfo takes IPv6 addresses without brackets: "[::1]" becomes "::1", while a host without
// both brackets passes unchanged.
std::string Unbracket(const std::string &host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// Owns the resolver's list, so it is freed on every way out of the callers, including returns and
// throws from inside their loops.
struct TAddrList {
    addrinfo *Head = nullptr;
    ~TAddrList() {
        if (Head) freeaddrinfo(Head);
    }
};

// The common entry to the resolver for listening, connecting and address lookup. It starts Winsock
// itself, so those callers need no earlier call. A null name, used for an empty host, means the
// wildcard addresses with AI_PASSIVE and loopback without it.
void Resolve(const std::string &host, int port, int flags, TAddrList &out) {
    StartWinsock();
    if (port < 0 || port > 65535) throw ESocketError("port " + std::to_string(port) + " is out of range");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a fixed socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    std::string name = Unbracket(host);
    int rc = getaddrinfo(name.empty() ? nullptr : name.c_str(), std::to_string(port).c_str(), &hints, &out.Head);
    // On Windows getaddrinfo returns Winsock error codes, so ErrorText can read them directly.
    if (rc != 0) throw ESocketError("cannot resolve '" + name + "': " + ErrorText(rc));
}

void SetBlocking(TSocket s, bool blocking) {
    // FIONBIO takes 1 to switch non-blocking mode on, the reverse of this function's argument.
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonBlocking);
}

// A connection's wait is on an event that Winsock sets when bytes or the end arrive
// (WSAEventSelect), made at the socket's first wait and kept until Close. Waiting on events
// costs one call per wait, where a WSAPoll that has to wait costs two under Wine, each a round
// trip to the wineserver, and more work there (bench/relay-wine.sh: three times the small
// requests a second). The events reset themselves when a wait reports them; every recv
// re-arms the socket's, so bytes left unread set it again.
std::mutex WaitEventsLock;
std::unordered_map<SOCKET, HANDLE> WaitEvents;

HANDLE WaitEvent(SOCKET s) {
    std::lock_guard<std::mutex> g(WaitEventsLock);
    auto it = WaitEvents.find(s);
    if (it != WaitEvents.end()) return it->second;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) Fail("cannot make a wait event", static_cast<int>(GetLastError()));
    if (WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) {
        int err = WSAGetLastError();
        CloseHandle(event);
        Fail("event select", err);
    }
    WaitEvents.emplace(s, event);
    return event;
}

// Wakes a wait on s (a local shutdown sets no event of its own on Windows).
void WakeWait(SOCKET s) {
    std::lock_guard<std::mutex> g(WaitEventsLock);
    auto it = WaitEvents.find(s);
    if (it != WaitEvents.end()) SetEvent(it->second);
}

// Forgets s's event before the socket goes, so that a new socket given the same value
// gets an event of its own.
HANDLE TakeWaitEvent(SOCKET s) {
    std::lock_guard<std::mutex> g(WaitEventsLock);
    auto it = WaitEvents.find(s);
    if (it == WaitEvents.end()) return nullptr;
    HANDLE event = it->second;
    WaitEvents.erase(it);
    return event;
}

}  // namespace

std::vector<std::string> ResolveAddresses(const std::string &host) {
    TAddrList addrs;
    // The port plays no part in a lookup; 0 merely satisfies Resolve.
    Resolve(host, 0, 0, addrs);
    std::vector<std::string> out;
    for (addrinfo *ai = addrs.Head; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // The address bytes sit at different offsets in the two structures, so the family decides
        // which one to read.
        const void *raw = ai->ai_family == AF_INET6
                              ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr)
                              : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr);
        if (inet_ntop(ai->ai_family, raw, text, sizeof text)) out.emplace_back(text);
    }
    return out;
}

// Takes numeric addresses only: a host name or a bracketed address parses as neither family and
// gives false, so names go through ResolveAddresses first.
bool IsLoopbackAddress(const std::string &numeric) {
    StartWinsock();
    in_addr v4{};
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) != 1) return false;
    const unsigned char *b = v6.s6_addr;
    bool zeros10 = true;
    for (int i = 0; i < 10; ++i) zeros10 = zeros10 && b[i] == 0;
    bool loopback = zeros10 && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
    // An IPv4 address mapped into IPv6 is ten zero bytes, two of 0xff and then the four IPv4
    // bytes, so byte 12 holds the 127.
    bool mapped = zeros10 && b[10] == 0xff && b[11] == 0xff && b[12] == 127;
    return loopback || mapped;
}

// Windows has no per-process descriptor limit to raise.
void RaiseFileLimit() {}

// Tries the resolved addresses in order and keeps the first that can be bound and listened on. A
// host that resolves to several addresses therefore still gets one listening socket.
TSocket Listen(const std::string &host, int port, int &actualPort) {
    TAddrList addrs;
    Resolve(host, port, AI_PASSIVE, addrs);
    int lastErr = WSAEADDRNOTAVAIL;
    for (addrinfo *ai = addrs.Head; ai; ai = ai->ai_next) {
        SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastErr = WSAGetLastError();
            continue;
        }
        // Nobody else may take the port from under us (Windows' SO_REUSEADDR would allow it).
        BOOL one = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&one), sizeof one);
        if (::bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0 && ::listen(s, SOMAXCONN) == 0) {
            // With port 0 the system has picked the port, so the real one is read back from the
            // bound socket.
            sockaddr_storage ss{};
            int len = sizeof ss;
            getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len);
            actualPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                                  : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
            // Accept relies on this mode to return at once when nothing is pending; on a blocking
            // listener the server's accept loop would hang after the last connection.
            SetBlocking(s, false);
            return s;
        }
        // The error is read before closesocket, which may overwrite it.
        lastErr = WSAGetLastError();
        closesocket(s);
    }
    Fail("cannot listen on " + host + ":" + std::to_string(port), lastErr);
}

TSocket Accept(TSocket listener) {
    SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // Accepted sockets inherit the listener's non-blocking mode, which connections keep:
        // reads never wait, and writes wait for room in SendAll.
        SetNoDelay(s);
        return s;
    }
    int err = WSAGetLastError();
    // A peer that gave up before it was accepted counts as nothing pending. Connections queued
    // behind it keep the listener readable, so the next wait returns at once and they are taken
    // then.
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) return InvalidSocket;
    Fail("accept", err);
}

TSocket Connect(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    TAddrList addrs;
    Resolve(host, port, 0, addrs);
    std::string lastWhy = "no address";
    int lastKind = 0;  // 1 timed out, 2 refused or unreachable
    for (addrinfo *ai = addrs.Head; ai; ai = ai->ai_next) {
        SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastWhy = ErrorText(WSAGetLastError());
            continue;
        }
        SetBlocking(s, false);
        int err = ::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        bool cancelled = false, timedOut = false;
        if (err == WSAEWOULDBLOCK) {
            // Wait in short slices so that switching the relay off is not held up by a slow
            // peer. select(), not WSAPoll: WSAPoll does not report a refused connection.
            err = 0;
            timedOut = true;
            for (;;) {
                if (stop && stop->load(std::memory_order_relaxed)) {
                    cancelled = true;
                    timedOut = false;
                    break;
                }
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) break;
                fd_set writable, failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(s, &writable);
                FD_SET(s, &failed);
                long slice = left < 100 ? static_cast<long>(left) : 100;
                timeval tv{0, slice * 1000};
                int n = ::select(0, nullptr, &writable, &failed, &tv);
                if (n == SOCKET_ERROR) {
                    err = WSAGetLastError();
                    timedOut = false;
                    break;
                }
                if (n > 0) {
                    timedOut = false;
                    if (FD_ISSET(s, &failed)) {
                        int len = sizeof err;
                        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len);
                        if (!err) err = WSAECONNREFUSED;
                    }
                    break;
                }
            }
        }
        if (!err && !cancelled && !timedOut) {
            SetNoDelay(s);
            return s;
        }
        closesocket(s);
        lastWhy = cancelled ? "cancelled" : timedOut ? "timed out" : ErrorText(err);
        lastKind = cancelled                                                                     ? 0
                   : timedOut                                                                    ? 1
                   : (err == WSAECONNREFUSED || err == WSAENETUNREACH || err == WSAEHOSTUNREACH) ? 2
                                                                                                 : 0;
        if (cancelled || timedOut) break;
    }
    const std::string why = "cannot connect to " + host + ":" + std::to_string(port) + ": " + lastWhy;
    if (lastKind == 1) throw EConnectTimedOut(why);
    if (lastKind == 2) throw EConnectRefused(why);
    throw ESocketError(why);
}

void SetNoDelay(TSocket s) {
    BOOL one = TRUE;
    setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
}

// Each send may take only part of the data, so the pointer and the rest move by what was accepted.
// There is no overall time limit: a peer that stops reading holds the caller until it reads again
// or the socket is shut down.
void SendAll(TSocket s, const char *data, size_t len) {
    while (len > 0) {
        // send counts in int, so larger blocks go out in pieces of at most 1 GiB.
        int chunk = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
        int n = ::send(static_cast<SOCKET>(s), data, chunk, 0);
        if (n == SOCKET_ERROR) {
            int err = WSAGetLastError();
            if (err == WSAEINTR) continue;
            if (err == WSAEWOULDBLOCK) {
                // Full: wait for room (a shut-down socket wakes the wait with an error).
                WSAPOLLFD p{static_cast<SOCKET>(s), POLLWRNORM, 0};
                // The second is only the longest single wait; when it passes, send is simply tried
                // again.
                if (WSAPoll(&p, 1, 1000) == SOCKET_ERROR) Fail("poll", WSAGetLastError());
                continue;
            }
            if (IsReset(err)) throw EConnectionReset("send: " + ErrorText(err));
            Fail("send", err);
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void SendAll(TSocket s, const std::string &data) {
    SendAll(s, data.data(), data.size());
}

long Receive(TSocket s, char *buf, size_t len) {
    int chunk = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
    int n = ::recv(static_cast<SOCKET>(s), buf, chunk, 0);
    if (n >= 0) return n;
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) return -1;
    // Reset, timed out, unreachable: in every case the stream was cut short.
    throw EConnectionReset("recv: " + ErrorText(err));
}

bool WaitReadable(TSocket a, TSocket b, int timeoutMs, bool &ra, bool &rb) {
    // b's event comes first: when both are set the wait reports b, and a's stays set for the
    // next wait. A closed or failed socket counts as readable: the read then reports it.
    HANDLE events[2];
    DWORD count = 0;
    if (b != InvalidSocket) events[count++] = WaitEvent(static_cast<SOCKET>(b));
    if (a != InvalidSocket) events[count++] = WaitEvent(static_cast<SOCKET>(a));
    ra = rb = false;
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (count == 0) {
        Sleep(wait);
        return false;
    }
    DWORD r = WaitForMultipleObjects(count, events, FALSE, wait);
    if (r == WAIT_TIMEOUT) return false;
    if (r >= WAIT_OBJECT_0 + count) Fail("wait", static_cast<int>(GetLastError()));
    const bool first = r == WAIT_OBJECT_0;
    if (b != InvalidSocket && first)
        rb = true;
    else
        ra = true;
    return true;
}

void Shutdown(TSocket s) {
    if (s == InvalidSocket) return;
    ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
    WakeWait(static_cast<SOCKET>(s));
}

void ShutdownSend(TSocket s) {
    if (s != InvalidSocket) ::shutdown(static_cast<SOCKET>(s), SD_SEND);
}

void ResetOnClose(TSocket s) {
    if (s == InvalidSocket) return;
    linger l{};
    // Lingering switched on with a time of 0 makes closesocket drop unsent data and send a reset.
    // It must be set before Close.
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
}

void Close(TSocket s) {
    if (s == InvalidSocket) return;
    HANDLE event = TakeWaitEvent(static_cast<SOCKET>(s));
    closesocket(static_cast<SOCKET>(s));
    if (event) CloseHandle(event);
}

// Writes to a vanished peer fail with an error on Windows; only Winsock needs starting.
void PrepareProcess() {
    StartWinsock();
}

// Entries keep their positions, so ready[i] belongs to sockets[i]; the listening loop depends on
// this when it looks for its wake-up handle in the last place. When polling fails it throws and
// leaves ready as it was.
bool WaitAnyReadable(const std::vector<TSocket> &sockets, int timeoutMs, std::vector<bool> &ready) {
    std::vector<WSAPOLLFD> p(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) p[i] = {static_cast<SOCKET>(sockets[i]), POLLRDNORM, 0};
    int n = WSAPoll(p.data(), static_cast<ULONG>(p.size()), timeoutMs);
    if (n == SOCKET_ERROR) Fail("poll", WSAGetLastError());
    ready.assign(sockets.size(), false);
    for (size_t i = 0; i < sockets.size(); ++i) ready[i] = p[i].revents != 0;
    return n > 0;
}

// Windows has no pipe that a socket wait can watch: a UDP socket on loopback that sends to
// itself stands in for one.
TWakeUp::TWakeUp() {
    StartWinsock();
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) Fail("cannot make a wake-up socket", WSAGetLastError());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    // Binding to port 0 lets the system choose, getsockname fetches the choice, and connecting to
    // that same address lets send go without a destination and keeps out datagrams from other
    // senders.
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int err = WSAGetLastError();
        closesocket(s);
        Fail("cannot make a wake-up socket", err);
    }
    // Drain reads until nothing is left and would block on its last read otherwise.
    SetBlocking(s, false);
    // Both ends are the same socket, so the destructor closes only FRead.
    FRead = FWrite = s;
}

TWakeUp::~TWakeUp() {
    Close(FRead);
}

void TWakeUp::Signal() {
    // The byte's value is never looked at; its arrival is the signal. Signals sent before a Drain
    // pile up and are cleared together.
    char b = 1;
    ::send(static_cast<SOCKET>(FWrite), &b, 1, 0);
}

void TWakeUp::Drain() {
    char buf[64];
    // Each Signal is a datagram of its own and recv returns one at a time, so one read would leave
    // the handle readable and the next wait would return at once.
    while (::recv(static_cast<SOCKET>(FRead), buf, sizeof buf, 0) > 0) {
    }
}

}  // namespace relay::net
