// The relay on real sockets: routes, keep-alive, CONNECT, tunnel handshakes, framing,
// bad input, switching off and many connections. Every server here is one the test starts
// on 127.0.0.1.
#include <dirent.h>
#include <sys/socket.h>

#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

using namespace loopback;
using relay::TProxyServer;

namespace {

// Drives the relay inside the test process over real loopback sockets, with TBrowser on one side
// and recording origin and upstream proxy servers on the other. A test configures a TRelay, starts
// it, sends requests through the port it got and compares both the answer and what each server
// saw. Answers begin with the server's name and the number of its connection, as in "one conn=2",
// which shows routing and reuse at once. Upstream servers are declared before the relay, so the
// relay is shut down while they still exist.
int CountEntries(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        // Skipping names with a leading dot drops the entries . and .. from the count. In
        // /proc/self/fd the descriptor of the open listing is counted as well, but in both the
        // earlier and the later count, so the comparison holds.
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// A relay on 127.0.0.1 with a free port, its reports collected.
struct TRelay {
    TProxyServer Server;
    // Guards Reports, which the connection threads fill while the test reads it.
    std::mutex Lock;
    std::vector<std::string> Reports;
    // 0 keeps the limit the relay sets itself.
    int ConnectTimeOut = 0;
    int ThreadStartDelayMs = 0;  // holds each connection thread back, as a busy machine does

    TRelay() {
        // Port 0 asks for a free port. Start reads the real one back from the same binding.
        Server.Bindings().push_back({"127.0.0.1", 0});
        Server.SetOnDebugData([this](const std::string &t) {
            std::lock_guard<std::mutex> g(Lock);
            Reports.push_back(t);
        });
        // Runs for each new connection, before the first request is read. Both fields are looked
        // at when it runs, so a test can set them after building the TRelay.
        Server.OnContextCreated = [this](relay::TServerContext &c) {
            if (ThreadStartDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(ThreadStartDelayMs));
            // The cast is not checked at run time: it holds as long as the server creates
            // TPairedConnectionContext objects for its connections.
            if (ConnectTimeOut) static_cast<relay::TPairedConnectionContext &>(c).SetConnectTimeOut(ConnectTimeOut);
        };
    }
    // Stops the connections while Lock and Reports are still alive, since the report hook uses
    // both and members are destroyed only after this body has run.
    ~TRelay() { Server.SetActive(false); }
    // Afterwards the binding holds the chosen port and no longer 0, so a second start would ask
    // for that same port unless the test resets it.
    int Start() {
        Server.SetActive(true);
        return Server.Bindings().front().Port;
    }
    // Takes Lock itself. The mutex is not recursive, so a test must not call this while it holds
    // the lock.
    bool Reported(const std::string &text) {
        std::lock_guard<std::mutex> g(Lock);
        for (const auto &r : Reports)
            if (r.find(text) != std::string::npos) return true;
        return false;
    }
};

// A browser connection to the relay.
struct TBrowser {
    int Fd = -1;
    // Bytes that arrived behind the end of the last message. They are passed to the next read, or
    // the start of the following answer would be lost.
    std::string Extra;
    explicit TBrowser(int port) : Fd(ConnectTo(port)) {}
    // The destructor closes the socket, so copying a TBrowser would close it twice. The tests that
    // need many keep them behind unique_ptr.
    ~TBrowser() { CloseFd(Fd); }
    bool Send(const std::string &s) { return SendAll(Fd, s); }
    // Sends one request and returns the body of the answer ("" when none came).
    std::string Ask(const std::string &request, std::string *head = nullptr) {
        if (!Send(request)) return {};
        std::string h, body;
        if (!ReadMessage(Fd, h, body, Extra)) return {};
        if (head) *head = h;
        return body;
    }
    // Waits for the relay to hang up. Whatever it sends before that is stored in got, if given.
    bool Closed(int ms = 3000, std::string *got = nullptr) { return WaitClosed(Fd, ms, got); }
};

// Builds a request in the form meant for a proxy, with the full URL in the request line. extra has
// to be whole header lines, each with its \r\n, because the blank line follows directly.
std::string Get(const std::string &authority, const std::string &path = "/x", const std::string &extra = {}) {
    return "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n" + extra + "\r\n";
}

// Contains dots, so it falls under the gateway host pattern "." used in the tests, while Named
// gives the same server without one.
std::string Local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}
std::string Named(int port) {
    return "localhost:" + std::to_string(port);
}  // no dot: never the gateway

}  // namespace

