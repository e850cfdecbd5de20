#pragma once
// A public-style echo judge on 127.0.0.1, in either of the two formats in common use: the
// JSON echo ({"origin": caller, "headers": {...}, "form": {...}}) or the plain environment
// echo ("REMOTE_ADDR = caller" and one "HTTP_NAME = value" line per header). Switch it off
// to make it stop answering (connections are then closed at once).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <string>

#include "support/LoopbackServers.h"

class TEchoJudge : public loopback::TLoopServer {
public:
    explicit TEchoJudge(bool Json) : TLoopServer([this](int Fd, int) { Serve(Fd); }), FJson(Json) {}
    ~TEchoJudge() override { Stop(); }

    std::string Url(const std::string &Path = "/") const { return "http://127.0.0.1:" + std::to_string(Port()) + Path; }
    void SetAnswering(bool On) { FAnswering = On; }
    int Requests() const { return FRequests; }

private:
    void Serve(int Fd) {
        std::string head, body, extra;
        if (!FAnswering || !loopback::ReadMessage(Fd, head, body, extra)) return;
        ++FRequests;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        getpeername(Fd, reinterpret_cast<sockaddr *>(&peer), &len);
        char caller[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, caller, sizeof caller);
        QJsonObject headers;
        std::string plain =
            std::string("REMOTE_ADDR = ") + caller + "\nREQUEST_METHOD = " + head.substr(0, head.find(' ')) + "\n";
        size_t pos = head.find("\r\n") + 2;
        while (pos < head.size()) {
            const size_t eol = head.find("\r\n", pos);
            if (eol == std::string::npos || eol == pos) break;
            const std::string line = head.substr(pos, eol - pos);
            pos = eol + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            headers.insert(QString::fromStdString(name), QString::fromStdString(value));
            std::string env = "HTTP_";
            for (char c : name) env += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
            plain += env + " = " + value + "\n";
        }
        std::string answer;
        if (FJson) {
            QJsonObject o{{"origin", QString::fromLatin1(caller)}, {"headers", headers}};
            // The form's one text field, as a multipart body carries it.
            const size_t field = body.find("name=\"field2\"");
            if (field != std::string::npos) {
                const size_t start = body.find("\r\n\r\n", field);
                const size_t end = start == std::string::npos ? start : body.find("\r\n--", start + 4);
                if (end != std::string::npos)
                    o.insert("form",
                             QJsonObject{{"field2", QString::fromStdString(body.substr(start + 4, end - start - 4))}});
            }
            answer = QJsonDocument(o).toJson().toStdString();
        } else {
            answer = "<html><body><pre>\n" + plain + "</pre></body></html>\n";
        }
        loopback::SendAll(
            Fd, "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(FJson ? "application/json" : "text/html") +
                    "\r\nContent-Length: " + std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
    }

    bool FJson;
    std::atomic<bool> FAnswering{true};
    std::atomic<int> FRequests{0};
};
