// How connections end through the relay: a side that resets is passed on as a reset (a cut
// download must not look complete), and a side that ends its sending in order ends only that
// direction, while the other one goes on. Plain requests and CONNECT tunnels alike; every
// server here is one the test starts on 127.0.0.1.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

using namespace loopback;

namespace {

constexpr int WaitMs = 10000;

enum TEnd { enEnd, enReset, enTimeout };

// Reads until the peer ends its sending, resets, or the time is up.
TEnd ReadToEnd(int fd, std::string &got, int timeoutMs = WaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return enTimeout;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
            got.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r == 0) return enEnd;
        if (errno == EINTR) continue;
        return errno == ECONNRESET ? enReset : enTimeout;
    }
}

// Closes fd so that its peer reads a reset.
void ResetClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// The far end of one connection: accepts it and runs act on it on its own thread. act owns
// the socket and closes it.
class TFarEnd {
public:
    explicit TFarEnd(std::function<void(int fd)> act) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(FListen, 4) == 0 &&
            ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            FPort = ntohs(a.sin_port);
        FThread = std::thread([this, act = std::move(act)] {
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, WaitMs) != 1) return;
            int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) act(fd);
        });
    }
    ~TFarEnd() {
        Wait();
        ::close(FListen);
    }
    int Port() const { return FPort; }
    void Wait() {
        if (FThread.joinable()) FThread.join();
    }

private:
    int FListen = -1;
    int FPort = 0;
    std::thread FThread;
};

struct TRelay {
    relay::TProxyServer Server;
    TRelay() { Server.Bindings().push_back({"127.0.0.1", 0}); }
    ~TRelay() { Server.SetActive(false); }
    int Start() {
        Server.SetActive(true);
        return Server.Bindings().front().Port;
    }
};

std::string Authority(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A browser connection to the far end through the relay, with `head` sent as its request:
// on the plain route as an absolute-form request, in a tunnel behind a CONNECT.
int OpenThrough(int relayPort, int farPort, bool tunnel, const std::string &method, const std::string &fields,
                std::string &extra) {
    int fd = ConnectTo(relayPort);
    if (fd < 0) return -1;
    const std::string target = Authority(farPort);
    if (tunnel) {
        std::string head;
        if (!SendAll(fd, "CONNECT " + target + " HTTP/1.1\r\n\r\n") || !ReadHead(fd, head, extra) ||
            head.rfind("HTTP/1.1 200 ", 0) != 0) {
            CloseFd(fd);
            return -1;
        }
    }
    std::string uri = tunnel ? "/" : "http://" + target + "/";
    if (!SendAll(fd, method + " " + uri + " HTTP/1.1\r\nHost: " + target + "\r\n" + fields + "\r\n")) {
        CloseFd(fd);
        return -1;
    }
    return fd;
}

std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
    return s;
}

}  // namespace

class TstRelayEnds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resetPassesOn_data();
    void resetPassesOn();
    void browserEndsFirst_data();
    void browserEndsFirst();
    void outsideEndsFirst_data();
    void outsideEndsFirst();
};

// An origin that promises a megabyte, sends 300 KB and resets: the browser reads a reset, not
// an end. A browser that resets mid-download: the origin reads a reset.
void TstRelayEnds::resetPassesOn_data() {
    QTest::addColumn<bool>("tunnel");
    QTest::addColumn<bool>("outsideResets");
    QTest::newRow("plain, origin resets") << false << true;
    QTest::newRow("tunnel, origin resets") << true << true;
    QTest::newRow("plain, browser resets") << false << false;
    QTest::newRow("tunnel, browser resets") << true << false;
}

