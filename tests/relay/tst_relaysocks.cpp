// SOCKS5 and SOCKS4a on the relay's port, and what the relay counts of the gateway's
// answers: real relays and servers on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QtTest>
#include <atomic>

#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

using namespace loopback;
using relay::TGatewayOutcomes;
using relay::TProxyServer;

namespace {

// Writes SOCKS messages byte by byte, plays them to a running relay over a plain socket and
// compares the replies exactly. Small builders make the client's requests and the replies expected
// for them; other helpers supply a relay that counts its failure callbacks and gateways that fail
// in a set way. Where a test needs a gateway, it sets proxies and host lists while the relay is
// inactive, then activates it, reads the port from Bindings and connects. Afterwards it looks at
// what the proxies recorded or at the relay's GatewayOutcomes.
std::string Bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// High byte first, as SOCKS wants it: 443 gives 1, 187 and 80 gives 0, 80.
std::string Port16(int port) {
    return Bytes({port >> 8, port & 0xff});
}

// Version 5, one method offered, method 0 (no authentication). The relay's choice of that method
// is the two bytes below.
const std::string Greeting = Bytes({5, 1, 0});
const std::string MethodChosen = Bytes({5, 0});

// Address type 3: a length byte, then the name without an end mark. An empty host gives length 0,
// which badHandshakes_data uses on purpose.
std::string Socks5Name(const std::string &host, int port) {
    return Bytes({5, 1, 0, 3, int(host.size())}) + host + Port16(port);
}
std::string Socks5Ipv4(int port) {
    return Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + Port16(port);
}
// Ten bytes: version, code, a reserved zero, address type 1, then address and port all zero. Code
// 0 is success; the other codes tell the client why its request failed.
std::string Socks5Reply(int code) {
    return Bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0});
}
std::string Socks4a(const std::string &host, int port) {
    return Bytes({4, 1}) + Port16(port) + Bytes({0, 0, 0, 1}) + "user" + Bytes({0}) + host + Bytes({0});
}
// The user id is empty, so its closing zero follows the address directly.
std::string Socks4(int port) {
    return Bytes({4, 1}) + Port16(port) + Bytes({127, 0, 0, 1}) + Bytes({0});
}
// A SOCKS4 reply begins with 0, not with the version, and is eight bytes long; 0x5a grants and
// 0x5b rejects.
const std::string Socks4Granted = Bytes({0, 0x5a, 0, 0, 0, 0, 0, 0});
const std::string Socks4Rejected = Bytes({0, 0x5b, 0, 0, 0, 0, 0, 0});

std::string Local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

struct TRelay {
    TProxyServer Server;
    // Atomic, so the count stays right even if the relay calls back on another thread than the
    // test's.
    std::atomic<int> Failures{0};
    TRelay() {
        Server.Bindings().push_back({"127.0.0.1", 0});
        Server.OnGatewayFailure = [this] { ++Failures; };
    }
    // Deactivates the relay while Failures still exists. Members go in reverse order, so the
    // counter is gone before Server's own destructor runs.
    ~TRelay() { Server.SetActive(false); }
    int Start() {
        Server.SetActive(true);
        return Server.Bindings().front().Port;
    }
};

// Reads exactly n bytes.
std::string Take(int fd, size_t n) {
    // A read that fails or takes longer than five seconds is not reported here; the caller's
    // comparison with the expected bytes fails instead.
    std::string got;
    ReadExactly(fd, got, n, 5000);
    return got;
}

// A gateway that fails the way it is told to, after accepting.
class TFailingGateway : public TLoopServer {
public:
    enum TMode { fmBlackHole, fmReset, fmClose };
    // The handler reads the request head first, so the relay has already connected and sent its
    // request when the failure comes. In mode fmClose nothing more is done and the connection just
    // ends without an answer.
    explicit TFailingGateway(TMode mode)
        : TLoopServer([mode](int fd, int) {
              std::string head, extra;
              ReadHead(fd, head, extra, 5000);
              if (mode == fmBlackHole) {
                  // Stays silent until the relay gives up. The ten seconds are far above the 300
                  // ms answer limit that gatewayOutcomes sets, so the relay is the side that ends
                  // it.
                  WaitClosed(fd, 10000);
              } else if (mode == fmReset) {
                  // Lingering switched on with a time of zero makes the close send a reset instead
                  // of an orderly end.
                  linger l{1, 0};
                  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                  ::shutdown(fd, SHUT_RD);
              }
          }) {}
    ~TFailingGateway() override { Stop(); }
};

