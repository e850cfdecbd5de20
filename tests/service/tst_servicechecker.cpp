// The service checks what it stores: imported proxies of the fake proxy farm go through the
// checker of a worker instance (against the judge of a web instance on the same database),
// every result is stored, and the web instance's list answer reflects them. Workers sharing
// one PostgreSQL database check each proxy once between them.
#include <zlib.h>

#include <QTemporaryDir>
#include <csignal>

#include "PgCluster.h"
#include "ServiceProcess.h"
#include "SmallDisk.h"
#include "Store.h"
#include "common/ProxyList.h"
#include "support/ProxyFarm.h"

using namespace servicetest;

namespace {

std::string Inflate(const std::string &z) {
    std::string out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(z.data()),
                   uLong(z.size())) != Z_OK)
        return "<not a zlib stream>";
    out.resize(size);
    return out;
}

QStringList Listed(int port, const std::vector<std::pair<std::string, std::string>> &fields) {
    auto all = fields;
    all.emplace_back("lang", "english");  // the program always sends its fields
    TAnswer a = Exchange(port, PostForm("/engine/index2.php?proxylist=", all));
    std::string text = Inflate(a.Body);
    TProxyCollection list;
    bool error = false;
    list.SetOnErrorAnswer([&](const QString &, const QString &) { error = true; });
    try {
        list.ParseTextVIP(QByteArrayView(text.data(), qsizetype(text.size())), nullptr);
    } catch (...) {
        return {QString::fromStdString("<unreadable> " + text)};
    }
    if (error) return {};
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << QString("%1:%2").arg(list.Items(i)->IP()).arg(list.Items(i)->Port());
    out.sort();
    return out;
}

// The store's rows by "ip:port".
std::map<QString, service::TProxyRow> Rows(service::TStore &store) {
    std::vector<service::TProxyRow> rows;
    (void)store.LoadRows(rows);
    std::map<QString, service::TProxyRow> out;
    for (auto &r : rows) out[QString("%1:%2").arg(r.IP).arg(r.Port)] = r;
    return out;
}

bool Import(const QString &db, const QString &file) {
    QProcess import;
    import.start(VT_SERVICE_PATH, {"import", "--database", db, file});
    return import.waitForFinished(30000) && import.exitCode() == 0;
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QString &text) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(text.toUtf8());
    return f.fileName();
}

// Counts the lines of a process's error output that hold a text, keeping what it read.
struct TErrLog {
    QProcess &Process;
    QString Text;
    int Count(const QString &what) {
        Text += QString::fromUtf8(Process.readAllStandardError());
        return int(Text.count(what));
    }
};

}  // namespace

class TstServiceChecker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { PrivateMounts(); }  // before the farms start threads
    void checksWhatItStores();
    void workersShareOneDatabase();
    void stuckCheckHoldsNoOther();
    void killedWorkersClaims();
    void fullDiskPausesChecks();
};

