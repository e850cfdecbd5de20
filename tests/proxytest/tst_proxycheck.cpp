// The check engine against real servers on loopback: the fake proxy farm and its pages, and
// the real judge (vantrell-service) where it is built.
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <memory>

#include "common/ProxyList.h"
#include "proxytest/ProxyTest.h"
#include "support/EchoJudge.h"
#include "support/ProxyFarm.h"
#ifdef VT_SERVICE_PATH
#include "service/ServiceProcess.h"
#endif

using namespace farm;

namespace {

// Runs the check engine in this process against loopback proxies and compares both the verdicts
// left on each entry and the events reported along the way. A test takes entries from a
// TProxyCollection, fills a TJob with pages, starts it with CheckProxyServer and pumps the event
// loop in Wait until the end callback has fired. The farm, the trust store and the judge process
// are set up once and shared, so request logs are compared from a count taken just before the job
// starts. In each test the collection is declared before the job, so the job that points at its
// entries is destroyed first.
struct TEvent {
    QObject *Sender;
    TProxtData *Proxy;
    TChackAction Action;
};

// One job and everything it reported.
struct TJob {
    TQNProxyTest Test;
    // Kept in the order the callbacks ran. handingOut depends on that order and reads the vector
    // by position.
    std::vector<TEvent> Events;
    // A count and not a flag, so an end reported twice shows up as 2.
    int Ends = 0;

    // Both callbacks capture this, so a TJob must stay where it was built and cannot be copied or
    // moved. Nothing locks Events, which means the callbacks have to arrive on the thread that
    // pumps the event loop.
    TJob() {
        Test.SetOnProxyTest([this](QObject *s, TProxtData *p, TChackAction a) { Events.push_back({s, p, a}); });
        Test.SetOnJobEnd([this](QObject *) { ++Ends; });
    }
    // Pumps events because the workers' reports are queued calls to this thread; merely sleeping
    // would never let them in. Returns at once when the end has already come, and false when Ms
    // runs out first. The default of 20 s is longer than the longest time-out given to a job here,
    // 10 s.
    bool Wait(int Ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (Ends == 0 && t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return Ends > 0;
    }
    // Lets queued calls in, for a while.
    void Settle(int Ms) {
        // Has no early exit, unlike Wait: it runs the whole time so that a late second end or a
        // stray report can still turn up before the counts are compared.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    template <class P>
    int Count(P Pred) const {
        return int(std::count_if(Events.begin(), Events.end(), Pred));
    }
    // Matches by pointer, so entries that share one address and port are still counted apart.
    int Count(TProxtData *Proxy, TChackAction Action) const {
        return Count([&](const TEvent &e) { return e.Proxy == Proxy && e.Action == Action; });
    }
};

// Several entries may be given the same farm port. They are then the same proxy to the farm but
// separate entries to the engine.
TProxtData *AddEntry(TProxyCollection &List, int Port) {
    return List.Add(QString(), QString(), 0, QStringLiteral("127.0.0.1"), Port);
}

}  // namespace

class TstProxyCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<TProxyFarm> FFarm;
    std::shared_ptr<TTrustStore> FTrust;
    QString FJudge;  // type page of the real judge, when it is built
#ifdef VT_SERVICE_PATH
    std::unique_ptr<servicetest::TService> FService;
#endif

    QString Page(const char *Path) const {
        return QString::fromStdString(FFarm->HttpUrl(Path));
    }

