#pragma once
// The service's HTTP listener: one server, one thread per open connection (from a fixed
// pool), every endpoint of the service on it.
#include <memory>
#include <string>
#include <vector>

namespace service {

class TJudge;

struct TListenOptions {
    std::string Host = "127.0.0.1";
    int Port = 8765;
    int Threads = 128;  // connections served at once; more wait for a free thread
};

class TServiceServer {
public:
    explicit TServiceServer(std::shared_ptr<const TJudge> judge);
    ~TServiceServer();

    // Binds; returns the port bound (port 0 picks one), or -1 with a message.
    int Bind(const TListenOptions &options, std::string &error);
    // Serves until Stop(); call on a thread of its own.
    void Serve();
    void Stop();

    // Request limits: the query part of the address and the body.
    static constexpr size_t kMaxQuery = 4 * 1024;
    static constexpr size_t kMaxBody = 64 * 1024;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace service
