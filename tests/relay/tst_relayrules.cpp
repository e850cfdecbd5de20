// Which requests go through the gateway: host patterns on their own, then the relay's
// routes for the same hosts over HTTP, CONNECT and SOCKS5, with servers the test starts on
// 127.0.0.1 (a local proxy in front, so that no name is ever looked up).
#include <QtTest>

#include "relay/HostPatterns.h"
#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

using namespace loopback;
using relay::THostPatterns;

namespace {

// Checks the host rules on two levels. The pattern rows give one list and one host to
// THostPatterns and to a TProxyServer, and both must answer alike. The route rows put a running
// relay before two proxies that record the heads they read, and those records show which way a
// request went. Lists are written as text and pass through THostPatterns::Split here, so the rows
// also rest on the splitting that split() checks by itself.
std::vector<std::string> List(const QString &text) {
    return THostPatterns::Split(text.toStdString());
}

// Packs the client's side of a SOCKS5 exchange into one string: the greeting, then a CONNECT
// request by name (address type 3) with a length byte, the name and the port, high byte first.
// Port 443 becomes 0x01 0xbb. The length has one byte, so host can be at most 255 characters long.
std::string Socks5Connect(const std::string &host, int port) {
    // The explicit lengths 3 and 4 keep the zero bytes. Built from the bare literal, the first
    // string would end after 0x05 0x01.
    std::string r = std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x03", 4);
    r += static_cast<char>(host.size());
    r += host;
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xff);
    return r;
}

}  // namespace

// Qt Test fills a table from each _data slot and runs the slot of the same name once per row;
// split has no table and runs once.
class TstRelayRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void patterns_data();
    void patterns();
    void split();
    void routes_data();
    void routes();
};

// The rows expect three kinds of pattern: a domain, which takes the name itself and names under
// it; a pattern with a star, which must cover the whole host; and a fragment, which may stand
// anywhere in the host.
void TstRelayRules::patterns_data() {
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("match");
    // domains
    QTest::newRow("domain itself") << "bank.example"
                                   << "bank.example" << true;
    QTest::newRow("domain, name under it") << "bank.example"
                                           << "www.online.bank.example" << true;
    // The host ends with the pattern's text, so a bare comparison of endings would match. The
    // character before the ending must be a dot, and here it is a y.
    QTest::newRow("domain, not a longer name") << "bank.example"
                                               << "mybank.example" << false;
    QTest::newRow("domain, not a name that goes on") << "bank.example"
                                                     << "bank.example.evil.net" << false;
    QTest::newRow("leading dot, itself") << ".bank.example"
                                         << "bank.example" << true;
    QTest::newRow("leading dot, under") << ".bank.example"
                                        << "a.bank.example" << true;
    QTest::newRow("dot tld") << ".local"
                             << "printer.local" << true;
    // The text .local does occur inside this host, but not at its end, so a domain pattern must
    // not be searched for like a fragment.
    QTest::newRow("dot tld, not elsewhere") << ".local"
                                            << "printer.localnet.org" << false;
    QTest::newRow("letter case") << "Bank.Example"
                                 << "www.bank.example" << true;
    QTest::newRow("address") << "10.1.2.3"
                             << "10.1.2.3" << true;
    QTest::newRow("address, not a longer one") << "10.1.2.3"
                                               << "110.1.2.3" << false;
    // wildcards
    QTest::newRow("star dot, under") << "*.local"
                                     << "printer.local" << true;
    // The star stands for what comes before the dot, and local has no dot. The leading-dot form
    // above differs: .bank.example takes bank.example itself.
    QTest::newRow("star dot, not itself") << "*.local"
                                          << "local" << false;
    QTest::newRow("star dot deep") << "*.bank.example"
                                   << "a.b.bank.example" << true;
    QTest::newRow("trailing star") << "mail.*"
                                   << "mail.example.org" << true;
    // With no star in front, the pattern is tied to the start of the host, so mail. inside
    // webmail. does not count.
    QTest::newRow("trailing star, other") << "mail.*"
                                          << "webmail.example.org" << false;
    QTest::newRow("inner star") << "shop*.example"
                                << "shop-eu.example" << true;
    QTest::newRow("address range") << "192.168.*"
                                   << "192.168.4.20" << true;
    QTest::newRow("two stars") << "*bank*"
                               << "www.mybank.example" << true;
    QTest::newRow("star is the whole name") << "*"
                                            << "anything" << true;
    // The host has no b, so the answer is no. A matcher that tries each position again for each of
    // the four stars would repeat a great deal of work before finding that out.
    QTest::newRow("backtracking") << "*a*a*a*b"
                                  << "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" << false;
    // fragments: the old host list
    QTest::newRow("dot: names with a dot") << "."
                                           << "www.example.com" << true;
    QTest::newRow("dot: not an intranet name") << "."
                                               << "intranet" << false;
    QTest::newRow("fragment anywhere") << "example"
                                       << "www.example.com" << true;
    // A fragment keeps its letter case: the capital E is not found in the lower-case host, while
    // the domain pattern Bank.Example above matches in spite of its capitals.
    QTest::newRow("fragment as written") << "Example"
                                         << "www.example.com" << false;
    // Taken as a domain, this would have to stand at the end of the host. As a fragment it is
    // found at the start of 192.168.0.1.
    QTest::newRow("trailing dot keeps a fragment") << "192.168."
                                                   << "192.168.0.1" << true;
    // lists
    QTest::newRow("empty list") << ""
                                << "www.example.com" << false;
    // The blanks round the commas fall away, and the second of the three patterns is the one that
    // matches.
    QTest::newRow("one of several") << "a.example, *.b.example ,c"
                                    << "x.b.example" << true;
    QTest::newRow("none of several") << "a.example, *.b.example"
                                     << "b.example" << false;
}

