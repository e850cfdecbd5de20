// The product's web service as the program meets it, on SQLite (and on PostgreSQL when the
// test runs with VT_SERVICE_BACKEND=postgresql): the list answer read back with the
// program's own service-answer reader under every filter, the cap, error answers in two
// languages, the update and catalogue answers, the FAQ page, import and sources, schema
// migrations, request limits, and two instances sharing one database.
#include <zlib.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <set>

#include "PgCluster.h"
#include "ServiceProcess.h"
#include "Store.h"
#include "common/ProxyList.h"

using namespace servicetest;
using service::TCheckRecord;
using service::TNewProxy;
using service::TStore;

namespace {

// Seconds since the epoch with milliseconds in the fraction, the form in which this test hands
// times to the store. Ages such as `now - 600` are therefore plain seconds.
double Now() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Decompresses a whole zlib stream in memory. Failure is returned as a text in angle brackets, so
// it shows up in the printed answer of a failing check and not as a crash.
std::string Inflate(const std::string &z) {
    std::string out;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return "<inflate failed>";
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    s.avail_in = uInt(z.size());
    char buf[16384];
    int rc;
    // Each turn offers a fresh 16 KiB buffer and keeps only the part inflate filled, sizeof buf -
    // avail_out. A truncated stream cannot loop for ever: once no progress is possible inflate
    // returns Z_BUF_ERROR, which ends the loop.
    do {
        s.next_out = reinterpret_cast<Bytef *>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&s);
    // Only Z_STREAM_END proves that the stream was complete and its checksum right, so a cut-off
    // stream gives the marker even if part of it was decoded.
    return rc == Z_STREAM_END ? out : "<not a zlib stream>";
}

using TFields = std::vector<std::pair<std::string, std::string>>;

// The program's request: every field, as it sends them, with the given ones changed.
TFields ListFields(const TFields &changed) {
    // These defaults filter nothing: sent unchanged, they bring back every proxy that is alive, as
    // the first row of filters_data expects.
    TFields f{{"lang", "english"}, {"cc", "any"},          {"ssl", "any"},   {"speed", "0"},
              {"port", "any"},     {"ping", "0"},          {"type", "any"},  {"post", "any"},
              {"uptime", "0"},     {"uptimeinhours", "0"}, {"interval", "0"}};
    // A known field is replaced in place, so {"cc", "us"} turns "any" into "us" without sending cc
    // twice. An unknown one, such as "note", is appended as a twelfth field.
    for (const auto &[k, v] : changed) {
        bool found = false;
        for (auto &[fk, fv] : f)
            if (fk == k) fv = v, found = true;
        if (!found) f.emplace_back(k, v);
    }
    return f;
}

// One list answer as the program reads it.
struct TListResult {
    int Status = 0;
    std::string Text;     // decompressed
    QStringList Entries;  // "ip:port" in answer order
    std::vector<double> Ranks;
    QStringList Countries;
    QStringList Codes;
    QString ErrorMessage, ErrorLink;
    bool IsError = false;
    bool ReadFailed = false;
};

// Posts the filter form, inflates the body and runs it through the program's own parser. Nothing
// is asserted here: the HTTP status, an error answer and a parser exception are each recorded in
// the result, and callers must look at them before they trust an empty Entries.
TListResult AskList(int port, const TFields &changed) {
    TListResult r;
    TAnswer a = Exchange(port, PostForm("/engine/index2.php?proxylist=", ListFields(changed)));
    r.Status = a.Status;
    r.Text = Inflate(a.Body);
    TProxyCollection list;
    list.SetNoDuplicates(true);
    // An error answer is reported through this callback during the parse, so it has to be set
    // before ParseTextVIP, and `r` must still be alive then.
    list.SetOnErrorAnswer([&](const QString &m, const QString &l) {
        r.IsError = true;
        r.ErrorMessage = m;
        r.ErrorLink = l;
    });
    try {
        // The view does not own its bytes. They stay in r.Text, which also keeps the decompressed
        // answer for failure messages.
        list.ParseTextVIP(QByteArrayView(r.Text.data(), qsizetype(r.Text.size())), nullptr);
    } catch (...) {
        r.ReadFailed = true;
    }
    // The four lists are filled in step, so one index means the same proxy in Entries, Ranks,
    // Countries and Codes; unknownCountry relies on this.
    for (int i = 0; i < list.Count(); ++i) {
        r.Entries << QString("%1:%2").arg(list.Items(i)->IP()).arg(list.Items(i)->Port());
        r.Ranks.push_back(list.Items(i)->Rank());
        r.Countries << list.Items(i)->Country();
        r.Codes << list.Items(i)->CountryCode();
    }
    return r;
}

QString Sorted(QStringList l) {
    l.sort();
    return l.join(' ');
}

// Stores `proxies` in the database `db`, each with one alive check as an elite proxy.
bool SeedAlive(const QString &db, const std::vector<TNewProxy> &proxies, const QString &connection) {
    // The order matters: the schema must exist before proxies are added, and they must be added
    // before they can be claimed and given a check. A failing step returns false at once and may
    // leave the database partly filled, so callers wrap the call in QVERIFY.
    auto spec = service::TDatabaseSpec::Parse(db);
    if (!spec) return false;
    TStore store(*spec, connection);
    if (!store.Open() || !store.Migrate()) return false;
    // All proxies must be new. A smaller count would leave a fixture of another size than the test
    // reckons with.
    if (TExpected<int> added = store.AddProxies(proxies, Now()); !added || *added != int(proxies.size())) return false;
    // AddProxies returns only a count, while StoreCheck needs ids, so the claim is used to learn
    // them. Its limit is twice the number of proxies, so it does not cut the list short.
    for (const auto &p : store.ClaimForCheck("test", Now() + 1, int(proxies.size()) * 2, Now(), Now() + 60)) {
        TCheckRecord c;
        c.ProxyId = p.Id;
        c.CheckedAt = Now();
        c.Alive = true;
        c.Type = 3;
        if (!store.StoreCheck(c)) return false;
    }
    return true;
}

}  // namespace

