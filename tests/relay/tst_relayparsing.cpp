// The relay's text handling on its own: proxy text forms, credentials, request heads,
// gateway matching, the two rewrites and the browser-side message framing.
#include <QtTest>

#include "relay/HttpFraming.h"
#include "relay/ProxyServer.h"

using relay::TProxyServer;

// Checks the relay's text functions and its request framing with fixed inputs, without starting a
// server. Qt Test runs a slot once for each row of the function with the same name plus _data, and
// the slot fetches the row's columns by name. The tests share no state: each builds its own server
// object or framing, or calls static functions on local strings. The framing tests show the order
// of calls a user of the framing must keep: collect a head, hand it to StartBody, feed bytes to
// Consume until InHead is true again, then collect the next head.
class TstRelayParsing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void proxyTextForms_data();
    void proxyTextForms();
    void badPortKeepsHost();
    void credentials();
    void parseRequestHead_data();
    void parseRequestHead();
    void parseRequestHeadBadPort();
    void isGatewayHost_data();
    void isGatewayHost();
    void addProxyAuthorization();
    void makeRelativeRequest_data();
    void makeRelativeRequest();
    void framing_data();
    void framing();
    void framingErrors_data();
    void framingErrors();
};

void TstRelayParsing::proxyTextForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read");
    QTest::newRow("host and port") << "10.0.0.1:3128"
                                   << "10.0.0.1:3128";
    QTest::newRow("no colon clears") << "10.0.0.1"
                                     << ":0";
    QTest::newRow("empty clears") << ""
                                  << ":0";
    QTest::newRow("name") << "proxy.example:8080"
                          << "proxy.example:8080";
    QTest::newRow("bracketed v6") << "[::1]:8080"
                                  << "[::1]:8080";
    QTest::newRow("bracketed v6 without port") << "[::1]"
                                               << ":0";
}

void TstRelayParsing::proxyTextForms() {
    QFETCH(QString, text);
    QFETCH(QString, read);
    TProxyServer s;
    // A real value goes in first, so the rows that expect ":0" prove that an old host and port are
    // removed, not just that nothing was ever set.
    s.SetGatewayProxy("1.1.1.1:1");
    s.SetGatewayProxy(text.toStdString());
    QCOMPARE(QString::fromStdString(s.GatewayProxy()), read);
    s.SetLocalProxy(text.toStdString());
    QCOMPARE(QString::fromStdString(s.LocalProxy()), read);
}

void TstRelayParsing::badPortKeepsHost() {
    TProxyServer s;
    s.SetGatewayProxy("1.2.3.4:80");
    // Digits followed by anything else are refused as a whole; "80x" must not be read as 80.
    QVERIFY_THROWS_EXCEPTION(relay::EConvertError, s.SetGatewayProxy("5.6.7.8:80x"));
    // the host is taken over before the port fails; the port stays as it was
    QCOMPARE(QString::fromStdString(s.GatewayProxy()), QString("5.6.7.8:80"));
    // A colon with nothing behind it is an error, while a text with no colon at all clears the
    // setting.
    QVERIFY_THROWS_EXCEPTION(relay::EConvertError, s.SetLocalProxy("h:"));
}

