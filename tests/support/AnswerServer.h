#pragma once
// An HTTP server on 127.0.0.1 that answers every request with the status and body set last,
// and records each request's target ("/engine/index2.php?..."). For the program's small
// requests (update check, catalogue, custom URL check).
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServers.h"

namespace loopback {

class TAnswerServer : public TLoopServer {
public:
    TAnswerServer() : TLoopServer([this](int fd, int) { Serve(fd); }) {}
    ~TAnswerServer() override { Stop(); }

    void Answer(int status, std::string body) {
        std::lock_guard g(FLock);
        FStatus = status;
        FBody = std::move(body);
    }
    std::vector<std::string> Targets() {
        std::lock_guard g(FLock);
        return FTargets;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

private:
    void Serve(int fd) {
        std::string head, extra;
        if (!ReadHead(fd, head, extra)) return;  // the server closes its sockets itself
        int status;
        std::string body;
        {
            std::lock_guard g(FLock);
            const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
            FTargets.push_back(head.substr(sp + 1, sp2 - sp - 1));
            status = FStatus;
            body = FBody;
        }
        SendAll(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        ::shutdown(fd, SHUT_WR);
    }

    std::mutex FLock;
    int FStatus = 200;
    std::string FBody;
    std::vector<std::string> FTargets;
};

}  // namespace loopback