// Runs the service as a separate process and compares its answers with histories written straight
// into its database. initTestCase fills one database and starts one service, shared by the tests
// that only read; tests that store something or need other options make a database or a service of
// their own. Qt Test runs the slots in the order they are declared, and a slot ending in _data
// supplies the rows of the test it is named after.
class TstServiceList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void filters_data();
    void filters();
    void answerShape();
    void cap();
    void unknownCountry();
    void errorAnswers_data();
    void errorAnswers();
    void nothingCheckedYet();
    void updateAnswer();
    void catalogue();
    void faqPages();
    void importAndSources();
    void roles();
    void migrationFromPreviousSchema();
    void flood();
    void badArguments_data();
    void badArguments();
    void twoInstancesOneDatabase();
    void databasePassword();

private:
    QString NewDatabase(const QString &name);
    std::unique_ptr<TService> Start(const QString &database, QStringList extra = {});
    bool Seed(const QString &database);

    // Set once in initTestCase, before the first NewDatabase, and decides the kind of every
    // database after that.
    bool FPostgres = false;
    // Null on SQLite. Members are destroyed in reverse order, so FService, declared further down,
    // stops before the cluster and the directory that hold its database go away.
    std::unique_ptr<TPgCluster> FCluster;
    QTemporaryDir FDir;
    QString FDatabase;
    std::unique_ptr<TService> FService;
    // Counts the calls of Seed so that each opens a connection name of its own: "seed1" for the
    // shared database, "seed2" when twoInstancesOneDatabase seeds again.
    int FConnection = 0;
};

// Gives the address of a database that is still without tables. On SQLite it is only a path in the
// temporary directory, so each name may be used for one purpose only; on PostgreSQL the database
// is created in the test's cluster.
QString TstServiceList::NewDatabase(const QString &name) {
    if (FPostgres) return FCluster->CreateDatabase(name);
    return "sqlite:" + FDir.filePath(name + ".sqlite");
}

std::unique_ptr<TService> TstServiceList::Start(const QString &database, QStringList extra) {
    // The stored histories are the fixtures, and their addresses are not to be dialled: no checks.
    QStringList args{"--listen", "127.0.0.1:0", "--database", database, "--refresh", "1", "--rate", "0", "--no-check"};
    // Port 0 lets the system choose a free port, so several services can run side by side and
    // callers read the real one from Port(). Start does not check that the service came up; each
    // caller does so with Port() > 0.
    return std::make_unique<TService>(args + extra);
}

// Five proxies with a known history (times are seconds before now):
//   10.0.0.1:8080 us elite, POST, HTTPS, 200 KB/s, ping 0.5, 10 of 10 alive, first alive 48 h ago
//   10.0.0.2:3128 us anonymous, no POST, no HTTPS, 20 KB/s, ping 3, 2 of 4 alive, first 5 h ago
//   10.0.0.3:8080 de transparent, POST, HTTPS, 100 KB/s, ping 1, 1 of 1, 10 minutes ago
//   10.0.0.4:80   de dead at its last check
//   10.0.0.5:8080 gb elite, POST, no HTTPS, speed and ping failed, 3 of 3, last alive 200 min ago
bool TstServiceList::Seed(const QString &database) {
    auto spec = service::TDatabaseSpec::Parse(database);
    if (!spec) return false;
    TStore store(*spec, QString("seed%1").arg(++FConnection));
    if (!store.Open() || !store.Migrate()) return false;
    // One reading of the clock serves the whole history, so the distances between checks are exact
    // however long the inserts take.
    double now = Now();
    std::vector<TNewProxy> proxies{{"10.0.0.1", 8080, "us", "United States"},
                                   {"10.0.0.2", 3128, "us", "United States"},
                                   {"10.0.0.3", 8080, "de", "Germany"},
                                   {"10.0.0.4", 80, "de", "Germany"},
                                   {"10.0.0.5", 8080, "gb", "United Kingdom"}};
    // Added 60 hours ago, which is earlier than the oldest check at 48 hours, so the history stays
    // consistent in time.
    if (TExpected<int> added = store.AddProxies(proxies, now - 60 * 3600); !added || *added != 5) return false;
    auto due = store.ClaimForCheck("test", now, 100, now, now + 60);
    std::map<QString, qint64> id;
    // Keyed by address alone, which is enough because no address occurs twice in this fixture.
    // `check` below must only be given addresses from the list: operator[] would quietly make an
    // id of 0 for another one.
    for (const auto &d : due) id[d.IP] = d.Id;
    // Stores one check `ago` seconds before now. A dead check drops the other arguments and is
    // written with type, post and https 0 and speed and ping -1. For post and https, 1 means yes
    // and 2 means no.
    auto check = [&](const char *ip, double ago, bool alive, int type, int post, int https, double kbs, double ping) {
        TCheckRecord c;
        c.ProxyId = id[ip];
        c.CheckedAt = now - ago;
        c.Alive = alive;
        c.Type = alive ? type : 0;
        c.Post = alive ? post : 0;
        c.Https = alive ? https : 0;
        // Speed is given in KB/s and stored in bytes per second, so 200 becomes 204800. A negative
        // value is a failure mark, not a speed, and must pass unscaled: -2 stays -2 and does not
        // become -2048.
        c.Speed = alive ? (kbs < 0 ? kbs : kbs * 1024) : -1;
        c.Ping = alive ? ping : -1;
        return store.StoreCheck(c).Ok();
    };
    bool ok = true;
    // Ten alive checks, oldest first: i = 9 is the one 48 hours ago, then i = 8 down to 0 give
    // 540, 480 and so on to 60 seconds ago. `&=` does not short-circuit, so every check is
    // attempted even after one has failed.
    for (int i = 9; i >= 0; --i) ok &= check("10.0.0.1", i == 9 ? 48 * 3600 : 60 + i * 60, true, 3, 1, 1, 200, 0.5);
    ok &= check("10.0.0.2", 5 * 3600, true, 2, 2, 2, 20, 3);
    ok &= check("10.0.0.2", 4 * 3600, false, 0, 0, 0, -1, -1);
    ok &= check("10.0.0.2", 3 * 3600, false, 0, 0, 0, -1, -1);
    ok &= check("10.0.0.2", 120, true, 2, 2, 2, 20, 3);
    ok &= check("10.0.0.3", 600, true, 1, 1, 1, 100, 1);
    // Alive an hour ago but dead five minutes ago. The newest check decides, so this proxy must
    // stay out of every answer although its history holds an alive check.
    ok &= check("10.0.0.4", 3600, true, 2, 1, 1, 50, 1);
    ok &= check("10.0.0.4", 300, false, 0, 0, 0, -1, -1);
    // Alive at every check, but with failed speed and ping. This proxy shows that a failure mark
    // is not taken for a very low ping.
    ok &= check("10.0.0.5", 30 * 3600, true, 3, 1, 2, -2, -2);
    ok &= check("10.0.0.5", 20 * 3600, true, 3, 1, 2, -2, -2);
    ok &= check("10.0.0.5", 200 * 60, true, 3, 1, 2, -2, -2);
    return ok;
}