void TstRelayRules::patterns() {
    QFETCH(QString, patterns);
    QFETCH(QString, host);
    QFETCH(bool, match);
    THostPatterns p(List(patterns));
    QCOMPARE(p.Matches(host.toStdString()), match);
    // the relay takes the same patterns for its host list (its hosts come lower-cased)
    relay::TProxyServer s;
    // No direct hosts are set on s and it is never activated, so the answer comes from this list
    // alone.
    s.SetGatewayHosts(List(patterns));
    QCOMPARE(s.IsGatewayHost(host.toStdString()), match);
}

void TstRelayRules::split() {
    // Commas, semicolons, line breaks and blanks all separate, and the gap between two commas
    // yields no entry. The order stays, and so does the leading dot of .d, which has a meaning in
    // matching.
    QCOMPARE(THostPatterns::Split(" a.example,,b.example;\n*.c  .d "),
             (std::vector<std::string>{"a.example", "b.example", "*.c", ".d"}));
    QVERIFY(THostPatterns::Split(" , ;").empty());
    // Empty strings can also arrive without passing through Split. They must not count as
    // patterns, since an empty fragment would be found in every host.
    QVERIFY(THostPatterns(std::vector<std::string>{"", ""}).Empty());
}

// Each row: the host a browser asks for, the two lists, and whether the gateway gets it.
void TstRelayRules::routes_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("gatewayHosts");
    QTest::addColumn<QString>("directHosts");
    QTest::addColumn<bool>("viaGateway");
    QTest::newRow("every dotted name") << "www.shop.test"
                                       << "."
                                       << "" << true;
    QTest::newRow("intranet name") << "intranet"
                                   << "."
                                   << "" << false;
    QTest::newRow("never: the domain") << "bank.test"
                                       << "."
                                       << "bank.test" << false;
    QTest::newRow("never: a name under it") << "online.bank.test"
                                            << "."
                                            << "bank.test" << false;
    QTest::newRow("never: not a look-alike") << "mybank.test"
                                             << "."
                                             << "bank.test" << true;
    QTest::newRow("never: wildcard") << "printer.local"
                                     << "."
                                     << "*.local" << false;
    QTest::newRow("only: listed") << "video.stream.test"
                                  << "*.stream.test"
                                  << "" << true;
    QTest::newRow("only: not listed") << "www.shop.test"
                                      << "*.stream.test"
                                      << "" << false;
    // The host is on both lists, and the direct list decides.
    QTest::newRow("never wins over only") << "a.stream.test"
                                          << "*.stream.test"
                                          << "a.stream.test" << false;
    // A gateway proxy is set in this row too; with an empty host list it gets nothing.
    QTest::newRow("nothing through the gateway") << "www.shop.test"
                                                 << ""
                                                 << "" << false;
}

void TstRelayRules::routes() {
    QFETCH(QString, host);
    QFETCH(QString, gatewayHosts);
    QFETCH(QString, directHosts);
    QFETCH(bool, viaGateway);
    TUpstreamProxy local("local"), gateway("gateway");
    relay::TProxyServer r;
    r.Bindings().push_back({"127.0.0.1", 0});
    r.SetGatewayProxy("127.0.0.1:" + std::to_string(gateway.Port()));
    r.SetLocalProxy("127.0.0.1:" + std::to_string(local.Port()));
    r.SetGatewayHosts(List(gatewayHosts));
    r.SetDirectHosts(List(directHosts));
    r.SetActive(true);
    // The binding asks for port 0, so the real port can be read only after SetActive(true).
    const int port = r.Bindings().front().Port;
    const std::string h = host.toStdString();

    const std::vector<std::pair<const char *, std::string>> asks = {
        {"http", "GET http://" + h + "/page HTTP/1.1\r\nHost: " + h + "\r\n\r\n"},
        {"connect", "CONNECT " + h + ":443 HTTP/1.1\r\nHost: " + h + ":443\r\n\r\n"},
        {"socks5", Socks5Connect(h, 443)},
    };
    // True if any head the proxy has recorded contains the text.
    auto saw = [](TUpstreamProxy &proxy, const std::string &text) {
        for (const auto &s : proxy.Seen())
            if (s.Head.find(text) != std::string::npos) return true;
        return false;
    };
    for (const auto &[kind, ask] : asks) {
        const bool http = std::string(kind) == "http";
        const std::string asked = h + (http ? "/page" : ":443") + " HTTP/1.1";
        int fd = ConnectTo(port);
        QVERIFY(SendAll(fd, ask));
        // the answer, or for a tunnel the refusal: the test's proxies open none to such names
        std::string head, body, extra;
        // Waiting for the answer or the close comes before the look at the records, so the request
        // has run its course by then.
        QVERIFY2(http ? ReadMessage(fd, head, body, extra) : WaitClosed(fd, 5000), kind);
        CloseFd(fd);
        // Both proxies are checked, so a request that went to both of them, or to neither, fails
        // the row as well.
        QVERIFY2(saw(gateway, asked) == viaGateway, kind);
        QVERIFY2(saw(local, asked) == !viaGateway, kind);
    }
    r.SetActive(false);
}

QTEST_GUILESS_MAIN(TstRelayRules)
#include "tst_relayrules.moc"
