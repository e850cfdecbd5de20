// The relay's routes on Winsock, against an origin, an upstream proxy and an echo server
// this test starts on 127.0.0.1.
#include <winsock2.h>
// (winsock2.h before every other Windows header)

#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "WinTest.h"
#include "relay/ProxyServer.h"

namespace {

// Limits each single receive, on the test's sockets and on those its servers accept, so a stuck
// relay fails a case instead of hanging it.
constexpr int TimeoutMs = 5000;

SOCKET Dial(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Winsock takes this time-out as a DWORD in milliseconds, not as a timeval.
    DWORD timeout = TimeoutMs;  // every read of the test is bounded
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        closesocket(s);
        throw wintest::TFailure{"cannot connect to port " + std::to_string(port)};
    }
    return s;
}

// One send may take only part of the data, so the loop goes on from where the last one stopped.
void Send(SOCKET s, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
        if (n <= 0) throw wintest::TFailure{"send failed"};
        done += static_cast<size_t>(n);
    }
}

// Reads until `out` ends with `end` or holds `count` bytes (whichever is asked), the peer
// closes, or the time-out passes.
bool ReadUntil(SOCKET s, std::string &out, const std::string &end, size_t count = 0) {
    char buf[65536];
    for (;;) {
        // The whole text is searched, so `end` may be followed by bytes that came in the same
        // read; they stay in `out`.
        if (!end.empty() && out.size() >= end.size() && out.find(end) != std::string::npos) return true;
        if (count && out.size() >= count) return true;
        int n = recv(s, buf, sizeof buf, 0);
        // Reached on a close, an error or the time-out; `out` keeps what came before. With an
        // empty `end` and a count of 0 this is the one way out, which reads a whole answer.
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
}

// A server on 127.0.0.1 with a thread per connection.
class TServer {
public:
    // Port 0 in the address lets the system choose a free one, and getsockname tells which. The
    // handler gets each accepted socket on a thread of its own and must not close it.
    explicit TServer(std::function<void(SOCKET)> handler) : FHandler(std::move(handler)) {
        FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(FListen, 16) != 0 ||
            getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw wintest::TFailure{"cannot start a loopback server"};
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] {
            for (;;) {
                SOCKET c = accept(FListen, nullptr, nullptr);
                // The destructor closes the listening socket, which makes accept fail and ends
                // this thread.
                if (c == INVALID_SOCKET) return;
                DWORD timeout = TimeoutMs;
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
                std::lock_guard<std::mutex> g(FLock);
                FConnections.emplace_back([this, c] {
                    FHandler(c);
                    // Ends the sending side first and then reads what the peer still sends.
                    // Closing with unread data could reset the connection and cost the peer the
                    // end of the answer.
                    shutdown(c, SD_SEND);
                    char drain[256];
                    while (recv(c, drain, sizeof drain, 0) > 0) {
                    }
                    closesocket(c);
                });
            }
        });
    }
    // The order matters: closing the socket releases the accept thread, and once that is joined no
    // connection is added, so the list can be walked without the lock. Each join waits until its
    // peer has closed or a receive has timed out.
    ~TServer() {
        closesocket(FListen);
        FThread.join();
        for (auto &t : FConnections) t.join();
    }
    int Port() const { return FPort; }

private:
    std::function<void(SOCKET)> FHandler;
    SOCKET FListen;
    int FPort = 0;
    std::thread FThread;
    std::mutex FLock;
    std::list<std::thread> FConnections;
};

// An origin that answers each request with its own first line as the body.
struct TOrigin : TServer {
    // Serves one request per connection. Sending back the request line lets a case see what the
    // relay passed on.
    TOrigin()
        : TServer([](SOCKET c) {
              std::string head;
              if (!ReadUntil(c, head, "\r\n\r\n")) return;
              const std::string line = head.substr(0, head.find("\r\n"));
              Send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line);
          }) {}
};

// Echoes every byte until the peer ends.
struct TEcho : TServer {
    TEcho()
        : TServer([](SOCKET c) {
              char buf[65536];
              int n;
              while ((n = recv(c, buf, sizeof buf, 0)) > 0) Send(c, std::string(buf, static_cast<size_t>(n)));
          }) {}
};

// Declare it after the servers of a case: it is then destroyed first and drops its connections, on
// which the servers' threads may still be waiting.
struct TRelay {
    relay::TProxyServer Server;
    int Port = 0;
    // Port 0 again asks for a free port, so cases do not collide.
    TRelay() { Server.Bindings().push_back({"127.0.0.1", 0}); }
    void Start() {
        Server.SetActive(true);
        // Once active, the binding holds the real port in place of the 0.
        Port = Server.Bindings().front().Port;
    }
    ~TRelay() { Server.SetActive(false); }
};