void TstRelayEnds::resetPassesOn() {
    QFETCH(bool, tunnel);
    QFETCH(bool, outsideResets);
    const std::string promise = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    TEnd farSaw = enTimeout;
    TFarEnd far([&](int fd) {
        std::string head, extra, rest;
        if (!ReadHead(fd, head, extra)) return CloseFd(fd);
        SendAll(fd, promise + Payload(300000));
        if (outsideResets) return ResetClose(fd);
        farSaw = ReadToEnd(fd, rest);
        CloseFd(fd);
    });
    TRelay r;
    std::string got;
    int fd = OpenThrough(r.Start(), far.Port(), tunnel, "GET", "", got);
    QVERIFY(fd >= 0);
    if (outsideResets) {
        QCOMPARE(ReadToEnd(fd, got), enReset);
        QVERIFY(got.size() < promise.size() + 1000000);
        CloseFd(fd);
    } else {
        QVERIFY(ReadExactly(fd, got, 100000));
        ResetClose(fd);
        far.Wait();
        QCOMPARE(farSaw, enReset);
    }
    QTRY_COMPARE(r.Server.ConnectionCount(), size_t(0));
}

// The browser sends its request and ends its sending; the far end answers only once it has
// read that end. The answer still arrives whole, followed by an end.
void TstRelayEnds::browserEndsFirst_data() {
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("plain") << false;
    QTest::newRow("tunnel") << true;
}

void TstRelayEnds::browserEndsFirst() {
    QFETCH(bool, tunnel);
    const std::string body = Payload(200000);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string upload = Payload(150000);
    std::string farGot;
    TEnd farSaw = enTimeout;
    TFarEnd far([&](int fd) {
        farSaw = ReadToEnd(fd, farGot);
        SendAll(fd, reply);
        CloseFd(fd);
    });
    TRelay r;
    std::string got;
    int fd = OpenThrough(r.Start(), far.Port(), tunnel, "POST",
                         "Content-Length: " + std::to_string(upload.size()) + "\r\n", got);
    QVERIFY(fd >= 0);
    QVERIFY(SendAll(fd, upload));
    ::shutdown(fd, SHUT_WR);
    QCOMPARE(ReadToEnd(fd, got), enEnd);
    CloseFd(fd);
    far.Wait();
    QCOMPARE(farSaw, enEnd);
    QVERIFY(farGot.size() >= upload.size() &&
            farGot.compare(farGot.size() - upload.size(), upload.size(), upload) == 0);
    QVERIFY2(got == reply, QByteArray::number(qulonglong(got.size())));
    QTRY_COMPARE(r.Server.ConnectionCount(), size_t(0));
}

// The far end answers at once and ends its sending, then reads the upload the browser sends
// after it has read that end; every byte of the upload arrives, then the end.
void TstRelayEnds::outsideEndsFirst_data() {
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("plain") << false;
    QTest::newRow("tunnel") << true;
}

void TstRelayEnds::outsideEndsFirst() {
    QFETCH(bool, tunnel);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    const std::string upload = Payload(300000);
    std::string farGot;
    TEnd farSaw = enTimeout;
    TFarEnd far([&](int fd) {
        std::string head;
        if (!ReadHead(fd, head, farGot)) return CloseFd(fd);
        SendAll(fd, answer);
        ::shutdown(fd, SHUT_WR);
        farSaw = ReadToEnd(fd, farGot);
        CloseFd(fd);
    });
    TRelay r;
    std::string got;
    int fd = OpenThrough(r.Start(), far.Port(), tunnel, "POST",
                         "Content-Length: " + std::to_string(upload.size()) + "\r\n", got);
    QVERIFY(fd >= 0);
    QCOMPARE(ReadToEnd(fd, got), enEnd);
    QCOMPARE(QByteArray::fromStdString(got), QByteArray::fromStdString(answer));
    QVERIFY(SendAll(fd, upload));
    ::shutdown(fd, SHUT_WR);
    far.Wait();
    QCOMPARE(farSaw, enEnd);
    QVERIFY(farGot == upload);
    std::string rest;
    QCOMPARE(ReadToEnd(fd, rest), enEnd);
    CloseFd(fd);
    QTRY_COMPARE(r.Server.ConnectionCount(), size_t(0));
}

QTEST_GUILESS_MAIN(TstRelayEnds)
#include "tst_relayends.moc"
