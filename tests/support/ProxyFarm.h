#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A farm of fake HTTP proxies on 127.0.0.1, for the checker's tests and benchmark: thousands
// of listening ports in one process (one epoll acceptor, a thread per connection), each port
// a proxy of one kind with its own answer delay, plus the pages the checker fetches through
// them. Proxies forward only to loopback targets, from the outbound address (127.0.0.2 by
// default), so a judge on loopback tells the checker (127.0.0.1) from the proxy.
namespace farm {

enum TKind {
    fkElite,        // forwards, hides that it is a proxy (drops hop-by-hop headers)
    fkAnonymous,    // forwards, adds "Via"
    fkTransparent,  // forwards, adds "Via" and "X-Forwarded-For: <client>"
    fkDead,         // nothing listens: connections are refused
    fkBlackHole,    // accepts and never answers
    fkNoPost,       // forwards GET, answers POST with 405
    fkNoConnect,    // forwards plain requests, refuses CONNECT with 403
    fkSlow,         // elite, but answers at SlowRate bytes per second
    fkIntercept,    // elite for plain requests; CONNECT ends in its own TLS with its own certificate
    fkReset,        // accepts, then resets the connection at once
};

const char *KindName(TKind Kind);
bool KindFromName(const std::string &Name, TKind &Kind);

// Keywords of the farm's pages.
inline constexpr char kAliveKeyword[] = "VantrellFarmAlive";
inline constexpr char kSecureKeyword[] = "VantrellFarmSecure";

class TProxyFarm {
public:
    // TlsDir holds server.pem/server.key (signed by ca.pem) and intercept.pem/intercept.key.
    explicit TProxyFarm(std::string TlsDir, std::string Outbound = "127.0.0.2");
    ~TProxyFarm();
    TProxyFarm(const TProxyFarm &) = delete;
    TProxyFarm &operator=(const TProxyFarm &) = delete;

    bool Ok() const { return FError.empty(); }
    const std::string &Error() const { return FError; }

    // A new proxy; returns its port (0 when no port could be had).
    int Add(TKind Kind, int DelayMs = 0);
    // The proxy at Port behaves as Kind from its next connection on, as a public proxy that
    // dies (or comes back) does: fkDead stops it listening, so connections are refused; any
    // other kind listens again. False for a port that is not one of the farm's live proxies.
    bool SetKind(int Port, TKind Kind);

    // Pages on 127.0.0.1: "/alive" (holds kAliveKeyword), "/plain" (does not),
    // "/redirect" (302 to /alive), "/status/N", "/speed?bytes=N&ms=M" (N bytes spread over M ms).
    int HttpPort() const { return FHttpPort; }
    // TLS with the test CA's server certificate ("localhost" and 127.0.0.1); holds kSecureKeyword.
    int HttpsPort() const { return FHttpsPort; }
    std::string HttpUrl(const std::string &Path) const;
    std::string HttpsUrl(const std::string &Path = "/") const;

    // Bytes per second of fkSlow proxies.
    void SetSlowRate(long long BytesPerSecond) { FSlowRate = BytesPerSecond; }

    // Request lines of the plain requests the proxies received, as they came in (the last 10,000).
    std::vector<std::string> Forwarded();
    int Connections() const { return FConnections; }

private:
    struct TListener {
        int Fd = -1;
        bool Page = false, Tls = false;
        TKind Kind = fkElite;
        int DelayMs = 0;
        int Port = 0;
        bool Refusing = false;  // switched to fkDead: not listening for now
    };
    int Listen(const TListener &Listener);
    void AcceptLoop();
    void Spawn(int Fd, TListener Listener, std::string Peer);
    void ServeProxy(int Fd, const TListener &Listener, const std::string &Peer);
    void ServePage(int Fd, bool Tls);
    void Intercept(int Fd);
    bool Sleep(int Ms);
    bool Stopping() const { return FStop.load(); }

    std::string FOutbound;
    std::string FError;
    void *FServerTls = nullptr;     // SSL_CTX *
    void *FInterceptTls = nullptr;  // SSL_CTX *
    int FEpoll = -1;
    int FWake = -1;
    int FHttpPort = 0, FHttpsPort = 0;
    std::atomic<long long> FSlowRate{64 << 10};
    std::mutex FLock;
    std::map<int, TListener> FListeners;  // by listening fd
    std::vector<int> FDeadFds;            // bound, never listening
    std::set<int> FOpen;                  // connection fds being served
    int FLive = 0;                        // connection threads running
    std::condition_variable FChanged;
    std::vector<std::string> FForwarded;
    std::atomic<int> FConnections{0};
    std::atomic<bool> FStop{false};
    std::thread FAcceptor;
};

}  // namespace farm