void TstServiceChecker::checksWhatItStores() {
    std::signal(SIGPIPE, SIG_IGN);
    farm::TProxyFarm farm(VT_FARM_TLS_DIR);
    QVERIFY2(farm.Ok(), farm.Error().c_str());
    std::map<farm::TKind, QString> proxy;
    for (farm::TKind k :
         {farm::fkElite, farm::fkAnonymous, farm::fkTransparent, farm::fkDead, farm::fkNoPost, farm::fkIntercept}) {
        int port = farm.Add(k);
        QVERIFY(port > 0);
        proxy[k] = QString("127.0.0.1:%1").arg(port);
    }
    QTemporaryDir dir;
    QString db = "sqlite:" + dir.filePath("checked.sqlite");
    QFile list(dir.filePath("farm.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (const auto &[kind, address] : proxy) list.write((address + "\n").toUtf8());
    list.close();
    QFile pages(dir.filePath("pages.tsv"));
    QVERIFY(pages.open(QIODevice::WriteOnly));
    pages.write(("live\t" + farm.HttpUrl("/alive") + "\t" + farm::kAliveKeyword + "\nhttps\t" + farm.HttpsUrl("/") +
                 "\t" + farm::kSecureKeyword + "\nspeed\t" + farm.HttpUrl("/speed?bytes=51200&ms=0") + "\n")
                    .c_str());
    pages.close();

    QProcess import;
    import.start(VT_SERVICE_PATH, {"import", "--database", db, list.fileName()});
    QVERIFY(import.waitForFinished(30000));
    QVERIFY2(import.readAllStandardOutput().contains("6 proxies, 6 new"), import.readAllStandardError().constData());

    // The web instance: the judge and the answers. The worker: checks, against that judge.
    TService web({"--listen", "127.0.0.1:0", "--role", "web", "--database", db, "--refresh", "1", "--rate", "0"});
    QVERIFY2(web.Port() > 0, web.Output().constData());
    QProcess worker;
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.start(VT_SERVICE_PATH, {"--role", "worker", "--database", db, "--pages", pages.fileName(), "--ca-file",
                                   VT_FARM_TLS_DIR "/ca.pem", "--judge-url",
                                   QString("http://127.0.0.1:%1/engine/type.php").arg(web.Port()), "--check-threads",
                                   "1", "--check-timeout", "5"});
    QVERIFY(worker.waitForStarted(5000));

    // Every proxy but the dead one is listed once checked.
    QStringList alive{proxy[farm::fkElite], proxy[farm::fkAnonymous], proxy[farm::fkTransparent], proxy[farm::fkNoPost],
                      proxy[farm::fkIntercept]};
    alive.sort();
    QTRY_COMPARE_WITH_TIMEOUT(Listed(web.Port(), {}).join(" "), alive.join(" "), 20000);
    struct {
        std::vector<std::pair<std::string, std::string>> Fields;
        QStringList Expected;
    } cases[] = {
        {{{"type", "3"}, {"ssl", "2"}}, {proxy[farm::fkElite]}},
        {{{"type", "3"}, {"ssl", "1"}}, {proxy[farm::fkIntercept]}},  // its own certificate fails
        {{{"type", "2"}}, {proxy[farm::fkAnonymous]}},
        {{{"type", "1"}}, {proxy[farm::fkTransparent]}},
        {{{"post", "1"}}, {proxy[farm::fkNoPost]}},
        {{{"uptime", "100"}, {"speed", "1"}}, alive},
    };
    for (const auto &c : cases) QCOMPARE(Listed(web.Port(), c.Fields), c.Expected);

    // One check each is stored; the dead proxy's says so.
    auto spec = service::TDatabaseSpec::Parse(db);
    service::TStore store(*spec, "verify");
    QVERIFY(store.Open());
    std::vector<service::TProxyRow> rows;
    QVERIFY(store.LoadRows(rows));
    QCOMPARE(int(rows.size()), 6);
    for (const auto &r : rows) {
        QCOMPARE(r.ChecksTotal, 1);
        bool dead = QString("%1:%2").arg(r.IP).arg(r.Port) == proxy[farm::fkDead];
        QCOMPARE(r.ChecksAlive, dead ? 0 : 1);
        QCOMPARE(r.FirstAlive > 0, !dead);
    }
    worker.terminate();
    QVERIFY(worker.waitForFinished(10000));
    QCOMPARE(worker.exitCode(), 0);
}

// Slow proxies, so that jobs overlap: a worker stopped in the middle of its job gives its
// proxies back, two workers started together split the rest, and no proxy is checked twice.
void TstServiceChecker::workersShareOneDatabase() {
    std::signal(SIGPIPE, SIG_IGN);
    TPgCluster cluster;
    if (!cluster.Ok()) QSKIP(qPrintable("PostgreSQL: " + cluster.WhyNot()));
    const QString db = cluster.CreateDatabase("shared");
    QVERIFY(!db.isEmpty());
    farm::TProxyFarm farm(VT_FARM_TLS_DIR);
    QVERIFY2(farm.Ok(), farm.Error().c_str());
    QTemporaryDir dir;
    QFile list(dir.filePath("farm.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        const int port = farm.Add(farm::fkElite, 200);
        QVERIFY(port > 0);
        list.write(QString("127.0.0.1:%1\n").arg(port).toUtf8());
    }
    list.close();
    QFile pages(dir.filePath("pages.tsv"));
    QVERIFY(pages.open(QIODevice::WriteOnly));
    pages.write(("live\t" + farm.HttpUrl("/alive") + "\t" + farm::kAliveKeyword + "\n").c_str());
    pages.close();
    QProcess import;
    import.start(VT_SERVICE_PATH, {"import", "--database", db, list.fileName()});
    QVERIFY(import.waitForFinished(30000));
    QVERIFY2(import.exitCode() == 0, import.readAllStandardError().constData());

    // Two threads: claims of 8 proxies at a time, 0.2 s or more each.
    const QStringList args{"--role", "worker", "--database", db, "--pages", pages.fileName(), "--check-threads", "2"};
    auto checked = [](QProcess &p) {
        int n = 0;
        QRegularExpression line("checked (\\d+) proxies");
        for (auto it = line.globalMatch(QString::fromUtf8(p.readAllStandardError())); it.hasNext();)
            n += it.next().captured(1).toInt();
        return n;
    };
    QProcess first;
    first.start(VT_SERVICE_PATH, args);
    QVERIFY(first.waitForStarted(5000));
    QTest::qWait(1000);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);

    QProcess one, two;
    one.start(VT_SERVICE_PATH, args);
    two.start(VT_SERVICE_PATH, args);
    QVERIFY(one.waitForStarted(5000) && two.waitForStarted(5000));
    auto spec = service::TDatabaseSpec::Parse(db);
    service::TStore store(*spec, "shared");
    QVERIFY(store.Open());
    auto checks = [&] {
        std::vector<service::TProxyRow> rows;
        (void)store.LoadRows(rows);
        int total = 0, once = 0;
        for (const auto &r : rows) {
            total += r.ChecksTotal;
            once += r.ChecksTotal == 1 ? 1 : 0;
        }
        return std::make_pair(total, once);
    };
    // Stopped claims wait for no time-out: the rest are done in a few seconds.
    QTRY_COMPARE_WITH_TIMEOUT(checks().second, count, 20000);
    QTest::qWait(500);
    QCOMPARE(checks().first, count);
    for (QProcess *p : {&one, &two}) {
        p->terminate();
        QVERIFY(p->waitForFinished(10000));
    }
    const int byOne = checked(one), byTwo = checked(two);
    QVERIFY2(byOne > 0 && byTwo > 0, qPrintable(QString("%1 and %2").arg(byOne).arg(byTwo)));
}

// A proxy that drips its answers a byte a second holds one thread; a proxy imported meanwhile
// is checked at the next round all the same.
void TstServiceChecker::stuckCheckHoldsNoOther() {
    std::signal(SIGPIPE, SIG_IGN);
    farm::TProxyFarm farm(VT_FARM_TLS_DIR);
    QVERIFY2(farm.Ok(), farm.Error().c_str());
    farm.SetSlowRate(1);
    const QString drip = QString("127.0.0.1:%1").arg(farm.Add(farm::fkSlow));
    const QString fresh = QString("127.0.0.1:%1").arg(farm.Add(farm::fkElite));
    QTemporaryDir dir;
    const QString db = "sqlite:" + dir.filePath("drip.sqlite");
    const QString pages =
        WriteFile(dir, "pages.tsv",
                  QString::fromStdString("live\t" + farm.HttpUrl("/alive") + "\t" + farm::kAliveKeyword + "\n"));
    QVERIFY(Import(db, WriteFile(dir, "drip.txt", drip + "\n")));
    QProcess worker;
    worker.start(VT_SERVICE_PATH, {"--role", "worker", "--database", db, "--pages", pages, "--check-threads", "4",
                                   "--check-timeout", "60"});
    QVERIFY(worker.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(farm.Connections() > 0, 10000);  // the drip's check runs

    QVERIFY(Import(db, WriteFile(dir, "fresh.txt", fresh + "\n")));
    auto spec = service::TDatabaseSpec::Parse(db);
    service::TStore store(*spec, "drip");
    QVERIFY(store.Open());
    QTRY_VERIFY_WITH_TIMEOUT(Rows(store)[fresh].ChecksAlive == 1, 25000);
    QCOMPARE(Rows(store)[drip].ChecksTotal, 0);  // still dripping
    worker.terminate();
    QVERIFY(worker.waitForFinished(10000));
}

// A worker killed in the middle of its job leaves its proxies claimed; once its heartbeat has
// stopped for its lapse, another worker takes and checks them, long before the claims run out.
void TstServiceChecker::killedWorkersClaims() {
    std::signal(SIGPIPE, SIG_IGN);
    farm::TProxyFarm farm(VT_FARM_TLS_DIR);
    QVERIFY2(farm.Ok(), farm.Error().c_str());
    QString list;
    for (int i = 0; i < 6; ++i) list += QString("127.0.0.1:%1\n").arg(farm.Add(farm::fkElite, 2000));
    QTemporaryDir dir;
    const QString db = "sqlite:" + dir.filePath("killed.sqlite");
    const QString pages =
        WriteFile(dir, "pages.tsv",
                  QString::fromStdString("live\t" + farm.HttpUrl("/alive") + "\t" + farm::kAliveKeyword + "\n"));
    QVERIFY(Import(db, WriteFile(dir, "farm.txt", list)));
    const QStringList args{"--role", "worker", "--database", db, "--pages", pages, "--check-threads", "2"};
    QProcess first;
    first.start(VT_SERVICE_PATH, args);
    QVERIFY(first.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(farm.Connections() >= 2, 10000);  // all six claimed, two in flight
    first.kill();
    QVERIFY(first.waitForFinished(5000));

    QProcess second;
    second.start(VT_SERVICE_PATH, args);
    QVERIFY(second.waitForStarted(5000));
    auto spec = service::TDatabaseSpec::Parse(db);
    service::TStore store(*spec, "killed");
    QVERIFY(store.Open());
    auto checked = [&] {
        int n = 0;
        for (const auto &[address, row] : Rows(store)) n += row.ChecksTotal;
        return n;
    };
    QTest::qWait(5000);
    QCOMPARE(checked(), 0);  // the dead worker's claims still hold
    // Free 45 s after the last beat, taken at the next look (every 15 s), then checked.
    QTRY_COMPARE_WITH_TIMEOUT(checked(), 6, 100000);
    second.terminate();
    QVERIFY(second.waitForFinished(10000));
}

// Checks finished while the disk is full are not stored: the worker says so once, pauses, and
// once there is room again checks the same proxies and stores them.
void TstServiceChecker::fullDiskPausesChecks() {
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("disk")));
    TSmallDisk disk(dir.filePath("disk"));
    if (!disk.Mounted()) QSKIP("no file system of the test's own here (the store's own test covers the store)");
    farm::TProxyFarm farm(VT_FARM_TLS_DIR);
    QVERIFY2(farm.Ok(), farm.Error().c_str());
    QString list;
    for (int i = 0; i < 3; ++i) list += QString("127.0.0.1:%1\n").arg(farm.Add(farm::fkElite, 2000));
    const QString db = "sqlite:" + dir.filePath("disk/store.sqlite");
    const QString pages =
        WriteFile(dir, "pages.tsv",
                  QString::fromStdString("live\t" + farm.HttpUrl("/alive") + "\t" + farm::kAliveKeyword + "\n"));
    QVERIFY(Import(db, WriteFile(dir, "farm.txt", list)));
    QProcess worker;
    worker.start(VT_SERVICE_PATH, {"--role", "worker", "--database", db, "--pages", pages, "--check-threads", "3"});
    QVERIFY(worker.waitForStarted(5000));
    TErrLog log{worker, {}};
    QTRY_VERIFY_WITH_TIMEOUT(farm.Connections() >= 3, 10000);  // claimed, answers on their way
    disk.Fill();
    QTRY_COMPARE_WITH_TIMEOUT(log.Count("checks pause"), 1, 10000);
    QTest::qWait(1000);
    disk.Free();
    QTRY_COMPARE_WITH_TIMEOUT(log.Count("checks go on"), 1, 25000);
    auto spec = service::TDatabaseSpec::Parse(db);
    service::TStore store(*spec, "full");
    QVERIFY(store.Open());
    auto checked = [&] {
        int n = 0;
        for (const auto &[address, row] : Rows(store)) n += row.ChecksTotal;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(checked(), 3, 10000);
    QCOMPARE(log.Count("checks pause"), 1);  // one line for the whole outage
    worker.terminate();
    QVERIFY(worker.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TstServiceChecker)
#include "tst_servicechecker.moc"