    // A job with the farm's pages: liveness "/alive" unless said otherwise.
    void Pages(TJob &Job, const QString &Live = QString(), const QString &Speed = QString()) {
        // An empty Live or Speed selects the farm's default page, so a test names only the page it
        // is about.
        Job.Test.AddHttpSiteUrl(Live.isEmpty() ? Page("/alive") : Live, QLatin1String(kAliveKeyword));
        // Exactly one HTTPS page is added here; https() relies on this when it rewrites Items(0).
        Job.Test.AddHttpsSiteUrl(QString::fromStdString(FFarm->HttpsUrl()), QLatin1String(kSecureKeyword));
        Job.Test.AddSpeedSiteUrl(Speed.isEmpty() ? Page("/speed?bytes=65536") : Speed);
        Job.Test.SetTrustStore(FTrust);
    }

private Q_SLOTS:
    void initTestCase() {
        FFarm = std::make_unique<TProxyFarm>(VT_FARM_TLS_DIR);
        QVERIFY2(FFarm->Ok(), FFarm->Error().c_str());
        FFarm->SetSlowRate(4);
        FTrust = std::make_shared<TTrustStore>();
        const TResult added = FTrust->AddFile(QStringLiteral(VT_FARM_TLS_DIR "/ca.pem"));
        QVERIFY2(added, qPrintable(added.Reason()));
#ifdef VT_SERVICE_PATH
        FService = std::make_unique<servicetest::TService>(QStringList{"--listen", "127.0.0.1:0"});
        QVERIFY2(FService->Port() > 0, FService->Output().constData());
        FJudge = QStringLiteral("http://127.0.0.1:%1/type.php").arg(FService->Port());
#endif
    }
    void cleanupTestCase() {
#ifdef VT_SERVICE_PATH
        FService.reset();
#endif
        FFarm.reset();
    }

