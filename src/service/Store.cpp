#include "Store.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>

#include "platform/UserFolders.h"

namespace service {

namespace {

// Key of the PostgreSQL advisory lock held while migrating.
constexpr qint64 kMigrationLock = 0x56744D6967;

QString ErrorOf(const QSqlQuery &q) {
    return q.lastError().text();
}

// Runs a prepared statement with its values bound in order.
TResult Run(QSqlQuery &q, const QVariantList &values) {
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (q.exec()) return TResult::Done();
    return TResult::Failed(ErrorOf(q));
}

double OrMinus(const QVariant &v) {
    return v.isNull() ? -1 : v.toDouble();
}

QString NotNull(const QString &s) {
    return s.isNull() ? QStringLiteral("") : s;
}

TResult Begin(QSqlDatabase &db) {
    if (db.transaction()) return TResult::Done();
    return TResult::Failed(db.lastError().text());
}

// A COMMIT that fails (a full disk) leaves the transaction open on SQLite: every later BEGIN
// would fail with it. It is rolled back, so the next transaction starts clean once the
// store can be written again.
TResult Commit(QSqlDatabase &db) {
    if (db.commit()) return TResult::Done();
    TResult failed = TResult::Failed(db.lastError().text());
    db.rollback();  // fails harmlessly where the engine has already rolled it back
    return failed;
}

}  // namespace

TExpected<TDatabaseSpec> TDatabaseSpec::Parse(const QString &text) {
    TDatabaseSpec s;
    if (text.startsWith("postgresql://") || text.startsWith("postgres://")) {
        QUrl url(text, QUrl::StrictMode);
        if (!url.isValid()) return TExpected<TDatabaseSpec>::Failed("not a PostgreSQL address: " + url.errorString());
        s.Driver = "QPSQL";
        s.Host = url.host();
        s.Port = url.port(0);
        s.User = url.userName();
        s.Password = url.password();
        s.Name = url.path().mid(1);
        QUrlQuery q(url);
        if (q.hasQueryItem("host")) s.Host = q.queryItemValue("host", QUrl::FullyDecoded);
        if (s.Name.isEmpty() || s.Name.contains('/'))
            return TExpected<TDatabaseSpec>::Failed(
                "the PostgreSQL address names no database (postgresql://USER@HOST/DBNAME)");
        return s;
    }
    QString path = text.startsWith("sqlite:") ? text.mid(7) : text;
    if (path.startsWith("//")) path = path.mid(2);
    if (path.isEmpty() || (text.contains("://") && !text.startsWith("sqlite:")))
        return TExpected<TDatabaseSpec>::Failed("--database wants postgresql://... , sqlite:PATH or a file path");
    s.Driver = "QSQLITE";
    s.Path = path;
    return s;
}

TDatabaseSpec TDatabaseSpec::DefaultSqlite() {
    TDatabaseSpec s;
    s.Driver = "QSQLITE";
    s.Path = QString::fromStdString(platform::DataHomeFolder()) + "/vantrell/service.sqlite";
    return s;
}

QString TDatabaseSpec::Describe() const {
    if (Driver == "QSQLITE") return "SQLite " + Path;
    return QString("PostgreSQL %1@%2%3/%4")
        .arg(User, Host.isEmpty() ? QString("localhost") : Host, Port ? QString(":%1").arg(Port) : QString(), Name);
}

TStore::TStore(TDatabaseSpec spec, QString connectionName) : FSpec(std::move(spec)), FName(std::move(connectionName)) {}

TStore::~TStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(FName, false);
        if (db.isValid()) db.close();
    }
    if (QSqlDatabase::contains(FName)) QSqlDatabase::removeDatabase(FName);
}

