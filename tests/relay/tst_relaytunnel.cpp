// Bulk bytes through the relay's tunnels (our own blocks, which grow
// once a transfer shows itself to be bulk, several reads per wake-up): both directions at
// once, and a side that closes right after its last bytes. Every server here is one the
// test starts on 127.0.0.1.
#include <sys/socket.h>

#include <QtTest>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

using namespace loopback;

namespace {

constexpr int BulkTimeoutMs = 30000;

// Bytes in which a lost, doubled or misplaced block shows: a generator seeded per direction.
std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

std::string Local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// What the far end of a tunnel saw: the bytes it read, whether the read ended with a close.
struct TPeerResult {
    std::string Got;
    bool Closed = false;
    bool SentAll = true;
};

// A far end that sends `send` (then closes when closeAfterSend) while reading: `expect`
// bytes, or everything up to the close when expect is 0.
class TPeer {
public:
    TPeer(std::string send, size_t expect, bool closeAfterSend)
        : FSend(std::move(send)),
          FExpect(expect),
          FCloseAfterSend(closeAfterSend),
          FServer([this](int fd, int) { Serve(fd); }) {}
    int Port() const { return FServer.Port(); }
    std::future<TPeerResult> Result() { return FResult.get_future(); }

private:
    void Serve(int fd) {
        TPeerResult r;
        std::thread writer([&] {
            r.SentAll = SendAll(fd, FSend);
            if (FCloseAfterSend) ::shutdown(fd, SHUT_WR);
        });
        if (FExpect) {
            ReadExactly(fd, r.Got, FExpect, BulkTimeoutMs);
        } else {
            r.Closed = WaitClosed(fd, BulkTimeoutMs, &r.Got);
        }
        writer.join();
        FResult.set_value(std::move(r));
    }
    std::string FSend;
    size_t FExpect;
    bool FCloseAfterSend;
    std::promise<TPeerResult> FResult;
    TLoopServer FServer;  // last: its threads end before the fields above go
};

// A relay on 127.0.0.1 with a free port and no report hook (the path browsers take).
struct TRelay {
    relay::TProxyServer Server;
    TRelay() { Server.Bindings().push_back({"127.0.0.1", 0}); }
    ~TRelay() { Server.SetActive(false); }
    int Start() {
        Server.SetActive(true);
        return Server.Bindings().front().Port;
    }
};

// Opens a tunnel through the relay; the relay's answer is checked, bytes behind it kept.
int OpenTunnel(int relayPort, int targetPort, std::string &extra) {
    int fd = ConnectTo(relayPort);
    std::string head;
    if (fd < 0 || !SendAll(fd, "CONNECT " + Local(targetPort) + " HTTP/1.1\r\n\r\n") || !ReadHead(fd, head, extra) ||
        head.rfind("HTTP/1.1 200 ", 0) != 0) {
        CloseFd(fd);
        return -1;
    }
    return fd;
}

}  // namespace

class TstRelayTunnel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bothWaysAtOnce_data();
    void bothWaysAtOnce();
    void closeRightAfterLastBytes_data();
    void closeRightAfterLastBytes();
};

// Megabytes flow in both directions at the same time, through the relay's own answer on the
// direct route and through a gateway proxy's tunnel; each side gets the other's bytes whole
// and in order.
void TstRelayTunnel::bothWaysAtOnce_data() {
    QTest::addColumn<bool>("viaGateway");
    QTest::newRow("direct route") << false;
    QTest::newRow("through the gateway") << true;
}

void TstRelayTunnel::bothWaysAtOnce() {
    QFETCH(bool, viaGateway);
    // not a multiple of any block size, so the last read of each direction is a short one
    const std::string up = Pattern((12u << 20) + 4097, 1), down = Pattern((12u << 20) + 999, 2);
    TPeer peer(down, up.size(), false);
    auto result = peer.Result();
    TUpstreamProxy gateway("gateway");
    TRelay r;
    if (viaGateway) {
        r.Server.SetGatewayProxy(Local(gateway.Port()));
        r.Server.SetGatewayHosts({"."});
    }
    std::string got;
    int fd = OpenTunnel(r.Start(), peer.Port(), got);
    QVERIFY(fd >= 0);
    bool sent = false;
    std::thread writer([&] { sent = SendAll(fd, up); });
    bool read = ReadExactly(fd, got, down.size(), BulkTimeoutMs);
    writer.join();
    QVERIFY(sent);
    QVERIFY(read);
    QVERIFY2(got == down, "the download arrived changed");
    QCOMPARE(result.wait_for(std::chrono::milliseconds(BulkTimeoutMs)), std::future_status::ready);
    TPeerResult seen = result.get();
    QVERIFY(seen.SentAll);
    QVERIFY2(seen.Got == up, "the upload arrived changed");
    // the far end is done and gone: so is the browser's connection, and its thread
    QVERIFY(WaitClosed(fd, 5000));
    CloseFd(fd);
    QTRY_COMPARE(r.Server.ConnectionCount(), size_t(0));
    if (viaGateway) QCOMPARE(gateway.Connects(), 1);
}

// A side that sends its last bytes and ends its sending at once: the other side still gets
// every byte, then sees the end; its own direction stays open until it ends too.
void TstRelayTunnel::closeRightAfterLastBytes_data() {
    QTest::addColumn<bool>("browserCloses");
    QTest::newRow("outside closes") << false;
    QTest::newRow("browser closes") << true;
}

void TstRelayTunnel::closeRightAfterLastBytes() {
    QFETCH(bool, browserCloses);
    const std::string bytes = Pattern((6u << 20) + 1, 3);
    TPeer peer(browserCloses ? std::string() : bytes, 0, !browserCloses);
    auto result = peer.Result();
    TRelay r;
    std::string got;
    int fd = OpenTunnel(r.Start(), peer.Port(), got);
    QVERIFY(fd >= 0);
    if (browserCloses) {
        QVERIFY(SendAll(fd, bytes));
        ::shutdown(fd, SHUT_WR);
        QCOMPARE(result.wait_for(std::chrono::milliseconds(BulkTimeoutMs)), std::future_status::ready);
        TPeerResult seen = result.get();
        QVERIFY(seen.Closed);
        QVERIFY2(seen.Got == bytes, "the upload arrived changed");
        QVERIFY(WaitClosed(fd, 5000));
    } else {
        QVERIFY(WaitClosed(fd, BulkTimeoutMs, &got));
        QVERIFY2(got == bytes, QByteArray::number(qulonglong(got.size())));
        QCOMPARE(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        ::shutdown(fd, SHUT_WR);
        QCOMPARE(result.wait_for(std::chrono::milliseconds(BulkTimeoutMs)), std::future_status::ready);
        QVERIFY(result.get().Closed);
    }
    CloseFd(fd);
    QTRY_COMPARE(r.Server.ConnectionCount(), size_t(0));
}

QTEST_GUILESS_MAIN(TstRelayTunnel)
#include "tst_relaytunnel.moc"
