// The proxy session's list download: the service's form request and the custom URL's page,
// against servers on loopback (the real vantrell-service, and small servers of the test's own).
#include <zlib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "common/ProxyList.h"
#include "core/Language.h"
#include "core/ListDownload.h"
#include "core/ProxySession.h"
#include "service/ServiceProcess.h"
#include "support/ListServer.h"

using loopback::HttpAnswer;
using loopback::TListServer;
using loopback::TRequestSeen;

namespace {

// One zlib stream of `text`.
std::string Zlib(const std::string &text) {
    const QByteArray c = qCompress(QByteArray::fromStdString(text));
    return c.mid(4).toStdString();  // qCompress puts the length in front of the stream
}

// A zlib stream that inflates to `size` zero bytes, made without holding them.
std::string ZlibOfZeros(size_t size) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string out;
    std::vector<unsigned char> zeros(1 << 20), buf(1 << 16);
    for (size_t left = size; left > 0 || z.avail_in > 0;) {
        const size_t n = std::min(left, zeros.size());
        left -= n;
        z.next_in = zeros.data();
        z.avail_in = uInt(n);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char *>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// A session as after start-up, taking no browser over; its relay on a free port.
std::unique_ptr<TProxySession> Session(int connectMs = 15000, int totalMs = 120000) {
    auto session = std::make_unique<TProxySession>();
    session->SetDownloadTimeouts(connectMs, totalMs);
    session->SetProgramProxyPort(0);
    session->Config().SetActiveProxyServer({});
    session->Config().SetCountry("any");
    session->Config().SetPort("any");
    session->ReBuildProxyMenu();
    session->SetMainMenuReady(true);
    return session;
}

struct TOutcome {
    bool Finished = false;
    bool Ok = false;
    int Count = -1;
    QString Message;
};

// Starts a download and waits for its end (events keep running meanwhile).
TOutcome Download(TProxySession &session, int waitMs = 20000) {
    QSignalSpy done(&session, &TProxySession::DownloadFinished);
    TOutcome o;
    if (const TResult r = session.StartDownload(TProxySession::snMenu); !r) {
        o.Message = r.Reason();
        return o;
    }
    if (!done.wait(waitMs)) return o;
    o.Finished = true;
    o.Ok = done.at(0).at(0).toBool();
    o.Count = done.at(0).at(1).toInt();
    o.Message = done.at(0).at(2).toString();
    return o;
}

QStringList Entries(const TProxyCollection &list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << list.Items(i)->IP() + ':' + QString::number(list.Items(i)->Port());
    return out;
}

void UseService(const std::string &url) {
    qputenv("VANTRELL_SERVICE_URL", QByteArray::fromStdString(url));
}

void SetCustomUrl(TProxySession &session, const std::string &url) {
    session.Config().SetVIP(false);
    session.Config().SetCustomURL(QString::fromStdString(url));
}

}  // namespace

class TestListDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void cleanup() { qunsetenv("VANTRELL_SERVICE_URL"); }

