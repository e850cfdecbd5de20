// The type page ("the judge") of the real vantrell-service on loopback: the showip answer,
// the anonymity answer line by line, trusted reverse proxies, bot-net lists (file and DNS
// block lists against a name server the test runs), and bad requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include "ServiceProcess.h"
#include "support/FakeDns.h"

using namespace servicetest;

namespace {

// Runs the real service program and checks its type page over HTTP, then its exit codes for bad
// arguments and a busy port. One service with a bot-net file is started in initTestCase and
// shared; tests that need other options start their own. A check posts a form and gets five lines
// back: this marker, the anonymity class, the bot-net verdict, the clock offset and whether the
// form field arrived unchanged. The tests split these up, so a change to one line of the answer
// touches several of them.
const std::string kMarker = "VtlJudge2026Mark";
// Sent as field1 in the query and again as field2 in the form; the last answer line is "y" only if
// the two agree.
const std::string kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";

double Now() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Fifteen significant digits leave about five behind the point of a ten-digit epoch time. The
// usual six would give something like 1.7658e+09, far too coarse for the offset.
std::string TimeNow(double shift = 0) {
    return QString::number(Now() + shift, 'g', 15).toStdString();
}

}  // namespace

class TstJudge : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showIp_data();
    void showIp();
    void anonymityClass_data();
    void anonymityClass();
    void otherLines_data();
    void otherLines();
    void dnsblBoundedAndCached();
    void dnsblWaitHoldsNoOther();
    void trustedProxy_data();
    void trustedProxy();
    void badRequests_data();
    void badRequests();
    void badArguments_data();
    void badArguments();
    void portInUse();

private:
    std::unique_ptr<TService> FService;
    QTemporaryDir FDir;
};

void TstJudge::initTestCase() {
    // Writing to a connection that the other side has closed can raise SIGPIPE, which would end
    // the whole test program. When it is ignored, the write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY(FDir.isValid());
    QFile botnet(FDir.filePath("botnet.txt"));
    QVERIFY(botnet.open(QIODevice::WriteOnly));
    // The file mixes a comment line, a blank line, leading spaces and a comment behind an address.
    // otherLines() asks for both addresses, so each form has to be understood.
    botnet.write("# known bot-net members\n10.66.0.1\n\n  10.66.0.2  # with a comment\n");
    botnet.close();
    // Port 0 lets the system choose, so test runs side by side do not collide; TService reads the
    // real port from the output.
    FService = std::make_unique<TService>(QStringList{"--listen", "127.0.0.1:0", "--botnet-file", botnet.fileName()});
    QVERIFY2(FService->Port() > 0, FService->Output().constData());
}

void TstJudge::showIp_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("type.php") << "/type.php";
    QTest::newRow("engine/type.php") << "/engine/type.php";
}

void TstJudge::showIp() {
    QFETCH(QString, path);
    double before = Now();
    TAnswer a = Exchange(FService->Port(), Get(path.toStdString() + "?showip="));
    double after = Now();
    QCOMPARE(a.Status, 200);
    QStringList l = Lines(a.Body);
    QCOMPARE(l.size(), 2);
    QCOMPARE(l[0], QString("127.0.0.1"));
    QVERIFY2(QRegularExpression("^\\d+\\.\\d{3}$").match(l[1]).hasMatch(), qPrintable(l[1]));
    double clock = l[1].toDouble();
    QVERIFY(clock >= before - 0.01 && clock <= after + 0.01);
}

