// The checker's pure pieces: clock conversion, user agents, the two shuffles, the judge's
// answers and the pages file.
#include <QRegularExpression>
#include <QTest>

#include "common/ProxyList.h"
#include "common/RecentItems.h"
#include "proxytest/CheckPages.h"
#include "proxytest/Dnsbl.h"
#include "proxytest/ProxyTest.h"
#include "proxytest/Shuffle.h"
#include "support/FakeDns.h"

class TstCheckHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Dates are counted in days, with 25569 standing for the start of 1970, so the seconds are
    // (days - 25569) * 86400. For 25570.25 that is 1.25 * 86400 = 108000, and earlier dates come
    // out negative.
    void unixSeconds_data() {
        QTest::addColumn<double>("dateTime");
        QTest::addColumn<double>("seconds");
        QTest::newRow("epoch") << 25569.0 << 0.0;
        QTest::newRow("noon") << 25569.5 << 43200.0;
        QTest::newRow("a day and six hours") << 25570.25 << 108000.0;
        QTest::newRow("a second and a half") << 25569.0 + 1.5 / 86400 << 1.5;
        QTest::newRow("before 1970") << 25568.0 << -86400.0;
        QTest::newRow("2026, 250 ms") << 46006.0 + 0.25 / 86400 << (46006.0 - 25569.0) * 86400 + 0.25;
    }
    void unixSeconds() {
        QFETCH(double, dateTime);
        QFETCH(double, seconds);
        // A fraction of a second is a tiny part of a day count. Near 46006 neighbouring doubles
        // lie about 0.6 microseconds apart, so the results are compared within 1e-4 and not
        // exactly.
        QVERIFY2(std::abs(DateTimeToUnixSeconds(dateTime) - seconds) < 1e-4,
                 qPrintable(QString::number(DateTimeToUnixSeconds(dateTime), 'f', 6)));
    }

    void userAgent() {
        static const QRegularExpression form(
            QStringLiteral("^Mozilla/([1-4])\\.0 \\((Windows; U;|compatible; MSIE [5-8]\\.0;) (Windows [^;]+;) "
                           "([A-Za-z-]+); rv:1\\.([0-8])\\.([0-8])\\.([0-8])\\)$"));
        // The pattern admits only 1 to 4 as the first captured digit, so four distinct values mean
        // that each one came up. Both sets are judged after the loop because a single agent says
        // nothing about variety.
        QSet<QString> languages, versions;
        for (int i = 0; i < 3000; ++i) {
            const QString agent = RandomUserAgent();
            const auto m = form.match(agent);
            QVERIFY2(m.hasMatch(), qPrintable(agent));
            languages.insert(m.captured(4));
            versions.insert(m.captured(1));
        }
        QCOMPARE(versions.size(), 4);
        QVERIFY(languages.contains(QStringLiteral("zh-Hans")) && languages.size() > 100);
    }

    // The same draws give different orders: one exchanges, the other moves.
    void shuffles_data() {
        QTest::addColumn<QList<int>>("draws");
        QTest::addColumn<QString>("swapped");
        QTest::addColumn<QString>("moved");
        // In these rows step i pairs item i with item i + draw. For 2,0,1,0 exchanging gives CBAD,
        // CBAD, CBDA, while moving item i to the later place gives BCAD, BCAD, BCDA. The row
        // 1,1,1,0 ends the same both ways, since exchanging neighbours and moving by one place are
        // the same thing.
        QTest::newRow("none") << QList<int>{0, 0, 0, 0} << "ABCD"
                              << "ABCD";
        QTest::newRow("2,0,1,0") << QList<int>{2, 0, 1, 0} << "CBDA"
                                 << "BCDA";
        QTest::newRow("3,2,1,0") << QList<int>{3, 2, 1, 0} << "DABC"
                                 << "BDCA";
        QTest::newRow("1,1,1,0") << QList<int>{1, 1, 1, 0} << "BCDA"
                                 << "BCDA";
    }
    void shuffles() {
        QFETCH(QList<int>, draws);
        QFETCH(QString, swapped);
        QFETCH(QString, moved);
        const auto script = [&draws](int &next) {
            return [&draws, &next](int bound) {
                const int r = draws[next++];
                if (r >= bound) qFatal("draw %d out of 0..%d", r, bound - 1);
                return r;
            };
        };
        int next = 0;
        QStringList list{"A", "B", "C", "D"};
        ShuffleStrings(list, script(next));
        QCOMPARE(list.join(QString()), swapped);

        // Back to the first draw, so that both shuffles see the same sequence.
        next = 0;
        TResentItems pages;
        for (const char *n : {"A", "B", "C", "D"}) pages.Add()->SetSrc(QLatin1String(n));
        ShuffleCollection(pages, script(next));
        QString order;
        for (int i = 0; i < pages.Count(); ++i) order += pages.Items(i)->Src();
        QCOMPARE(order, moved);
    }

    void startupAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<double>("clock");
        QTest::newRow("two lines") << QByteArray("10.0.0.7\n1765800000.125\n") << true << "10.0.0.7" << 1765800000.125;
        QTest::newRow("crlf, no last break") << QByteArray("10.0.0.7\r\n160") << true << "10.0.0.7" << 160.0;
        QTest::newRow("ipv6") << QByteArray("::1\n5\n") << true << "::1" << 5.0;
        QTest::newRow("one line") << QByteArray("10.0.0.7\n") << false << "" << 0.0;
        QTest::newRow("clock not a number") << QByteArray("10.0.0.7\nsoon\n") << false << "" << 0.0;
        QTest::newRow("decimal comma") << QByteArray("10.0.0.7\n160,5\n") << false << "" << 0.0;
        QTest::newRow("not an address") << QByteArray("1.2.3.4&proxy=x\n160\n") << false << "" << 0.0;
        for (const char *forged : {"nan", "inf", "-inf", "1e308", "-5"})
            QTest::addRow("clock %s", forged) << QByteArray("10.0.0.7\n") + forged + "\n" << false << "" << 0.0;
        QTest::newRow("empty") << QByteArray() << false << "" << 0.0;
    }
    void startupAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QString ip;
        double clock = 0;
        QCOMPARE(judge::ParseShowIp(answer, ip, clock), ok);
        if (!ok) return;
        QTEST(ip, "ip");
        QTEST(clock, "clock");
    }

    // t0 = 100, judge 160, t1 = 101: the offset is 59, and a request at 200 carries time=259.
    void clockOffset() {
        // The judge's clock is set against the moment the answer arrived: 160 - 101 = 59. Using
        // the middle of the request, 100.5, would give 59.5.
        const double offset = judge::ClockOffset(100.0, 160.0, 101.0);
        QCOMPARE(offset, 59.0);
        // An empty proxy leaves out the whole parameter, and a whole number of seconds is written
        // without decimals.
        QCOMPARE(judge::AnonymityUrl("http://j/type.php", "10.0.0.7", QString(), 200.0 + offset, "G"),
                 QStringLiteral("http://j/type.php?userip=10.0.0.7&time=259&field1=G"));
        // The colon of the proxy address is not escaped, and the milliseconds of the time are
        // kept.
        QCOMPARE(judge::AnonymityUrl("http://j/type.php", "10.0.0.7", "1.2.3.4:80", 1765800000.125, "G"),
                 QStringLiteral("http://j/type.php?userip=10.0.0.7&proxy=1.2.3.4:80&time=1765800000.125&field1=G"));
    }

    void anonymityAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("read");
        // Tranparent, Anonymous, Elite, Botnet, HttpGet, HttpPost as ordinals; Ping
        QTest::addColumn<QList<int>>("verdicts");
        QTest::addColumn<double>("ping");
        const QByteArray m = QByteArray(kJudgeMarker) + '\n';
        // The entry starts with Botnet tsTrue and everything else unknown.
        QTest::newRow("elite") << m + "ae\np\n0.35\ny\n" << true << QList<int>{2, 1, 1, 2, 1, 1} << 0.35;
        QTest::newRow("transparent, no post") << m + "t\np\n1\nn\n" << true << QList<int>{1, 2, 2, 2, 1, 2} << 1.0;
        QTest::newRow("line 2 without b or p") << m + "a\n-\n0\ny\n" << true << QList<int>{2, 1, 2, 1, 1, 1} << 0.0;
        QTest::newRow("line 2 with both") << m + "a\npb\n0\ny\n" << true << QList<int>{2, 1, 2, 1, 1, 1} << 0.0;
        QTest::newRow("crlf") << m.chopped(1) + "\r\nae\r\np\r\n0.5\r\ny\r\n"
                              << true << QList<int>{2, 1, 1, 2, 1, 1} << 0.5;
        QTest::newRow("no marker") << QByteArray("hello\nae\np\n0.35\ny\n") << true << QList<int>{0, 0, 0, 1, 0, 0}
                                   << -1.0;
        QTest::newRow("short") << m + "ae\np\n0.35\n" << false << QList<int>{0, 0, 0, 1, 0, 0} << -1.0;
        QTest::newRow("ping unreadable") << m + "ae\np\nfast\ny\n" << false << QList<int>{0, 0, 0, 1, 0, 0} << -1.0;
        QTest::newRow("empty") << QByteArray() << false << QList<int>{0, 0, 0, 1, 0, 0} << -1.0;
        // Forged pings are failed answers, not values to store.
        for (const char *forged : {"nan", "NaN", "inf", "-inf", "1e308", "-1e308", "-0.5", "3601"})
            QTest::addRow("ping %s", forged) << m + "ae\np\n" + forged + "\ny\n"
                                             << false << QList<int>{0, 0, 0, 1, 0, 0} << -1.0;
    }
    void anonymityAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QList<int>, verdicts);
        TProxtData e;
        e.SetBotnet(tsTrue);
        QTEST(judge::ApplyAnswer(answer, e), "read");
        QCOMPARE((QList<int>{e.Tranparent(), e.Anonymous(), e.Elite(), e.Botnet(), e.HttpGet(), e.HttpPost()}),
                 verdicts);
        QTEST(e.Ping(), "ping");
    }

    // Both public formats, told by the answer; the user is 10.0.0.7, the token G.
    void echoAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("read");
        // Tranparent, Anonymous, Elite, HttpPost as ordinals
        QTest::addColumn<QList<int>>("verdicts");
        QTest::newRow("JSON elite") << QByteArray(
                                           R"({"origin":"5.6.7.8","headers":{"Host":"j"},"form":{"field2":"G"}})")
                                    << true << QList<int>{2, 1, 1, 1};
        QTest::newRow("JSON form lost") << QByteArray(R"({"origin":"5.6.7.8","headers":{},"form":{}})") << true
                                        << QList<int>{2, 1, 1, 2};
        QTest::newRow("JSON via") << QByteArray(
                                         R"({"origin":"5.6.7.8","headers":{"Via":["1.1 p"]},"form":{"field2":"G"}})")
                                  << true << QList<int>{2, 1, 2, 1};
        QTest::newRow("JSON forwarded caller list")
            << QByteArray(R"({"origin":"9.9.9.9, 5.6.7.8","headers":{},"form":{"field2":"G"}})") << true
            << QList<int>{2, 1, 2, 1};
        QTest::newRow("JSON user in the caller list")
            << QByteArray(R"({"origin":"10.0.0.7, 5.6.7.8","headers":{},"form":{"field2":"G"}})") << true
            << QList<int>{1, 2, 2, 1};
        QTest::newRow("JSON user in a header")
            << QByteArray(R"({"origin":"5.6.7.8","headers":{"X-Real-Ip":"10.0.0.7:4242"}})") << true
            << QList<int>{1, 2, 2, 2};
        QTest::newRow("JSON a longer address is not the user")
            << QByteArray(R"({"origin":"5.6.7.8","headers":{"Forwarded":"for=10.0.0.70"}})") << true
            << QList<int>{2, 1, 2, 2};
        QTest::newRow("plain elite") << QByteArray("<pre>\nREMOTE_ADDR = 5.6.7.8\nHTTP_HOST = j\n</pre>") << true
                                     << QList<int>{2, 1, 1, 1};
        QTest::newRow("plain transparent")
            << QByteArray("REMOTE_ADDR = 5.6.7.8\r\nHTTP_VIA = 1.1 p\r\nHTTP_X_FORWARDED_FOR = 10.0.0.7\r\n") << true
            << QList<int>{1, 2, 2, 1};
        QTest::newRow("plain anonymous") << QByteArray("REMOTE_ADDR = 5.6.7.8\nHTTP_PROXY_CONNECTION = keep-alive\n")
                                         << true << QList<int>{2, 1, 2, 1};
        QTest::newRow("JSON without origin") << QByteArray(R"({"headers":{}})") << false << QList<int>{0, 0, 0, 0};
        QTest::newRow("broken JSON") << QByteArray(R"({"origin":)") << false << QList<int>{0, 0, 0, 0};
        QTest::newRow("some other page") << QByteArray("<html>Hello</html>") << false << QList<int>{0, 0, 0, 0};
    }
    void echoAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QList<int>, verdicts);
        TProxtData e;
        QTEST(judge::ApplyEchoAnswer(answer, QStringLiteral("10.0.0.7"), QStringLiteral("G"), 0.25, e), "read");
        QCOMPARE((QList<int>{e.Tranparent(), e.Anonymous(), e.Elite(), e.HttpPost()}), verdicts);
        QCOMPARE(e.Ping(), verdicts[0] ? 0.25 : -1.0);
        QString ip;
        QCOMPARE(judge::ParseEchoCaller(answer, ip), verdicts[0] != 0);
    }

    void pagesFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("good")
            << QByteArray(
                   "# pages\n\njudge\thttp://127.0.0.1:8765/type.php\r\n"
                   "live\thttp://a.example/\tKey word\nhttps\thttps://b.example/\tK\n"
                   "speed\thttp://c.example/1MB.zip\necho\thttp://e.example/get\thttp://e.example/post\n"
                   "echo\thttp://f.example/azenv.php\ndnsbl\tbl.example\n")
            << QString();
        QTest::newRow("unknown kind") << QByteArray("ping\thttp://a/\n") << "line 1: unknown kind 'ping'";
        QTest::newRow("no keyword") << QByteArray("\nlive\thttp://a.example/\n") << "line 2: expected live<TAB>URL";
        QTest::newRow("empty keyword") << QByteArray("live\thttp://a.example/\t\n") << "line 1: empty keyword";
        QTest::newRow("https over http") << QByteArray("https\thttp://a.example/\tK\n")
                                         << "line 1: 'http://a.example/'";
        QTest::newRow("not a web address")
            << QByteArray("judge\tfile:///etc/passwd\n") << "line 1: 'file:///etc/passwd'";
        QTest::newRow("echo POST page not a web address")
            << QByteArray("echo\thttp://a.example/\tftp://b.example/\n") << "line 1: 'ftp://b.example/'";
        QTest::newRow("bad block-list zone") << QByteArray("dnsbl\tbl..example\n") << "line 1: 'bl..example'";
    }
    void pagesFile() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        TCheckPages pages;
        const TResult read = pages.Parse(text);
        QCOMPARE(read.Ok(), error.isEmpty());
        QVERIFY2(read.Reason().startsWith(error), qPrintable(read.Reason()));
        if (!error.isEmpty()) return;
        QCOMPARE(pages.Judges, QStringList{"http://127.0.0.1:8765/type.php"});
        QCOMPARE(pages.Live.size(), 1);
        QCOMPARE(pages.Live[0].second, QStringLiteral("Key word"));
        QCOMPARE(pages.Https.size(), 1);
        QCOMPARE(pages.Speed.size(), 1);
        QCOMPARE(pages.Echo.size(), 2);
        QCOMPARE(pages.Echo[0].second, QStringLiteral("http://e.example/post"));
        QCOMPARE(pages.Echo[1].second, QString());
        QCOMPARE(pages.Dnsbl, QStringList{"bl.example"});
    }

    // Block-list answers through c-ares against a name server of the test's own: 127.0.0.2
    // lists; the lists' error codes (127.255.255.0/24) do not, and are asked again; a silent
    // zone ends within the bound as "not listed".
    void dnsbl_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("zones");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("cached");
        QTest::newRow("listed") << "10.0.0.2" << QStringList{"bl.test"} << int(TDnsblClient::dvListed) << true;
        QTest::newRow("listed in one of two")
            << "10.0.0.2" << QStringList{"other.test", "bl.test"} << int(TDnsblClient::dvListed) << true;
        QTest::newRow("public resolver refused")
            << "10.0.0.254" << QStringList{"bl.test"} << int(TDnsblClient::dvError) << false;
        QTest::newRow("not listed") << "10.0.0.3" << QStringList{"bl.test"} << int(TDnsblClient::dvNotListed) << true;
        QTest::newRow("silent zone") << "10.0.0.3" << QStringList{"silent.test"} << int(TDnsblClient::dvNotListed)
                                     << true;
        QTest::newRow("not IPv4") << "::1" << QStringList{"bl.test"} << int(TDnsblClient::dvNotListed) << true;
    }
    void dnsbl() {
        QFETCH(QString, ip);
        QFETCH(QStringList, zones);
        QFETCH(int, verdict);
        QFETCH(bool, cached);
        TFakeDns dns;
        dns.Answer("2.0.0.10.bl.test", "127.0.0.2");
        dns.Answer("254.0.0.10.bl.test", "127.255.255.254");
        std::vector<std::string> z;
        for (const QString &zone : zones) z.push_back(zone.toStdString());
        TDnsblClient client(z, dns.Server(), std::chrono::milliseconds(600), std::chrono::seconds(60));
        QVERIFY2(client.SetupError().empty(), client.SetupError().c_str());
        QElapsedTimer t;
        t.start();
        QCOMPARE(int(client.Query(ip.toStdString())), verdict);
        QVERIFY2(t.elapsed() < 1500, "bounded by the look-up's time-out");
        const int asked = dns.Queries;
        QCOMPARE(int(client.Query(ip.toStdString())), verdict);
        QCOMPARE(int(dns.Queries) == asked, cached);
    }

    void dnsblAnswers() {
        QCOMPARE(TDnsblClient::AnswerVerdict(0x7F000002u), TDnsblClient::dvListed);
        QCOMPARE(TDnsblClient::AnswerVerdict(0x7F0000FFu), TDnsblClient::dvListed);
        QCOMPARE(TDnsblClient::AnswerVerdict(0x7FFFFF00u), TDnsblClient::dvError);
        QCOMPARE(TDnsblClient::AnswerVerdict(0x7FFFFFFEu), TDnsblClient::dvError);
        QCOMPARE(TDnsblClient::AnswerVerdict(0x0A000001u), TDnsblClient::dvNotListed);
    }

    // The built-in list asks the product's own judge first and has every kind of page.
    void builtInPages() {
        const TCheckPages pages = TCheckPages::BuiltIn();
        QCOMPARE(pages.Judges.value(0), QStringLiteral("http://127.0.0.1:8765/engine/type.php"));
        QVERIFY(!pages.Live.isEmpty() && !pages.Https.isEmpty() && !pages.Speed.isEmpty());
        // Judges that real proxies can reach, after ours.
        QVERIFY(pages.Echo.size() >= 2);
        for (const auto &[url, post] : pages.Echo) QVERIFY(!url.contains(QLatin1String("127.0.0.1")));
        for (const auto &[url, keyword] : pages.Https) QVERIFY(url.startsWith(QLatin1String("https://")));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstCheckHelpers)
#include "tst_checkhelpers.moc"