    // Liveness through each kind of proxy; a failure forgets every other verdict but Tested.
    void liveness_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("alive");
        QTest::newRow("elite") << int(fkElite) << "/alive" << int(tsTrue);
        QTest::newRow("transparent") << int(fkTransparent) << "/alive" << int(tsTrue);
        QTest::newRow("no CONNECT still proxies") << int(fkNoConnect) << "/alive" << int(tsTrue);
        QTest::newRow("redirect followed") << int(fkElite) << "/redirect" << int(tsTrue);
        QTest::newRow("keyword missing") << int(fkElite) << "/plain" << int(tsFalse);
        QTest::newRow("error status") << int(fkElite) << "/status/500" << int(tsFalse);
        QTest::newRow("refused") << int(fkDead) << "/alive" << int(tsFalse);
        QTest::newRow("black hole times out") << int(fkBlackHole) << "/alive" << int(tsFalse);
        // A byte every 250 ms never trips the read time-out; the request's deadline ends it.
        QTest::newRow("dripping proxy") << int(fkSlow) << "/alive" << int(tsFalse);
    }
    void liveness() {
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(int, alive);
        TProxyCollection list;
        TProxtData *e = AddEntry(list, FFarm->Add(TKind(kind)));
        e->SetTested(true);
        e->SetHttpGet(tsTrue);
        e->SetBotnet(tsFalse);
        e->SetSpeed(1000);
        e->SetPing(0.5);
        TJob job;
        Pages(job, Page(path.toLatin1().constData()));
        job.Test.AddProxyServer(e);
        QElapsedTimer t;
        t.start();
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 700, 700, 1);
        QVERIFY(job.Wait());
        QVERIFY2(t.elapsed() < 5000, "the read time-out bounds the wait");
        QCOMPARE(int(e->Alive()), alive);
        QCOMPARE(job.Count(e, caChacking), 1);
        QCOMPARE(job.Count(e, caDone), 1);
        QVERIFY(e->Tested());  // set by the pass, or left as it was by a failure
        if (alive == tsFalse) {
            QCOMPARE(e->HttpGet(), tsUnknown);
            QCOMPARE(e->Botnet(), tsUnknown);
            QCOMPARE(e->Speed(), -1.0);
            QCOMPARE(e->Ping(), -1.0);
        } else {
            QCOMPARE(e->HttpGet(), tsTrue);  // untouched without the anonymity test
        }
    }

    // Dead before, alive now: every old verdict is dropped, the other tests still run.
    void deadThenAlive() {
        TProxyCollection list;
        TProxtData *e = AddEntry(list, FFarm->Add(fkElite));
        // The entry starts out dead and still carries old verdicts, which no completed test of
        // this job would set to these values.
        e->SetAlive(tsFalse);
        e->SetElite(tsTrue);
        e->SetSpeed(5);
        e->SetPing(3);
        TJob job;
        Pages(job);
        job.Test.AddProxyServer(e);
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttHttps}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        // Alive is itself among the verdicts dropped, so it ends as tsUnknown and not as tsTrue.
        // HttpsGet is tsTrue below because the HTTPS test runs after the reset and its result is
        // kept.
        QCOMPARE(e->Alive(), tsUnknown);
        QCOMPARE(e->Elite(), tsUnknown);
        QCOMPARE(e->Speed(), -1.0);
        QCOMPARE(e->Ping(), -1.0);
        QCOMPARE(e->HttpsGet(), tsTrue);
        QVERIFY(e->Tested());
    }

    // Certificates are verified, host name included.
    void https_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("verdict");
        QTest::newRow("through the tunnel") << int(fkElite) << "localhost" << true << int(tsTrue);
        QTest::newRow("address in the certificate") << int(fkAnonymous) << "127.0.0.1" << true << int(tsTrue);
        QTest::newRow("intercepting proxy") << int(fkIntercept) << "localhost" << true << int(tsFalse);
        QTest::newRow("issuer not trusted") << int(fkElite) << "localhost" << false << int(tsFalse);
        QTest::newRow("other host name") << int(fkElite) << "other.localhost" << true << int(tsFalse);
        QTest::newRow("no CONNECT") << int(fkNoConnect) << "localhost" << true << int(tsFalse);
    }
    void https() {
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QFETCH(int, verdict);
        TProxyCollection list;
        TProxtData *e = AddEntry(list, FFarm->Add(TKind(kind)));
        TJob job;
        Pages(job);
        // Must follow Pages, which adds the item changed here. Only the host differs between rows;
        // the port is that of the same farm server.
        job.Test.HttpsList().Items(0)->SetSrc(QStringLiteral("https://%1:%2/").arg(host).arg(FFarm->HttpsPort()));
        // Also has to come after Pages, which sets the farm's store on the job.
        if (!trusted) job.Test.SetTrustStore(nullptr);
        job.Test.AddProxyServer(e);
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttHttps}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        // Holds for every row: a failed HTTPS test takes nothing away from the liveness verdict.
        QCOMPARE(e->Alive(), tsTrue);
        QCOMPARE(int(e->HttpsGet()), verdict);
        QCOMPARE(int(e->HttpsPost()), verdict);
    }

    // Bytes per second of the whole download; a failed one is -2.
    void speed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("51200 bytes in 2 s") << "/speed?bytes=51200&ms=2000" << 25600 * 0.8 << 25600 * 1.02;
        QTest::newRow("missing page") << "/status/404" << -2.0 << -2.0;
        // An endless download is measured over what came up to the size cap.
        QTest::newRow("endless page") << "/speed?bytes=1073741824" << 1.0 << 1e13;
    }
    void speed() {
        QFETCH(QString, path);
        QFETCH(double, low);
        QFETCH(double, high);
        TProxyCollection list;
        TProxtData *e = AddEntry(list, FFarm->Add(fkElite));
        TJob job;
        Pages(job, QString(), Page(path.toLatin1().constData()));
        job.Test.AddProxyServer(e);
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttSpeed}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        QVERIFY2(e->Speed() >= low && e->Speed() <= high, qPrintable(QString::number(e->Speed())));
        QVERIFY(e->Tested());
    }

    // Seven entries on three pages use the shuffled pages at 1, 2, 0, 1, 2, 0, 1.
    void pagesByRunningCount() {
        TProxyCollection list;
        TJob job;
        // The pages differ only in their query, so the farm's log tells which one an entry was
        // given while the answer stays the same.
        for (const char *p : {"/alive?p=a", "/alive?p=b", "/alive?p=c"})
            job.Test.AddHttpSiteUrl(Page(p), QLatin1String(kAliveKeyword));
        // One port and a single worker keep the requests in the order of the entries, which the
        // comparison by position below needs.
        const int port = FFarm->Add(fkElite);
        for (int i = 0; i < 7; ++i) job.Test.AddProxyServer(AddEntry(list, port));
        const size_t before = FFarm->Forwarded().size();
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        const std::vector<std::string> seen = FFarm->Forwarded();
        // Also guards the loop below, which indexes seven log lines past the old count.
        QCOMPARE(seen.size(), before + 7);
        for (int i = 0; i < 7; ++i) {
            // Items() is read after the job has started, so the index refers to the shuffled
            // order. i = 0 expects page 1, i = 2 expects page 0 and i = 6 expects page 1 again.
            const QString expected = QStringLiteral("GET ") + job.Test.HttpList().Items((i + 1) % 3)->Src();
            QCOMPARE(QString::fromStdString(seen[before + size_t(i)]), expected);
        }
    }

    // Every entry once, each worker's events in order, the end once.
    void handingOut_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("workers");
        // Without entries each worker still reports its own end, so three events are expected and
        // none of them names an entry.
        QTest::newRow("empty queue") << 0 << 3;
        QTest::newRow("more workers than entries") << 2 << 6;
        QTest::newRow("more entries than workers") << 12 << 3;
    }
    void handingOut() {
        QFETCH(int, entries);
        QFETCH(int, workers);
        TProxyCollection list;
        TJob job;
        Pages(job);
        const int port = FFarm->Add(fkElite);
        for (int i = 0; i < entries; ++i) job.Test.AddProxyServer(AddEntry(list, port));
        // The number of workers is passed as one byte, so a row must stay below 256.
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 5000, 5000, std::uint8_t(workers));
        QVERIFY(job.Wait());
        // Leaves time for a second end or a late report before the counts are taken.
        job.Settle(100);
        QCOMPARE(job.Ends, 1);
        QVERIFY(!job.Test.IsThreadsActive());
        // caPending from the manager for every entry, before anything else.
        for (int i = 0; i < entries; ++i) {
            QCOMPARE(job.Events[size_t(i)].Action, caPending);
            QCOMPARE(job.Events[size_t(i)].Proxy, list.Items(i));
            QCOMPARE(job.Events[size_t(i)].Sender, &job.Test);
        }
        for (int i = 0; i < entries; ++i) {
            QCOMPARE(job.Count(list.Items(i), caChacking), 1);
            QCOMPARE(job.Count(list.Items(i), caDone), 1);
            QCOMPARE(list.Items(i)->Alive(), tsTrue);
        }
        // Per worker: (caChacking e, caDone e)*, then one caDone with no entry.
        std::map<QObject *, std::vector<TEvent>> byWorker;
        // Starts behind the caPending events, which came from the manager and not from a worker.
        for (size_t i = size_t(entries); i < job.Events.size(); ++i)
            byWorker[job.Events[i].Sender].push_back(job.Events[i]);
        // A worker that got no entry counts too. With 2 entries and 6 workers there are six
        // groups, and at least four of them hold nothing but the closing event.
        QCOMPARE(int(byWorker.size()), workers);
        for (const auto &[worker, events] : byWorker) {
            QVERIFY(worker != &job.Test);
            // Pairs plus one closing event give an odd number. With 5 events the loop checks the
            // pairs at 0 and 2, and event 4 is the closing one.
            QVERIFY(events.size() % 2 == 1);
            for (size_t i = 0; i + 1 < events.size(); i += 2) {
                QCOMPARE(events[i].Action, caChacking);
                QCOMPARE(events[i + 1].Action, caDone);
                QCOMPARE(events[i + 1].Proxy, events[i].Proxy);
            }
            QCOMPARE(events.back().Action, caDone);
            QCOMPARE(events.back().Proxy, nullptr);
        }
    }

    // Thousands of checks at once: 20,000 entries (refused at once on 127.1.0.0/16) at 4,096,
    // every entry reported once, and no descriptor left open.
    void thousandsAtOnce() {
        const auto openFds = [] {
            return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
        };
        TProxyCollection list;
        TJob job;
        Pages(job);
        for (int i = 0; i < 20000; ++i)
            list.Add(QString(), QString(), 0, QStringLiteral("127.1.%1.%2").arg(i / 250 % 250).arg(i % 250 + 1), 19);
        {
            // Engine threads stay from job to job: a first job of the same concurrency sets them up.
            TProxyCollection one;
            TJob &warm = job;
            warm.Test.ClearProxyList();
            warm.Test.AddProxyServer(AddEntry(one, FFarm->Add(fkDead)));
            warm.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 2000, 2000, 4096);
            QVERIFY(warm.Wait(60000));
        }
        job.Settle(100);
        job.Events.clear();
        job.Ends = 0;
        job.Test.ClearProxyList();
        for (int i = 0; i < list.Count(); ++i) job.Test.AddProxyServer(list.Items(i));
        const int before = openFds();
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 2000, 2000, 4096);
        QVERIFY(job.Wait(120000));
        job.Settle(200);
        QCOMPARE(job.Ends, 1);
        std::map<TProxtData *, int> done;
        for (const TEvent &e : job.Events)
            if (e.Action == caDone && e.Proxy) ++done[e.Proxy];
        QCOMPARE(int(done.size()), list.Count());
        for (const auto &[entry, count] : done) QCOMPARE(count, 1);
        for (int i = 0; i < list.Count(); ++i) QCOMPARE(list.Items(i)->Alive(), tsFalse);
        QCOMPARE(job.Count([](const TEvent &e) { return e.Action == caDone && !e.Proxy; }), 4096);
        QVERIFY2(openFds() <= before + 4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(openFds())));
    }

    // No workers: the job ends at once.
    void noWorkers() {
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddProxyServer(AddEntry(list, FFarm->Add(fkElite)));
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 5000, 5000, 0);
        // Compared before any event is pumped, so the end has to be reported from inside
        // CheckProxyServer itself.
        QCOMPARE(job.Ends, 1);
        QVERIFY(!job.Test.IsThreadsActive());
        job.Settle(50);
        QCOMPARE(job.Ends, 1);
        // Only caPending may have been reported; the entry was queued but never handed to anyone.
        QCOMPARE(job.Count([](const TEvent &e) { return e.Action != caPending; }), 0);
    }

    // Two entries on a black hole and one worker keep the first job busy for as long as its 10 s
    // limits, so the second call is sure to meet a running job.
    void alreadyRunning() {
        TProxyCollection list;
        TJob job;
        Pages(job);
        const int hole = FFarm->Add(fkBlackHole);
        job.Test.AddProxyServer(AddEntry(list, hole));
        job.Test.AddProxyServer(AddEntry(list, hole));
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 10000, 10000, 1);
        // Waits until the worker has taken the first entry. The count is compared again after the
        // refused call to show that the running job was not disturbed.
        QTRY_COMPARE(job.Test.ProcessedJobCount(), 1);
        try {
            job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 10000, 10000, 1);
            QFAIL("a second job started");
        } catch (const EJobAlreadyActive &e) {
            QCOMPARE(e.Message(), QStringLiteral("Job is already running"));
        }
        QCOMPARE(job.Test.ProcessedJobCount(), 1);
        // Forced with no grace period, so the test does not have to sit out the time-outs of the
        // black hole.
        job.Test.StopTest(true, 0);
        QVERIFY(job.Wait(3000));
    }

    // After the grace period every held entry is reported done once, by the manager, and
    // nothing more is written or reported; the end comes once even when workers end too.
    void forcedStop_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("grace");
        QTest::newRow("black holes, at once") << int(fkBlackHole) << 0;
        QTest::newRow("black holes, after 300 ms") << int(fkBlackHole) << 300;
        QTest::newRow("racing the workers' own end") << int(fkElite) << 0;
        QTest::newRow("racing, 20 ms") << int(fkElite) << 20;
    }
    void forcedStop() {
        QFETCH(int, kind);
        QFETCH(int, grace);
        TProxyCollection list;
        TJob job;
        Pages(job);
        const int port = FFarm->Add(TKind(kind), kind == fkElite ? 30 : 0);
        for (int i = 0; i < 5; ++i) job.Test.AddProxyServer(AddEntry(list, port));
        const size_t before = FFarm->Forwarded().size();
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttHttps}, 10000, 10000, 3);
        // Every worker is inside its request, past the boundary where a stop is noticed.
        if (kind == fkBlackHole) QTRY_COMPARE(FFarm->Forwarded().size(), before + 3);
        QElapsedTimer t;
        t.start();
        job.Test.StopTest(true, grace);
        QVERIFY(job.Wait(5000));
        // The job's own time-outs are 10 s, so an end within 2 s of the grace period means the
        // transfers were cut off and did not run out.
        QVERIFY2(t.elapsed() < grace + 2000, "cut off transfers end at once");
        job.Settle(300);
        QCOMPARE(job.Ends, 1);
        for (int i = 0; i < list.Count(); ++i) {
            TProxtData *e = list.Items(i);
            // Either 0 or 1: with five entries and three workers some may never have been handed
            // out. Those must have no caDone either, which the next comparison covers.
            const int checking = job.Count(e, caChacking);
            QVERIFY(checking <= 1);
            QCOMPARE(job.Count(e, caDone), checking);
            if (kind == fkBlackHole) {
                QCOMPARE(e->Alive(), tsUnknown);
                QVERIFY(!e->Tested());
            }
        }
        if (kind == fkBlackHole) {
            // Each of the three workers holds one entry in the black hole, so the manager reports
            // three. The two entries still in the queue are not reported. With the elite kind a
            // worker may finish first, so the sender is not checked there.
            QCOMPARE(job.Count([&](const TEvent &e) { return e.Action == caDone && e.Sender == &job.Test; }), 3);
            // Workers that were cut off do not send the closing caDone without an entry; after a
            // polite stop they do.
            QCOMPARE(job.Count([](const TEvent &e) { return e.Action == caDone && e.Proxy == nullptr; }), 0);
        }
    }

    // A polite stop lets each worker finish the entry it holds, then end.
    void politeStop() {
        TProxyCollection list;
        TJob job;
        Pages(job);
        const int port = FFarm->Add(fkElite, 300);
        for (int i = 0; i < 6; ++i) job.Test.AddProxyServer(AddEntry(list, port));
        const size_t before = FFarm->Forwarded().size();
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive}, 5000, 5000, 2);
        // Both requests are on their way: past the test boundary where a stop is noticed.
        QTRY_COMPARE(FFarm->Forwarded().size(), before + 2);
        job.Test.StopTest(false, 0);
        QVERIFY(job.Wait());
        int tested = 0;
        for (int i = 0; i < list.Count(); ++i) {
            // Adds the bool as 0 or 1.
            tested += list.Items(i)->Tested();
            QCOMPARE(job.Count(list.Items(i), caDone), job.Count(list.Items(i), caChacking));
        }
        QCOMPARE(tested, 2);
        // Both workers came to their own end, so each sent its closing event.
        QCOMPARE(job.Count([](const TEvent &e) { return e.Action == caDone && e.Proxy == nullptr; }), 2);
    }

    // A judge that cannot be reached matters only when the anonymity test is asked for.
    void judgeDown_data() {
        QTest::addColumn<bool>("anonymity");
        QTest::newRow("liveness and HTTPS go on") << false;
        QTest::newRow("anonymity: every worker fails to start") << true;
    }
    void judgeDown() {
        QFETCH(bool, anonymity);
        TProxyCollection list;
        TJob job;
        Pages(job);
        // A dead farm entry lends its port as a judge address where connections are refused.
        job.Test.AddTypeSiteUrl(QStringLiteral("http://127.0.0.1:%1/type.php").arg(FFarm->Add(fkDead)));
        TProxtData *e = AddEntry(list, FFarm->Add(fkElite));
        job.Test.AddProxyServer(e);
        TTests tests{ttDeadOrAlive, ttHttps};
        if (anonymity) tests.Include(ttTest1NoBootnet);
        job.Test.CheckProxyServer(tests, 3000, 3000, 2);
        QVERIFY(job.Wait());
        // An error with no entry belongs to a worker as a whole, not to a proxy.
        const int errors = job.Count([](const TEvent &ev) { return ev.Action == caError && ev.Proxy == nullptr; });
        if (anonymity) {
            QCOMPARE(errors, 2);
            QCOMPARE(int(job.Events.size()), 1 + 2);  // caPending, then one caError per worker
            // No worker took the entry, so its verdict stays as it was when the entry was added.
            QCOMPARE(e->Alive(), tsUnknown);
        } else {
            QCOMPARE(errors, 0);
            QCOMPARE(e->Alive(), tsTrue);
            QCOMPARE(e->HttpsGet(), tsTrue);
            QVERIFY(e->Tested());
        }
    }

    // The judge's verdicts through each kind of proxy.
    void anonymity_data() {
        QTest::addColumn<int>("kind");
        // Tranparent, Anonymous, Elite, HttpGet, HttpPost, Botnet as ordinals
        QTest::addColumn<QList<int>>("verdicts");
        QTest::addColumn<bool>("pinged");
        // Read 1 as yes, 2 as no and 0 as unknown: an elite proxy is not transparent, counts as
        // anonymous as well as elite, passes GET and POST and is no bot-net member.
        QTest::newRow("elite") << int(fkElite) << QList<int>{2, 1, 1, 1, 1, 2} << true;
        QTest::newRow("anonymous") << int(fkAnonymous) << QList<int>{2, 1, 2, 1, 1, 2} << true;
        QTest::newRow("transparent") << int(fkTransparent) << QList<int>{1, 2, 2, 1, 1, 2} << true;
        // The judge is asked by POST, so this proxy never gets an answer from it. The three class
        // verdicts stay unknown, the others become no, and the ping is -2 for a failed
        // measurement.
        QTest::newRow("no POST") << int(fkNoPost) << QList<int>{0, 0, 0, 2, 2, 2} << false;
    }
    void anonymity() {
        if (FJudge.isEmpty()) QSKIP("vantrell-service is not built");
        QFETCH(int, kind);
        QFETCH(QList<int>, verdicts);
        QFETCH(bool, pinged);
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddTypeSiteUrl(FJudge);
        TProxtData *e = AddEntry(list, FFarm->Add(TKind(kind)));
        job.Test.AddProxyServer(e);
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttTest1}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        QCOMPARE((QList<int>{e->Tranparent(), e->Anonymous(), e->Elite(), e->HttpGet(), e->HttpPost(), e->Botnet()}),
                 verdicts);
        if (pinged)
            QVERIFY(e->Ping() >= 0 && e->Ping() < 5);
        else
            QCOMPARE(e->Ping(), -2.0);
    }

    // The public echo judges, in both formats, through each kind of proxy.
    void echoJudges_data() {
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("kind");
        // Tranparent, Anonymous, Elite, HttpGet, HttpPost as ordinals
        QTest::addColumn<QList<int>>("verdicts");
        for (bool json : {true, false}) {
            const char *f = json ? "JSON" : "plain";
            QTest::addRow("%s, elite", f) << json << int(fkElite) << QList<int>{2, 1, 1, 1, 1};
            QTest::addRow("%s, anonymous", f) << json << int(fkAnonymous) << QList<int>{2, 1, 2, 1, 1};
            QTest::addRow("%s, transparent", f) << json << int(fkTransparent) << QList<int>{1, 2, 2, 1, 1};
            QTest::addRow("%s, no POST", f) << json << int(fkNoPost) << QList<int>{0, 0, 0, 2, 2};
        }
    }
    void echoJudges() {
        QFETCH(bool, json);
        QFETCH(int, kind);
        QFETCH(QList<int>, verdicts);
        TEchoJudge judge(json);
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddEchoSiteUrl(QString::fromStdString(judge.Url(json ? "/get" : "/azenv.php")),
                                json ? QString::fromStdString(judge.Url("/post")) : QString());
        TProxtData *e = AddEntry(list, FFarm->Add(TKind(kind)));
        job.Test.AddProxyServer(e);
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttTest1NoBootnet}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        QCOMPARE((QList<int>{e->Tranparent(), e->Anonymous(), e->Elite(), e->HttpGet(), e->HttpPost()}), verdicts);
        if (verdicts[3] == tsTrue) {
            QVERIFY2(e->Ping() > 0 && e->Ping() < 5, qPrintable(QString::number(e->Ping())));  // the round trip
            QCOMPARE(e->Botnet(), tsUnknown);                                                  // not asked
        } else {
            QCOMPARE(e->Ping(), -2.0);
        }
    }

    // However many checks run at once, the judge is asked once how it sees this computer,
    // then once per entry through its proxy.
    void oneStartupQuestion() {
        TEchoJudge judge(true);
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddEchoSiteUrl(QString::fromStdString(judge.Url("/get")), QString::fromStdString(judge.Url("/post")));
        const int port = FFarm->Add(fkElite, 50);
        for (int i = 0; i < 5; ++i) job.Test.AddProxyServer(AddEntry(list, port));
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttTest1NoBootnet}, 5000, 5000, 40);
        QVERIFY(job.Wait());
        for (int i = 0; i < list.Count(); ++i) QCOMPARE(list.Items(i)->Elite(), tsTrue);
        QCOMPARE(judge.Requests(), 1 + 5);
    }

    // A judge on loopback cannot be reached by a proxy elsewhere: the test is left out for
    // such a proxy (verdicts unknown, nothing failed), and done for one on this machine.
    void loopbackJudgeRemoteProxy_data() {
        QTest::addColumn<bool>("remote");
        QTest::newRow("proxy elsewhere") << true;
        QTest::newRow("proxy on this machine") << false;
    }
    void loopbackJudgeRemoteProxy() {
        QFETCH(bool, remote);
        TEchoJudge judge(true);
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddEchoSiteUrl(QString::fromStdString(judge.Url("/get")), QString::fromStdString(judge.Url("/post")));
        job.Test.SetOnThisMachine([remote](const QString &) { return !remote; });
        TProxtData *e = AddEntry(list, FFarm->Add(fkElite));
        job.Test.AddProxyServer(e);
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttTest1}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        QCOMPARE(job.Count([](const TEvent &ev) { return ev.Action == caError; }), 0);
        QCOMPARE(e->Alive(), tsTrue);
        QVERIFY(e->Tested());
        if (remote) {
            QCOMPARE((QList<int>{e->Tranparent(), e->Elite(), e->HttpGet(), e->HttpPost()}), (QList<int>{0, 0, 0, 0}));
            QCOMPARE(e->Ping(), -1.0);
            QCOMPARE(judge.Requests(), 1);  // the start-up's own question only
        } else {
            QCOMPARE(e->Elite(), tsTrue);
        }
    }

    // A judge that stops answering mid-job is no verdict on the proxy at hand, and the
    // entries after it go to the judge that still answers.
    void judgeStopsAnswering() {
        TEchoJudge stays(true), stops(false);
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddEchoSiteUrl(QString::fromStdString(stays.Url("/get")), QString::fromStdString(stays.Url("/post")));
        job.Test.AddEchoSiteUrl(QString::fromStdString(stops.Url("/azenv.php")), QString());
        const int port = FFarm->Add(fkElite);
        for (int i = 0; i < 8; ++i) job.Test.AddProxyServer(AddEntry(list, port));
        job.Test.SetOnProxyTest([&](QObject *s, TProxtData *p, TChackAction a) {
            job.Events.push_back({s, p, a});
            if (a == caDone && p) stops.SetAnswering(false);
        });
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttTest1NoBootnet}, 3000, 3000, 1);
        QVERIFY(job.Wait());
        int judged = 0, unknown = 0;
        for (int i = 0; i < list.Count(); ++i) {
            const TProxtData *e = list.Items(i);
            QVERIFY2(e->HttpGet() != tsFalse, "a silent judge is no failure of the proxy");
            if (e->Elite() == tsTrue) ++judged;
            if (e->HttpGet() == tsUnknown) ++unknown;
        }
        QVERIFY2(unknown <= 1, qPrintable(QString::number(unknown)));
        QCOMPARE(judged + unknown, 8);
    }

    // Without the bot-net question: no "&proxy=", and tested entries are not asked about.
    void anonymityWithoutBotnet() {
        if (FJudge.isEmpty()) QSKIP("vantrell-service is not built");
        TProxyCollection list;
        TJob job;
        Pages(job);
        job.Test.AddTypeSiteUrl(FJudge);
        const int port = FFarm->Add(fkElite);
        // Both entries use the same port and cannot be told apart in the farm's log, so the test
        // relies on the number of POST requests.
        TProxtData *fresh = AddEntry(list, port);
        TProxtData *tested = AddEntry(list, port);
        tested->SetTested(true);
        job.Test.AddProxyServer(fresh);
        job.Test.AddProxyServer(tested);
        const size_t before = FFarm->Forwarded().size();
        job.Test.CheckProxyServer(TTests{ttDeadOrAlive, ttTest1NoBootnet}, 5000, 5000, 1);
        QVERIFY(job.Wait());
        const std::vector<std::string> seen = FFarm->Forwarded();
        int posts = 0;
        for (size_t i = before; i < seen.size(); ++i) {
            // Skips the liveness requests, which are logged as GET. rfind with position 0 tests
            // for a prefix.
            if (seen[i].rfind("POST ", 0) != 0) continue;
            ++posts;
            QVERIFY2(seen[i].find("userip=127.0.0.1&time=") != std::string::npos, seen[i].c_str());
            QVERIFY2(seen[i].find("&proxy=") == std::string::npos, seen[i].c_str());
        }
        // Two entries but one question: the entry already marked as tested was passed over, and so
        // its Elite stays unknown below.
        QCOMPARE(posts, 1);
        QCOMPARE(fresh->Elite(), tsTrue);
        QCOMPARE(fresh->Botnet(), tsUnknown);
        QCOMPARE(tested->Elite(), tsUnknown);
        QVERIFY(tested->Tested());
    }
};

QTEST_GUILESS_MAIN(TstProxyCheck)
#include "tst_proxycheck.moc"
