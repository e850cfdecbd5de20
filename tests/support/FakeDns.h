#pragma once
// A name server on 127.0.0.1 (UDP) for block-list zones, run by the test itself. Names in
// Answers get the A record given there (127.0.0.2 listed, 127.255.255.254 a list's "public
// resolver" error, ...), names in the zone "silent.test" no answer at all, everything else
// NXDOMAIN. Queries counts the questions it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class TFakeDns {
public:
    std::atomic<int> Queries{0};

    TFakeDns() {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(FFd, reinterpret_cast<sockaddr *>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Loop(); });
    }
    ~TFakeDns() {
        FStop = true;
        FThread.join();
        ::close(FFd);
    }
    int Port() const { return FPort; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(FPort); }
    void Answer(const std::string &Name, const std::string &Address) {
        std::lock_guard lock(FLock);
        FAnswers[Name] = Address;
    }

private:
    void Loop() {
        unsigned char buf[512];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 17) continue;
            ++Queries;
            std::string name;
            size_t pos = 12;
            while (pos < size_t(n) && buf[pos]) {
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<char *>(buf + pos + 1), buf[pos]);
                pos += 1 + buf[pos];
            }
            const size_t qend = pos + 5;
            if (qend > size_t(n)) continue;
            if (name.size() > 12 && name.compare(name.size() - 12, 12, ".silent.test") == 0) continue;
            std::string answer;
            {
                std::lock_guard lock(FLock);
                if (const auto it = FAnswers.find(name); it != FAnswers.end()) answer = it->second;
            }
            in_addr address{};
            const bool found = !answer.empty() && inet_pton(AF_INET, answer.c_str(), &address) == 1;
            std::string out(reinterpret_cast<char *>(buf), qend);
            out[2] = char(0x81);                       // answer, recursion desired
            out[3] = found ? char(0x80) : char(0x83);  // NXDOMAIN when not found
            out[7] = found ? 1 : 0;
            if (found) {
                out.append("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
                out.append(reinterpret_cast<const char *>(&address.s_addr), 4);
            }
            ::sendto(FFd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    }
    int FFd = -1;
    int FPort = 0;
    std::mutex FLock;
    std::map<std::string, std::string> FAnswers;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