void TstServiceList::initTestCase() {
    // Writing to a connection the service has already closed would otherwise raise SIGPIPE and end
    // the whole test program; ignored, it becomes an error of the one call.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY(FDir.isValid());
    FPostgres = qEnvironmentVariable("VT_SERVICE_BACKEND") == "postgresql";
    if (FPostgres) {
        FCluster = std::make_unique<TPgCluster>();
        // A skip in initTestCase skips every test of the class, so a machine without a usable
        // PostgreSQL reports a skip and not a row of failures.
        if (!FCluster->Ok()) QSKIP(qPrintable("PostgreSQL: " + FCluster->WhyNot()));
    }
    FDatabase = NewDatabase("main");
    QVERIFY(!FDatabase.isEmpty());
    // Seeded before the service starts, so the tests on the shared service can ask at once without
    // waiting for it to read the store again.
    QVERIFY(Seed(FDatabase));
    FService = Start(FDatabase);
    QVERIFY2(FService->Port() > 0, FService->Output().constData());
}

// Each row pairs changed form fields with the proxies of Seed that must remain. Many limits are
// put close to a stored value, so changing a number in Seed can change the expected sets here.
void TstServiceList::filters_data() {
    QTest::addColumn<QStringList>("fields");  // name=value pairs
    QTest::addColumn<QString>("expected");    // the entries, sorted
    const QString a = "10.0.0.1:8080", b = "10.0.0.2:3128", c = "10.0.0.3:8080", e = "10.0.0.5:8080";
    auto set = [](QStringList l) { return Sorted(l); };
    QTest::newRow("everything alive") << QStringList{} << set({a, b, c, e});
    QTest::newRow("country") << QStringList{"cc=us"} << set({a, b});
    QTest::newRow("country upper case") << QStringList{"cc=DE"} << set({c});
    // A country without proxies is a valid question: the answer is an empty list, not an error,
    // which filters() checks separately.
    QTest::newRow("country with none") << QStringList{"cc=fr"} << QString();
    // The request codes run opposite to the stored ones: ssl=2 asks for proxies with HTTPS, stored
    // as https 1, and ssl=1 for those without, stored as 2. The post field works the same way.
    QTest::newRow("https yes") << QStringList{"ssl=2"} << set({a, c});
    QTest::newRow("https no") << QStringList{"ssl=1"} << set({b, e});
    QTest::newRow("post yes") << QStringList{"post=2"} << set({a, c, e});
    QTest::newRow("post no") << QStringList{"post=1"} << set({b});
    QTest::newRow("transparent") << QStringList{"type=1"} << set({c});
    QTest::newRow("anonymous") << QStringList{"type=2"} << set({b});
    QTest::newRow("elite") << QStringList{"type=3"} << set({a, e});
    // Read as two digits, not as twenty-three: type 2 or type 3.
    QTest::newRow("anonymous or elite") << QStringList{"type=23"} << set({a, b, e});
    QTest::newRow("port") << QStringList{"port=8080"} << set({a, c, e});
    QTest::newRow("port of a dead proxy") << QStringList{"port=80"} << QString();
    // The stored speeds are 200 and 100 KB/s for a and c, which pass, and 20 for b, which does
    // not. The failed speed of e counts as not fast enough.
    QTest::newRow("speed 50 KB/s") << QStringList{"speed=50"} << set({a, c});
    QTest::newRow("speed 150 KB/s") << QStringList{"speed=150"} << set({a});
    // Pings of 0.5 and 1 pass and 3 does not. The -2 of e is below 2 as a number, yet it marks a
    // failure and must not pass.
    QTest::newRow("ping 2 s") << QStringList{"ping=2"} << set({a, c});
    QTest::newRow("uptime 60%") << QStringList{"uptime=60"} << set({a, c, e});
    // b was alive in 2 of 4 checks, exactly 50%, so this row shows that the limit is inclusive;
    // the row before, at 60%, drops it.
    QTest::newRow("uptime 50%") << QStringList{"uptime=50"} << set({a, b, c, e});
    // Counted from the first alive check: 48 hours for a and 30 for e. Both pass 24, and only a
    // passes 40 in the next row.
    QTest::newRow("alive for 24 h") << QStringList{"uptimeinhours=24"} << set({a, e});
    QTest::newRow("alive for 40 h") << QStringList{"uptimeinhours=40"} << set({a});
    // Counted back to the last alive check: 60 s for a and 120 s for b are within 5 minutes, 600 s
    // for c is not. In the 60-minute row c joins, while e at 200 minutes stays out.
    QTest::newRow("alive in 5 min") << QStringList{"interval=5"} << set({a, b});
    QTest::newRow("alive in 60 min") << QStringList{"interval=60"} << set({a, b, c});
    QTest::newRow("typical: us, elite, https") << QStringList{"cc=us", "type=3", "ssl=2"} << set({a});
    // A program with fresh settings sends its empty country and port: no filter, as "any".
    QTest::newRow("empty fields, as fresh settings send them")
        << QStringList{"cc=", "port=", "ssl=", "post=", "type="} << set({a, b, c, e});
    // The value itself contains "=", which filters() keeps whole. The quote must neither break the
    // query nor widen it, and a field the service does not know changes nothing.
    QTest::newRow("SQL-looking unknown field ignored") << QStringList{"note=1' OR '1'='1"} << set({a, b, c, e});
}