// Each test builds its own relay and servers, so tests share no state apart from the raised file
// limit.
class TstProxyServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void routes_data();
    void routes();
    void reportsHideEchoedCredentials();
    void keepAliveReuseAndReroute();
    void connectOnEachRoute_data();
    void connectOnEachRoute();
    void handshakeFailures_data();
    void handshakeFailures();
    void headInPieces();
    void lateThread_data();
    void lateThread();
    void bodiesAreNotHeads_data();
    void bodiesAreNotHeads();
    void ipv6Literals();
    void badInputEndsOnlyThatConnection_data();
    void badInputEndsOnlyThatConnection();
    void bulkTransfers();
    void switchOffWithOpenTunnels();
    void switchOffDuringHandshake();
    void thousandConnections();
};

void TstProxyServer::initTestCase() {
    // Needed by thousandConnections. Both ends of every connection live in this process: browser,
    // relay twice and origin make four descriptors each, about 4000 in all, above the usual soft
    // limit of 1024.
    relay::net::RaiseFileLimit();
}

// Which server answers and what it was sent, for every row of the route table.
void TstProxyServer::routes_data() {
    QTest::addColumn<bool>("useLocal");
    QTest::addColumn<bool>("useGateway");
    QTest::addColumn<bool>("dotted");  // the request names a host with a dot
    QTest::addColumn<QString>("answeredBy");
    QTest::addColumn<QString>("report");
    QTest::newRow("direct, no gateway hosts") << false << false << true << "origin"
                                              << "REQUEST WILL BE SEND DIRECTLY";
    // The gateway is switched on, but a name without a dot does not match the pattern, so the
    // request goes straight to the origin.
    QTest::newRow("direct, intranet name") << false << true << false << "origin"
                                           << "REQUEST WILL BE SEND DIRECTLY";
    QTest::newRow("gateway") << false << true << true << "gateway"
                             << "VIA GATEWAY PROXY SERVER";
    QTest::newRow("local") << true << true << false << "local"
                           << "VIA LOCAL PROXY SERVER";
    QTest::newRow("local, no gateway hosts") << true << false << true << "local"
                                             << "VIA LOCAL PROXY SERVER";
    QTest::newRow("local and gateway") << true << true << true << "gateway"
                                       << "VIA LOCAL&GATEWAY PROXY SERVER";
}

void TstProxyServer::routes() {
    QFETCH(bool, useLocal);
    QFETCH(bool, useGateway);
    QFETCH(bool, dotted);
    QFETCH(QString, answeredBy);
    QFETCH(QString, report);
    TOrigin origin("origin");
    TUpstreamProxy gateway("gateway", relay::Base64Encode("gu:gp"));
    TUpstreamProxy local("local", relay::Base64Encode("lu:lp"));
    TRelay r;
    // Set in every row, even those that must not use it: having a gateway address changes nothing
    // until the gateway hosts match the requested name.
    r.Server.SetGatewayProxy(Local(gateway.Port()));
    r.Server.SetGatewayProxyUserPass("gu:gp");
    if (useGateway) r.Server.SetGatewayHosts({"."});
    if (useLocal) {
        r.Server.SetLocalProxy(Local(local.Port()));
        r.Server.SetLocalProxyUserPass("lu:lp");
    }
    TBrowser b(r.Start());
    // Both spellings lead to the same origin, so a different route can only come from the dot.
    std::string authority = dotted ? Local(origin.Port()) : Named(origin.Port());
    // The Referer carries the same scheme and authority as the request line. A rewrite that
    // replaced the text everywhere would damage it.
    std::string body = b.Ask(Get(authority, "/x", "Referer: http://" + authority + "/page\r\n"));
    QVERIFY2(body.rfind(answeredBy.toStdString() + " ", 0) == 0, body.c_str());
    QVERIFY(r.Reported(report.toStdString() + " (" + authority.substr(0, authority.find(':')) + ")"));

    if (answeredBy == "origin") {
        auto seen = origin.Seen();
        QCOMPARE(seen.size(), size_t(1));
        // only the request line loses the origin
        QVERIFY(seen[0].Head.rfind("GET /x HTTP/1.1\r\n", 0) == 0);
        QCOMPARE(QString::fromStdString(HeaderOf(seen[0].Head, "referer")),
                 QString::fromStdString("http://" + authority + "/page"));
        // No credentials may be passed to an origin, even though the relay knows some in every
        // row.
        QVERIFY(HeaderOf(seen[0].Head, "proxy-authorization").empty());
    } else {
        TUpstreamProxy &answering = answeredBy == "gateway" ? gateway : local;
        auto seen = answering.Seen();
        QVERIFY(!seen.empty());
        const std::string &head = seen.back().Head;
        // Towards a proxy the request line keeps the full URL, because the next proxy still has to
        // find the host in it.
        QVERIFY2(head.rfind("GET http://" + authority + "/x HTTP/1.1\r\n", 0) == 0, head.c_str());
        std::string creds = relay::Base64Encode(answeredBy == "gateway" ? "gu:gp" : "lu:lp");
        QCOMPARE(QString::fromStdString(HeaderOf(head, "proxy-authorization")),
                 QString::fromStdString("Basic " + creds));
        QVERIFY(origin.Seen().empty());
    }
    if (useLocal && useGateway && dotted) {
        // the gateway was reached through a tunnel across the local proxy, with its credentials
        auto seen = local.Seen();
        QCOMPARE(seen.size(), size_t(1));
        // The local proxy sees only the request for a tunnel, with its own credentials. Those for
        // the gateway travel inside the tunnel.
        QCOMPARE(
            QString::fromStdString(seen[0].Head),
            QString::fromStdString("CONNECT " + Local(gateway.Port()) + " HTTP/1.1\r\nProxy-Authorization: Basic " +
                                   relay::Base64Encode("lu:lp") + "\r\n\r\n"));
        QVERIFY(r.Reported("TRYING TO CREATE TUNNEL CONNECTION"));
        QVERIFY(r.Reported("REPLY FROM LOCAL PROXY FOR TUNNEL CONNECTION"));
    }
    // reports never show the credentials
    std::lock_guard<std::mutex> g(r.Lock);
    // Reads Reports directly, so the lock is held to the end of the function. It is declared after
    // r and therefore released before the relay's destructor runs, when connection threads may
    // still want to report.
    for (const auto &text : r.Reports) {
        QVERIFY(text.find(relay::Base64Encode("gu:gp")) == std::string::npos);
        QVERIFY(text.find(relay::Base64Encode("lu:lp")) == std::string::npos);
    }
}

