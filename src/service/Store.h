#pragma once
// The service's storage on Qt SQL: SQLite (WAL) by default, PostgreSQL for instances that
// share one database. Every statement is prepared with bound values. One TStore is one
// connection and is used by one thread only.
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "core/Result.h"

namespace service {

// Where the data lives: "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME" (a HOST starting
// with "/" or a "?host=/dir" parameter is a Unix socket folder), "sqlite:PATH" or a plain PATH.
struct TDatabaseSpec {
    QString Driver;  // "QSQLITE" or "QPSQL"
    QString Path;    // SQLite file
    QString Host, User, Password, Name;
    int Port = 0;

    static TExpected<TDatabaseSpec> Parse(const QString &text);
    // $XDG_DATA_HOME/vantrell/service.sqlite (~/.local/share when unset).
    static TDatabaseSpec DefaultSqlite();
    QString Describe() const;  // for messages: never holds the password
};

// A tri-state verdict as stored: 0 unknown, 1 yes, 2 no (the program's own numbering).
// Types: 0 unknown, 1 transparent, 2 anonymous, 3 elite.
struct TCheckRecord {
    qint64 ProxyId = 0;
    double CheckedAt = 0;
    bool Alive = false;
    int Type = 0;
    int Botnet = 0, Post = 0, Https = 0;
    double Speed = -1;  // bytes per second; -1 not measured, -2 failed
    double Ping = -1;   // seconds
};

struct TNewProxy {
    QString IP;
    int Port = 0;
    QString CountryCode;  // lower case, may be empty
    QString Country;
};

struct TProxyToCheck {
    qint64 Id = 0;
    QString IP;
    int Port = 0;
    bool Alive = false;  // at its last check
    bool Checked = false;
};

// One proxy with what its checks say, as the list and catalogue answers need it.
struct TProxyRow {
    QString IP;
    int Port = 0;
    QString CountryCode, Country;
    bool Alive = false;
    int Type = 0, Botnet = 0, Post = 0, Https = 0;
    double Speed = -1, Ping = -1;
    int ChecksTotal = 0, ChecksAlive = 0;
    double FirstAlive = -1, LastAlive = -1, LastCheck = -1;
};

struct TRelease {
    int Major = 0, Minor = 0, Build = 0;
    QString Link;
    std::map<QString, QString> Messages;  // language ("english", ...) -> text
};

class TStore {
public:
    static constexpr int kSchemaVersion = 4;
    // Seconds after its last heartbeat at which an instance's claims no longer hold.
    static constexpr double kHeartbeatLapse = 45;

    TStore(TDatabaseSpec spec, QString connectionName);
    ~TStore();
    TStore(const TStore &) = delete;
    TStore &operator=(const TStore &) = delete;

    TResult Open();
    // Brings the schema to kSchemaVersion, one step per version, each in a transaction and
    // under a lock so that instances starting together migrate once.
    TResult Migrate();
    int SchemaVersion();  // 0 for an empty database, -1 on error

    // Adds proxies not yet known; gives how many were new.
    TExpected<int> AddProxies(const std::vector<TNewProxy> &proxies, double now);
    // Claims up to limit proxies for the worker instance to check until claimUntil: never
    // checked first, then those whose last check is older than recheckBefore, oldest first,
    // leaving out those another worker holds a claim on that has not run out by now and whose
    // instance beat within kHeartbeatLapse. Workers sharing a database never get the same
    // proxy while a claim holds (PostgreSQL: row locks, skipped when taken).
    std::vector<TProxyToCheck> ClaimForCheck(const QString &instance, double recheckBefore, int limit, double now,
                                             double claimUntil);
    // The instance is alive at now: its claims hold.
    TResult Heartbeat(const QString &instance, double now);
    // The instance ends: whatever it still claims is free at once.
    TResult EndInstance(const QString &instance);
    // Gives claims back unchecked (a job that ended early).
    TResult ReleaseClaims(const std::vector<qint64> &ids);
    // Stores one check and ends the proxy's claim.
    TResult StoreCheck(const TCheckRecord &check);
    // Drops proxies not found alive since deadBefore (never alive: added before it), and
    // check history older than historyBefore. Returns the proxies dropped.
    int Prune(double deadBefore, double historyBefore);
    TResult LoadRows(std::vector<TProxyRow> &rows);
    int CountProxies();

    TResult AddRelease(const TRelease &release, double now);
    std::optional<TRelease> LatestRelease();

    QString Driver() const { return FSpec.Driver; }
    QString LastError() const { return FLastError; }

private:
    TResult Exec(const QString &sql);
    TResult MigrateTo(int version);
    QString PrimaryKey() const;

    TDatabaseSpec FSpec;
    QString FName;
    QString FLastError;
};

}  // namespace service