void TstServiceList::filters() {
    QFETCH(QStringList, fields);
    QFETCH(QString, expected);
    TFields changed;
    // Cut at the first "=" only: section('=', 1) returns everything behind it, so "note=1' OR
    // '1'='1" keeps its second "=". "cc=" gives an empty value.
    for (const QString &f : fields)
        changed.emplace_back(f.section('=', 0, 0).toStdString(), f.section('=', 1).toStdString());
    TListResult r = AskList(FService->Port(), changed);
    QCOMPARE(r.Status, 200);
    // Must come before the comparison: an error answer or an unreadable one also leaves the
    // entries empty, and would pass the rows that expect none.
    QVERIFY2(!r.IsError && !r.ReadFailed, r.Text.c_str());
    QCOMPARE(Sorted(r.Entries), expected);
    // Best first.
    for (size_t i = 1; i < r.Ranks.size(); ++i) QVERIFY(r.Ranks[i - 1] >= r.Ranks[i]);
}

void TstServiceList::answerShape() {
    TListResult r = AskList(FService->Port(), {});
    // No empty line anywhere, no "error" in a normal answer, names with blanks quoted.
    QVERIFY(!r.Text.empty());
    // An empty line separates the two parts of the catalogue answer, but a list has no such parts.
    QVERIFY(r.Text.find("\n\n") == std::string::npos);
    QVERIFY(r.Text.front() != '\n' && r.Text.back() != '\n');
    // The search covers the whole text, country names included, so no name in the fixture may
    // contain this word.
    QVERIFY(QString::fromStdString(r.Text).toLower().indexOf("error") < 0);
    QVERIFY2(r.Text.find("|us|\"United States\"|") != std::string::npos, r.Text.c_str());
    QVERIFY(r.Countries.contains("United Kingdom"));
    // The elite, always-alive, fast one leads; ranks are ratings halved (0..5).
    QCOMPARE(r.Entries.value(0), QString("10.0.0.1:8080"));
    for (double rank : r.Ranks) QVERIFY(rank >= 0 && rank <= 5);
}

void TstServiceList::cap() {
    QString db = NewDatabase("cap");
    std::vector<TNewProxy> many;
    for (int i = 0; i < 1100; ++i)
        many.push_back({QString("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1), 3128, "us", "United States"});
    QVERIFY(SeedAlive(db, many, "capseed"));
    auto s = Start(db);
    QVERIFY(s->Port() > 0);
    TListResult r = AskList(s->Port(), {});
    // 1100 proxies are alive, so 1000 here is the service's own default limit and not the size of
    // the data.
    QCOMPARE(r.Entries.size(), 1000);
    // A second service on the same database with only the limit changed, which shows that the
    // option, not the data, gives 7.
    auto small = Start(db, {"--max-lines", "7"});
    QCOMPARE(AskList(small->Port(), {}).Entries.size(), 7);
}

void TstServiceList::unknownCountry() {
    // A proxy whose country is not known reads as the program's own look-up gives such an
    // address: an empty code and name, beside one of a known country.
    QString db = NewDatabase("unknowncountry");
    QVERIFY(SeedAlive(db, {{"10.2.0.1", 3128, "", ""}, {"10.2.0.2", 8080, "de", "Germany"}}, "unknowncountryseed"));
    auto s = Start(db);
    QVERIFY(s->Port() > 0);
    TListResult r = AskList(s->Port(), {});
    QVERIFY2(!r.IsError && !r.ReadFailed, r.Text.c_str());
    // Has to hold before the indices below are used: with both entries present `unknown` is 0 or 1
    // and `known` is the other. If the entry were missing, indexOf would give -1, and value(-1)
    // returns the very empty string the next checks expect.
    QCOMPARE(Sorted(r.Entries), QString("10.2.0.1:3128 10.2.0.2:8080"));
    const qsizetype unknown = r.Entries.indexOf("10.2.0.1:3128"), known = 1 - unknown;
    QCOMPARE(r.Countries.value(unknown), QString());
    QCOMPARE(r.Codes.value(unknown), QString());
    QCOMPARE(r.Countries.value(known), QString("Germany"));
    QCOMPARE(r.Codes.value(known), QString("de"));
}

// Each row spoils one field. `words` is a piece of the message that proves either its language or,
// as in "\"ssl\"", that it names the field at fault.
void TstServiceList::errorAnswers_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("words");  // a piece of the message in that language
    QTest::newRow("type, english") << "type"
                                   << "9"
                                   << "english"
                                   << "malformed";
    QTest::newRow("type, german") << "type"
                                  << "9"
                                  << "german"
                                  << "Ungültige Anfrage";
    QTest::newRow("country, russian") << "cc"
                                      << "usa"
                                      << "russian"
                                      << "Неверный запрос";
    QTest::newRow("ssl") << "ssl"
                         << "yes"
                         << "english"
                         << "\"ssl\"";
    // Port 0 is an error here, although "0" means "no limit" in the speed, ping and uptime fields.
    QTest::newRow("port zero") << "port"
                               << "0"
                               << "english"
                               << "\"port\"";
    QTest::newRow("port not a number") << "port"
                                       << "80; DROP TABLE proxies"
                                       << "english"
                                       << "\"port\"";
    QTest::newRow("speed negative") << "speed"
                                    << "-1"
                                    << "english"
                                    << "\"speed\"";
    QTest::newRow("uptime over 100") << "uptime"
                                     << "101"
                                     << "french"
                                     << "Requête mal formée";
    QTest::newRow("SQL in country") << "cc"
                                    << "us' OR '1'='1"
                                    << "spanish"
                                    << "Solicitud mal formada";
    QTest::newRow("over-long field") << "cc" << QString(300, 'a') << "english"
                                     << "\"cc\"";
    // A language the service does not have is not an error of its own; the complaint about the
    // type comes in English.
    QTest::newRow("unknown language") << "type"
                                      << "x"
                                      << "klingon"
                                      << "malformed";
}

void TstServiceList::errorAnswers() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, lang);
    QFETCH(QString, words);
    // `lang` goes through the same replacement as the faulty field, so the default "english" is
    // not sent beside it.
    TListResult r =
        AskList(FService->Port(), {{field.toStdString(), value.toStdString()}, {"lang", lang.toStdString()}});
    // A bad filter is answered with status 200 and a compressed body in the list's format. The
    // program finds the message by parsing, so an HTTP error status would be a change it can
    // notice.
    QCOMPARE(r.Status, 200);
    QVERIFY2(r.IsError, r.Text.c_str());
    QVERIFY(r.Entries.isEmpty());
    QVERIFY2(r.ErrorMessage.contains(words), qPrintable(r.ErrorMessage));
    QString expectedLang = lang == "klingon" ? "english" : lang;
    QVERIFY2(r.ErrorLink.endsWith("/faq.php?lang=" + expectedLang), qPrintable(r.ErrorLink));
    // Started without --public-url, the service builds the link from its own address.
    QVERIFY(r.ErrorLink.startsWith("http://127.0.0.1:"));
    // The store is untouched and the service still answers.
    QCOMPARE(AskList(FService->Port(), {}).Entries.size(), 4);
}