// The setters take plain "user:password" text and the getters give back its Base64 form, so a
// caller must not encode beforehand. For "ab:c" the first three bytes become "YWI6" and the single
// byte left over becomes "Yw==".
void TstRelayParsing::credentials() {
    TProxyServer s;
    s.SetGatewayProxyUserPass("Aladdin:open sesame");
    QCOMPARE(QString::fromStdString(s.GatewayProxyUserPass()), QString("QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
    s.SetLocalProxyUserPass("ab:c");
    QCOMPARE(QString::fromStdString(s.LocalProxyUserPass()), QString("YWI6Yw=="));
    // Empty text after a real value removes the credentials; the getter then returns an empty
    // string, which is also the Base64 form of nothing.
    s.SetLocalProxyUserPass("");
    QCOMPARE(QString::fromStdString(s.LocalProxyUserPass()), QString());
    QCOMPARE(QString::fromStdString(relay::Base64Encode("a")), QString("YQ=="));
}

// Host and method come back in lower case. A missing port becomes 80, or 443 for CONNECT. In the
// rows with found false the port is only a filler, since the test does not compare it there.
void TstRelayParsing::parseRequestHead_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("port");
    QTest::newRow("get") << QByteArray("GET http://Example.COM/a HTTP/1.1\r\nHost: Example.COM\r\n\r\n") << true
                         << "example.com"
                         << "get" << 80;
    // Header names match in any letter case, the spaces around the value are dropped, and bytes
    // behind the blank line do not disturb the result.
    QTest::newRow("host with port") << QByteArray("GET / HTTP/1.1\r\nUser-Agent: x\r\nHOST:  a.b:8080 \r\n\r\nbody")
                                    << true << "a.b"
                                    << "get" << 8080;
    QTest::newRow("connect") << QByteArray("CONNECT a.b:8443 HTTP/1.1\r\n\r\n") << true << "a.b"
                             << "connect" << 8443;
    QTest::newRow("connect no port") << QByteArray("CONNECT a.b HTTP/1.1\r\n\r\n") << true << "a.b"
                                     << "connect" << 443;
    // CONNECT takes its host from between the two spaces of the request line. Here the second
    // space is missing, and the one inside "Host: x y" must not be taken for it. The method is
    // still reported.
    QTest::newRow("connect no second space") << QByteArray("CONNECT a.b:443\r\nHost: x y\r\n\r\n") << false << ""
                                             << "connect" << 0;
    QTest::newRow("no host line") << QByteArray("GET / HTTP/1.0\r\nAccept: */*\r\n\r\n") << false << ""
                                  << "get" << 0;
    QTest::newRow("incomplete") << QByteArray("GET / HTTP/1.1\r\nHost: a.b\r\n") << false << ""
                                << "" << 0;
    // A Host line without a value counts as found, so a true result does not promise a non-empty
    // host.
    QTest::newRow("empty host still found") << QByteArray("GET / HTTP/1.1\r\nHost:\r\n\r\n") << true << ""
                                            << "get" << 80;
    QTest::newRow("host header in body is not seen")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\nHost: evil.example\r\n\r\n") << false << ""
        << "post" << 0;
    // The brackets stay part of the host, and only a colon behind the closing one starts a port:
    // "[::1]:8080" gives "[::1]" and 8080.
    QTest::newRow("v6 host") << QByteArray("GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n") << true << "[::1]"
                             << "get" << 8080;
    QTest::newRow("v6 host no port") << QByteArray("GET / HTTP/1.1\r\nHost: [fe80::1]\r\n\r\n") << true << "[fe80::1]"
                                     << "get" << 80;
    QTest::newRow("v6 connect") << QByteArray("CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n") << true << "[2001:db8::1]"
                                << "connect" << 443;
}

void TstRelayParsing::parseRequestHead() {
    QFETCH(QByteArray, chunk);
    QFETCH(bool, found);
    QFETCH(QString, host);
    QFETCH(QString, method);
    QFETCH(int, port);
    // The host starts with old text so that the rows expecting an empty one prove that the call
    // clears it even when it returns false.
    std::string h = "stale", m;
    int p = 0;
    QCOMPARE(TProxyServer::ParseRequestHead(chunk.toStdString(), h, m, p), found);
    QCOMPARE(QString::fromStdString(h), host);
    // An empty expected method means "not checked"; only the incomplete head uses it.
    if (!method.isEmpty()) QCOMPARE(QString::fromStdString(m), method);
    if (found) QCOMPARE(p, port);
}

// An unreadable port throws instead of returning false, so a caller has to be ready for both
// outcomes.
void TstRelayParsing::parseRequestHeadBadPort() {
    std::string h, m;
    int p = 0;
    QVERIFY_THROWS_EXCEPTION(relay::EConvertError,
                             TProxyServer::ParseRequestHead("GET / HTTP/1.1\r\nHost: a.b:http\r\n\r\n", h, m, p));
    // The number is too large for a 32-bit int (at most 2147483647) and must raise the error, not
    // wrap round to some other port.
    QVERIFY_THROWS_EXCEPTION(relay::EConvertError,
                             TProxyServer::ParseRequestHead("CONNECT a.b:99999999999 HTTP/1.1\r\n\r\n", h, m, p));
}

void TstRelayParsing::isGatewayHost_data() {
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("match");
    QTest::newRow("dot matches names with a dot") << QStringList{"."} << "www.example.com" << true;
    QTest::newRow("dot skips intranet names") << QStringList{"."} << "intranet" << false;
    QTest::newRow("empty list") << QStringList{} << "www.example.com" << false;
    QTest::newRow("fragment") << QStringList{"foo", "example"} << "www.example.com" << true;
    QTest::newRow("case-sensitive") << QStringList{"Example"} << "www.example.com" << false;
    // A plain substring search finds the empty text in any host, so an empty entry needs its own
    // exclusion; otherwise one blank line in the list would send everything to the gateway.
    QTest::newRow("empty line matches nothing") << QStringList{""} << "www.example.com" << false;
}

void TstRelayParsing::isGatewayHost() {
    QFETCH(QStringList, hosts);
    QFETCH(QString, host);
    QFETCH(bool, match);
    TProxyServer s;
    std::vector<std::string> list;
    for (const auto &h : hosts) list.push_back(h.toStdString());
    s.SetGatewayHosts(list);
    QCOMPARE(s.IsGatewayHost(host.toStdString()), match);
}

// The new line goes in front of the first blank line, the end of the head. An older header of the
// same name stays, and the blank line inside the body is left alone.
void TstRelayParsing::addProxyAuthorization() {
    std::string chunk = "GET http://a.b/ HTTP/1.1\r\nHost: a.b\r\nProxy-Authorization: Basic old\r\n\r\nbody\r\n\r\n";
    TProxyServer::AddProxyAuthorization(chunk, "Zm9vOmJhcg==");
    QCOMPARE(QString::fromStdString(chunk),
             QString("GET http://a.b/ HTTP/1.1\r\nHost: a.b\r\nProxy-Authorization: Basic old\r\n"
                     "Proxy-Authorization: Basic Zm9vOmJhcg==\r\n\r\nbody\r\n\r\n"));
    // With no blank line the end of the head is unknown, so the chunk stays as it is.
    std::string partial = "GET / HTTP/1.1\r\nHost: a";
    TProxyServer::AddProxyAuthorization(partial, "x");
    QCOMPARE(QString::fromStdString(partial), QString("GET / HTTP/1.1\r\nHost: a"));
}

void TstRelayParsing::makeRelativeRequest_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("absolute target") << "GET http://a.b:81/p?q=1 HTTP/1.1\r\nHost: a.b:81\r\n\r\n"
                                     << "GET /p?q=1 HTTP/1.1\r\nHost: a.b:81\r\n\r\n";
    QTest::newRow("headers and body keep the origin")
        << "POST http://a.b/form HTTP/1.1\r\nReferer: http://a.b/page\r\n\r\nurl=http://a.b/x"
        << "POST /form HTTP/1.1\r\nReferer: http://a.b/page\r\n\r\nurl=http://a.b/x";
    QTest::newRow("origin inside the query stays") << "GET http://a.b/go?to=http://a.b/x HTTP/1.1\r\n\r\n"
                                                   << "GET /go?to=http://a.b/x HTTP/1.1\r\n\r\n";
    QTest::newRow("other letter case untouched") << "GET HTTP://A.B/ HTTP/1.1\r\n\r\n"
                                                 << "GET HTTP://A.B/ HTTP/1.1\r\n\r\n";
    QTest::newRow("relative already") << "GET /x HTTP/1.1\r\n\r\n"
                                      << "GET /x HTTP/1.1\r\n\r\n";
    // Cutting the origin leaves nothing here, and a request line needs a target, so "/" takes its
    // place.
    QTest::newRow("no path asks for the root") << "GET http://a.b HTTP/1.1\r\n\r\n"
                                               << "GET / HTTP/1.1\r\n\r\n";
    // Without a line end the request line may still be growing, and the text is left untouched
    // although its target is absolute.
    QTest::newRow("no line end") << "GET http://a.b/ HTTP/1.1"
                                 << "GET http://a.b/ HTTP/1.1";
}