// A port on which nothing listens: bound by a socket of ours that never listens, and kept
// for the test's whole run, so no other program can take it meanwhile and a connection to it
// is refused.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in a is 0, so the system picks a free one, and getsockname writes it back into a,
    // where the return reads it. Failure aborts the whole run, because the rows built on this port
    // would mean nothing.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        qFatal("no port for a refused destination");
    return ntohs(a.sin_port);
}

}  // namespace

class TstRelaySocks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tunnels_data();
    void tunnels();
    void badHandshakes_data();
    void badHandshakes();
    void gatewayOutcomes_data();
    void gatewayOutcomes();
    void outcomesBelongToTheGateway();
};

// A SOCKS client's tunnel on each route; the origin answers through it.
void TstRelaySocks::tunnels_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("useGateway");
    QTest::addColumn<bool>("useLocal");
    QTest::newRow("socks5 name, gateway") << "socks5 name" << true << false;
    // Both proxies must count one CONNECT in this row, as they do when the tunnel runs through the
    // local proxy to the gateway.
    QTest::newRow("socks5 name, local and gateway") << "socks5 name" << true << true;
    QTest::newRow("socks5 name, local") << "socks5 name" << false << true;
    QTest::newRow("socks5 name, direct") << "socks5 name" << false << false;
    QTest::newRow("socks5 address, direct") << "socks5 ipv4" << false << false;
    QTest::newRow("socks5 address, gateway") << "socks5 ipv4" << true << false;
    QTest::newRow("socks4a name, gateway") << "socks4a" << true << false;
    QTest::newRow("socks4 address, direct") << "socks4" << false << false;
}

void TstRelaySocks::tunnels() {
    QFETCH(QString, kind);
    QFETCH(bool, useGateway);
    QFETCH(bool, useLocal);
    TOrigin origin("origin");
    TUpstreamProxy gateway("gateway", "Z3c6cHc="), local("local");
    TRelay r;
    if (useGateway) {
        r.Server.SetGatewayProxy(Local(gateway.Port()));
        r.Server.SetGatewayProxyUserPass("gw:pw");
        r.Server.SetGatewayHosts({"."});
    }
    if (useLocal) r.Server.SetLocalProxy(Local(local.Port()));
    const int port = r.Start();
    // "localhost" has no dot: on the gateway routes the name to ask for is "127.0.0.1"
    const std::string name = useGateway ? "127.0.0.1" : "localhost";
    int fd = ConnectTo(port);
    std::string expect;
    // SOCKS5 takes two rounds, method and then request, and the method answer is read before the
    // request is sent. SOCKS4 has one request and one reply.
    if (kind.startsWith("socks5")) {
        QVERIFY(SendAll(fd, Greeting));
        QCOMPARE(Take(fd, 2), MethodChosen);
        QVERIFY(SendAll(fd, kind == "socks5 name" ? Socks5Name(name, origin.Port()) : Socks5Ipv4(origin.Port())));
        expect = Socks5Reply(0);
    } else {
        QVERIFY(SendAll(fd, kind == "socks4a" ? Socks4a(name, origin.Port()) : Socks4(origin.Port())));
        expect = Socks4Granted;
    }
    // Takes exactly the length of the reply, so anything the tunnel delivers after it is left for
    // ReadMessage.
    QCOMPARE(Take(fd, expect.size()), expect);
    std::string head, body, extra;
    QVERIFY(SendAll(fd, "GET /through HTTP/1.1\r\nHost: o\r\n\r\n"));
    QVERIFY(ReadMessage(fd, head, body, extra));
    // The body begins with the name given to the server, which shows that the origin itself
    // answered.
    QVERIFY2(body.rfind("origin ", 0) == 0, body.c_str());
    CloseFd(fd);
    if (useGateway) {
        // names are passed on, not resolved here; the gateway's credentials go with them
        QCOMPARE(gateway.Connects(), 1);
        const auto seen = gateway.Seen();
        // The head must start with this CONNECT line. In the address rows the bytes 127, 0, 0, 1
        // have to arrive as the text 127.0.0.1.
        QVERIFY(seen.back().Head.rfind("CONNECT " + name + ":" + std::to_string(origin.Port()) + " ", 0) == 0);
        // The tunnel counts as one answer; the GET sent inside it adds nothing.
        QCOMPARE(r.Server.GatewayOutcomes().Answered, uint64_t(1));
    }
    // The local proxy runs in every row, so a relay that used it without being told to would show
    // up here.
    QCOMPARE(local.Connects(), useLocal ? 1 : 0);
}