// The rows fix three classes. "t" means the user's address is the caller or is named in a header
// that proxies add, "a" means such a header is there without that address, and "ae" means neither
// was found.
void TstJudge::anonymityClass_data() {
    QTest::addColumn<QString>("userIp");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QString>("expected");
    const QString u = "10.9.9.9";
    QTest::newRow("nothing revealed") << u << ""
                                      << "ae";
    QTest::newRow("caller is the checker") << "127.0.0.1"
                                           << ""
                                           << "t";
    QTest::newRow("Via") << u << "Via: 1.1 squid\r\n"
                         << "a";
    QTest::newRow("X-Forwarded-For names it") << u << "X-Forwarded-For: 10.9.9.9\r\n"
                                              << "t";
    QTest::newRow("lower-case name") << u << "x-forwarded-for: 10.1.1.1, 10.9.9.9\r\n"
                                     << "t";
    QTest::newRow("X-Forwarded-For, other address") << u << "X-Forwarded-For: 10.1.1.1\r\n"
                                                    << "a";
    QTest::newRow("longer address holding it") << u << "X-Forwarded-For: 110.9.9.91\r\n"
                                               << "a";
    // The address has to be recognised with the quotes and the port still around it.
    QTest::newRow("Forwarded with port") << u << "Forwarded: for=\"10.9.9.9:5555\";proto=http\r\n"
                                         << "t";
    QTest::newRow("X-Real-IP") << u << "X-REAL-IP: 10.9.9.9\r\n"
                               << "t";
    QTest::newRow("Client-IP") << u << "Client-IP: 10.9.9.8\r\n"
                               << "a";
    QTest::newRow("Proxy-Connection") << u << "Proxy-Connection: keep-alive\r\n"
                                      << "a";
    QTest::newRow("X-Proxy-ID") << u << "X-Proxy-ID: 12345\r\n"
                                << "a";
    QTest::newRow("Forwarded-For") << u << "Forwarded-For: 10.9.9.9\r\n"
                                   << "t";
    QTest::newRow("X-Forwarded") << u << "X-Forwarded: for 10.9.9.9\r\n"
                                 << "t";
    QTest::newRow("Proxy-Agent") << u << "Proxy-Agent: SomeProxy/1.0\r\n"
                                 << "a";
    // The Referer holds the user's address, yet neither header of this row counts as a trace of a
    // proxy.
    QTest::newRow("Host is not searched") << u << "X-Host-Note: x\r\nReferer: http://10.9.9.9/\r\n"
                                          << "ae";
    QTest::newRow("User-Agent is not searched") << u << "User-Agent: probe 10.9.9.9\r\n"
                                                << "ae";
}

void TstJudge::anonymityClass() {
    QFETCH(QString, userIp);
    QFETCH(QString, headers);
    QFETCH(QString, expected);
    std::string target = "/engine/type.php?userip=" + userIp.toStdString() + "&time=" + TimeNow() + "&field1=" + kToken;
    TAnswer a = Exchange(FService->Port(), PostForm(target, {{"field2", kToken}}, headers.toStdString()));
    QCOMPARE(a.Status, 200);
    QStringList l = Lines(a.Body);
    // A failed QCOMPARE leaves the function, so the indexes below are used only when all five
    // lines are there.
    QCOMPARE(l.size(), 5);
    QCOMPARE(l[0].toStdString(), kMarker);
    QCOMPARE(l[1], expected);
    // The request has no proxy parameter, so there is nothing to look up and the verdict is "-".
    QCOMPARE(l[2], QString("-"));
    QCOMPARE(l[4], QString("y"));
}

void TstJudge::otherLines_data() {
    QTest::addColumn<QString>("proxy");   // empty: no proxy= at all
    QTest::addColumn<double>("shift");    // the checker's clock against ours
    QTest::addColumn<QString>("field2");  // "<none>": no such form field
    QTest::addColumn<QString>("botnet");
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("post");
    // The time sent lies 59 s in the past, so the offset is 59. The list holds the bare address,
    // so the port has to come off before the look-up.
    QTest::newRow("listed, behind 59 s") << "10.66.0.1:8080" << -59.0 << QString::fromStdString(kToken) << "b" << 59.0
                                         << "y";
    QTest::newRow("listed with comment") << "10.66.0.2:3128" << 0.0 << QString::fromStdString(kToken) << "b" << 0.0
                                         << "y";
    QTest::newRow("not listed") << "10.66.0.3:8080" << -0.35 << QString::fromStdString(kToken) << "p" << 0.35 << "y";
    // A checker's clock that runs ahead gives 0, not a negative offset: 30 s ahead still answers
    // 0.
    QTest::newRow("no proxy, clock ahead") << "" << 30.0 << QString::fromStdString(kToken) << "-" << 0.0 << "y";
    QTest::newRow("field changed") << "10.66.0.3:80" << 0.0 << "something else"
                                   << "p" << 0.0 << "n";
    QTest::newRow("field dropped") << "10.66.0.3:80" << 0.0 << "<none>"
                                   << "p" << 0.0 << "n";
}