void TstServiceList::nothingCheckedYet() {
    QString db = NewDatabase("fresh");
    QTemporaryDir dir;
    QFile sources(dir.filePath("sources.txt"));
    QVERIFY(sources.open(QIODevice::WriteOnly));
    // The line starting with "#" is a comment and is not counted, so the message must speak of 2
    // lists.
    sources.write("# none reachable from here\nhttp://127.0.0.1:9/list.txt\nhttp://127.0.0.1:9/other.txt\n");
    sources.close();
    auto s = Start(db, {"--sources", sources.fileName()});
    QVERIFY(s->Port() > 0);
    // Until the checker's first round is over the answer only says "later"; then it names the
    // sources and the time of the next round.
    TListResult r;
    // Keeps the last answer in `r`, so that a timeout can print it and the checks after the wait
    // look at the same answer that ended it.
    auto namesTheSources = [&] {
        r = AskList(s->Port(), {{"lang", "english"}});
        return r.IsError && r.ErrorMessage.contains("2 public proxy lists");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(namesTheSources(), qPrintable(r.ErrorMessage), 10000);
    QVERIFY2(r.ErrorMessage.contains("no checked proxies yet") && r.ErrorMessage.contains("UTC"),
             qPrintable(r.ErrorMessage));
    // The catalogue is well formed with nothing known: "any" country, the empty line, "any" port.
    TAnswer cat = Exchange(s->Port(), Get("/engine/index2.php?countryportlist="));
    // Compared byte for byte, because an empty store must still give both parts: one line, the
    // separating empty line, one line.
    QCOMPARE(cat.Body, std::string("any:any\n\nany:any\n"));
}

// Releases are stored by separate runs of the service's own command while a service is already
// running on the same database, so the test also covers how that service notices the change.
void TstServiceList::updateAnswer() {
    QString db = NewDatabase("update");
    auto s = Start(db);
    QVERIFY(s->Port() > 0);
    TAnswer none = Exchange(s->Port(), Get("/engine/index2.php?version=&lang=english"));
    // With no release stored the request succeeds with an empty body; it is not an error status.
    QCOMPARE(none.Status, 200);
    QCOMPARE(none.Body, std::string());
    // Carries a quote, a semicolon and a comment mark to show that a message is stored and
    // returned as plain data. It must not contain "|", which separates the parts of the answer.
    const QString sqlish = "Robert'); DROP TABLE releases; -- is back";
    QProcess release;
    release.start(VT_SERVICE_PATH, {"release", "4.1.0", "--link", "https://vantrell.org/download", "--message",
                                    "english=" + sqlish, "--message", "german=Neue Version", "--database", db});
    QVERIFY(release.waitForFinished(20000));
    QVERIFY2(release.exitCode() == 0, release.readAllStandardError().constData());
    QProcess older;
    // Stored after 4.1.0 but lower in version. The answers below must still be 4.1.0 with its
    // link, so the version decides and not the time of storing.
    older.start(VT_SERVICE_PATH, {"release", "4.0.9", "--link", "https://vantrell.org/old", "--message",
                                  "english=older", "--database", db});
    QVERIFY(older.waitForFinished(20000));
    QCOMPARE(older.exitCode(), 0);
    // Answered once the service has read the store again.
    auto answered = [&] { return !Exchange(s->Port(), Get("/engine/index2.php?version=&lang=german")).Body.empty(); };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    // The last case has no message in its language: Russian was not given, so the English text is
    // expected.
    struct {
        const char *Lang;
        QString Message;
    } cases[] = {{"german", "Neue Version"}, {"english", sqlish}, {"russian", sqlish}};
    for (const auto &c : cases) {
        TAnswer a = Exchange(s->Port(), Get(std::string("/engine/index2.php?version=&lang=") + c.Lang));
        // Read as the program does: trimmed, cut at every "|", exactly five parts.
        QStringList parts = QString::fromUtf8(a.Body).trimmed().split('|');
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts[0].toInt(), 4);
        QCOMPARE(parts[1].toInt(), 1);
        QCOMPARE(parts[2].toInt(), 0);
        QCOMPARE(parts[3], c.Message);
        QCOMPARE(parts[4], QString("https://vantrell.org/download"));
    }
    QProcess bad;
    // A version of two numbers is refused with exit code 2, the code badArguments expects for
    // wrong arguments.
    bad.start(VT_SERVICE_PATH, {"release", "4.2", "--link", "https://x/", "--message", "english=x", "--database", db});
    QVERIFY(bad.waitForFinished(20000));
    QCOMPARE(bad.exitCode(), 2);
}

void TstServiceList::catalogue() {
    TAnswer a = Exchange(FService->Port(), Get("/engine/index2.php?countryportlist="));
    QCOMPARE(a.Status, 200);
    // Read as the program does: ":" becomes "=", countries up to the empty line, then ports.
    QStringList lines = QString::fromUtf8(a.Body).replace(':', '=').split('\n');
    int empty = int(lines.indexOf(QString()));
    // Covers two failures at once: -1 when there is no empty line, and 0 when the country part is
    // missing.
    QVERIFY(empty > 0);
    QStringList countries = lines.mid(0, empty), ports = lines.mid(empty + 1);
    // The answer ends in a newline, so split() leaves an empty string at the end, which is no
    // port.
    if (!ports.isEmpty() && ports.last().isEmpty()) ports.removeLast();
    QCOMPARE(countries, (QStringList{"any=any", "de=Germany", "gb=United Kingdom", "us=United States"}));
    // "any" first, then the most used; the dead proxy's port is not in use.
    QCOMPARE(ports, (QStringList{"any=any", "8080=8080", "3128=3128"}));
}

