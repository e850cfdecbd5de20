#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Small servers on 127.0.0.1 that tests start themselves: an HTTP origin and an upstream
// HTTP proxy (optionally demanding Basic credentials, or misbehaving on purpose). Plain
// sockets and one thread per connection; every wait is bounded.
namespace loopback {

constexpr int IoTimeoutMs = 5000;

int ConnectTo(int port, const char *host = "127.0.0.1");
bool SendAll(int fd, const std::string &data);
// Reads up to and including the first "\r\n\r\n"; anything read past it goes to extra.
bool ReadHead(int fd, std::string &head, std::string &extra, int timeoutMs = IoTimeoutMs);
// Reads until `out` holds n bytes (starting with what it already holds).
bool ReadExactly(int fd, std::string &out, size_t n, int timeoutMs = IoTimeoutMs);
// True when the peer closes (or resets) within timeoutMs; data read meanwhile goes to got.
bool WaitClosed(int fd, int timeoutMs, std::string *got = nullptr);
void CloseFd(int fd);
// Reads one response or request with a Content-Length body (or chunked, kept raw).
bool ReadMessage(int fd, std::string &head, std::string &body, std::string &extra, int timeoutMs = IoTimeoutMs);
std::string HeaderOf(const std::string &head, const std::string &name);  // case-insensitive, trimmed

class TLoopServer {
public:
    using THandler = std::function<void(int fd, int connection)>;
    explicit TLoopServer(THandler handler, const char *address = "127.0.0.1");
    virtual ~TLoopServer();
    int Port() const { return FPort; }
    int Accepted() const { return FAccepted; }
    bool Ok() const { return FListen >= 0; }

protected:
    void Stop();

private:
    void AcceptLoop();
    THandler FHandler;
    int FListen = -1;
    int FPort = 0;
    std::atomic<int> FAccepted{0};
    std::atomic<bool> FStop{false};
    std::thread FAcceptThread;
    std::mutex FLock;
    std::list<std::thread> FThreads;
    std::vector<int> FFds;
};

// The 4 MiB body an origin sends for a path containing "/big" (bytes of every value).
std::string BigBody();

struct TSeen {
    std::string Head;
    std::string Body;
    int Connection = 0;
};

// Answers every request with 200 and a body naming itself, the connection and the count:
// "NAME conn=C req=R". A path containing "/close" makes it close after answering, one
// containing "/big" gets BigBody().
class TOrigin : public TLoopServer {
public:
    explicit TOrigin(std::string name, const char *address = "127.0.0.1");
    ~TOrigin() override;
    std::vector<TSeen> Seen();
    std::string Name() const { return FName; }

private:
    void Serve(int fd, int connection);
    std::string FName;
    std::mutex FSeenLock;
    std::vector<TSeen> FSeen;
    std::atomic<int> FRequests{0};
};

// An HTTP proxy. Plain requests are answered by the proxy itself (like an origin, its body
// names the proxy); CONNECT opens a real tunnel to 127.0.0.1 targets. Credentials, when
// set, are required on both.
class TUpstreamProxy : public TLoopServer {
public:
    enum TMode { pmNormal, pmOtherWording, pmSilent, pmCloseMidHandshake };
    explicit TUpstreamProxy(std::string name, std::string requiredBase64 = {}, TMode mode = pmNormal);
    ~TUpstreamProxy() override;
    std::vector<TSeen> Seen();
    int Connects() const { return FConnects; }

private:
    void Serve(int fd, int connection);
    std::string FName;
    std::string FRequired;
    TMode FMode;
    std::mutex FSeenLock;
    std::vector<TSeen> FSeen;
    std::atomic<int> FConnects{0};
    std::atomic<int> FRequests{0};
};

}  // namespace loopback