void TstJudge::otherLines() {
    QFETCH(QString, proxy);
    QFETCH(double, shift);
    QFETCH(QString, field2);
    QFETCH(QString, botnet);
    QFETCH(double, offset);
    QFETCH(QString, post);
    std::string target = "/type.php?userip=10.9.9.9";
    if (!proxy.isEmpty()) target += "&proxy=" + proxy.toStdString();
    target += "&time=" + TimeNow(shift) + "&field1=" + kToken;
    // One unrelated field is present in each row, so dropping field2 still leaves a valid form to
    // parse.
    std::vector<std::pair<std::string, std::string>> fields{{"other", "x"}};
    if (field2 != "<none>") fields.emplace_back("field2", field2.toStdString());
    TAnswer a = Exchange(FService->Port(), PostForm(target, fields));
    QCOMPARE(a.Status, 200);
    QStringList l = Lines(a.Body);
    QCOMPARE(l.size(), 5);
    QCOMPARE(l[2], botnet);
    QVERIFY2(QRegularExpression("^\\d+\\.\\d{3}$").match(l[3]).hasMatch(), qPrintable(l[3]));
    // Half a second of tolerance covers the time between building the request and the service
    // reading its clock.
    QVERIFY2(qAbs(l[3].toDouble() - offset) < 0.5, qPrintable(l[3]));
    QCOMPARE(l[4], post);
}

void TstJudge::dnsblBoundedAndCached() {
    TFakeDns dns;
    dns.Answer("4.3.2.1.bl.test", "127.0.0.2");
    // A list's error code says nothing of the address, and is asked again next time.
    dns.Answer("9.9.9.9.bl.test", "127.255.255.254");
    TService s({"--listen", "127.0.0.1:0", "--dnsbl", "bl.test", "--dnsbl", "silent.test", "--dns-server",
                QString("127.0.0.1:%1").arg(dns.Port())});
    QVERIFY2(s.Port() > 0, s.Output().constData());
    auto ask = [&](const std::string &proxy) {
        std::string target = "/type.php?userip=10.9.9.9&proxy=" + proxy + "&time=" + TimeNow() + "&field1=g";
        TAnswer a = Exchange(s.Port(), PostForm(target, {{"field2", "g"}}));
        QStringList l = Lines(a.Body);
        return l.size() == 5 ? l[2] : QString("bad answer: %1").arg(a.Status);
    };
    QElapsedTimer t;
    t.start();
    // One zone lists it: the answer does not wait for the silent zone.
    QCOMPARE(ask("1.2.3.4:8080"), QString("b"));
    QVERIFY(t.elapsed() < 1400);
    // Listed nowhere, one zone silent: "not listed", within the look-up bound.
    t.restart();
    QCOMPARE(ask("5.6.7.8:3128"), QString("p"));
    QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    int asked = dns.Queries;
    QVERIFY(asked >= 3);
    // Both answers are cached: no further queries, no further waiting.
    t.restart();
    QCOMPARE(ask("1.2.3.4:8080"), QString("b"));
    QCOMPARE(ask("5.6.7.8:80"), QString("p"));
    QVERIFY(t.elapsed() < 1000);
    QCOMPARE(int(dns.Queries), asked);
    // 127.255.255.254 is the list refusing a public resolver: not listed, and not cached.
    QCOMPARE(ask("9.9.9.9:80"), QString("p"));
    const int afterError = dns.Queries;
    QCOMPARE(ask("9.9.9.9:80"), QString("p"));
    QVERIFY(int(dns.Queries) > afterError);
}