void TstRelaySocks::badHandshakes_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closeAfterSending");
    auto b = [](const std::string &s) { return QByteArray::fromStdString(s); };
    // Only method 2 is offered, and 0xff says that none of the offered methods is acceptable.
    QTest::newRow("socks5: no method we take") << b(Bytes({5, 1, 2})) << b(Bytes({5, 0xff})) << false;
    QTest::newRow("socks5: no methods at all") << b(Bytes({5, 0})) << b(Bytes({5, 0xff})) << false;
    QTest::newRow("socks5: request of another version")
        << b(Greeting + Bytes({4, 1, 0, 1})) << b(MethodChosen + Socks5Reply(1)) << false;
    // Only the first four bytes of the request are sent. The relay has to refuse the command (code
    // 7) from these, without waiting for an address and port.
    QTest::newRow("socks5: bind") << b(Greeting + Bytes({5, 2, 0, 1})) << b(MethodChosen + Socks5Reply(7)) << false;
    QTest::newRow("socks5: udp") << b(Greeting + Bytes({5, 3, 0, 1})) << b(MethodChosen + Socks5Reply(7)) << false;
    // The length of an address of unknown type cannot be known, so the refusal (code 8) has to
    // come from the type byte alone.
    QTest::newRow("socks5: address type 2")
        << b(Greeting + Bytes({5, 1, 0, 2, 0, 0})) << b(MethodChosen + Socks5Reply(8)) << false;
    // In a CONNECT head the line break would begin a new line, so such a name is refused with code
    // 4 and not passed on.
    QTest::newRow("socks5: a name with a line break")
        << b(Greeting + Socks5Name("a\r\nb.test", 80)) << b(MethodChosen + Socks5Reply(4)) << false;
    QTest::newRow("socks5: empty name") << b(Greeting + Socks5Name("", 80)) << b(MethodChosen + Socks5Reply(4))
                                        << false;
    QTest::newRow("socks5: port 0") << b(Greeting + Socks5Ipv4(0)) << b(MethodChosen + Socks5Reply(4)) << false;
    // The length byte promises 16 characters and two arrive before the client ends its sending.
    // The method answer has gone out by then, and no second reply follows.
    QTest::newRow("socks5: short request, then the end")
        << b(Greeting + Bytes({5, 1, 0, 3, 16}) + "ab") << b(MethodChosen) << true;
    // Three methods are announced and one is sent, and the client keeps its side open. The relay
    // must close by itself within the five seconds badHandshakes waits.
    QTest::newRow("socks5: short greeting, then silence") << b(Bytes({5, 3, 0})) << QByteArray() << false;
    QTest::newRow("socks4: bind") << b(Bytes({4, 2, 0, 80, 127, 0, 0, 1, 0})) << b(Socks4Rejected) << false;
    // A blank in the name would break up a request line, so the name is refused like the one with
    // a line break.
    QTest::newRow("socks4a: a name with a blank") << b(Socks4a("a b.test", 80)) << b(Socks4Rejected) << false;
    // The closing zero never comes. The relay must reject after a limited length and not go on
    // reading.
    QTest::newRow("socks4: user id without an end")
        << b(Bytes({4, 1, 0, 80, 127, 0, 0, 1}) + std::string(300, 'u')) << b(Socks4Rejected) << false;
    QTest::newRow("socks4: short, then the end") << b(Bytes({4, 1, 0})) << QByteArray() << true;
    QTest::newRow("socks5: refused destination")
        << b(Greeting + Socks5Ipv4(ClosedPort())) << b(MethodChosen + Socks5Reply(5)) << false;
    // SOCKS4 has no separate code for a refused connection, so the reply is the same rejection as
    // for a bad request.
    QTest::newRow("socks4: refused destination") << b(Socks4(ClosedPort())) << b(Socks4Rejected) << false;
}