TResult TStore::Open() {
    if (!QSqlDatabase::isDriverAvailable(FSpec.Driver))
        return TResult::Failed("the Qt SQL driver " + FSpec.Driver + " is not installed");
    QSqlDatabase db = QSqlDatabase::addDatabase(FSpec.Driver, FName);
    if (FSpec.Driver == "QSQLITE") {
        QFileInfo file(FSpec.Path);
        if (!QDir().mkpath(file.absolutePath()))
            return TResult::Failed("cannot create the folder " + file.absolutePath());
        db.setDatabaseName(FSpec.Path);
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=15000");
    } else {
        db.setHostName(FSpec.Host);
        if (FSpec.Port) db.setPort(FSpec.Port);
        db.setUserName(FSpec.User);
        db.setPassword(FSpec.Password);
        db.setDatabaseName(FSpec.Name);
        db.setConnectOptions("connect_timeout=10");
    }
    if (!db.open()) return TResult::Failed("cannot open " + FSpec.Describe() + ": " + db.lastError().text());
    if (FSpec.Driver == "QSQLITE") {
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"})
            if (TResult r = Exec(pragma); !r) return r;
    }
    return TResult::Done();
}

TResult TStore::Exec(const QString &sql) {
    QSqlQuery q(QSqlDatabase::database(FName));
    if (q.exec(sql)) return TResult::Done();
    return TResult::Failed(ErrorOf(q) + " (" + sql.left(60) + ")");
}

QString TStore::PrimaryKey() const {
    return FSpec.Driver == "QPSQL" ? "id BIGSERIAL PRIMARY KEY" : "id INTEGER PRIMARY KEY AUTOINCREMENT";
}

int TStore::SchemaVersion() {
    QSqlDatabase db = QSqlDatabase::database(FName);
    if (!db.tables().contains("schema_version")) return 0;
    QSqlQuery q(db);
    if (!q.exec("SELECT MAX(version) FROM schema_version") || !q.next()) return -1;
    return q.value(0).toInt();
}

TResult TStore::Migrate() {
    for (;;) {
        int v = SchemaVersion();
        if (v < 0) return TResult::Failed("cannot read the schema version");
        if (v > kSchemaVersion)
            return TResult::Failed(
                QString("the database has schema %1, newer than this program's %2").arg(v).arg(kSchemaVersion));
        if (v == kSchemaVersion) return TResult::Done();
        if (TResult r = MigrateTo(v + 1); !r) return r;
    }
}