    // The settings as the service's form fields, in order, on a POST to the list's path.
    void serviceFields_data() {
        QTest::addColumn<QStringList>("settings");  // name=value
        QTest::addColumn<QString>("fields");        // the form, name=value joined by "&"
        const QString rest = "&speed=10&port=any&ping=15&type=23&post=any&uptime=70&uptimeinhours=0&interval=15";
        QTest::newRow("defaults") << QStringList{} << "lang=english&cc=any&ssl=any" + rest;
        QTest::newRow("language by its English name")
            << QStringList{QString::fromUtf8("Language=русский")} << "lang=russian&cc=any&ssl=any" + rest;
        QTest::newRow("country and port lower-cased")
            << QStringList{"Country=US", "Port=ANY"}
            << "lang=english&cc=us&ssl=any&speed=10&port=any&ping=15&type=23&post=any&uptime=70&uptimeinhours=0&"
               "interval=15";
        QTest::newRow("yes and no") << QStringList{"SupportSSL=yes", "SupportPostGet=no"}
                                    << "lang=english&cc=any&ssl=2&speed=10&port=any&ping=15&type=23&post=1&uptime=70&"
                                       "uptimeinhours=0&interval=15";
        QTest::newRow("Yes is not yes") << QStringList{"SupportSSL=Yes", "SupportPostGet=YES"}
                                        << "lang=english&cc=any&ssl=any" + rest;
        const QString head = "lang=english&cc=any&ssl=any&speed=10&port=any&ping=15&type=";
        const QString tail = "&post=any&uptime=70&uptimeinhours=0&interval=15";
        QTest::newRow("elite") << QStringList{"ProxyType=elite"} << head + "3" + tail;
        QTest::newRow("transparent") << QStringList{"ProxyType=transparent"} << head + "1" + tail;
        QTest::newRow("anonymous") << QStringList{"ProxyType=anonymous"} << head + "2" + tail;
        QTest::newRow("Anonymous is any") << QStringList{"ProxyType=Anonymous"} << head + "any" + tail;
        QTest::newRow("any") << QStringList{"ProxyType=any"} << head + "any" + tail;
        QTest::newRow("numbers") << QStringList{"MiniSpeed=50",    "MaxPing=3",     "MiniUptime=90",
                                                "MiniUptimeHr=24", "TimeInteval=0", "Port=8080"}
                                 << "lang=english&cc=any&ssl=any&speed=50&port=8080&ping=3&type=23&post=any&uptime=90&"
                                    "uptimeinhours=24&interval=0";
    }
    void serviceFields() {
        QFETCH(QStringList, settings);
        QFETCH(QString, fields);
        TListServer server(
            [](const TRequestSeen &) { return HttpAnswer(Zlib("1.2.3.4:8080|us|\"United States\"|8")); });
        UseService(server.Url(""));
        auto session = Session();
        TProgramConfig &c = session->Config();
        c.SetLanguage("english");
        for (const QString &s : settings) {
            const QString name = s.section('=', 0, 0), value = s.section('=', 1);
            if (name == "Language") c.SetLanguage(value);
            if (name == "Country") c.SetCountry(value);
            if (name == "Port") c.SetPort(value);
            if (name == "SupportSSL") c.SetSupportSSL(value);
            if (name == "SupportPostGet") c.SetSupportPostGet(value);
            if (name == "ProxyType") c.SetProxyType(value);
            if (name == "MiniSpeed") c.SetMiniSpeed(value.toInt());
            if (name == "MaxPing") c.SetMaxPing(value.toInt());
            if (name == "MiniUptime") c.SetMiniUptime(value.toInt());
            if (name == "MiniUptimeHr") c.SetMiniUptimeHr(value.toInt());
            if (name == "TimeInteval") c.SetTimeInteval(value.toInt());
        }
        const TOutcome o = Download(*session);
        QVERIFY(o.Finished);
        QVERIFY2(o.Ok, qPrintable(o.Message));
        const auto seen = server.Seen();
        QCOMPARE(int(seen.size()), 1);
        QVERIFY(seen[0].Head.rfind("POST /engine/index2.php?proxylist= HTTP/1.1\r\n", 0) == 0);
        QStringList got;
        for (const auto &[name, value] : loopback::FormFields(seen[0]))
            got << QString::fromStdString(name + "=" + value);
        QCOMPARE(got.join('&'), fields);
        // The answer is read: one entry, ranked rating / 2, and it became the active one.
        QCOMPARE(o.Count, 1);
        QCOMPARE(Entries(c.ProxyList()), QStringList{"1.2.3.4:8080"});
        QCOMPARE(c.ProxyList().Items(0)->Rank(), 4.0);
        QVERIFY(session->ActiveProxy());
    }

