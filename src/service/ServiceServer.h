#pragma once
// The service's HTTP listener: an event-driven server (libmicrohttpd on epoll) whose few
// threads each serve many connections, every endpoint of the service on it. Answers that may
// wait (the judge's block-list look-ups) are worked out on threads of their own while their
// connection sleeps, so that nothing slow holds a thread that serves others.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service {

class TJudge;
class TSnapshot;
class TFaq;
class TRateLimit;

struct TListenOptions {
    std::string Host = "127.0.0.1";
    int Port = 8765;
    int Threads = 0;         // threads serving connections; 0: one per core, at least 2
    int MaxPerAddress = 64;  // connections open at once from one address (0: no cap); trusted
                             // proxies have none
    int HeadSeconds = 10;    // a request head must be in within this of the connection's start
                             // or of its last answer
};

// The newest snapshot of the store; request threads take a reference and keep it while
// they answer, the refresh replaces it.
class TSnapshotHolder {
public:
    std::shared_ptr<TSnapshot> Get() const {
        std::lock_guard<std::mutex> g(FLock);
        return FSnapshot;
    }
    void Set(std::shared_ptr<TSnapshot> s) {
        std::lock_guard<std::mutex> g(FLock);
        FSnapshot = std::move(s);
    }

private:
    mutable std::mutex FLock;
    std::shared_ptr<TSnapshot> FSnapshot;
};

struct TServiceParts {
    std::shared_ptr<const TJudge> Judge;
    std::shared_ptr<TSnapshotHolder> Snapshots;  // none: the judge alone
    std::shared_ptr<const TFaq> Faq;
    std::shared_ptr<TRateLimit> Limit;  // for the list, update, catalogue and FAQ pages
};

class TServiceServer {
public:
    explicit TServiceServer(TServiceParts parts);
    ~TServiceServer();

    // Binds; returns the port bound (port 0 picks one), or -1 with a message.
    int Bind(const TListenOptions &options, std::string &error);
    // Serves until Stop(); call on a thread of its own. Connections wait in the listening
    // queue until it is called. False with a message when the server cannot start.
    bool Serve(std::string &error);
    void Stop();

    // Request limits: the query part of the address, the body, one form field.
    static constexpr size_t kMaxQuery = 4 * 1024;
    static constexpr size_t kMaxBody = 64 * 1024;
    static constexpr size_t kMaxField = 256;
    // The request head: its size (431 or 414 beyond) and its header lines (431 beyond).
    static constexpr size_t kMaxHead = 64 * 1024;
    static constexpr int kMaxHeaderLines = 100;
    static constexpr int kMaxConnections = 100000;
    static constexpr int kIdleSeconds = 15;  // silence within a request before it is dropped
    static constexpr int kSlowThreads = 64;  // for answers that may wait

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace service