// One step. The version is read again under the lock: another instance may have done it.
TResult TStore::MigrateTo(int version) {
    const bool pg = FSpec.Driver == "QPSQL";
    const QString pk = PrimaryKey();
    QStringList steps;
    if (version == 1) {
        steps << "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"
              << "CREATE TABLE proxies (" + pk +
                     ", ip TEXT NOT NULL, port INTEGER NOT NULL, country_code TEXT NOT NULL DEFAULT '',"
                     " country TEXT NOT NULL DEFAULT '', added_at DOUBLE PRECISION NOT NULL, UNIQUE (ip, port))"
              << "CREATE TABLE checks (proxy_id BIGINT NOT NULL REFERENCES proxies (id) ON DELETE CASCADE,"
                 " checked_at DOUBLE PRECISION NOT NULL, alive INTEGER NOT NULL, type INTEGER NOT NULL,"
                 " botnet INTEGER NOT NULL, post INTEGER NOT NULL, https INTEGER NOT NULL,"
                 " speed DOUBLE PRECISION NOT NULL, ping DOUBLE PRECISION NOT NULL)"
              << "CREATE INDEX checks_by_proxy ON checks (proxy_id, checked_at)";
    } else if (version == 2) {
        // What the answers need, kept beside each proxy so that reading them is one pass
        // over the proxies; filled from the history already stored.
        for (const char *column :
             {"first_alive DOUBLE PRECISION", "last_alive DOUBLE PRECISION", "last_check DOUBLE PRECISION",
              "checks_total INTEGER NOT NULL DEFAULT 0", "checks_alive INTEGER NOT NULL DEFAULT 0",
              "alive INTEGER NOT NULL DEFAULT 0", "type INTEGER NOT NULL DEFAULT 0",
              "botnet INTEGER NOT NULL DEFAULT 0", "post INTEGER NOT NULL DEFAULT 0",
              "https INTEGER NOT NULL DEFAULT 0", "speed DOUBLE PRECISION NOT NULL DEFAULT -1",
              "ping DOUBLE PRECISION NOT NULL DEFAULT -1"})
            steps << QString("ALTER TABLE proxies ADD COLUMN ") + column;
        const QString last =
            "(SELECT c.%1 FROM checks c WHERE c.proxy_id = proxies.id"
            " ORDER BY c.checked_at DESC LIMIT 1)";
        steps << "UPDATE proxies SET"
                 " checks_total = (SELECT COUNT(*) FROM checks c WHERE c.proxy_id = proxies.id),"
                 " checks_alive = (SELECT COUNT(*) FROM checks c WHERE c.proxy_id = proxies.id AND c.alive = 1),"
                 " first_alive = (SELECT MIN(c.checked_at) FROM checks c WHERE c.proxy_id = proxies.id AND c.alive = "
                 "1),"
                 " last_alive = (SELECT MAX(c.checked_at) FROM checks c WHERE c.proxy_id = proxies.id AND c.alive = "
                 "1),"
                 " last_check = (SELECT MAX(c.checked_at) FROM checks c WHERE c.proxy_id = proxies.id)";
        for (const char *column : {"alive", "type", "botnet", "post", "https"})
            steps << QString("UPDATE proxies SET %1 = COALESCE(%2, 0)").arg(column, last.arg(column));
        for (const char *column : {"speed", "ping"})
            steps << QString("UPDATE proxies SET %1 = COALESCE(%2, -1)").arg(column, last.arg(column));
        steps << "CREATE INDEX proxies_by_check ON proxies (last_check)"
              << "CREATE TABLE releases (" + pk +
                     ", major INTEGER NOT NULL, minor INTEGER NOT NULL, build INTEGER NOT NULL,"
                     " link TEXT NOT NULL, published_at DOUBLE PRECISION NOT NULL)"
              << "CREATE TABLE release_messages (release_id BIGINT NOT NULL REFERENCES releases (id) ON DELETE "
                 "CASCADE,"
                 " lang TEXT NOT NULL, message TEXT NOT NULL, PRIMARY KEY (release_id, lang))";
    } else if (version == 3) {
        // A worker's claim on a proxy it is checking, in seconds since 1970.
        steps << "ALTER TABLE proxies ADD COLUMN claimed_until DOUBLE PRECISION";
    } else if (version == 4) {
        // Claims name the worker instance that holds them; each instance keeps a heartbeat,
        // so the claims of one that died are given back once it stops beating.
        steps << "ALTER TABLE proxies ADD COLUMN claimed_by TEXT"
              << "CREATE TABLE workers (id TEXT PRIMARY KEY, heartbeat DOUBLE PRECISION NOT NULL)";
    } else {
        return TResult::Failed(QString("no migration to schema %1").arg(version));
    }

    QSqlDatabase db = QSqlDatabase::database(FName);
    if (TResult r = Exec(pg ? "BEGIN" : "BEGIN IMMEDIATE"); !r) return r;
    auto fail = [&](const QString &error) {
        (void)Exec("ROLLBACK");
        return TResult::Failed(QString("migration to schema %1 failed: %2").arg(version).arg(error));
    };
    if (pg) {
        QSqlQuery lock(db);
        lock.prepare("SELECT pg_advisory_xact_lock(?)");
        if (TResult r = Run(lock, {kMigrationLock}); !r) return fail(r.Reason());
    }
    int now = 0;
    {
        QSqlQuery q(db);
        if (db.tables().contains("schema_version")) {
            if (!q.exec("SELECT MAX(version) FROM schema_version") || !q.next()) return fail(ErrorOf(q));
            now = q.value(0).toInt();
        }
    }
    if (now >= version) {  // done meanwhile by another instance
        (void)Exec("ROLLBACK");
        return TResult::Done();
    }
    for (const QString &sql : steps)
        if (TResult r = Exec(sql); !r) return fail(r.Reason());
    QSqlQuery mark(db);
    mark.prepare("INSERT INTO schema_version (version) VALUES (?)");
    if (TResult r = Run(mark, {version}); !r) return fail(r.Reason());
    if (TResult r = Exec("COMMIT"); !r) return fail(r.Reason());
    return TResult::Done();
}