void TstServiceList::faqPages() {
    const std::pair<const char *, const char *> languages[] = {
        {"english", "questions and answers"},  {"russian", "вопросы и ответы"},
        {"ukrainian", "питання та відповіді"}, {"french", "questions et réponses"},
        {"spanish", "preguntas y respuestas"}, {"german", "Fragen und Antworten"},
        {"slovak", "otázky a odpovede"}};
    for (const auto &[lang, title] : languages) {
        TAnswer a = Exchange(FService->Port(), Get(std::string("/faq.php?lang=") + lang));
        QCOMPARE(a.Status, 200);
        // A result of 0 means that the header starts with this type; a charset may follow it.
        QVERIFY(loopback::HeaderOf(a.Head, "content-type").find("text/html") == 0);
        QString page = QString::fromUtf8(a.Body);
        // The title in each language proves that the page itself is translated, not merely that a
        // page came back.
        QVERIFY2(page.contains(QString::fromUtf8(title)), lang);
        QVERIFY(page.count("<h2") >= 10);  // every message the program shows
    }
    TAnswer plain = Exchange(FService->Port(), Get("/faq.php"));
    QVERIFY(QString::fromUtf8(plain.Body).contains("<html lang=\"en\">"));
}

void TstServiceList::importAndSources() {
    QString db = NewDatabase("import");
    QTemporaryDir dir;
    QFile list(dir.filePath("list.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(
        "proxies:\n1.2.3.4:8080\n5.6.7.8 3128\n999.1.1.1:80\nuser:pw@9.9.9.9:1080\n1.2.3.4:8080\n10.0.0.9:8080\n");
    list.close();
    // Runs the import command to its end and returns its exit code and standard output. The
    // database is the same for every call, so the counts of new proxies build on the calls before.
    auto import = [&](const QStringList &inputs) {
        QProcess p;
        p.start(VT_SERVICE_PATH, QStringList{"import", "--database", db} + inputs);
        p.waitForFinished(30000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    auto [rc, out] = import({list.fileName()});
    QCOMPARE(rc, 0);
    QVERIFY2(out.contains(": 4 proxies, 4 new"), qPrintable(out));
    // The same file again: all four are read and none is new, so importing twice is harmless.
    auto [rc2, out2] = import({list.fileName()});
    QCOMPARE(rc2, 0);
    QVERIFY2(out2.contains(": 4 proxies, 0 new"), qPrintable(out2));
    auto [rc3, out3] = import({dir.filePath("missing.txt")});
    // An input that cannot be read gives 1, distinct from the 2 for wrong arguments.
    QCOMPARE(rc3, 1);

    // A page on loopback, read by import and by the worker's sources.
    loopback::TLoopServer page([](int fd, int) {
        std::string head, extra;
        if (!loopback::ReadHead(fd, head, extra)) return;
        // One server gives two forms of list: HTML table cells with address and port apart under
        // /second, and plain text under any other path.
        std::string body =
            head.find("/second") != std::string::npos ? "<td>4.4.4.4</td><td>8000</td>" : "2.2.2.2:3128\n";
        loopback::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
    });
    QString base = QString("http://127.0.0.1:%1").arg(page.Port());
    auto [rc4, out4] = import({base + "/first"});
    QCOMPARE(rc4, 0);
    QVERIFY2(out4.contains("1 proxies, 1 new"), qPrintable(out4));

    QFile sources(dir.filePath("sources.txt"));
    QVERIFY(sources.open(QIODevice::WriteOnly));
    sources.write((base + "/second\n").toUtf8());
    sources.close();
    // Start passes --no-check, yet the sources are still read: the option keeps the service from
    // dialling proxies, not from fetching lists.
    auto s = Start(db, {"--sources", sources.fileName()});
    QVERIFY(s->Port() > 0);
    auto spec = service::TDatabaseSpec::Parse(db);
    // The test looks into the store itself, because proxies without a check do not appear in the
    // service's list answer.
    TStore store(*spec, "importcheck");
    QVERIFY(store.Open());
    // Four from the file, one from /first and one from /second. The last comes from the service's
    // own round, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(store.CountProxies(), 6, 10000);
    // Imported proxies wait for their first check, oldest first.
    auto due = store.ClaimForCheck("test", Now(), 10, Now(), Now() + 60);
    QCOMPARE(int(due.size()), 6);
    QVERIFY(!due[0].Checked);
}

void TstServiceList::roles() {
    QString db = NewDatabase("roles");
    loopback::TLoopServer page([](int fd, int) {
        std::string head, extra;
        if (!loopback::ReadHead(fd, head, extra)) return;
        std::string body = "3.3.3.3:8080\n3.3.3.4:8080\n";
        loopback::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
    });
    QTemporaryDir dir;
    QFile sources(dir.filePath("sources.txt"));
    QVERIFY(sources.open(QIODevice::WriteOnly));
    sources.write(QString("http://127.0.0.1:%1/list\n").arg(page.Port()).toUtf8());
    sources.close();
    auto spec = service::TDatabaseSpec::Parse(db);
    TStore store(*spec, "roles");
    // The schema is made here, so CountProxies can be asked whatever the services started below
    // have done by then.
    QVERIFY(store.Open() && store.Migrate());

    // A web instance answers but reads no sources.
    auto web = Start(db, {"--role", "web", "--sources", sources.fileName()});
    QVERIFY(web->Port() > 0);
    // That something does not happen cannot be polled for, so the test waits a fixed time in which
    // a worker would have begun.
    QTest::qWait(1500);
    QCOMPARE(store.CountProxies(), 0);
    // Stronger than the empty store: the page was not even connected to, so nothing was fetched
    // and thrown away.
    QCOMPARE(page.Accepted(), 0);
    // A worker instance reads them and serves nothing.
    QProcess worker;
    worker.start(VT_SERVICE_PATH,
                 {"--role", "worker", "--database", db, "--sources", sources.fileName(), "--no-check"});
    QVERIFY(worker.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(store.CountProxies(), 2, 10000);
    // Read before the worker is stopped.
    QCOMPARE(worker.readAllStandardOutput(), QByteArray());
    // Sends SIGTERM. The exit code 0 below asks that the worker takes the signal and ends by
    // itself within five seconds, not that the signal kills it.
    worker.terminate();
    QVERIFY(worker.waitForFinished(5000));
    QCOMPARE(worker.exitCode(), 0);
}

void TstServiceList::migrationFromPreviousSchema() {
    QString db = NewDatabase("previous");
    auto spec = service::TDatabaseSpec::Parse(db);
    QVERIFY(spec);
    {
        // The first schema, as an earlier service left it, with one proxy and three checks.
        TStore raw(*spec, "previousraw");
        // Opened without Migrate, which would create the current tables; the old ones have to be
        // made by hand. The block closes this store before the service starts on the database.
        QVERIFY(raw.Open());
        // TStore registered its connection under the name it was given, so the test can send its
        // own SQL over the same connection.
        QSqlDatabase d = QSqlDatabase::database("previousraw");
        QSqlQuery q(d);
        QString pk = FPostgres ? "id BIGSERIAL PRIMARY KEY" : "id INTEGER PRIMARY KEY AUTOINCREMENT";
        // The version row is part of the fixture: it says that these tables are of schema 1 and so
        // have to be brought up to date.
        QStringList steps{
            "CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
            "CREATE TABLE proxies (" + pk +
                ", ip TEXT NOT NULL, port INTEGER NOT NULL, country_code TEXT NOT NULL DEFAULT '', country TEXT NOT "
                "NULL DEFAULT '', added_at DOUBLE PRECISION NOT NULL, UNIQUE (ip, port))",
            "CREATE TABLE checks (proxy_id BIGINT NOT NULL REFERENCES proxies (id) ON DELETE CASCADE, checked_at "
            "DOUBLE "
            "PRECISION NOT NULL, alive INTEGER NOT NULL, type INTEGER NOT NULL, botnet INTEGER NOT NULL, post INTEGER "
            "NOT NULL, https INTEGER NOT NULL, speed DOUBLE PRECISION NOT NULL, ping DOUBLE PRECISION NOT NULL)",
            "CREATE INDEX checks_by_proxy ON checks (proxy_id, checked_at)"};
        for (const QString &sql : steps) QVERIFY2(q.exec(sql), qPrintable(sql));
        double now = Now();
        QVERIFY(q.prepare("INSERT INTO proxies (ip, port, country_code, country, added_at) VALUES (?, ?, ?, ?, ?)"));
        q.addBindValue("7.7.7.7");
        q.addBindValue(8080);
        q.addBindValue("fr");
        q.addBindValue("France");
        q.addBindValue(now - 86400);
        QVERIFY(q.exec());
        // The key is generated by the database, so it is read back and not assumed to be 1.
        QVERIFY(q.exec("SELECT id FROM proxies") && q.next());
        qint64 id = q.value(0).toLongLong();
        const std::pair<double, int> history[] = {{now - 10 * 3600, 1}, {now - 5 * 3600, 0}, {now - 600, 1}};
        for (const auto &[at, alive] : history) {
            // Without a column list the values follow the order of CREATE TABLE: after the three
            // bound ones come type 3, botnet 2, post 1, https 1, a speed of 102400 bytes per
            // second, which is 100 KB/s, and a ping of 0.2.
            QVERIFY(q.prepare("INSERT INTO checks VALUES (?, ?, ?, 3, 2, 1, 1, 102400, 0.2)"));
            q.addBindValue(id);
            q.addBindValue(at);
            q.addBindValue(alive);
            QVERIFY(q.exec());
        }
    }
    auto s = Start(db);
    QVERIFY2(s->Port() > 0, s->Output().constData());
    TStore after(*spec, "previousafter");
    QVERIFY(after.Open());
    // Starting the service has to be enough to migrate; the second store only opens the database
    // and reads the version.
    QCOMPARE(after.SchemaVersion(), TStore::kSchemaVersion);
    // Uptime (2 of 3) and first-seen (10 h) come from the history stored before.
    QCOMPARE(AskList(s->Port(), {{"uptime", "66"}, {"uptimeinhours", "9"}}).Entries, QStringList{"7.7.7.7:8080"});
    // 2 of 3 is 66.7%, so 66 lets the proxy through and 67 does not. In the same way ten hours
    // pass a limit of 9 and fail one of 11.
    QVERIFY(AskList(s->Port(), {{"uptime", "67"}}).Entries.isEmpty());
    QVERIFY(AskList(s->Port(), {{"uptimeinhours", "11"}}).Entries.isEmpty());
    QCOMPARE(AskList(s->Port(), {{"type", "3"}, {"ssl", "2"}}).Countries, QStringList{"France"});
}

void TstServiceList::flood() {
    // A service of its own, because the shared one runs with rate 0. It reads the same database,
    // which this test does not change.
    auto s = std::make_unique<TService>(
        QStringList{"--listen", "127.0.0.1:0", "--database", FDatabase, "--rate", "2", "--burst", "5", "--no-check"});
    QVERIFY(s->Port() > 0);
    int ok = 0, refused = 0;
    // A status other than 200 or 429 adds nothing to either count, so the sum of 12 checked below
    // proves that no third kind of answer came.
    for (int i = 0; i < 12; ++i) {
        TAnswer a = Exchange(s->Port(), Get("/engine/index2.php?countryportlist="));
        (a.Status == 200 ? ok : refused) += a.Status == 200 || a.Status == 429 ? 1 : 0;
    }
    // The burst passes, then the bucket refills at two a second (slow machines get a few more).
    QCOMPARE(ok + refused, 12);
    // Sent quickly, 12 requests give 5 answers and 7 refusals. At two tokens a second the lower
    // limit of 3 refusals leaves room for four refilled tokens, that is, for a loop that takes
    // about two seconds.
    QVERIFY2(ok >= 5 && refused >= 3, qPrintable(QString::number(ok)));
    // The type page is not limited: checkers ask it once per proxy.
    QCOMPARE(Exchange(s->Port(), Get("/type.php?showip=")).Status, 200);
    QTest::qWait(1100);  // two more tokens
    QCOMPARE(Exchange(s->Port(), Get("/faq.php")).Status, 200);
}

// Each command line is complete but for one fault, and each must be refused with code 2 before any
// work begins.
void TstServiceList::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("role") << QStringList{"--role", "cook"} << 2;
    QTest::newRow("database scheme") << QStringList{"--database", "mysql://x/y"} << 2;
    QTest::newRow("postgres without name") << QStringList{"--database", "postgresql://u@h/"} << 2;
    QTest::newRow("sources not a file") << QStringList{"--sources", "/nonexistent/sources.txt"} << 2;
    QTest::newRow("public url scheme") << QStringList{"--public-url", "ftp://x/"} << 2;
    QTest::newRow("import nothing") << QStringList{"import"} << 2;
    QTest::newRow("release without link") << QStringList{"release", "1.2.3", "--message", "english=x"} << 2;
    // "|" separates the parts of the update answer, so a message that holds one would break it for
    // the program.
    QTest::newRow("release message with bar")
        << QStringList{"release", "1.2.3", "--link", "https://x/", "--message", "english=a|b"} << 2;
    QTest::newRow("release unknown language")
        << QStringList{"release", "1.2.3", "--link", "https://x/", "--message", "latin=x"} << 2;
}

void TstServiceList::badArguments() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QProcess p;
    p.start(VT_SERVICE_PATH, args);
    // The command has to end by itself: a service that accepted the arguments and started serving
    // would run into this timeout.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), code);
    QVERIFY(!p.readAllStandardError().isEmpty());
}

void TstServiceList::twoInstancesOneDatabase() {
    if (!FPostgres) QSKIP("shared databases are PostgreSQL's");
    QString db = NewDatabase("shared");
    QVERIFY(!db.isEmpty());
    // Started together on an empty database: the schema is made once, both serve.
    TService one({"--listen", "127.0.0.1:0", "--database", db, "--refresh", "1", "--rate", "0", "--no-check"});
    TService two({"--listen", "127.0.0.1:0", "--database", db, "--refresh", "1", "--rate", "0", "--no-check"});
    QVERIFY2(one.Port() > 0, one.Output().constData());
    QVERIFY2(two.Port() > 0, two.Output().constData());
    // Seeded only when both instances are running, so each must find the data by reading the store
    // again; that is why the next checks wait. Seed calls Migrate too, here on a schema that
    // already exists.
    QVERIFY(Seed(db));
    QTRY_COMPARE_WITH_TIMEOUT(AskList(one.Port(), {}).Entries.size(), 4, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(AskList(two.Port(), {}).Entries.size(), 4, 5000);
    QCOMPARE(Sorted(AskList(one.Port(), {{"cc", "us"}}).Entries), Sorted(AskList(two.Port(), {{"cc", "us"}}).Entries));
}

// The PostgreSQL password comes from a file, PGPASSWORD or the address; an address that holds
// one draws a warning and shows no password in the process list.
void TstServiceList::databasePassword() {
    if (!FPostgres) QSKIP("PostgreSQL only");
    const QString db = FCluster->PasswordDatabase("vtpass", "s3cret-pw", "withpassword");
    QVERIFY(!db.isEmpty());
    QFile file(FDir.filePath("pgpass.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("s3cret-pw\n");
    file.close();
    QFile wrong(FDir.filePath("wrong.txt"));
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    wrong.write("not-it\n");
    wrong.close();
    // Runs one import with the given options and environment and returns its exit code and
    // standard error, where both refusals and warnings are looked for.
    auto import = [&](const QString &database, const QStringList &extra, const QProcessEnvironment &env) {
        QFile list(FDir.filePath("one.txt"));
        list.open(QIODevice::WriteOnly);
        list.write("10.9.8.7:3128\n");
        list.close();
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(VT_SERVICE_PATH, QStringList{"import", "--database", database} + extra + QStringList{list.fileName()});
        p.waitForFinished(30000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
    };
    // The first case below needs an environment without PGPASSWORD, since it expects the import to
    // fail for want of a password.
    const auto plain = QProcessEnvironment::systemEnvironment();
    auto [noneCode, noneErr] = import(db, {}, plain);
    QVERIFY2(noneCode != 0 && noneErr.contains("password"), qPrintable(noneErr));
    auto [wrongCode, wrongErr] = import(db, {"--database-password-file", wrong.fileName()}, plain);
    QVERIFY2(wrongCode != 0, qPrintable(wrongErr));
    // The file ends in a newline, so success also shows that the line end is not taken as part of
    // the password. A password from a file draws no warning.
    auto [fileCode, fileErr] = import(db, {"--database-password-file", file.fileName()}, plain);
    QVERIFY2(fileCode == 0 && !fileErr.contains("warning"), qPrintable(fileErr));
    // A copy, so that the variable reaches only the process started with `env`.
    auto env = plain;
    env.insert("PGPASSWORD", "s3cret-pw");
    auto [envCode, envErr] = import(db, {}, env);
    QVERIFY2(envCode == 0 && !envErr.contains("warning"), qPrintable(envErr));

    QString inAddress = db;
    // Puts the password behind the user name. This works only while the address names the user
    // right before the "@"; the check for "vtpass:" further down would fail if nothing had been
    // replaced.
    inAddress.replace("vtpass@", "vtpass:s3cret-pw@");
    TService s({"--listen", "127.0.0.1:0", "--database", inAddress, "--no-check"});
    // Also a matter of order: once the port is known the service has dealt with its arguments, and
    // its command line can be looked at.
    QVERIFY2(s.Port() > 0, s.Output().constData());
    // On Linux this file shows the arguments as the process list does, including changes the
    // process made to them itself.
    QFile cmdline(QString("/proc/%1/cmdline").arg(s.Process().processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    // Proves that the address is still visible, so the missing password in the next check means it
    // was blanked out and not that the wrong text was read.
    QVERIFY(shown.contains("vtpass:"));
    QVERIFY2(!shown.contains("s3cret"), shown.constData());
    QVERIFY(QString::fromUtf8(s.Process().readAllStandardError()).contains("warning: a password in --database"));
}

QTEST_GUILESS_MAIN(TstServiceList)
#include "tst_servicelist.moc"