    // The real service with nothing checked yet answers with an error answer: its message is
    // what the user sees; both lists stay as they were; the end steps still run.
    void serviceErrorAnswer() {
        QTemporaryDir dir;
        servicetest::TService service(
            {"--listen", "127.0.0.1:0", "--database", "sqlite:" + dir.filePath("db.sqlite"), "--rate", "0"});
        QVERIFY2(service.Port() > 0, service.Output().constData());
        UseService("http://127.0.0.1:" + std::to_string(service.Port()));
        auto session = Session();
        TProgramConfig &c = session->Config();
        c.ProxyListUser().Add({}, {}, 0, "10.9.9.9", 3128);
        c.ProxyList().Add({}, {}, 0, "10.1.1.1", 80);
        c.ProxyList().Add({}, {}, 0, "10.1.1.2", 80);
        c.SetActiveProxyServer("10.9.9.9:3128");
        c.ProxyFilter().SetActive(true);
        session->ReBuildProxyMenu();
        QVERIFY(session->ActiveProxy());
        QSignalSpy rebuilt(session.get(), &TProxySession::OfferChanged);
        const TOutcome o = Download(*session);
        QVERIFY(o.Finished);
        QVERIFY(!o.Ok);
        QVERIFY2(!o.Message.isEmpty() && o.Message != session->Messages().sErrorLoadingProxyList,
                 qPrintable(o.Message));
        QCOMPARE(Entries(c.ProxyList()), (QStringList{"10.1.1.1:80", "10.1.1.2:80"}));
        QCOMPARE(Entries(c.ProxyListUser()), QStringList{"10.9.9.9:3128"});
        QCOMPARE(o.Count, 2);
        QVERIFY(!c.ProxyFilter().Active());
        QVERIFY(rebuilt.count() >= 1);
        QCOMPARE(c.ActiveProxyServer(), QString("10.9.9.9:3128"));
        QCOMPARE(session->ActiveProxy(), c.ProxyListUser().Items(0));
    }

