#pragma once
// A loopback web server for list downloads: each request is recorded and answered by a
// function of the test (status line, headers and body as raw bytes). An empty answer means
// "never answer": the connection is held open until the client gives up or the server stops.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServers.h"

namespace loopback {

struct TRequestSeen {
    std::string Head;
    std::string Body;
    std::string Target() const {  // the request line's target
        const size_t a = Head.find(' '), b = Head.find(' ', a + 1);
        return a == std::string::npos || b == std::string::npos ? std::string() : Head.substr(a + 1, b - a - 1);
    }
};

inline std::string HttpAnswer(const std::string &body, const std::string &headers = {}, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

class TListServer : public TLoopServer {
public:
    using TAnswerer = std::function<std::string(const TRequestSeen &)>;
    explicit TListServer(TAnswerer answer)
        : TLoopServer([this](int fd, int) { Serve(fd); }), FAnswer(std::move(answer)) {}
    ~TListServer() override { Stop(); }
    std::string Url(const std::string &path = "/") const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    std::vector<TRequestSeen> Seen() {
        std::lock_guard<std::mutex> g(FLock);
        return FSeen;
    }

private:
    void Serve(int fd) {
        TRequestSeen r;
        std::string extra;
        if (!ReadMessage(fd, r.Head, r.Body, extra)) return;
        {
            std::lock_guard<std::mutex> g(FLock);
            FSeen.push_back(r);
        }
        const std::string answer = FAnswer(r);
        if (answer.empty()) {
            WaitClosed(fd, 60000);  // ends early when the client hangs up or the server stops
            return;
        }
        SendAll(fd, answer);
        WaitClosed(fd, 2000);
    }
    TAnswerer FAnswer;
    std::mutex FLock;
    std::vector<TRequestSeen> FSeen;
};

// The text fields of a multipart/form-data body, in order.
inline std::vector<std::pair<std::string, std::string>> FormFields(const TRequestSeen &r) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string type = HeaderOf(r.Head, "content-type");
    const size_t at = type.find("boundary=");
    if (at == std::string::npos) return out;
    std::string boundary = type.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const std::string sep = "--" + boundary;
    size_t pos = r.Body.find(sep);
    while (pos != std::string::npos) {
        pos += sep.size();
        if (r.Body.compare(pos, 2, "--") == 0) break;
        const size_t headEnd = r.Body.find("\r\n\r\n", pos);
        const size_t next = r.Body.find("\r\n" + sep, pos);
        if (headEnd == std::string::npos || next == std::string::npos) break;
        const std::string head = r.Body.substr(pos, headEnd - pos);
        const size_t n = head.find("name=\"");
        const std::string name = n == std::string::npos ? "" : head.substr(n + 6, head.find('"', n + 6) - n - 6);
        out.emplace_back(name, r.Body.substr(headEnd + 4, next - headEnd - 4));
        pos = next + 2;
    }
    return out;
}

}  // namespace loopback