// A bad or failed handshake gets its error reply and a closed connection; the relay goes on.
void TstRelaySocks::badHandshakes() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closeAfterSending);
    TOrigin origin("origin");
    TRelay r;
    const int port = r.Start();
    int fd = ConnectTo(port);
    // Greeting and request go out together, without waiting for the method answer, so the relay
    // must not lose bytes that arrive behind the greeting.
    QVERIFY(SendAll(fd, input.toStdString()));
    // Ends only the sending side; replies can still be read.
    if (closeAfterSending) ::shutdown(fd, SHUT_WR);
    std::string got;
    // Collects everything up to the close, so stray bytes after the error reply would fail the
    // comparison below.
    QVERIFY(WaitClosed(fd, 5000, &got));
    QCOMPARE(QByteArray::fromStdString(got), reply);
    CloseFd(fd);
    // the next client is served
    int next = ConnectTo(port);
    QVERIFY(SendAll(next, Greeting + Socks5Ipv4(origin.Port())));
    // Two bytes of method answer and ten of reply make 12.
    QCOMPARE(Take(next, 12), MethodChosen + Socks5Reply(0));
    CloseFd(next);
}

// What each kind of failing gateway adds to the counts, for a plain request, a CONNECT and
// a SOCKS5 tunnel.
void TstRelaySocks::gatewayOutcomes_data() {
    QTest::addColumn<QString>("gatewayKind");
    QTest::addColumn<QString>("ask");
    QTest::addColumn<QString>("counted");
    // Five kinds of gateway for each of three ways to ask give 15 rows; the two below add a
    // gateway that answers but declines the tunnel.
    for (const char *ask : {"http", "connect", "socks5"}) {
        QTest::addRow("refused, %s", ask) << "refused" << ask << "refused";
        QTest::addRow("black hole, %s", ask) << "black hole" << ask << "timed out";
        QTest::addRow("reset after accept, %s", ask) << "reset" << ask << "reset";
        // An end without any answer is counted like a reset.
        QTest::addRow("closed after accept, %s", ask) << "close" << ask << "reset";
        QTest::addRow("answering, %s", ask) << "answering" << ask << "answered";
    }
    // The gateway itself is reached and replies, so this has a count of its own, apart from
    // "refused", where nothing listens on the gateway's port.
    QTest::addRow("CONNECT refused, connect") << "answering"
                                              << "connect to a name"
                                              << "connect refused";
    QTest::addRow("CONNECT refused, socks5") << "answering"
                                             << "socks5 to a name"
                                             << "connect refused";
}