    // Failures of the request itself: the lists stay as they were, the user is told
    // sErrorLoadingProxyList, and the count, filter and rebuild steps still run.
    void failedRequests_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("error status") << "404";
        QTest::newRow("file: URL") << "file";
        QTest::newRow("other scheme") << "ftp";
        QTest::newRow("empty custom URL") << "empty";
        QTest::newRow("no host") << "nohost";
        QTest::newRow("service answer not zlib") << "notzlib";
    }
    void failedRequests() {
        QFETCH(QString, kind);
        TListServer server([](const TRequestSeen &r) {
            if (r.Target() == "/missing") return HttpAnswer("gone", {}, 404);
            return HttpAnswer("1.2.3.4:8080 this is not a zlib stream");
        });
        QTemporaryDir dir;
        const QString local = dir.filePath("list.txt");
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("5.5.5.5:8080\n");
        f.close();
        auto session = Session();
        TProgramConfig &c = session->Config();
        c.ProxyList().Add({}, {}, 0, "10.1.1.1", 80);
        c.ProxyList().Add({}, {}, 0, "10.1.1.2", 80);
        c.ProxyFilter().SetActive(true);
        session->ReBuildProxyMenu();
        if (kind == "refused") {
            int port = 0;
            {
                TListServer gone([](const TRequestSeen &) { return std::string(); });
                port = gone.Port();
            }
            SetCustomUrl(*session, "http://127.0.0.1:" + std::to_string(port) + "/list");
        }
        if (kind == "404") SetCustomUrl(*session, server.Url("/missing"));
        if (kind == "file") SetCustomUrl(*session, "file://" + local.toStdString());
        if (kind == "ftp") SetCustomUrl(*session, "ftp://127.0.0.1/list.txt");
        if (kind == "empty") SetCustomUrl(*session, "");
        if (kind == "nohost") SetCustomUrl(*session, "http://");
        if (kind == "notzlib") UseService(server.Url(""));
        QSignalSpy rebuilt(session.get(), &TProxySession::OfferChanged);
        const TOutcome o = Download(*session);
        QVERIFY(o.Finished);
        QVERIFY(!o.Ok);
        QCOMPARE(o.Message, session->Messages().sErrorLoadingProxyList);
        QVERIFY(!c.ProxyFilter().Active());
        QVERIFY(rebuilt.count() >= 1);
        // The lists are as they were (an answer that does not decompress empties nothing).
        QCOMPARE(Entries(c.ProxyList()), (QStringList{"10.1.1.1:80", "10.1.1.2:80"}));
        QCOMPARE(o.Count, 2);
        // No active entry, entries offered: the random switch picked one.
        QVERIFY(session->ActiveProxy());
        if (kind == "file" || kind == "ftp" || kind == "empty" || kind == "nohost") QCOMPARE(server.Seen().size(), 0u);
        QVERIFY(!session->DownloadProxy());
    }

    // The custom URL's page through the plain-text reader, after a redirect: the active
    // entry (from the user's list) stays first and is counted, and the page's own copy of it
    // is left out.
    void customUrlKeepsActiveFirst() {
        TListServer server([](const TRequestSeen &r) {
            if (r.Target() == "/old") return HttpAnswer("", "Location: /list\r\n", 302);
            return HttpAnswer("<tr><td>1.1.1.1:8080</td></tr>\n2.2.2.2 3128\n9.9.9.9:1080\n1.1.1.1:8080 again\n");
        });
        auto session = Session();
        TProgramConfig &c = session->Config();
        c.ProxyList().SetNoDuplicates(true);
        c.ProxyListUser().Add({}, {}, 0, "9.9.9.9", 1080);
        c.SetActiveProxyServer("9.9.9.9:1080");
        session->ReBuildProxyMenu();
        SetCustomUrl(*session, server.Url("/old"));
        const TOutcome o = Download(*session);
        QVERIFY(o.Finished);
        QVERIFY2(o.Ok, qPrintable(o.Message));
        QCOMPARE(Entries(c.ProxyList()), (QStringList{"9.9.9.9:1080", "1.1.1.1:8080", "2.2.2.2:3128"}));
        QCOMPARE(o.Count, 3);
        const auto seen = server.Seen();
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(seen[1].Target(), std::string("/list"));
        // The user's entry stays active (offered in both groups).
        QCOMPARE(c.ActiveProxyServer(), QString("9.9.9.9:1080"));
        QCOMPARE(session->OfferedEntries().size(), 4u);
    }

    // No active entry before: the download ends with a random entry of the new list active.
    void randomSwitchAfterDownload() {
        TListServer server([](const TRequestSeen &) {
            return HttpAnswer(Zlib("1.2.3.4:8080|us|\"United States\"|8\n5.6.7.8|3128|de|Germany|6"));
        });
        UseService(server.Url(""));
        auto session = Session();
        QVERIFY(!session->ActiveProxy());
        const TOutcome o = Download(*session);
        QVERIFY(o.Ok);
        QCOMPARE(o.Count, 2);
        QVERIFY(session->ActiveProxy());
        QVERIFY(QStringList({"1.2.3.4:8080", "5.6.7.8:3128"}).contains(session->Config().ActiveProxyServer()));
        QVERIFY(session->Config().Enabled());
    }

    // Start-up with nothing active and the service as the source: the browsers point at the
    // relay already, so it listens on the direct route before the download has ended and
    // after it, when the random entry is active with proxying still off.
    void startUpWithNothingActive() {
        TListServer server(
            [](const TRequestSeen &) { return HttpAnswer(Zlib("1.2.3.4:8080|us|\"United States\"|8")); });
        UseService(server.Url(""));
        auto session = Session();
        session->SetMainMenuReady(false);
        session->SetupActiveProxy();
        auto relay = [&] { return QJsonDocument::fromJson(session->StatusJson()).object().value("relay").toString(); };
        QCOMPARE(relay(), QString("on"));
        QVERIFY(session->RelayGateway().empty());
        const TOutcome o = Download(*session);
        QVERIFY(o.Ok);
        QCOMPARE(session->Config().ActiveProxyServer(), QString("1.2.3.4:8080"));
        QVERIFY(!session->Config().Enabled());
        QCOMPARE(relay(), QString("on"));
        QVERIFY(session->RelayGateway().empty());
    }

    // Start-up with the service as the source: the download starts before the saved entry is
    // bound in the old list. The saved entry stays active only when the new lists still offer
    // it, or when the user chose an entry while the download ran (that one is kept first).
    void startUpResumesOnlyThroughListedEntries_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("chooseMeanwhile");
        QTest::addColumn<QStringList>("listAfter");
        QTest::addColumn<QString>("activeAfter");  // empty: one of the new entries
        QTest::addColumn<bool>("enabledAfter");
        QTest::newRow("saved entry not listed any more")
            << "1.2.3.4:8080|us|\"United States\"|8\n5.6.7.8:3128|de|Germany|6" << false
            << QStringList{"1.2.3.4:8080", "5.6.7.8:3128"} << "" << false;
        QTest::newRow("saved entry still listed")
            << "1.2.3.4:8080|us|\"United States\"|8\n10.1.1.1:80|de|Germany|6" << false
            << QStringList{"1.2.3.4:8080", "10.1.1.1:80"} << "10.1.1.1:80" << true;
        QTest::newRow("entry chosen during the download is kept")
            << "1.2.3.4:8080|us|\"United States\"|8" << true << QStringList{"10.1.1.2:80", "1.2.3.4:8080"}
            << "10.1.1.2:80" << true;
    }
    void startUpResumesOnlyThroughListedEntries() {
        QFETCH(QString, answer);
        QFETCH(bool, chooseMeanwhile);
        QFETCH(QStringList, listAfter);
        QFETCH(QString, activeAfter);
        QFETCH(bool, enabledAfter);
        std::atomic<bool> release{false};
        TListServer server([&](const TRequestSeen &) {
            for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return HttpAnswer(Zlib(answer.toStdString()));
        });
        UseService(server.Url(""));
        auto session = Session();
        TProgramConfig &c = session->Config();
        c.ProxyList().Add({}, {}, 0, "10.1.1.1", 80);
        c.ProxyList().Add({}, {}, 0, "10.1.1.2", 80);
        c.SetActiveProxyServer("10.1.1.1:80");
        c.SetEnabled(true);
        // As start-up does it: download, rebuild (binding the saved entry), apply, ready.
        session->SetMainMenuReady(false);
        QSignalSpy done(session.get(), &TProxySession::DownloadFinished);
        QVERIFY(session->StartDownload(TProxySession::snNone));
        session->ReBuildProxyMenu();
        session->SetupActiveProxy();
        QCOMPARE(session->RelayGateway(), std::string("10.1.1.1:80"));
        session->SetMainMenuReady(true);
        if (chooseMeanwhile) {
            QString reply;
            QVERIFY(session->RunControlCommand("select", "10.1.1.2:80", {}, reply));
        }
        release = true;
        QVERIFY(done.wait(20000));
        QVERIFY(done.at(0).at(0).toBool());
        QCOMPARE(Entries(c.ProxyList()), listAfter);
        QVERIFY(session->ActiveProxy());
        if (activeAfter.isEmpty()) {
            QVERIFY(c.ActiveProxyServer() != "10.1.1.1:80");
            QVERIFY(listAfter.contains(c.ActiveProxyServer()));
        } else {
            QCOMPARE(c.ActiveProxyServer(), activeAfter);
        }
        QCOMPARE(c.Enabled(), enabledAfter);
        // The route is what is shown: direct while off, through the active entry while on.
        QCOMPARE(QString::fromStdString(session->RelayGateway()), enabledAfter ? c.ActiveProxyServer() : QString());
    }

    // A download that ends while the checker is open (started before it opened) is kept when
    // the checker saves: its verdicts go into the new list by address.
    void downloadEndingWhileChecking() {
        std::atomic<bool> release{false};
        TListServer server([&](const TRequestSeen &) {
            for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return HttpAnswer(
                Zlib("10.1.1.1:80|us|\"United States\"|8\n1.2.3.4:8080|us|\"United States\"|8\n"
                     "5.6.7.8:3128|de|Germany|6\n9.9.9.9:80|de|Germany|6"));
        });
        UseService(server.Url(""));
        auto session = Session();
        TProgramConfig &c = session->Config();
        for (int i = 1; i <= 3; ++i) c.ProxyList().Add({}, {}, 0, QStringLiteral("10.1.1.%1").arg(i), 80);
        session->ReBuildProxyMenu();
        QSignalSpy done(session.get(), &TProxySession::DownloadFinished);
        QVERIFY(session->StartDownload(TProxySession::snMenu));
        // The checker opens on a snapshot of the three entries.
        session->SetProxyCheckingInProgress(true);
        TProxyCollection snapshot;
        snapshot.Assign(c.ProxyList());
        release = true;
        QVERIFY(done.wait(20000));
        QCOMPARE(c.ProxyList().Count(), 4);
        snapshot.Items(0)->SetTested(true);
        snapshot.Items(0)->SetAlive(tsTrue);
        TCheckOutcome outcome;
        for (int i = 1; i < snapshot.Count(); ++i) outcome.VIP.Checked.push_back(snapshot.Items(i));
        outcome.VIP.Checked.push_back(snapshot.Items(0));
        session->MergeCheckOutcome(outcome, c.ProxyFilter());
        session->SetProxyCheckingInProgress(false);
        QCOMPARE(c.ProxyList().Count(), 4);
        QCOMPARE(c.ProxyList().Items(0)->AsString(), QString("10.1.1.1:80"));
        QCOMPARE(c.ProxyList().Items(0)->Alive(), tsTrue);
        QCOMPARE(int(session->OfferedEntries().size()), 4);
    }

    // A server that never answers: the transfer runs off the main thread (events go on, a
    // second start is refused) and ends at the total time-out as a failed request.
    void serverThatNeverAnswers() {
        TListServer server([](const TRequestSeen &) { return std::string(); });
        auto session = Session(1000, 1500);
        session->Config().ProxyList().Add({}, {}, 0, "10.1.1.1", 80);
        session->ReBuildProxyMenu();
        SetCustomUrl(*session, server.Url("/list"));
        QSignalSpy done(session.get(), &TProxySession::DownloadFinished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(session->StartDownload(TProxySession::snMenu));
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(50);
        const TResult again = session->StartDownload(TProxySession::snMenu);
        QVERIFY(!again);
        QCOMPARE(again.Reason(), QString("a download is already running"));
        QVERIFY(done.wait(10000));
        QVERIFY(clock.elapsed() >= 1400);
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(Entries(session->Config().ProxyList()), QStringList{"10.1.1.1:80"});
        // Over: a new one may start.
        QVERIFY(session->StartDownload(TProxySession::snMenu));
        QVERIFY(done.wait(10000));
    }

    void checkerOpenRefuses() {
        auto session = Session();
        session->SetProxyCheckingInProgress(true);
        const TResult r = session->StartDownload(TProxySession::snMenu);
        QVERIFY(!r);
        QCOMPARE(r.Reason(), QString("the proxy checker is open"));
        QVERIFY(!session->DownloadProxy());
    }

    // Answers that would take the memory: a service answer inflating past 256 MiB, and a page
    // that a gzip encoding blows up past 256 MiB. Both are failed downloads.
    void bombs_data() {
        QTest::addColumn<bool>("service");
        QTest::newRow("zlib answer") << true;
        QTest::newRow("gzip page") << false;
    }
    void bombs() {
        QFETCH(bool, service);
        const std::string zeros = ZlibOfZeros(listdownload::kMaxAnswer + (1 << 20));
        TListServer server([&](const TRequestSeen &) {
            if (service) return HttpAnswer(zeros);
            // The same stream as "deflate" content: undone by the client on the way in.
            return HttpAnswer(zeros, "Content-Encoding: deflate\r\n");
        });
        auto session = Session();
        session->Config().ProxyList().Add({}, {}, 0, "10.1.1.1", 80);
        session->ReBuildProxyMenu();
        if (service)
            UseService(server.Url(""));
        else
            SetCustomUrl(*session, server.Url("/list"));
        const TOutcome o = Download(*session, 60000);
        QVERIFY(o.Finished);
        QVERIFY(!o.Ok);
        QCOMPARE(o.Message, session->Messages().sErrorLoadingProxyList);
        if (!service) QCOMPARE(Entries(session->Config().ProxyList()), QStringList{"10.1.1.1:80"});
    }
};

QTEST_MAIN(TestListDownload)
#include "tst_listdownload.moc"