TExpected<int> TStore::AddProxies(const std::vector<TNewProxy> &proxies, double now) {
    QSqlDatabase db = QSqlDatabase::database(FName);
    if (TResult r = Begin(db); !r) return TExpected<int>::Failed(r.Reason());
    QSqlQuery q(db);
    q.prepare(
        "INSERT INTO proxies (ip, port, country_code, country, added_at) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT (ip, port) DO NOTHING");
    int added = 0;
    for (const auto &p : proxies) {
        // An address of no known country has empty names, never NULL ones.
        if (TResult r = Run(q, {p.IP, p.Port, NotNull(p.CountryCode), NotNull(p.Country), now}); !r) {
            db.rollback();
            return TExpected<int>::Failed(r.Reason());
        }
        added += q.numRowsAffected() > 0 ? 1 : 0;
    }
    if (TResult r = Commit(db); !r) return TExpected<int>::Failed(r.Reason());
    return added;
}

std::vector<TProxyToCheck> TStore::ClaimForCheck(const QString &instance, double recheckBefore, int limit, double now,
                                                 double claimUntil) {
    std::vector<TProxyToCheck> out;
    FLastError.clear();
    // One statement: on SQLite it runs under the database's write lock, on PostgreSQL rows
    // another worker is claiming at this moment are skipped, and one it claimed a moment ago
    // fails the claim test when it is read again under its lock. A claim counts while it has
    // not run out and its instance's heartbeat is fresh.
    const QString lock = FSpec.Driver == "QPSQL" ? " FOR UPDATE SKIP LOCKED" : "";
    QSqlQuery q(QSqlDatabase::database(FName));
    q.setForwardOnly(true);
    q.prepare(
        "UPDATE proxies SET claimed_until = ?, claimed_by = ? WHERE id IN (SELECT id FROM proxies"
        " WHERE (last_check IS NULL OR last_check < ?) AND (claimed_until IS NULL OR claimed_until < ?"
        " OR NOT EXISTS (SELECT 1 FROM workers w WHERE w.id = proxies.claimed_by AND w.heartbeat >= ?))"
        " ORDER BY COALESCE(last_check, 0), id LIMIT ?" +
        lock + ") RETURNING id, ip, port, alive, last_check");
    if (TResult r = Run(q, {claimUntil, instance, recheckBefore, now, now - kHeartbeatLapse, limit}); !r) {
        FLastError = r.Reason();
        return out;
    }
    std::vector<double> last;
    while (q.next()) {
        out.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toInt() == 1,
                       !q.value(4).isNull()});
        last.push_back(q.value(4).isNull() ? 0 : q.value(4).toDouble());
    }
    // RETURNING keeps no order: oldest first again.
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return last[a] != last[b] ? last[a] < last[b] : out[a].Id < out[b].Id; });
    std::vector<TProxyToCheck> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

TResult TStore::Heartbeat(const QString &instance, double now) {
    QSqlQuery q(QSqlDatabase::database(FName));
    q.prepare(
        "INSERT INTO workers (id, heartbeat) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET heartbeat = "
        "EXCLUDED.heartbeat");
    if (TResult r = Run(q, {instance, now}); !r) return r;
    // Instances silent for an hour are long gone: their rows go.
    QSqlQuery old(QSqlDatabase::database(FName));
    old.prepare("DELETE FROM workers WHERE heartbeat < ?");
    return Run(old, {now - 3600});
}

