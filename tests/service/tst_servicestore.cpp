// The store under trouble: a full disk fails a write and the next one succeeds once there is
// room again, and the claims of a worker that died are free again once its heartbeat stops.
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "SmallDisk.h"
#include "Store.h"

using namespace service;
using servicetest::TSmallDisk;

namespace {

double Now() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

std::vector<TNewProxy> Proxies(int from, int count) {
    std::vector<TNewProxy> out;
    for (int i = from; i < from + count; ++i)
        out.push_back(
            {QString("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255), 8080, "us", "United States"});
    return out;
}

}  // namespace

class TstServiceStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { servicetest::PrivateMounts(); }
    void fullDisk_data();
    void fullDisk();
    void deadWorkersClaims();
};

void TstServiceStore::fullDisk_data() {
    QTest::addColumn<QString>("operation");
    for (const char *op : {"StoreCheck", "AddProxies", "ReleaseClaims", "AddRelease", "Prune"}) QTest::newRow(op) << op;
}

void TstServiceStore::fullDisk() {
    QFETCH(QString, operation);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("disk")));
    TSmallDisk disk(dir.filePath("disk"));
    TDatabaseSpec spec;
    spec.Driver = "QSQLITE";
    spec.Path = dir.filePath("disk/store.sqlite");
    const QString connection = "full" + operation;
    TStore store(spec, connection);
    TResult opened = store.Open();
    if (opened) opened = store.Migrate();
    QVERIFY2(opened, qPrintable(opened.Reason()));
    QCOMPARE(*store.AddProxies(Proxies(0, 50), Now()), 50);
    auto claimed = store.ClaimForCheck("w", Now() + 1, 50, Now(), Now() + 600);
    QCOMPARE(int(claimed.size()), 50);

    int next = 1000, checked = 0;
    // Some history, so that pruning has something to drop.
    for (; checked < 20; ++checked) {
        TCheckRecord c;
        c.ProxyId = claimed[size_t(checked)].Id;
        c.CheckedAt = Now() - 3600;
        TResult stored = store.StoreCheck(c);
        QVERIFY2(stored, qPrintable(stored.Reason()));
    }
    const std::map<QString, std::function<TResult()>> run{
        {"StoreCheck",
         [&] {
             if (checked + 1 >= int(claimed.size())) return TResult::Done();
             TCheckRecord c;
             c.ProxyId = claimed[size_t(checked)].Id;
             c.CheckedAt = Now();
             c.Alive = true;
             TResult r = store.StoreCheck(c);
             checked += r ? 1 : 0;
             return r;
         }},
        {"AddProxies",
         [&] {
             next += 400;
             TExpected<int> added = store.AddProxies(Proxies(next, 400), Now());
             return added ? TResult::Done() : TResult::Failed(added.Reason());
         }},
        {"ReleaseClaims",
         [&] {
             std::vector<qint64> ids;
             for (const auto &c : claimed) ids.push_back(c.Id);
             return store.ReleaseClaims(ids);
         }},
        {"AddRelease",
         [&] {
             TRelease r;
             r.Major = 4;
             r.Link = "https://example.org/" + QString(2000, 'l');
             r.Messages["english"] = QString(3000, 'm');
             return store.AddRelease(r, Now());
         }},
        {"Prune",
         [&] {
             if (store.Prune(Now() + 8 * 86400, Now() + 31 * 86400) >= 0) return TResult::Done();
             return TResult::Failed(store.LastError());
         }},
    };
    const auto &op = run.at(operation);
    if (disk.Mounted()) {
        disk.Fill();
    } else {
        // Updates in place and deletions need no new page: only a real full disk refuses them.
        if (operation == "ReleaseClaims" || operation == "Prune") QSKIP("no file system of the test's own here");
        // No mount here: the store may grow no further than it is now.
        QSqlQuery q(QSqlDatabase::database(connection));
        QVERIFY(q.exec("PRAGMA page_count") && q.next());
        const int pages = q.value(0).toInt();
        QVERIFY(q.exec(QString("PRAGMA max_page_count = %1").arg(pages)));
    }
    // The operation fails while there is no room (an operation small enough to fit into a
    // page already there is repeated until it needs one more).
    TResult last;
    for (int i = 0; i < 200 && last; ++i) last = op();
    QVERIFY2(!last, "the full disk never refused a write");
    QVERIFY(!last.Reason().isEmpty());

    if (disk.Mounted()) {
        disk.Free();
    } else {
        QSqlQuery q(QSqlDatabase::database(connection));
        QVERIFY(q.exec("PRAGMA max_page_count = 1073741823"));
    }
    // With room again, every kind of write works at once: nothing of the failed one is left.
    TResult again = op();
    QVERIFY2(again, qPrintable(again.Reason()));
    TExpected<int> added = store.AddProxies(Proxies(90000, 3), Now());
    QVERIFY2(added && *added == 3, qPrintable(added.Reason()));
    TCheckRecord c;
    c.ProxyId = claimed.back().Id;
    c.CheckedAt = Now();
    TResult stored = store.StoreCheck(c);
    QVERIFY2(stored, qPrintable(stored.Reason()));
}

void TstServiceStore::deadWorkersClaims() {
    QTemporaryDir dir;
    TDatabaseSpec spec;
    spec.Driver = "QSQLITE";
    spec.Path = dir.filePath("claims.sqlite");
    TStore a(spec, "a"), b(spec, "b");
    TResult opened = a.Open();
    if (opened) opened = a.Migrate();
    if (opened) opened = b.Open();
    QVERIFY2(opened, qPrintable(opened.Reason()));
    const double t = Now();
    QCOMPARE(*a.AddProxies(Proxies(0, 10), t), 10);
    QVERIFY(a.Heartbeat("worker-a", t));
    // Claims for an hour, as for a long job.
    QCOMPARE(int(a.ClaimForCheck("worker-a", t + 1, 6, t, t + 3600).size()), 6);
    QVERIFY(b.Heartbeat("worker-b", t + 1));
    QCOMPARE(int(b.ClaimForCheck("worker-b", t + 1, 100, t + 1, t + 3600).size()), 4);

    // a beats on: its claims hold. Then it dies: past the heartbeat's lapse they are b's.
    QVERIFY(a.Heartbeat("worker-a", t + 20));
    QVERIFY(b.Heartbeat("worker-b", t + 30));
    QCOMPARE(int(b.ClaimForCheck("worker-b", t + 1, 100, t + 30, t + 3600).size()), 0);
    const double later = t + 20 + TStore::kHeartbeatLapse + 1;
    QVERIFY(b.Heartbeat("worker-b", later));
    QCOMPARE(int(b.ClaimForCheck("worker-b", t + 1, 100, later, later + 3600).size()), 6);
    // b's own claims hold against a newcomer while b beats; an instance that ends frees them.
    QCOMPARE(int(a.ClaimForCheck("worker-c", t + 1, 100, later, later + 3600).size()), 0);
    QVERIFY(b.EndInstance("worker-b"));
    QCOMPARE(int(a.ClaimForCheck("worker-c", t + 1, 100, later, later + 3600).size()), 10);
}

QTEST_GUILESS_MAIN(TstServiceStore)
#include "tst_servicestore.moc"