// Answers waiting for a silent block list hold no thread that serves others: with one serving
// thread, a showip answer comes at once while several look-ups wait.
void TstJudge::dnsblWaitHoldsNoOther() {
    TFakeDns dns;
    TService s(
        {"--listen", "127.0.0.1:0", "--threads", "1", "--dnsbl", "silent.test", "--dns-server", dns.Server().c_str()});
    QVERIFY2(s.Port() > 0, s.Output().constData());
    std::vector<std::thread> waiting;
    std::atomic<int> answered{0};
    for (int i = 1; i <= 4; ++i)
        waiting.emplace_back([&, i] {
            std::string target =
                "/type.php?userip=10.9.9.9&proxy=5.6.7." + std::to_string(i) + ":80&time=" + TimeNow() + "&field1=g";
            TAnswer a = Exchange(s.Port(), PostForm(target, {{"field2", "g"}}));
            answered += Lines(a.Body).value(2) == "p" ? 1 : 0;
        });
    QTRY_VERIFY_WITH_TIMEOUT(dns.Queries >= 4, 3000);  // all four wait for the list
    QElapsedTimer t;
    t.start();
    QCOMPARE(Exchange(s.Port(), Get("/type.php?showip=")).Status, 200);
    QVERIFY2(t.elapsed() < 1200, qPrintable(QString::number(t.elapsed())));  // a held thread: 1.5 s
    for (auto &w : waiting) w.join();
    QCOMPARE(int(answered), 4);
}

// Behind a trusted proxy the caller is the rightmost address in X-Forwarded-For that is not itself
// trusted. What stands to its left was passed on by the caller and counts as a trace; the caller's
// own entry does not.
void TstJudge::trustedProxy_data() {
    QTest::addColumn<QString>("forwardedFor");  // X-Forwarded-For as the reverse proxy passes it
    QTest::addColumn<QString>("userIp");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("expected");
    QTest::newRow("proxy added nothing") << "10.1.1.1"
                                         << "10.5.5.5"
                                         << "10.1.1.1"
                                         << "ae";
    QTest::newRow("checker called directly") << "10.5.5.5"
                                             << "10.5.5.5"
                                             << "10.5.5.5"
                                             << "t";
    QTest::newRow("proxy passed the checker on") << "10.5.5.5, 10.1.1.1"
                                                 << "10.5.5.5"
                                                 << "10.1.1.1"
                                                 << "t";
    QTest::newRow("proxy passed another address") << "10.6.6.6, 10.1.1.1"
                                                  << "10.5.5.5"
                                                  << "10.1.1.1"
                                                  << "a";
    QTest::newRow("two trusted hops") << "10.1.1.1, 127.0.0.2, 127.0.0.1"
                                      << "10.5.5.5"
                                      << "10.1.1.1"
                                      << "ae";
}

