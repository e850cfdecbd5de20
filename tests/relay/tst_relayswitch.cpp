// The relay's routing replaced while it runs: connections already open keep the outbound
// connection they have, their next request and new connections take the new routing, and the
// gateway's outcome counts stay with the gateway they belong to. Every server is one the test
// starts on 127.0.0.1.
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

using namespace loopback;
using namespace std::chrono_literals;

namespace {

std::string Local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

relay::TRouting ThroughGateway(int port, const std::string &userPass = {}) {
    relay::TRouting r;
    r.SetGatewayProxy(Local(port));
    if (!userPass.empty()) r.SetGatewayProxyUserPass(userPass);
    r.SetGatewayHosts({"."});
    return r;
}

struct TRelay {
    relay::TProxyServer Server;
    TRelay() { Server.Bindings().push_back({"127.0.0.1", 0}); }
    ~TRelay() { Server.SetActive(false); }
    int Start() {
        Server.SetActive(true);
        return Server.Bindings().front().Port;
    }
};

// One request on a browser connection (absolute form, as to a proxy); the answer's body, or
// "" when none came.
std::string Get(int fd, const std::string &authority, const std::string &path = "/") {
    if (!SendAll(fd, "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) return {};
    std::string head, body, extra;
    return ReadMessage(fd, head, body, extra) ? body : std::string();
}

// One request inside a tunnel (origin form).
std::string GetInTunnel(int fd) {
    if (!SendAll(fd, "GET /t HTTP/1.1\r\nHost: origin\r\n\r\n")) return {};
    std::string head, body, extra;
    return ReadMessage(fd, head, body, extra) ? body : std::string();
}

int OpenTunnel(int relayPort, int targetPort) {
    int fd = ConnectTo(relayPort);
    std::string head, extra;
    if (fd < 0 || !SendAll(fd, "CONNECT " + Local(targetPort) + " HTTP/1.1\r\n\r\n") || !ReadHead(fd, head, extra) ||
        head.rfind("HTTP/1.1 200 ", 0) != 0 || !extra.empty()) {
        CloseFd(fd);
        return -1;
    }
    return fd;
}

// "NAME conn=C" of an answer body "NAME conn=C req=R".
std::string Who(const std::string &body) {
    return body.substr(0, body.find(" req="));
}

// A gateway that holds its answer to the first request until released (bounded).
struct THeldGateway {
    std::atomic<bool> Release{false};
    std::atomic<int> Asked{0};
    TLoopServer Server{[this](int fd, int) {
        std::string head, body, extra;
        if (!ReadMessage(fd, head, body, extra)) return;
        ++Asked;
        for (int i = 0; i < 1000 && !Release; ++i) std::this_thread::sleep_for(10ms);
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nheld");
        WaitClosed(fd, 5000);
    }};
    ~THeldGateway() { Release = true; }
};

}  // namespace

class TstRelaySwitch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openConnectionsKeepTheirRoute_data();
    void openConnectionsKeepTheirRoute();
    void keptConnectionFollowsTheNewRules();
    void answerDueBeforeTheSwitch();
    void switchesUnderTraffic();
};

// A tunnel and a keep-alive connection opened through gateway A while the routing switches:
// the tunnel goes on over its connection to A, the kept connection's next request takes the
// new route without the browser's connection closing, and a new connection goes the new way.
void TstRelaySwitch::openConnectionsKeepTheirRoute_data() {
    QTest::addColumn<bool>("toGateway");
    QTest::newRow("to gateway B") << true;
    QTest::newRow("to direct") << false;
}

void TstRelaySwitch::openConnectionsKeepTheirRoute() {
    QFETCH(bool, toGateway);
    TOrigin origin("origin");
    TUpstreamProxy a("A"), b("B");
    TRelay r;
    r.Server.SetRouting(ThroughGateway(a.Port()));
    const int port = r.Start();

    int kept = ConnectTo(port);
    QCOMPARE(Who(Get(kept, "shop.test")), std::string("A conn=1"));
    int tunnel = OpenTunnel(port, origin.Port());
    QVERIFY(tunnel >= 0);
    const std::string tunnelled = Who(GetInTunnel(tunnel));
    QVERIFY(tunnelled.starts_with("origin conn="));

    r.Server.SetRouting(toGateway ? ThroughGateway(b.Port()) : relay::TRouting());
    QVERIFY(r.Server.Active());

    // the tunnel: the same connection to the origin, through A's one tunnel
    QCOMPARE(Who(GetInTunnel(tunnel)), tunnelled);
    QCOMPARE(a.Connects(), 1);
    // the kept connection: its next request on the new route
    const std::string target = toGateway ? std::string("shop.test") : Local(origin.Port());
    const std::string next = Who(Get(kept, target));
    QVERIFY2(next.starts_with(toGateway ? "B conn=" : "origin conn="), next.c_str());
    QCOMPARE(Who(Get(kept, target)), next);  // and it stays there
    // a new connection
    int fresh = ConnectTo(port);
    QVERIFY(Get(fresh, target).starts_with(toGateway ? "B conn=" : "origin conn="));
    QCOMPARE(int(a.Seen().size()), 2);  // the first request and the CONNECT: nothing after the switch

    const relay::TGatewayOutcomes o = r.Server.GatewayOutcomes();
    QCOMPARE(o.Gateway, toGateway ? Local(b.Port()) : std::string(":0"));
    QCOMPARE(o.Answered, toGateway ? uint64_t(3) : uint64_t(0));  // counted afresh for B
    for (int fd : {kept, tunnel, fresh}) CloseFd(fd);
}

// A new routing that changes only the rules: a kept connection's request for the same host
// goes on over the same connection to the gateway (whose counts go on), one for a host the
// rules now send direct takes the direct route.
void TstRelaySwitch::keptConnectionFollowsTheNewRules() {
    TOrigin origin("origin");
    TUpstreamProxy a("A");
    TRelay r;
    r.Server.SetRouting(ThroughGateway(a.Port()));
    const int port = r.Start();
    int kept = ConnectTo(port);
    QCOMPARE(Who(Get(kept, "shop.test")), std::string("A conn=1"));

    relay::TRouting rules = ThroughGateway(a.Port());
    rules.SetDirectHosts({"127.0.0.1"});
    r.Server.SetRouting(rules);

    QCOMPARE(Who(Get(kept, "shop.test")), std::string("A conn=1"));
    QVERIFY(Get(kept, Local(origin.Port())).starts_with("origin conn="));
    QCOMPARE(Who(Get(kept, "shop.test")), std::string("A conn=2"));  // back through A, connected anew
    QCOMPARE(r.Server.GatewayOutcomes().Answered, uint64_t(3));
    CloseFd(kept);
}

// A request sent through A before the switch is answered after it: the answer reaches the
// browser, and A's late answer counts neither for B nor as a failure of the gateway in force.
void TstRelaySwitch::answerDueBeforeTheSwitch() {
    THeldGateway held;
    TUpstreamProxy b("B");
    TRelay r;
    r.Server.SetAnswerTimeOut(400);
    std::atomic<int> failures{0};
    r.Server.OnGatewayFailure = [&] { ++failures; };
    r.Server.SetRouting(ThroughGateway(held.Server.Port()));
    const int port = r.Start();

    int kept = ConnectTo(port);
    QVERIFY(SendAll(kept, "GET http://shop.test/ HTTP/1.1\r\nHost: shop.test\r\n\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(held.Asked.load(), 1, 5000);
    r.Server.SetRouting(ThroughGateway(b.Port()));
    int fresh = ConnectTo(port);
    QVERIFY(Get(fresh, "shop.test").starts_with("B conn="));
    std::this_thread::sleep_for(700ms);  // past the answer time-out of the held request
    held.Release = true;
    std::string head, body, extra;
    QVERIFY(ReadMessage(kept, head, body, extra));
    QCOMPARE(body, std::string("held"));

    const relay::TGatewayOutcomes o = r.Server.GatewayOutcomes();
    QCOMPARE(o.Gateway, Local(b.Port()));
    QCOMPARE(o.Answered, uint64_t(1));
    QCOMPARE(o.Failures(), uint64_t(0));
    QCOMPARE(failures.load(), 0);
    for (int fd : {kept, fresh}) CloseFd(fd);
}

// Routings replaced over and over while several browser connections send requests: every
// request is answered by one of the gateways, with the credentials of the routing it took.
void TstRelaySwitch::switchesUnderTraffic() {
    const std::string userA = "ua:pa", userB = "ub:pb";
    TUpstreamProxy a("A", relay::Base64Encode(userA)), b("B", relay::Base64Encode(userB));
    TRelay r;
    r.Server.SetRouting(ThroughGateway(a.Port(), userA));
    const int port = r.Start();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> browsers;
    for (int t = 0; t < 4; ++t)
        browsers.emplace_back([&] {
            for (int round = 0; round < 8; ++round) {
                int fd = ConnectTo(port);
                for (int i = 0; i < 5; ++i) {
                    const std::string body = Get(fd, "shop.test");
                    if (body.starts_with("A conn=") || body.starts_with("B conn="))
                        ++answered;
                    else
                        ++wrong;  // also a 407: credentials of one routing sent to the other gateway
                }
                CloseFd(fd);
            }
        });
    std::thread switcher([&] {
        for (int i = 0; !done; ++i) {
            r.Server.SetRouting(i % 2 ? ThroughGateway(a.Port(), userA) : ThroughGateway(b.Port(), userB));
            (void)r.Server.GatewayOutcomes();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (auto &t : browsers) t.join();
    done = true;
    switcher.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(answered.load(), 4 * 8 * 5);
}

QTEST_GUILESS_MAIN(TstRelaySwitch)
#include "tst_relayswitch.moc"
