/*
 * Runs the service program as a child process for as long as a TService lives, and talks to it
 * over raw loopback connections. The constructor learns the port from the program's own output; a
 * test passes Port() to Exchange() with a request from Get() or PostForm(), then splits the body
 * with Lines(). Failures are not thrown: they show as port 0 or status 0, so tests check those
 * values.
 */
#pragma once
// The real vantrell-service, started by a test on loopback, and plain-socket requests to it.
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>
#include <string>

#include "support/LoopbackServers.h"

namespace servicetest {

// Starts `vantrell-service ARGS` and waits for its "listening on" line.
class TService {
public:
    explicit TService(QStringList args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        FProcess.setProcessEnvironment(env);
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(VT_SERVICE_PATH, args);
        if (!FProcess.waitForStarted(5000)) return;
        // The line must be the very first output. The newline in the pattern keeps a half-received
        // port from being read, such as 80 out of 8080.
        QRegularExpression line("^listening on 127\\.0\\.0\\.1:(\\d+)\n");
        // Waits at most about ten seconds, 100 rounds of 100 ms, and stops early once the port is
        // known or the process has ended.
        for (int i = 0; i < 100 && FPort == 0; ++i) {
            if (FProcess.state() != QProcess::Running) break;
            FProcess.waitForReadyRead(100);
            FOut += FProcess.readAllStandardOutput();
            auto m = line.match(QString::fromLatin1(FOut));
            if (m.hasMatch()) FPort = m.captured(1).toInt();
        }
    }
    ~TService() {
        if (FProcess.state() != QProcess::NotRunning) {
            // A polite request to end comes first; the process is killed only if it is still there
            // after five seconds.
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000)) {
                FProcess.kill();
                FProcess.waitForFinished(2000);
            }
        }
    }
    int Port() const { return FPort; }
    QProcess &Process() { return FProcess; }
    QByteArray Output() const { return FOut; }

private:
    QProcess FProcess;
    QByteArray FOut;
    int FPort = 0;
};

struct TAnswer {
    int Status = 0;
    std::string Head;
    std::string Body;
};

// Sends one raw request on a fresh connection and reads one answer.
inline TAnswer Exchange(int port, const std::string &request) {
    TAnswer a;
    int fd = loopback::ConnectTo(port);
    if (fd < 0) return a;
    std::string extra;
    if (loopback::SendAll(fd, request) && loopback::ReadMessage(fd, a.Head, a.Body, extra)) {
        // "HTTP/1.1 " is nine characters long, so the status digits start at index 9.
        if (a.Head.size() > 12) a.Status = std::atoi(a.Head.c_str() + 9);
    }
    loopback::CloseFd(fd);
    return a;
}

// Extra headers are pasted in as they are, so each must bring its own line end.
inline std::string Get(const std::string &target, const std::string &headers = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
}

// A POST whose body is a multipart form with the given text fields.
inline std::string PostForm(const std::string &target, const std::vector<std::pair<std::string, std::string>> &fields,
                            const std::string &headers = {}) {
    const std::string boundary = "----vtboundary7MA4YWxkTrZu0gW";
    std::string body;
    for (const auto &[name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + boundary + "--\r\n";
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline QStringList Lines(const std::string &body) {
    QStringList l = QString::fromStdString(body).split('\n');
    // A final newline would leave one empty entry, so "a\nb\n" counts as two lines. Blank lines
    // further up still count.
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
}

}  // namespace servicetest
