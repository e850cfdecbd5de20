#pragma once
// The service's HTTP listener: one server, one thread per open connection (from a fixed
// pool), every endpoint of the service on it.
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
    int Threads = 128;  // connections served at once; more wait for a free thread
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
    // Serves until Stop(); call on a thread of its own.
    void Serve();
    void Stop();

    // Request limits: the query part of the address, the body, one form field.
    static constexpr size_t kMaxQuery = 4 * 1024;
    static constexpr size_t kMaxBody = 64 * 1024;
    static constexpr size_t kMaxField = 256;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace service