void TstRelaySocks::gatewayOutcomes() {
    QFETCH(QString, gatewayKind);
    QFETCH(QString, ask);
    QFETCH(QString, counted);
    TOrigin origin("origin");
    // Stays empty for "refused", where only a port number is needed.
    std::unique_ptr<TLoopServer> gateway;
    int gatewayPort;
    if (gatewayKind == "refused") {
        gatewayPort = ClosedPort();
    } else if (gatewayKind == "answering") {
        gateway = std::make_unique<TUpstreamProxy>("gateway");
        gatewayPort = gateway->Port();
    } else {
        gateway = std::make_unique<TFailingGateway>(gatewayKind == "black hole" ? TFailingGateway::fmBlackHole
                                                    : gatewayKind == "reset"    ? TFailingGateway::fmReset
                                                                                : TFailingGateway::fmClose);
        gatewayPort = gateway->Port();
    }
    TRelay r;
    r.Server.SetGatewayProxy(Local(gatewayPort));
    r.Server.SetGatewayHosts({"."});
    // Short enough for the black hole rows to time out well within the five seconds allowed for
    // the counts.
    r.Server.SetAnswerTimeOut(300);
    const int port = r.Start();
    // The name contains a dot, so the list "." sends it to the gateway, just like the origin's
    // address.
    const std::string target = ask.endsWith("to a name") ? "refused.test:443" : Local(origin.Port());
    int fd = ConnectTo(port);
    if (ask == "http") {
        QVERIFY(SendAll(fd, "GET http://" + target + "/x HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    } else if (ask.startsWith("connect")) {
        QVERIFY(SendAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    } else {
        const bool named = ask.endsWith("to a name");
        QVERIFY(SendAll(fd, Greeting + (named ? Socks5Name("refused.test", 443) : Socks5Ipv4(origin.Port()))));
    }
    // The order of the numbers must be that of names below, since want is filled by position.
    const auto counts = [&] {
        const TGatewayOutcomes o = r.Server.GatewayOutcomes();
        return QStringList{QString::number(o.Refused), QString::number(o.TimedOut), QString::number(o.Reset),
                           QString::number(o.ConnectRefused), QString::number(o.Answered)};
    };
    const QStringList names{"refused", "timed out", "reset", "connect refused", "answered"};
    QStringList want{"0", "0", "0", "0", "0"};
    // For "reset", at position 2, the list becomes 0, 0, 1, 0, 0. The text in the row must be
    // spelled exactly as in names, or no position is found.
    want[names.indexOf(counted)] = "1";
    // Polls, because the relay counts while the test goes on. Comparing the whole list also
    // catches an outcome counted twice or under a second heading.
    QTRY_COMPARE_WITH_TIMEOUT(counts(), want, 5000);
    // Each outcome other than an answer calls OnGatewayFailure once, a declined CONNECT included.
    QCOMPARE(r.Failures.load(), counted == "answered" ? 0 : 1);
    CloseFd(fd);
    QCOMPARE(r.Server.GatewayOutcomes().Gateway, Local(gatewayPort));
}

// The counts are the current gateway's: a new gateway starts from nothing, and requests on
// other routes never count.
void TstRelaySocks::outcomesBelongToTheGateway() {
    TOrigin origin("origin");
    TUpstreamProxy gateway("gateway"), local("local");
    TRelay r;
    r.Server.SetGatewayProxy(Local(ClosedPort()));
    r.Server.SetGatewayHosts({"."});
    int port = r.Start();
    int fd = ConnectTo(port);
    // The destination is never contacted: the connection to the gateway is refused before anything
    // can be asked of it.
    QVERIFY(SendAll(fd, "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"));
    QVERIFY(WaitClosed(fd, 5000));
    CloseFd(fd);
    QCOMPARE(r.Server.GatewayOutcomes().Refused, uint64_t(1));

    r.Server.SetActive(false);
    r.Server.SetGatewayProxy(Local(gateway.Port()));
    r.Server.SetDirectHosts({"127.0.0.1"});
    r.Server.SetActive(true);
    port = r.Server.Bindings().front().Port;
    // The refusal counted above belonged to the old gateway and must be gone before any new
    // request is made.
    QCOMPARE(r.Server.GatewayOutcomes().Refused, uint64_t(0));
    fd = ConnectTo(port);
    std::string head, body, extra;
    const std::string o = Local(origin.Port());
    QVERIFY(SendAll(fd, "GET http://" + o + "/ HTTP/1.1\r\nHost: " + o + "\r\n\r\n"));
    QVERIFY(ReadMessage(fd, head, body, extra));
    QVERIFY(body.rfind("origin ", 0) == 0);  // direct, by the rule
    CloseFd(fd);
    const TGatewayOutcomes counts = r.Server.GatewayOutcomes();
    // The counts are unsigned, so a sum of zero means that each of them is zero.
    QCOMPARE(counts.Failures() + counts.Answered, uint64_t(0));
}

QTEST_GUILESS_MAIN(TstRelaySocks)
#include "tst_relaysocks.moc"