void TstRelayParsing::makeRelativeRequest() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    std::string chunk = in.toStdString();
    TProxyServer::MakeRelativeRequest(chunk);
    QCOMPARE(QString::fromStdString(chunk), out);
}

// A stream of requests, fed in pieces of every size: the framing must find where each
// body ends and the next head begins.
void TstRelayParsing::framing_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("heads");
    // The body holds a complete request head with its own blank lines. If the framing ended the
    // body too early, this text would turn up as a head, and framing() searches each head for
    // "evil".
    QByteArray evilBody = "a\r\n\r\nGET / HTTP/1.1\r\nHost: evil\r\n\r\n";
    QTest::newRow("content-length") << QByteArray("POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                                                  QByteArray::number(evilBody.size()) + "\r\n\r\n" + evilBody +
                                                  "GET /n HTTP/1.1\r\nHost: a\r\n\r\n")
                                    << 2;
    QTest::newRow("chunked with extension and trailer")
        << QByteArray(
               "POST /u HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
               "5;x=y\r\nab\r\n\r\n1A\r\n" +
               evilBody.left(26) +
               "\r\n0\r\nX-T: 1\r\n\r\n"
               "GET /n HTTP/1.1\r\nHost: a\r\n\r\n")
        << 2;
    // With neither a length nor a transfer coding the body is empty, so the next head starts right
    // behind the blank line.
    QTest::newRow("no body") << QByteArray("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\nGET /3 HTTP/1.1\r\n\r\n")
                             << 3;
    // Repeated lengths are accepted as long as they all agree. Here they all say 3, so "xyz" is
    // the body and the next head begins at "GET".
    QTest::newRow("equal lengths listed twice")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nxyzGET / HTTP/1.1\r\n\r\n")
        << 2;
}