TResult TStore::EndInstance(const QString &instance) {
    QSqlQuery q(QSqlDatabase::database(FName));
    q.prepare("DELETE FROM workers WHERE id = ?");
    return Run(q, {instance});
}

TResult TStore::ReleaseClaims(const std::vector<qint64> &ids) {
    if (ids.empty()) return TResult::Done();
    QSqlDatabase db = QSqlDatabase::database(FName);
    if (TResult r = Begin(db); !r) return r;
    QSqlQuery q(db);
    q.prepare("UPDATE proxies SET claimed_until = NULL, claimed_by = NULL WHERE id = ?");
    for (qint64 id : ids)
        if (TResult r = Run(q, {id}); !r) {
            db.rollback();
            return r;
        }
    return Commit(db);
}

TResult TStore::StoreCheck(const TCheckRecord &c) {
    QSqlDatabase db = QSqlDatabase::database(FName);
    if (TResult r = Begin(db); !r) return r;
    QSqlQuery ins(db);
    ins.prepare(
        "INSERT INTO checks (proxy_id, checked_at, alive, type, botnet, post, https, speed, ping)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QSqlQuery upd(db);
    upd.prepare(
        "UPDATE proxies SET checks_total = checks_total + 1, checks_alive = checks_alive + ?, alive = ?, type = ?,"
        " botnet = ?, post = ?, https = ?, speed = ?, ping = ?, last_check = ?, claimed_until = NULL, claimed_by = "
        "NULL,"
        " last_alive = CASE WHEN ? = 1 THEN ? ELSE last_alive END,"
        " first_alive = CASE WHEN ? = 1 AND first_alive IS NULL THEN ? ELSE first_alive END WHERE id = ?");
    int alive = c.Alive ? 1 : 0;
    TResult r = Run(ins, {c.ProxyId, c.CheckedAt, alive, c.Type, c.Botnet, c.Post, c.Https, c.Speed, c.Ping});
    if (r)
        r = Run(upd, {alive, alive, c.Type, c.Botnet, c.Post, c.Https, c.Speed, c.Ping, c.CheckedAt, alive, c.CheckedAt,
                      alive, c.CheckedAt, c.ProxyId});
    if (!r) {
        db.rollback();
        return r;
    }
    return Commit(db);
}

int TStore::Prune(double deadBefore, double historyBefore) {
    QSqlDatabase db = QSqlDatabase::database(FName);
    if (TResult r = Begin(db); !r) {
        FLastError = r.Reason();
        return -1;
    }
    QSqlQuery fix(db), drop(db), old(db), dead(db);
    // The counters follow the history they summarise.
    fix.prepare(
        "UPDATE proxies SET"
        " checks_total = checks_total - (SELECT COUNT(*) FROM checks c WHERE c.proxy_id = proxies.id AND c.checked_at "
        "< "
        "?),"
        " checks_alive = checks_alive - (SELECT COUNT(*) FROM checks c WHERE c.proxy_id = proxies.id AND c.checked_at "
        "< "
        "? AND c.alive = 1)"
        " WHERE EXISTS (SELECT 1 FROM checks c WHERE c.proxy_id = proxies.id AND c.checked_at < ?)");
    old.prepare("DELETE FROM checks WHERE checked_at < ?");
    drop.prepare(
        "DELETE FROM checks WHERE proxy_id IN (SELECT id FROM proxies WHERE COALESCE(last_alive, added_at) < ?"
        " AND last_check IS NOT NULL)");
    dead.prepare("DELETE FROM proxies WHERE COALESCE(last_alive, added_at) < ? AND last_check IS NOT NULL");
    TResult r = Run(fix, {historyBefore, historyBefore, historyBefore});
    if (r) r = Run(old, {historyBefore});
    if (r) r = Run(drop, {deadBefore});
    if (r) r = Run(dead, {deadBefore});
    if (!r) {
        FLastError = r.Reason();
        db.rollback();
        return -1;
    }
    int dropped = dead.numRowsAffected();
    if (r = Commit(db); !r) {
        FLastError = r.Reason();
        return -1;
    }
    return dropped;
}

TResult TStore::LoadRows(std::vector<TProxyRow> &rows) {
    QSqlQuery q(QSqlDatabase::database(FName));
    q.setForwardOnly(true);
    if (!q.exec("SELECT ip, port, country_code, country, alive, type, botnet, post, https, speed, ping,"
                " checks_total, checks_alive, first_alive, last_alive, last_check FROM proxies"))
        return TResult::Failed(ErrorOf(q));
    rows.clear();
    while (q.next()) {
        TProxyRow r;
        r.IP = q.value(0).toString();
        r.Port = q.value(1).toInt();
        r.CountryCode = q.value(2).toString();
        r.Country = q.value(3).toString();
        r.Alive = q.value(4).toInt() == 1;
        r.Type = q.value(5).toInt();
        r.Botnet = q.value(6).toInt();
        r.Post = q.value(7).toInt();
        r.Https = q.value(8).toInt();
        r.Speed = q.value(9).toDouble();
        r.Ping = q.value(10).toDouble();
        r.ChecksTotal = q.value(11).toInt();
        r.ChecksAlive = q.value(12).toInt();
        r.FirstAlive = OrMinus(q.value(13));
        r.LastAlive = OrMinus(q.value(14));
        r.LastCheck = OrMinus(q.value(15));
        rows.push_back(std::move(r));
    }
    return TResult::Done();
}

int TStore::CountProxies() {
    QSqlQuery q(QSqlDatabase::database(FName));
    if (!q.exec("SELECT COUNT(*) FROM proxies") || !q.next()) return -1;
    return q.value(0).toInt();
}

TResult TStore::AddRelease(const TRelease &r, double now) {
    QSqlDatabase db = QSqlDatabase::database(FName);
    if (TResult begun = Begin(db); !begun) return begun;
    QSqlQuery ins(db);
    ins.prepare("INSERT INTO releases (major, minor, build, link, published_at) VALUES (?, ?, ?, ?, ?)");
    if (TResult done = Run(ins, {r.Major, r.Minor, r.Build, r.Link, now}); !done) {
        db.rollback();
        return done;
    }
    QVariant id = ins.lastInsertId();
    if (!id.isValid()) {  // drivers without insert ids: the row just written
        QSqlQuery last(db);
        if (!last.exec("SELECT MAX(id) FROM releases") || !last.next()) {
            TResult failed = TResult::Failed(ErrorOf(last));
            db.rollback();
            return failed;
        }
        id = last.value(0);
    }
    QSqlQuery msg(db);
    msg.prepare("INSERT INTO release_messages (release_id, lang, message) VALUES (?, ?, ?)");
    for (const auto &[lang, text] : r.Messages)
        if (TResult done = Run(msg, {id, lang, text}); !done) {
            db.rollback();
            return done;
        }
    return Commit(db);
}

std::optional<TRelease> TStore::LatestRelease() {
    QSqlDatabase db = QSqlDatabase::database(FName);
    QSqlQuery q(db);
    if (!q.exec("SELECT id, major, minor, build, link FROM releases"
                " ORDER BY major DESC, minor DESC, build DESC, id DESC LIMIT 1") ||
        !q.next())
        return std::nullopt;
    TRelease r;
    qint64 id = q.value(0).toLongLong();
    r.Major = q.value(1).toInt();
    r.Minor = q.value(2).toInt();
    r.Build = q.value(3).toInt();
    r.Link = q.value(4).toString();
    QSqlQuery m(db);
    m.prepare("SELECT lang, message FROM release_messages WHERE release_id = ?");
    if (Run(m, {id}))
        while (m.next()) r.Messages[m.value(0).toString()] = m.value(1).toString();
    return r;
}

}  // namespace service