void TstJudge::trustedProxy() {
    QFETCH(QString, forwardedFor);
    QFETCH(QString, userIp);
    QFETCH(QString, caller);
    QFETCH(QString, expected);
    // Static, so the first row starts the service and the later rows reuse it.
    static std::unique_ptr<TService> s;
    if (!s)
        s = std::make_unique<TService>(
            QStringList{"--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "127.0.0.2"});
    QVERIFY(s->Port() > 0);
    std::string header = "X-Forwarded-For: " + forwardedFor.toStdString() + "\r\n";
    TAnswer shown = Exchange(s->Port(), Get("/type.php?showip=", header));
    // value(0) gives an empty string when no line came back, so a failed request ends in a failed
    // comparison and not in a bad index.
    QCOMPARE(Lines(shown.Body).value(0), caller);
    std::string target = "/type.php?userip=" + userIp.toStdString() + "&time=" + TimeNow() + "&field1=g";
    TAnswer a = Exchange(s->Port(), PostForm(target, {{"field2", "g"}}, header));
    QCOMPARE(Lines(a.Body).value(1), expected);
    // An untrusted peer's X-Forwarded-For is only a header: the main service sees 127.0.0.1.
    TAnswer direct = Exchange(FService->Port(), Get("/type.php?showip=", header));
    // The shared service was started without trusted proxies, so the same header must not change
    // the address it shows.
    QCOMPARE(Lines(direct.Body).value(0), QString("127.0.0.1"));
}

void TstJudge::badRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // Complete except for the time. The rows built on it add a bad time, or a good one together
    // with something too large, so the refusal has a single cause.
    const std::string ok = "/type.php?userip=10.9.9.9&field1=g";
    auto post = [](const std::string &target) {
        return QByteArray::fromStdString(PostForm(target, {{"field2", "g"}}));
    };
    QTest::newRow("time missing") << post(ok) << 400;
    QTest::newRow("time unreadable") << post(ok + "&time=soon") << 400;
    // Number parsers commonly accept "inf", so a check that the value is finite is needed as well.
    QTest::newRow("time not finite") << post(ok + "&time=inf") << 400;
    QTest::newRow("time with comma") << post(ok + "&time=1765800000,5") << 400;
    QTest::newRow("query over 4 KiB") << post(ok + "&time=1&pad=" + std::string(4100, 'x')) << 400;
    // Apart from its length this is a valid showip request, so only the size can cause the
    // refusal.
    QTest::newRow("query over 8 KiB") << QByteArray::fromStdString(
                                             Get("/type.php?showip=&pad=" + std::string(9000, 'x')))
                                      << 400;
    // 65 * 1024 is 66560 bytes, just above the limit of 65536.
    QTest::newRow("body over 64 KiB") << QByteArray::fromStdString(
                                             PostForm(ok + "&time=1", {{"field2", std::string(65 * 1024, 'x')}}))
                                      << 400;
    QTest::newRow("GET without showip") << QByteArray::fromStdString(Get("/type.php?userip=1.2.3.4")) << 400;
    // An unsupported method gets the same 400 as other bad requests, even with showip in the
    // query.
    QTest::newRow("other method") << QByteArray(
                                         "PUT /type.php?showip= HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                                  << 400;
    QTest::newRow("other path") << QByteArray::fromStdString(Get("/index.php?showip=")) << 404;
    // The path has to match as a whole; a known path with more behind it is not found.
    QTest::newRow("path prefix") << QByteArray::fromStdString(Get("/type.php/x?showip=")) << 404;
}

void TstJudge::badRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    TAnswer a = Exchange(FService->Port(), request.toStdString());
    QCOMPARE(a.Status, status);
    // One line of reason.
    QVERIFY2(!a.Body.empty() && a.Body.back() == '\n' && a.Body.find('\n') == a.Body.size() - 1, a.Body.c_str());
    // The service lives on.
    TAnswer after = Exchange(FService->Port(), Get("/type.php?showip="));
    QCOMPARE(after.Status, 200);
}

// Each row has one bad argument, which has to be found before the service starts to serve.
void TstJudge::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"};
    // Only numeric addresses are accepted, so even "localhost" is refused.
    QTest::newRow("listen on a name") << QStringList{"--listen", "localhost:0"};
    QTest::newRow("port out of range") << QStringList{"--listen", "127.0.0.1:70000"};
    QTest::newRow("trusted proxy not an address") << QStringList{"--trusted-proxy", "nginx"};
    // The two dots leave an empty label between them, which a domain name cannot have.
    QTest::newRow("bad zone") << QStringList{"--dnsbl", "bl..test"};
    QTest::newRow("missing botnet file") << QStringList{"--botnet-file", "/nonexistent/botnet.txt"};
    QTest::newRow("unknown option") << QStringList{"--fast"};
    QTest::newRow("missing value") << QStringList{"--listen"};
}

void TstJudge::badArguments() {
    QFETCH(QStringList, args);
    QProcess p;
    p.start(VT_SERVICE_PATH, args);
    // A service that accepted the argument would go on running, and this wait would then fail.
    QVERIFY(p.waitForFinished(5000));
    // Code 2 stands for bad arguments, while portInUse() expects 1 for a failure to listen. The
    // reason goes to standard error, and standard output stays empty.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(!p.readAllStandardError().isEmpty());
}

void TstJudge::portInUse() {
    // A second service on a port in use fails instead of sharing it.
    QProcess p;
    p.start(VT_SERVICE_PATH, {"--listen", QString("127.0.0.1:%1").arg(FService->Port())});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("cannot listen"));
    // The first service must still answer after the failed attempt to take its port.
    QCOMPARE(Exchange(FService->Port(), Get("/type.php?showip=")).Status, 200);
}

QTEST_GUILESS_MAIN(TstJudge)
#include "tst_judge.moc"