void TstRelayParsing::framing() {
    QFETCH(QByteArray, stream);
    QFETCH(int, heads);
    // One-byte pieces split each line end and chunk size; the largest size hands over the whole
    // stream at once, so one piece then holds several requests.
    for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(100000)}) {
        relay::TRequestFraming f;
        std::string head;
        int seen = 0;
        for (size_t at = 0; at < size_t(stream.size()); at += piece) {
            std::string_view part(stream.constData() + at, std::min(piece, size_t(stream.size()) - at));
            while (!part.empty()) {
                if (!f.InHead()) {
                    // Consume returns how many bytes it took. When a body ends in the middle of a
                    // piece, the rest stays in part and is read as the next head.
                    part.remove_prefix(f.Consume(part.data(), part.size()));
                    continue;
                }
                size_t had = head.size();
                head.append(part);
                // The blank line is four bytes long and up to three of them may have come with
                // earlier pieces, so the search steps back three bytes behind the old end.
                size_t end = relay::FindHeadEnd(head, had >= 3 ? had - 3 : 0);
                if (end == std::string::npos) break;
                // The end counts from the start of head, so end - had is the share of this piece
                // that belongs to the head. With 10 bytes held and an end at 14, four bytes are
                // taken off.
                part.remove_prefix(end - had);
                head.resize(end);
                QVERIFY2(head.find("evil") == std::string::npos, head.c_str());
                std::string lower = head;
                // StartBody gets the head in lower case here, as it does in the rows of
                // framingErrors_data.
                for (auto &c : lower) c = char(std::tolower(uchar(c)));
                f.StartBody(lower);
                ++seen;
                head.clear();
            }
        }
        QCOMPARE(seen, heads);
        // After the last request the framing must be waiting for a new head, with no bytes left
        // over.
        QVERIFY(f.InHead());
        QVERIFY(head.empty());
    }
}

void TstRelayParsing::framingErrors_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("length not a number") << QByteArray("post / http/1.1\r\ncontent-length: 12a\r\n\r\n")
                                         << QByteArray();
    QTest::newRow("lengths disagree") << QByteArray("post / http/1.1\r\ncontent-length: 1\r\ncontent-length: 2\r\n\r\n")
                                      << QByteArray();
    // With a coding other than chunked in last place, nothing in the request tells where its body
    // ends.
    QTest::newRow("unknown coding") << QByteArray("post / http/1.1\r\ntransfer-encoding: gzip\r\n\r\n") << QByteArray();
    QTest::newRow("bad chunk size") << QByteArray("post / http/1.1\r\ntransfer-encoding: chunked\r\n\r\n")
                                    << QByteArray("zz\r\n");
    // The size 1 covers only "a"; the "b" stands where the line end of the chunk is due.
    QTest::newRow("chunk without crlf") << QByteArray("post / http/1.1\r\ntransfer-encoding: chunked\r\n\r\n")
                                        << QByteArray("1\r\nabc\r\n");
    // The size has more hex digits than the sixteen that fit in 64 bits, so it must be refused
    // before it overflows.
    QTest::newRow("huge chunk size") << QByteArray("post / http/1.1\r\ntransfer-encoding: chunked\r\n\r\n")
                                     << QByteArray("fffffffffffffffffff\r\n");
    // The size line never ends, and the framing has to give up on it instead of collecting digits
    // without limit.
    QTest::newRow("endless size line") << QByteArray("post / http/1.1\r\ntransfer-encoding: chunked\r\n\r\n")
                                       << QByteArray(20000, '1');
}

// Both calls stand in one try block, so a row passes whether the head or the body bytes bring the
// error. Only EFramingError counts.
void TstRelayParsing::framingErrors() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    relay::TRequestFraming f;
    bool threw = false;
    try {
        f.StartBody(head.toStdString());
        f.Consume(body.constData(), size_t(body.size()));
    } catch (const relay::EFramingError &) {
        threw = true;
    }
    QVERIFY(threw);
}

// Creates the main function with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TstRelayParsing)
#include "tst_relayparsing.moc"
