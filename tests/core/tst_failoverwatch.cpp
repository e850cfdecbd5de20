// The failover watch on a running proxy session with its real relay, the real checker and
// farm proxies that die on command: traffic through the relay finds the failure, the check
// confirms it, the best live entry takes over with the balloon, a dead entry is never chosen
// twice, nothing alive means the direct route with a notice, and no check runs while
// proxying is off.
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>

#include "common/ProxyList.h"
#include "core/FailoverWatch.h"
#include "core/ProxySession.h"
#include "proxytest/CheckHttp.h"
#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"
#include "support/ProxyFarm.h"

using farm::TProxyFarm;

namespace {

QString At(int port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// One request for the farm's page through the relay; true when it was answered.
bool Browse(int relayPort, const std::string &url) {
    const int fd = loopback::ConnectTo(relayPort);
    if (fd < 0) return false;
    const std::string authority = url.substr(7, url.find('/', 7) - 7);
    loopback::SendAll(fd, "GET " + url + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
    std::string head, body, extra;
    const bool ok = loopback::ReadMessage(fd, head, body, extra, 3000);
    loopback::CloseFd(fd);
    return ok && head.rfind("HTTP/1.1 200", 0) == 0;
}

}  // namespace

class TestFailoverWatch : public QObject {
    Q_OBJECT

    std::unique_ptr<TProxyFarm> FFarm;
    std::shared_ptr<TTrustStore> FTrust;

    // A running session offering the given farm proxies (rank as given), the first active,
    // and its watch with short time limits.
    struct TRun {
        TProxySession Session;
        std::unique_ptr<TFailoverWatch> Watch;
        QStringList Balloons, Notices;
        int Port() { return Session.Relay().Bindings().front().Port; }
    };
    std::unique_ptr<TRun> Start(const std::vector<std::pair<int, double>> &proxies) {
        auto r = std::make_unique<TRun>();
        TProgramConfig &c = r->Session.Config();
        c.SetKeepHistory(false);
        for (const auto &[port, rank] : proxies) c.ProxyListUser().Add({}, {}, rank, "127.0.0.1", port);
        c.SetActiveProxyServer(At(proxies.front().first));
        c.SetEnabled(true);
        r->Watch = std::make_unique<TFailoverWatch>(r->Session);
        TCheckPages pages;
        pages.Live.append({QString::fromStdString(FFarm->HttpUrl("/alive")), QString(farm::kAliveKeyword)});
        pages.Https.append({QString::fromStdString(FFarm->HttpsUrl("/")), QString(farm::kSecureKeyword)});
        r->Watch->SetPages(pages);
        r->Watch->SetTrustStore(FTrust);
        r->Watch->SetCheckTimeOut(1500);
        r->Watch->SetQuietTime(200);
        r->Session.Relay().SetAnswerTimeOut(500);
        connect(&r->Session, &TProxySession::Balloon,
                [p = r.get()](const QString &, const QString &text) { p->Balloons << text; });
        connect(&r->Session, &TProxySession::Notice,
                [p = r.get()](const QString &text, const QString &) { p->Notices << text; });
        r->Session.SetProgramProxyPort(0);
        r->Session.ReBuildProxyMenu();
        r->Session.SetMainMenuReady(true);
        r->Session.SetupActiveProxy();
        return r;
    }
    // Browses until the watch has acted (or the time is up), as a browser keeps asking.
    bool BrowseUntil(TRun &r, const std::function<bool()> &done, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            std::thread([&] { Browse(r.Port(), FFarm->HttpUrl("/plain")); }).detach();
            QTest::qWait(100);
            if (done()) return true;
        }
        return false;
    }
    static QString Active(TRun &r) { return r.Session.ActiveProxy() ? r.Session.ActiveProxy()->AsString() : QString(); }
    static TProxtData *Entry(TRun &r, int port) {
        TProxyCollection &l = r.Session.Config().ProxyListUser();
        for (int i = 0; i < l.Count(); ++i)
            if (l.Items(i)->Port() == port) return l.Items(i);
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        FFarm = std::make_unique<TProxyFarm>(VT_FARM_TLS_DIR);
        QVERIFY2(FFarm->Ok(), FFarm->Error().c_str());
        FTrust = std::make_shared<TTrustStore>();
        const TResult added = FTrust->AddFile(QStringLiteral(VT_FARM_TLS_DIR "/ca.pem"));
        QVERIFY2(added, qPrintable(added.Reason()));
    }

    // Each way of dying: the switch lands on the best live entry (rank first), never on a
    // dead one, with the balloon naming both; the failed entry is marked dead.
    void switchesToTheBestLiveEntry_data() {
        QTest::addColumn<int>("death");
        QTest::newRow("black hole") << int(farm::fkBlackHole);
        QTest::newRow("refuses") << int(farm::fkDead);
        QTest::newRow("resets after accepting") << int(farm::fkReset);
        QTest::newRow("refuses CONNECT") << int(farm::fkNoConnect);
    }
    void switchesToTheBestLiveEntry() {
        QFETCH(int, death);
        const int a = FFarm->Add(farm::fkElite), worse = FFarm->Add(farm::fkElite), best = FFarm->Add(farm::fkElite),
                  deadBest = FFarm->Add(farm::fkDead);
        auto r = Start({{a, 2}, {worse, 1}, {best, 3}, {deadBest, 5}});
        QCOMPARE(Active(*r), At(a));
        QVERIFY(Browse(r->Port(), FFarm->HttpUrl("/plain")));
        QSignalSpy over(r->Watch.get(), &TFailoverWatch::FailedOver);
        FFarm->SetKind(a, farm::TKind(death));
        if (death == farm::fkNoConnect) {
            // Plain pages still pass, the liveness test too; every https page fails, and the
            // check then asks for a tunnel.
            QDeadlineTimer deadline(15000);
            while (over.isEmpty() && !deadline.hasExpired()) {
                const int fd = loopback::ConnectTo(r->Port());
                const std::string target = "127.0.0.1:" + std::to_string(FFarm->HttpsPort());
                loopback::SendAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
                loopback::WaitClosed(fd, 1000);
                loopback::CloseFd(fd);
                QTest::qWait(100);
            }
        }
        QVERIFY(BrowseUntil(*r, [&] { return !over.isEmpty(); }));
        QCOMPARE(over.first().at(0).toString(), At(a));
        QCOMPARE(over.first().at(1).toString(), At(best));
        QCOMPARE(Active(*r), At(best));
        QVERIFY(r->Session.Config().Enabled());
        QVERIFY2(r->Balloons.contains(QStringLiteral("%1 stopped answering; now %2").arg(At(a), At(best))),
                 qPrintable(r->Balloons.join(" | ")));
        QCOMPARE(Entry(*r, a)->Alive(), tsFalse);
        QCOMPARE(r->Session.Config().ActiveProxyServer(), At(best));
        // browsing goes on through the new entry
        QVERIFY(Browse(r->Port(), FFarm->HttpUrl("/plain")));
    }

    // A failed entry is never chosen again in the run, even once it answers again; with no
    // offered entry alive the relay goes direct and says so.
    void deadEntriesAreNotChosenTwiceAndNoneAliveGoesDirect() {
        const int a = FFarm->Add(farm::fkElite), b = FFarm->Add(farm::fkElite);
        auto r = Start({{a, 1}, {b, 1}});
        QSignalSpy over(r->Watch.get(), &TFailoverWatch::FailedOver);
        FFarm->SetKind(a, farm::fkDead);
        QVERIFY(BrowseUntil(*r, [&] { return over.size() == 1; }));
        QCOMPARE(Active(*r), At(b));
        FFarm->SetKind(a, farm::fkElite);  // back, but it failed in this run
        FFarm->SetKind(b, farm::fkBlackHole);
        QVERIFY(BrowseUntil(*r, [&] { return over.size() == 2; }));
        QCOMPARE(over.at(1).at(1).toString(), QString());
        QVERIFY(!r->Session.Config().Enabled());
        QCOMPARE(r->Notices.size(), 1);
        QVERIFY(r->Notices.first().contains(At(b)));
        QVERIFY(r->Notices.first().contains("directly"));
        QVERIFY(r->Session.Relay().GatewayProxy() == ":0");
        // direct: the farm's page answers without a proxy
        QVERIFY(Browse(r->Port(), FFarm->HttpUrl("/plain")));
        FFarm->SetKind(b, farm::fkElite);
    }

    // The routine look runs only while proxying is on and traffic flows: counted at the farm.
    void noChecksWhileOffOrIdle() {
        const int a = FFarm->Add(farm::fkElite), b = FFarm->Add(farm::fkElite);
        auto r = Start({{a, 1}, {b, 1}});
        r->Watch->SetIdleInterval(100);
        // idle: no traffic, no check
        QTest::qWait(500);
        QCOMPARE(r->Watch->ChecksRun(), 0);
        // traffic: a routine look at the active entry, which answers
        QVERIFY(Browse(r->Port(), FFarm->HttpUrl("/plain")));
        QTRY_VERIFY_WITH_TIMEOUT(r->Watch->ChecksRun() >= 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!r->Watch->Checking(), 5000);
        QCOMPARE(Active(*r), At(a));
        // off: traffic goes direct, and no proxy sees a request (the liveness test's pages
        // are fetched through the proxies, so the farm counts checks too)
        r->Session.EnableProxyClick(TProxySession::snMenu);
        QVERIFY(!r->Session.Config().Enabled());
        const int checks = r->Watch->ChecksRun();
        const size_t forwarded = FFarm->Forwarded().size();
        for (int i = 0; i < 5; ++i) {
            QVERIFY(Browse(r->Port(), FFarm->HttpUrl("/plain")));
            QTest::qWait(100);
        }
        QCOMPARE(r->Watch->ChecksRun(), checks);
        QCOMPARE(FFarm->Forwarded().size(), forwarded);
        // the watch switched off: a dead proxy stays active
        r->Watch->SetEnabled(false);
        r->Session.EnableProxyClick(TProxySession::snMenu);
        FFarm->SetKind(a, farm::fkDead);
        for (int i = 0; i < 5; ++i) Browse(r->Port(), FFarm->HttpUrl("/plain"));
        QTest::qWait(300);
        QCOMPARE(r->Watch->ChecksRun(), checks);
        QCOMPARE(Active(*r), At(a));
    }

    void cleanupTestCase() { FFarm.reset(); }
};

QTEST_GUILESS_MAIN(TestFailoverWatch)
#include "tst_failoverwatch.moc"