// A gateway that echoes the request back, as a header line and inside a JSON body: the
// reports still show no credentials.
void TstProxyServer::reportsHideEchoedCredentials() {
    TLoopServer echo([](int fd, int) {
        std::string head, extra;
        if (!ReadHead(fd, head, extra)) return;
        std::string auth = HeaderOf(head, "proxy-authorization");
        // Puts the credentials into the body twice, once in the echoed header line and once as a
        // JSON value, so hiding has to work on more than real header lines.
        std::string body = head + "{\"headers\": {\"Proxy-Authorization\": \"" + auth + "\"}}";
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    TRelay r;
    r.Server.SetGatewayProxy(Local(echo.Port()));
    r.Server.SetGatewayProxyUserPass("gu:gp");
    r.Server.SetGatewayHosts({"."});
    TBrowser b(r.Start());
    const std::string secret = relay::Base64Encode("gu:gp");
    // The browser still gets the echo unchanged. Only the reports are masked, never the traffic.
    QVERIFY(b.Ask(Get("a.example:80")).find("\"Basic " + secret + "\"") != std::string::npos);
    // The relay reports from another thread, possibly after the browser has its answer, so the
    // report is waited for.
    QTRY_VERIFY(r.Reported("OUTSIDE > USER"));
    std::lock_guard<std::mutex> g(r.Lock);
    for (const auto &text : r.Reports) QVERIFY2(text.find(secret) == std::string::npos, text.c_str());
}

void TstProxyServer::keepAliveReuseAndReroute() {
    TOrigin one("one"), two("two");
    TUpstreamProxy gateway("gateway"), local("local");
    {
        TRelay r;
        TBrowser b(r.Start());
        QVERIFY(b.Ask(Get(Local(one.Port()))).rfind("one conn=1 ", 0) == 0);
        QVERIFY(b.Ask(Get(Local(one.Port()))).rfind("one conn=1 ", 0) == 0);  // reused
        QVERIFY(b.Ask(Get(Local(two.Port()))).rfind("two conn=1 ", 0) == 0);  // re-routed
        // The relay keeps one outbound connection for each browser connection. Going to the second
        // server ended the first one, so coming back needs a new connection to it, number 2.
        QVERIFY(b.Ask(Get(Local(one.Port()))).rfind("one conn=2 ", 0) == 0);  // and back, anew
        QCOMPARE(one.Accepted(), 2);
    }
    {
        // through the gateway every request goes to the same place: one outbound connection
        TRelay r;
        r.Server.SetGatewayProxy(Local(gateway.Port()));
        r.Server.SetGatewayHosts({"."});
        r.Server.SetLocalProxy(Local(local.Port()));
        TBrowser b(r.Start());
        QVERIFY(b.Ask(Get(Local(one.Port()))).rfind("gateway conn=1 ", 0) == 0);
        QVERIFY(b.Ask(Get(Local(two.Port()))).rfind("gateway conn=1 ", 0) == 0);
        QCOMPARE(local.Connects(), 1);  // one handshake
        // a name without a dot leaves the gateway for the local proxy itself
        QVERIFY(b.Ask(Get(Named(one.Port()))).rfind("local conn=2 ", 0) == 0);
        QVERIFY(b.Ask(Get(Local(one.Port()))).rfind("gateway conn=2 ", 0) == 0);
        QCOMPARE(local.Connects(), 2);  // a new handshake for the new connection
    }
}

void TstProxyServer::connectOnEachRoute_data() {
    QTest::addColumn<bool>("useLocal");
    QTest::addColumn<bool>("useGateway");
    QTest::addColumn<bool>("toGatewayItself");
    QTest::newRow("direct") << false << false << false;
    QTest::newRow("gateway") << false << true << false;
    QTest::newRow("local") << true << false << false;
    QTest::newRow("local and gateway") << true << true << false;
    // the gateway's own address on its route still goes to the gateway as a CONNECT
    QTest::newRow("gateway's own address") << false << true << true;
}

void TstProxyServer::connectOnEachRoute() {
    QFETCH(bool, useLocal);
    QFETCH(bool, useGateway);
    QFETCH(bool, toGatewayItself);
    TOrigin origin("origin");
    TUpstreamProxy gateway("gateway"), local("local");
    TRelay r;
    // The address is set on all routes, and again only the host pattern decides whether it is
    // used.
    r.Server.SetGatewayProxy(Local(gateway.Port()));
    if (useGateway) r.Server.SetGatewayHosts({"."});
    if (useLocal) r.Server.SetLocalProxy(Local(local.Port()));
    TBrowser b(r.Start());
    std::string target = Local(toGatewayItself ? gateway.Port() : origin.Port());
    // a request sent right behind the CONNECT must pass the tunnel unchanged
    std::string inner = "GET /in HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    QVERIFY(b.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    std::string head, extra;
    QVERIFY(ReadHead(b.Fd, head, b.Extra));
    // The browser gets the same reply on every route, whether the relay wrote it itself or a proxy
    // sent it.
    QCOMPARE(QString::fromStdString(head), QString("HTTP/1.1 200 Connection established\r\n\r\n"));
    std::string body = b.Ask(inner);
    if (toGatewayItself) {
        QVERIFY2(body.rfind("gateway ", 0) == 0, body.c_str());
    } else {
        QVERIFY2(body.rfind("origin ", 0) == 0, body.c_str());
        // Compares the entire head: inside a tunnel the relay must not rewrite anything, not even
        // the request line.
        QVERIFY(origin.Seen().at(0).Head == inner);
    }
    // The first hop of the route. The local proxy comes before the gateway when both are in use.
    TUpstreamProxy *proxy = useLocal ? &local : useGateway ? &gateway : nullptr;
    if (!proxy) {
        QCOMPARE(gateway.Connects() + local.Connects(), 0);  // the relay answered itself
    } else {
        QVERIFY(proxy->Connects() >= 1);
        // With both proxies the first CONNECT names the gateway and not the target. The browser's
        // own CONNECT then travels through that tunnel, which the last check counts at the
        // gateway.
        QVERIFY(proxy->Seen().at(0).Head.rfind("CONNECT " + (useLocal && useGateway ? Local(gateway.Port()) : target),
                                               0) == 0);
    }
    if (useLocal && useGateway) QCOMPARE(gateway.Connects(), 1);  // the browser's CONNECT, inside the tunnel
}

void TstProxyServer::handshakeFailures_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("credentials");
    // Everything the browser receives before the connection closes. It is compared byte for byte,
    // lower case included.
    QTest::addColumn<QByteArray>("browserGets");
    QTest::newRow("refused, wrong credentials")
        << int(TUpstreamProxy::pmNormal) << "lu:wrong"
        << QByteArray(
               "http/1.1 407 proxy authentication required\r\nproxy-authenticate: basic realm=\"test\"\r\n"
               "content-length: 0\r\n\r\n");
    QTest::newRow("refused, no credentials") << int(TUpstreamProxy::pmNormal) << ""
                                             << QByteArray(
                                                    "http/1.1 407 proxy authentication required\r\n"
                                                    "proxy-authenticate: basic realm=\"test\"\r\n"
                                                    "content-length: 0\r\n\r\n");
    // A reply with status 200 but other words is not taken as success, so this row fails like a
    // refusal and the reply is passed on.
    QTest::newRow("other wording of success")
        << int(TUpstreamProxy::pmOtherWording) << "lu:lp" << QByteArray("http/1.1 200 ok\r\n\r\n");
    // The proxy stays silent and nothing came that could be passed on, so the browser only sees
    // the connection close.
    QTest::newRow("time-out") << int(TUpstreamProxy::pmSilent) << "lu:lp" << QByteArray();
    QTest::newRow("closed mid-handshake")
        << int(TUpstreamProxy::pmCloseMidHandshake) << "lu:lp" << QByteArray("http/1.1 200 conn");
}

void TstProxyServer::handshakeFailures() {
    QFETCH(int, mode);
    QFETCH(QString, credentials);
    QFETCH(QByteArray, browserGets);
    TUpstreamProxy gateway("gateway");
    TUpstreamProxy local("local", relay::Base64Encode("lu:lp"), TUpstreamProxy::TMode(mode));
    TRelay r;
    // Short enough for the silent proxy to run into the limit well before the 3 s checked below.
    r.ConnectTimeOut = 400;
    r.Server.SetGatewayProxy(Local(gateway.Port()));
    r.Server.SetGatewayHosts({"."});
    r.Server.SetLocalProxy(Local(local.Port()));
    r.Server.SetLocalProxyUserPass(credentials.toStdString());
    TBrowser b(r.Start());
    QElapsedTimer t;
    t.start();
    QVERIFY(b.Send(Get("a.example:80")));
    std::string got;
    QVERIFY(b.Closed(5000, &got));
    QCOMPARE(QByteArray::fromStdString(got), browserGets);
    QVERIFY(t.elapsed() < 3000);
    // After a failed handshake the browser's request must not travel on, neither to the gateway
    // nor around it.
    QVERIFY(gateway.Seen().empty());  // nothing went on
    // and a second browser connection is served like the first
    TBrowser again(r.Server.Bindings().front().Port);
    QVERIFY(again.Send(Get("a.example:80")));
    QVERIFY(again.Closed(5000));
}

void TstProxyServer::headInPieces() {
    TOrigin origin("origin");
    TRelay r;
    TBrowser b(r.Start());
    std::string req = Get(Local(origin.Port()), "/pieces", "User-Agent: x\r\n");
    // With a five-digit port the request is 84 bytes, so it goes out in 10 pieces over about 200
    // ms, well inside the one second allowed for a first head.
    for (size_t at = 0; at < req.size(); at += 9) {
        QVERIFY(b.Send(req.substr(at, 9)));
        QTest::qWait(20);
    }
    std::string h, body;
    QVERIFY(ReadMessage(b.Fd, h, body, b.Extra));
    QVERIFY(body.rfind("origin ", 0) == 0);
    QCOMPARE(
        QString::fromStdString(origin.Seen().at(0).Head),
        QString::fromStdString("GET /pieces HTTP/1.1\r\nHost: " + Local(origin.Port()) + "\r\nUser-Agent: x\r\n\r\n"));

    // a first head that is not complete within the first second ends the connection
    TBrowser slow(r.Server.Bindings().front().Port);
    // The blank line that ends a head is never sent, so the relay has no complete request to
    // route.
    QVERIFY(slow.Send("GET http://" + Local(origin.Port()) + "/ HTTP/1.1\r\n"));
    QElapsedTimer t;
    t.start();
    QVERIFY(slow.Closed(4000));
    QVERIFY(t.elapsed() < 2500);
    // Still only the request sent in pieces; the incomplete one was not forwarded.
    QCOMPARE(origin.Seen().size(), size_t(1));
}

// A connection thread that starts after the first-request wait has passed still serves the
// request that arrived meanwhile; one with nothing to read is closed at once.
void TstProxyServer::lateThread_data() {
    QTest::addColumn<bool>("sendRequest");
    QTest::newRow("request waiting") << true;
    QTest::newRow("nothing sent") << false;
}

void TstProxyServer::lateThread() {
    QFETCH(bool, sendRequest);
    TOrigin origin("origin");
    TRelay r;
    // Longer than the one second the relay waits for a first request, so by the time the thread
    // runs that wait is already over.
    r.ThreadStartDelayMs = 1300;
    TBrowser b(r.Start());
    if (sendRequest) {
        QVERIFY(b.Ask(Get(Local(origin.Port()))).rfind("origin ", 0) == 0);
    } else {
        QElapsedTimer t;
        t.start();
        QVERIFY(b.Closed(4000));
        // The time includes the 1300 ms for which the thread is held back.
        QVERIFY2(t.elapsed() < 2500, QByteArray::number(t.elapsed()));
    }
}

// An upload whose body looks like a request for another server goes, unchanged, where its
// head said; the next real request on the connection is still found.
void TstProxyServer::bodiesAreNotHeads_data() {
    QTest::addColumn<bool>("chunked");
    QTest::newRow("content-length") << false;
    QTest::newRow("chunked") << true;
}

void TstProxyServer::bodiesAreNotHeads() {
    QFETCH(bool, chunked);
    TOrigin origin("origin"), other("other");
    TRelay r;
    TBrowser b(r.Start());
    // The text contains a blank line followed by a full request for the other server. A relay that
    // searched for heads inside a body would connect there, and other.Seen() would not be empty.
    std::string evil = "line\r\n\r\nGET http://" + Local(other.Port()) + "/ HTTP/1.1\r\nHost: " + Local(other.Port()) +
                       "\r\n\r\nurl=http://" + Local(origin.Port()) + "/";
    std::string body;
    std::string head = "POST http://" + Local(origin.Port()) + "/up HTTP/1.1\r\nHost: " + Local(origin.Port()) + "\r\n";
    if (chunked) {
        char size[16];
        // The second chunk's size has to be written in hex. With five-digit ports the text is 98
        // bytes: the first chunk takes 10, written a, and the second the other 88, written 58.
        std::snprintf(size, sizeof size, "%zx", evil.size() - 10);
        body = std::string("a\r\n") + evil.substr(0, 10) + "\r\n" + size + "\r\n" + evil.substr(10) + "\r\n0\r\n\r\n";
        head += "Transfer-Encoding: chunked\r\n\r\n";
    } else {
        body = evil;
        head += "Content-Length: " + std::to_string(evil.size()) + "\r\n\r\n";
    }
    // head and body in separate writes, the body split in the middle of the false head
    QVERIFY(b.Send(head));
    QTest::qWait(30);
    QVERIFY(b.Send(body.substr(0, 20)));
    QTest::qWait(30);
    QVERIFY(b.Send(body.substr(20)));
    std::string h, answer;
    QVERIFY(ReadMessage(b.Fd, h, answer, b.Extra));
    QVERIFY2(answer.rfind("origin ", 0) == 0, answer.c_str());
    // conn=1 shows that the relay knew where the body ended and used the same connection for the
    // next request.
    QVERIFY(b.Ask(Get(Local(origin.Port()), "/next")).rfind("origin conn=1 ", 0) == 0);
    auto seen = origin.Seen();
    QCOMPARE(seen.size(), size_t(2));
    // For the chunked row this includes the size lines and the closing 0 chunk, so the framing
    // must pass through untouched as well.
    QCOMPARE(QString::fromStdString(seen[0].Body), QString::fromStdString(body));
    QVERIFY(seen[1].Head.rfind("GET /next ", 0) == 0);
    QVERIFY(other.Seen().empty());
}

void TstProxyServer::ipv6Literals() {
    TOrigin origin6("origin6", "::1");
    // The server could not be set up on ::1, so the machine has no IPv6 loopback to test with.
    if (!origin6.Ok()) QSKIP("no IPv6 loopback here");
    TRelay r;
    r.Server.SetGatewayHosts({"."});
    r.Server.SetGatewayProxy("127.0.0.1:1");  // would fail if "[::1]" were taken for a dotted name
    int port = r.Start();
    std::string authority = "[::1]:" + std::to_string(origin6.Port());
    TBrowser b(port);
    QVERIFY(b.Ask(Get(authority)).rfind("origin6 ", 0) == 0);
    QVERIFY(origin6.Seen().at(0).Head.rfind("GET /x HTTP/1.1\r\n", 0) == 0);
    TBrowser t(port);
    // Sent without a Host header, so the target has to be taken from the request line, brackets
    // included.
    QVERIFY(t.Send("CONNECT " + authority + " HTTP/1.1\r\n\r\n"));
    std::string head;
    QVERIFY(ReadHead(t.Fd, head, t.Extra));
    QVERIFY(t.Ask("GET /t HTTP/1.1\r\nHost: x\r\n\r\n").rfind("origin6 ", 0) == 0);
}

void TstProxyServer::badInputEndsOnlyThatConnection_data() {
    QTest::addColumn<QByteArray>("input");
    // The length is given because the fifth byte is zero and would end a plain C string. 5 bytes,
    // the 7 of "garbage" and 4 for the line ends make 16, just up to the blank line.
    QTest::newRow("garbage with a blank line") << QByteArray("\x16\x03\x01\x02\x00garbage\r\n\r\n\xff\xfe", 16);
    QTest::newRow("garbage without one") << QByteArray(3000, '\x7f');
    // 3 << 20 is 3145728 bytes of filling in a single header line.
    QTest::newRow("head of megabytes") << QByteArray(
        "GET http://a.example/ HTTP/1.1\r\nX-Fill: " + QByteArray(3 << 20, 'a') + "\r\n\r\n");
    QTest::newRow("port not a number") << QByteArray("GET http://a.b:8o/ HTTP/1.1\r\nHost: a.b:8o\r\n\r\n");
    QTest::newRow("connect port not a number") << QByteArray("CONNECT a.b:https HTTP/1.1\r\n\r\n");
    QTest::newRow("unreachable host") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n");
    QTest::newRow("unresolvable name") << QByteArray("GET / HTTP/1.1\r\nHost: no-such-host.invalid\r\n\r\n");
    // The lone H is a placeholder. The test puts a live origin's address there, so the length is
    // the only thing wrong with the request.
    QTest::newRow("bad content-length") << QByteArray("POST / HTTP/1.1\r\nHost: H\r\nContent-Length: -1\r\n\r\n");
}

void TstProxyServer::badInputEndsOnlyThatConnection() {
    QFETCH(QByteArray, input);
    TOrigin origin("origin");
    TRelay r;
    int port = r.Start();
    // Opened before the bad connection and used again after it, to show that the two do not affect
    // each other.
    TBrowser busy(port);
    QVERIFY(busy.Ask(Get(Local(origin.Port()))).rfind("origin ", 0) == 0);
    TBrowser bad(port);
    std::string text = input.toStdString();
    // Only the row with the placeholder has an H directly before a line end; the other inputs go
    // out as they are.
    size_t at = text.find("H\r\n");
    if (at != std::string::npos) text.replace(at, 1, Local(origin.Port()));
    bad.Send(text);  // may fail half-way when the relay hangs up on a huge head
    std::string got;
    QVERIFY(bad.Closed(5000, &got));
    QVERIFY(got.empty());  // a closed connection, never an HTTP error
    // the other connection and new ones go on
    QVERIFY(busy.Ask(Get(Local(origin.Port()))).rfind("origin conn=1 ", 0) == 0);
    TBrowser fresh(port);
    QVERIFY(fresh.Ask(Get(Local(origin.Port()))).rfind("origin ", 0) == 0);
}

// Without a report hook large transfers read on in growing blocks; every byte must still
// arrive, in order, in both directions, and small exchanges after them still work.
void TstProxyServer::bulkTransfers() {
    TOrigin origin("origin");
    TRelay r;
    // Replaces the collecting hook that TRelay installed, and has to do so before Start so that
    // the connections run without one.
    r.Server.SetOnDebugData(nullptr);
    int port = r.Start();
    const std::string big = BigBody();
    TBrowser plain(port);
    std::string head;
    QVERIFY(plain.Ask(Get(Local(origin.Port()), "/big"), &head) == big);
    // A small request straight after the large answer. It would fail if a byte of that answer were
    // left over or lost.
    QVERIFY(plain.Ask(Get(Local(origin.Port()))).rfind("origin conn=1 ", 0) == 0);

    TBrowser tunnel(port);
    QVERIFY(tunnel.Send("CONNECT " + Local(origin.Port()) + " HTTP/1.1\r\n\r\n"));
    QVERIFY(ReadHead(tunnel.Fd, head, tunnel.Extra));
    QVERIFY(tunnel.Ask("GET /big HTTP/1.1\r\nHost: x\r\n\r\n") == big);
    std::string upload =
        "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
    // The upload goes out from a second thread while this one already reads, so neither direction
    // has to wait for the other.
    std::thread writer([&] { SendAll(tunnel.Fd, upload); });
    std::string h, body;
    // The result is stored and checked only after join. A failing QVERIFY returns from the
    // function, and destroying a thread that was not joined would end the whole program.
    bool answered = ReadMessage(tunnel.Fd, h, body, tunnel.Extra, 20000);
    writer.join();
    QVERIFY(answered);
    // The tunnel is the origin's second connection, after the one used by plain, and both requests
    // inside it share that connection.
    QVERIFY(body.rfind("origin conn=2 ", 0) == 0);
    auto seen = origin.Seen();
    QVERIFY(seen.back().Body == big);
}

void TstProxyServer::switchOffWithOpenTunnels() {
    // Both counts are taken before the inner block creates any server, and compared after it has
    // destroyed them all, so what is left over belongs to the relay or its helpers.
    const int fdsBefore = CountEntries("/proc/self/fd");
    const int threadsBefore = CountEntries("/proc/self/task");
    {
        TOrigin origin("origin");
        TRelay r;
        int port = r.Start();
        std::vector<std::unique_ptr<TBrowser>> browsers;
        // Every third browser holds a keep-alive connection and the others a tunnel: 10 and 20 of
        // the 30.
        for (int i = 0; i < 30; ++i) {
            auto b = std::make_unique<TBrowser>(port);
            if (i % 3 == 0) {
                QVERIFY(b->Ask(Get(Local(origin.Port()))).rfind("origin ", 0) == 0);  // idle keep-alive
            } else {
                QVERIFY(b->Send("CONNECT " + Local(origin.Port()) + " HTTP/1.1\r\n\r\n"));
                std::string head;
                QVERIFY(ReadHead(b->Fd, head, b->Extra));  // idle tunnel
            }
            browsers.push_back(std::move(b));
        }
        QTRY_COMPARE(r.Server.ConnectionCount(), size_t(30));
        QElapsedTimer t;
        t.start();
        r.Server.SetActive(false);
        QVERIFY2(t.elapsed() < 2000, QByteArray::number(t.elapsed()));
        // Compared without waiting: when SetActive returns, no connection may be left.
        QCOMPARE(r.Server.ConnectionCount(), size_t(0));
        for (auto &b : browsers) QVERIFY(b->Closed(2000));
        // and on again, on the same object
        r.Server.Bindings().front().Port = 0;
        TBrowser again(r.Start());
        QVERIFY(again.Ask(Get(Local(origin.Port()))).rfind("origin ", 0) == 0);
        r.Server.SetActive(false);
    }
    // A thread that has ended can remain listed for a moment, so this count is polled, while the
    // descriptors must match straight away.
    QTRY_COMPARE(CountEntries("/proc/self/task"), threadsBefore);
    QCOMPARE(CountEntries("/proc/self/fd"), fdsBefore);
}

void TstProxyServer::switchOffDuringHandshake() {
    TUpstreamProxy local("local", {}, TUpstreamProxy::pmSilent);
    TRelay r;  // the full 30 s connect limit
    r.Server.SetLocalProxy(Local(local.Port()));
    r.Server.SetGatewayProxy("127.0.0.1:1");
    r.Server.SetGatewayHosts({"."});
    TBrowser b(r.Start());
    QVERIFY(b.Send(Get("a.example:80")));
    // Once the proxy has seen the CONNECT, the connection thread is waiting for a reply that never
    // comes, which is the state to be interrupted.
    QTRY_COMPARE(local.Connects(), 1);
    QElapsedTimer t;
    t.start();
    r.Server.SetActive(false);
    // Far below the 30 s limit, so switching off has to break the wait and not sit it out.
    QVERIFY2(t.elapsed() < 2000, QByteArray::number(t.elapsed()));
    QVERIFY(b.Closed(1000));
}

void TstProxyServer::thousandConnections() {
    constexpr int Count = 1000;
    TOrigin origin("origin");
    TRelay r;
    r.Server.SetOnDebugData(nullptr);
    int port = r.Start();
    std::vector<std::unique_ptr<TBrowser>> browsers;
    // All requests are sent before the first answer is read, so the relay has to carry the whole
    // number at once.
    for (int i = 0; i < Count; ++i) {
        browsers.push_back(std::make_unique<TBrowser>(port));
        QVERIFY2(browsers.back()->Fd >= 0, "connect failed");
        QVERIFY(browsers.back()->Send(Get(Local(origin.Port()), "/" + std::to_string(i))));
    }
    // every one is answered while all are open at once
    for (int i = 0; i < Count; ++i) {
        std::string h, body;
        QVERIFY2(ReadMessage(browsers[size_t(i)]->Fd, h, body, browsers[size_t(i)]->Extra, 20000),
                 QByteArray::number(i));
        QVERIFY(body.rfind("origin ", 0) == 0);
    }
    // The connections are kept alive after their answers, so all of them still count here.
    QCOMPARE(r.Server.ConnectionCount(), size_t(Count));
    // Destroying the browsers closes their sockets. The relay notices each one in its own thread,
    // hence the wait of up to 10 s for the count to reach 0.
    browsers.clear();
    QTRY_COMPARE_WITH_TIMEOUT(r.Server.ConnectionCount(), size_t(0), 10000);
}

QTEST_GUILESS_MAIN(TstProxyServer)
#include "tst_proxyserver.moc"
