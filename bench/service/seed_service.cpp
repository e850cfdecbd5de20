// vt-seed-service DATABASE PROXIES DAYS: fills a fresh service store with PROXIES proxies
// (countries and verdicts spread evenly, a third of them elite with HTTPS) and DAYS days of
// one check a day each, the last check alive for two in three. For benchmarks only.
#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdio>
#include <cstdlib>

#include "Store.h"

using namespace service;

// Fills a new store in two stages. Opening, migrating and adding the proxies go through TStore,
// while the check history is written with plain SQL on the connection named "seed", the name the
// store was given. Each proxy's values come from its position in the id list by remainders, not
// from chance, so equal arguments give the same spread, placed relative to the current time. The
// running totals of the inner loop then go into the proxy's own row, which has to agree with its
// checks. Bad arguments end with 2, failures of the store or a statement with 1.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vt-seed-service DATABASE PROXIES DAYS\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    auto spec = TDatabaseSpec::Parse(argv[1]);
    int proxies = std::atoi(argv[2]), days = std::atoi(argv[3]);
    // Text that is no number comes out of atoi as 0, so the tests below 1 catch it too.
    if (!spec || proxies < 1 || days < 1) {
        std::fprintf(stderr, "vt-seed-service: bad arguments %s\n", qPrintable(spec.Reason()));
        return 2;
    }
    TStore store(*spec, "seed");
    TResult opened = store.Open();
    // Migrate runs only after a successful Open, so the one test below reports whichever step
    // failed.
    if (opened) opened = store.Migrate();
    if (!opened) {
        std::fprintf(stderr, "vt-seed-service: %s\n", qPrintable(opened.Reason()));
        return 1;
    }
    const char *countries[][2] = {{"us", "United States"},  {"de", "Germany"},    {"fr", "France"}, {"br", "Brazil"},
                                  {"ru", "Russia"},         {"id", "Indonesia"},  {"cn", "China"},  {"in", "India"},
                                  {"gb", "United Kingdom"}, {"nl", "Netherlands"}};
    const int ports[] = {8080, 3128, 80, 8000, 8888, 1080, 9999, 53281};
    double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    std::vector<TNewProxy> all;
    // The index is spread over the last three bytes: 70000 gives 10.1.17.112. Address and port
    // together stay unique up to 16,777,216 proxies.
    for (int i = 0; i < proxies; ++i)
        all.push_back({QString("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255), ports[i % 8],
                       countries[i % 10][0], countries[i % 10][1]});
    // Added a full number of days ago, one hour before the oldest check written below.
    if (TExpected<int> added = store.AddProxies(all, now - days * 86400.0); !added) {
        std::fprintf(stderr, "vt-seed-service: %s\n", qPrintable(added.Reason()));
        return 1;
    }
    // The history in one transaction of plain inserts, then the summaries the way the
    // migration fills them from history.
    QSqlDatabase db = QSqlDatabase::database("seed");
    db.transaction();
    QSqlQuery ids(db);
    ids.exec("SELECT id FROM proxies ORDER BY id");
    std::vector<qint64> id;
    while (ids.next()) id.push_back(ids.value(0).toLongLong());
    QSqlQuery ins(db), upd(db);
    ins.prepare(
        "INSERT INTO checks (proxy_id, checked_at, alive, type, botnet, post, https, speed, ping)"
        " VALUES (?, ?, ?, ?, 2, ?, ?, ?, ?)");
    upd.prepare(
        "UPDATE proxies SET checks_total = ?, checks_alive = ?, alive = ?, type = ?, post = ?, https = ?,"
        " speed = ?, ping = ?, first_alive = ?, last_alive = ?, last_check = ? WHERE id = ?");
    for (size_t i = 0; i < id.size(); ++i) {
        int type = int(i % 3) + 1;
        // https is 1 just where type is 3, and post is 1 at odd positions.
        int https = i % 3 == 2 ? 1 : 2, post = i % 2 ? 1 : 2;
        double speed = double(1024 * (10 + i % 300)), ping = 0.1 + double(i % 40) / 10;
        int alive = 0;
        double first = -1, last = -1, at = 0;
        // Oldest day first, so first keeps the earliest success, and last and at end on the
        // newest, 23 hours before now.
        for (int d = days; d >= 1; --d) {
            at = now - d * 86400.0 + 3600;
            // Down on one day in three: position 0 with 3 days is up, up, down.
            bool up = (i + size_t(d)) % 3 != 1;
            ins.addBindValue(id[i]);
            ins.addBindValue(at);
            ins.addBindValue(up ? 1 : 0);
            ins.addBindValue(up ? type : 0);
            ins.addBindValue(up ? post : 0);
            ins.addBindValue(up ? https : 0);
            ins.addBindValue(up ? speed : -1.0);
            ins.addBindValue(up ? ping : -1.0);
            if (!ins.exec()) {
                std::fprintf(stderr, "vt-seed-service: insert failed\n");
                return 1;
            }
            if (up) {
                ++alive;
                if (first < 0) first = at;
                last = at;
            }
        }
        // Must stay the same formula as up with d = 1, or the summary would contradict the newest
        // check.
        bool lastUp = (i + 1) % 3 != 1;
        // The order follows the placeholders of the UPDATE, with the id last for its WHERE. A
        // proxy that was never up, such as position 0 with one day, gets NULL for both times
        // instead of -1.
        for (const QVariant &v :
             {QVariant(days), QVariant(alive), QVariant(lastUp ? 1 : 0), QVariant(lastUp ? type : 0),
              QVariant(lastUp ? post : 0), QVariant(lastUp ? https : 0), QVariant(lastUp ? speed : -1.0),
              QVariant(lastUp ? ping : -1.0), first < 0 ? QVariant() : QVariant(first),
              last < 0 ? QVariant() : QVariant(last), QVariant(at), QVariant(id[i])})
            upd.addBindValue(v);
        if (!upd.exec()) {
            std::fprintf(stderr, "vt-seed-service: update failed\n");
            return 1;
        }
    }
    db.commit();
    std::printf("seeded %d proxies with %d days of checks\n", proxies, days);
    return 0;
}