// Sends one request through the relay and returns the whole answer, headers included.
std::string Get(int relayPort, const std::string &url) {
    SOCKET s = Dial(relayPort);
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    Send(s, "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    std::string answer;
    ReadUntil(s, answer, "", 0);
    closesocket(s);
    return answer;
}

// The relay is asked for a full URL, while the origin must see the path and query alone; its body
// repeats the line it got.
void DirectRouteMakesTheRequestRelative() {
    TOrigin origin;
    TRelay relay;
    relay.Start();
    const std::string answer = Get(relay.Port, "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page?q=1");
    WT_CHECK(answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    WT_CHECK(answer.find("\r\n\r\nGET /page?q=1 HTTP/1.1") != std::string::npos);
}

void GatewayRouteSendsTheAbsoluteRequestWithCredentials() {
    // Declared before the gateway, whose threads use them, so they outlive it.
    std::string seen;
    std::mutex lock;
    TServer gateway([&](SOCKET c) {
        std::string head;
        if (!ReadUntil(c, head, "\r\n\r\n")) return;
        {
            std::lock_guard<std::mutex> g(lock);
            seen = head;
        }
        Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngateway");
    });
    TRelay relay;
    // The route is set up before the relay starts.
    relay.Server.SetGatewayProxy("127.0.0.1:" + std::to_string(gateway.Port()));
    relay.Server.SetGatewayProxyUserPass("user:pa ss");
    relay.Server.SetGatewayHosts({"."});  // every name with a dot
    relay.Start();
    // Names under .test do not exist in public DNS, so the expected body has to come from the
    // gateway.
    const std::string answer = Get(relay.Port, "http://www.example.test/x");
    WT_CHECK(answer.size() >= 7 && answer.substr(answer.size() - 7) == "gateway");
    // The gateway stores the request before it answers, so it is complete by now; the lock covers
    // the access from two threads.
    std::lock_guard<std::mutex> g(lock);
    WT_CHECK(seen.rfind("GET http://www.example.test/x HTTP/1.1\r\n", 0) == 0);
    WT_CHECK(seen.find("Proxy-Authorization: Basic dXNlcjpwYSBzcw==\r\n") != std::string::npos);
}

void ConnectTunnelCarriesBytesBothWays() {
    TEcho echo;
    TRelay relay;
    relay.Start();
    SOCKET s = Dial(relay.Port);
    const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
    Send(s, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    std::string answer;
    WT_CHECK(ReadUntil(s, answer, "\r\n\r\n"));
    // An exact comparison works because the echo server says nothing until it is sent something.
    WT_EQUAL(answer, std::string("HTTP/1.1 200 Connection established\r\n\r\n"));
    // A megabyte each way, in pieces, as TLS would.
    std::string sent;
    // The step of 7 visits all 26 letters before repeating (a, h, o, v, c and so on), so lost or
    // swapped pieces show in the comparison.
    for (int i = 0; i < (1 << 20); ++i) sent += char('a' + (i * 7) % 26);
    // Writing needs its own thread. The echo comes back while data is still going out, and if
    // nobody read it, the buffers would fill and both directions would stall.
    std::thread writer([&] { Send(s, sent); });
    std::string back;
    ReadUntil(s, back, "", sent.size());
    // Joined before the checks: a failed check would destroy a thread still joinable, which ends
    // the process.
    writer.join();
    WT_EQUAL(back.size(), sent.size());
    WT_CHECK(back == sent);
    // Our end of the tunnel ends the echo's, and that ends ours.
    shutdown(s, SD_SEND);
    char c;
    // Zero is an orderly end. The half-close passed through the relay, the echo's receive returned
    // 0, and its server then ended its own sending side.
    WT_EQUAL(recv(s, &c, 1, 0), 0);
    closesocket(s);
}

// The program switches the relay off and on again on the same port whenever the proxy changes.
void SwitchingOffEndsOpenConnectionsAndOnTakesThePortAgain() {
    TEcho echo;
    TOrigin origin;
    TRelay relay;
    relay.Start();
    SOCKET s = Dial(relay.Port);
    const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
    Send(s, "CONNECT " + target + " HTTP/1.1\r\n\r\n");
    std::string answer;
    // Waiting for the answer makes sure the tunnel is open when the relay is switched off.
    WT_CHECK(ReadUntil(s, answer, "\r\n\r\n"));
    const auto start = GetTickCount64();
    relay.Server.SetActive(false);
    // Less than the 5000 ms receive time-out, so the relay has to cut the open tunnel rather than
    // wait for the echo side to give up.
    WT_CHECK(GetTickCount64() - start < 3000);
    char c;
    // Either an orderly end or a reset will do.
    WT_CHECK(recv(s, &c, 1, 0) <= 0);
    closesocket(s);
    relay.Server.SetActive(true);
    // The binding kept the number chosen at the first start, so clients set to that port still
    // reach the relay.
    WT_EQUAL(relay.Server.Bindings().front().Port, relay.Port);
    const std::string answer2 = Get(relay.Port, "http://127.0.0.1:" + std::to_string(origin.Port()) + "/again");
    WT_CHECK(answer2.find("GET /again HTTP/1.1") != std::string::npos);
}

// A connected pair of the socket layer's own sockets.
struct TPair {
    relay::net::TSocket Near = relay::net::InvalidSocket, Far = relay::net::InvalidSocket;
    TPair() {
        int port = 0;
        relay::net::TSocket listener = relay::net::Listen("127.0.0.1", 0, port);
        Near = relay::net::Connect("127.0.0.1", port, TimeoutMs, nullptr);
        for (int i = 0; i < 100 && Far == relay::net::InvalidSocket; ++i) {
            std::vector<bool> ready;
            relay::net::WaitAnyReadable({listener}, 100, ready);
            Far = relay::net::Accept(listener);
        }
        relay::net::Close(listener);
        if (Far == relay::net::InvalidSocket) throw wintest::TFailure{"no connection accepted"};
    }
    ~TPair() {
        relay::net::Close(Near);
        relay::net::Close(Far);
    }
};

// The wait is told of arrivals by events that reset when reported: bytes left unread must be
// reported again, two ready sockets both (one wait after the other), an end as readable, and
// a local shutdown must wake a waiting thread at once.
void WaitsReportWhatIsLeftBothSocketsEndsAndShutdowns() {
    TPair one, two;
    char buf[16];
    bool ra = false, rb = false;
    WT_CHECK(!relay::net::WaitReadable(one.Far, two.Far, 50, ra, rb));
    relay::net::SendAll(one.Near, "0123456789");
    WT_CHECK(relay::net::WaitReadable(one.Far, relay::net::InvalidSocket, TimeoutMs, ra, rb) && ra);
    WT_EQUAL(relay::net::Receive(one.Far, buf, 4), 4L);
    WT_CHECK(relay::net::WaitReadable(one.Far, relay::net::InvalidSocket, TimeoutMs, ra, rb) && ra);
    WT_EQUAL(relay::net::Receive(one.Far, buf, sizeof buf), 6L);
    WT_CHECK(!relay::net::WaitReadable(one.Far, relay::net::InvalidSocket, 50, ra, rb));

    relay::net::SendAll(one.Near, "a");
    relay::net::SendAll(two.Near, "b");
    Sleep(100);  // both have arrived before the first wait
    bool seenA = false, seenB = false;
    for (int i = 0; i < 2; ++i) {
        WT_CHECK(relay::net::WaitReadable(one.Far, two.Far, TimeoutMs, ra, rb));
        if (ra) seenA = relay::net::Receive(one.Far, buf, sizeof buf) == 1;
        if (rb) seenB = relay::net::Receive(two.Far, buf, sizeof buf) == 1;
    }
    WT_CHECK(seenA && seenB);

    relay::net::ShutdownSend(one.Near);
    WT_CHECK(relay::net::WaitReadable(one.Far, relay::net::InvalidSocket, TimeoutMs, ra, rb) && ra);
    WT_EQUAL(relay::net::Receive(one.Far, buf, sizeof buf), 0L);

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        bool a = false, b = false;
        relay::net::WaitReadable(two.Far, relay::net::InvalidSocket, 10000, a, b);
        woke = true;
    });
    Sleep(100);
    const auto start = GetTickCount64();
    relay::net::Shutdown(two.Far);
    waiter.join();
    WT_CHECK(woke && GetTickCount64() - start < 1000);
}

// The start-up's port probe: a port that another program listens on is not free.
void APortInUseCannotBeListenedOn() {
    TOrigin other;
    int actual = 0;
    try {
        // Listen is expected to throw. If it returns, the socket is closed and the TFailure passes
        // the catch below, which takes only ESocketError.
        relay::net::Close(relay::net::Listen("127.0.0.1", other.Port(), actual));
        throw wintest::TFailure{"listening on a port in use succeeded"};
    } catch (const relay::net::ESocketError &) {
    }
    // With port 0 the chosen number comes back in `actual`.
    const relay::net::TSocket free = relay::net::Listen("127.0.0.1", 0, actual);
    WT_CHECK(actual > 0);
    relay::net::Close(free);
}

}  // namespace

int main(int argc, char **argv) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    return wintest::Run(
        argc, argv,
        {{"DirectRouteMakesTheRequestRelative", DirectRouteMakesTheRequestRelative},
         {"GatewayRouteSendsTheAbsoluteRequestWithCredentials", GatewayRouteSendsTheAbsoluteRequestWithCredentials},
         {"ConnectTunnelCarriesBytesBothWays", ConnectTunnelCarriesBytesBothWays},
         {"APortInUseCannotBeListenedOn", APortInUseCannotBeListenedOn},
         {"WaitsReportWhatIsLeftBothSocketsEndsAndShutdowns", WaitsReportWhatIsLeftBothSocketsEndsAndShutdowns},
         {"SwitchingOffEndsOpenConnectionsAndOnTakesThePortAgain",
          SwitchingOffEndsOpenConnectionsAndOnTakesThePortAgain}});
}
