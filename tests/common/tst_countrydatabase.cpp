/*
 * Checks country lookup by IPv4 address, first on the table built into the program, then on small
 * tables written to a temporary folder. initTestCase loads the built-in table once into FBuiltIn;
 * the tests that use it afterwards only read it, so they don't depend on each other. Random
 * lookups are held against a plain binary search over the same ranges. The CSV tests go from text
 * files to lookups, saved bytes and a second database, and the rest feed in broken input or use
 * the loader thread. Functions ending in _data supply the rows for the test of the same name.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "common/CountryDatabase.h"
#include "common/MyExceptions.h"
#include "common/ProxyList.h"

namespace {
QString Text(std::uint32_t a) {
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg(a >> 16 & 255).arg(a >> 8 & 255).arg(a & 255);
}

// The plain search over the ranges, without the block shortcuts.
QString SlowCode(const TCountryDatabase &db, std::uint32_t a) {
    // Ranges before lo start at or below a, ranges from hi on start above it. The loop ends with
    // lo as the number of ranges starting at or below a, so the only candidate is lo - 1. This
    // needs the ascending order that builtInTable checks.
    int lo = 0, hi = db.RangeCount();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (db.Range(mid).rStart <= a)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo == 0 means that a lies below the first range; it is tested first, or Range(-1) would be
    // read. The end test catches gaps: with ranges 10..20 and 30..40, address 25 gives lo = 1, and
    // 20 < 25 means no country.
    if (lo == 0 || db.Range(lo - 1).rEnd < a) return QString();
    // Finds the country by its stored number rather than by its position in the list, so this
    // answer doesn't lean on the numbering rule.
    for (const auto &c : db.Countries())
        if (c.cIndex == db.Range(lo - 1).cIndex) return c.code;
    return QString();
}

// QVERIFY leaves only this helper when the open fails; the failure is recorded but the calling
// test goes on. The file is closed when f goes out of scope, before the caller reads it. No text
// mode is set, so line ends are written as given.
void WriteFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}  // namespace

class TestCountryDatabase : public QObject {
    Q_OBJECT
    TCountryDatabase FBuiltIn;

private Q_SLOTS:
    // QtTest runs this slot before the others and skips them if it fails, so no later test works
    // on an unloaded table.
    void initTestCase() {
        FBuiltIn.LoadDatabase();
        QVERIFY(FBuiltIn.RangeCount() > 100000);
        QVERIFY(FBuiltIn.Countries().size() >= 200);
        // Number 0 stands for no country and a saved range record has one byte for the number,
        // which leaves 1..255.
        QVERIFY(FBuiltIn.Countries().size() <= 255);
    }

    void builtInTable() {
        // Countries are numbered 1..N, codes are two upper-case letters, names are given.
        for (size_t i = 0; i < FBuiltIn.Countries().size(); ++i) {
            const auto &c = FBuiltIn.Countries()[i];
            QCOMPARE(int(c.cIndex), int(i) + 1);
            QCOMPARE(c.code.size(), 2);
            QCOMPARE(c.code, c.code.toUpper());
            QVERIFY(!c.name.isEmpty());
        }
        // Ranges ascend without overlapping.
        for (int i = 1; i < FBuiltIn.RangeCount(); ++i) QVERIFY(FBuiltIn.Range(i - 1).rEnd < FBuiltIn.Range(i).rStart);
    }

    // An empty code in a row means that the address belongs to no country; the name is then empty
    // too.
    void knownAddresses_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("1.1.1.1") << "1.1.1.1"
                                 << "AU"
                                 << "Australia";
        QTest::newRow("8.8.8.8") << "8.8.8.8"
                                 << "US"
                                 << "United States of America";
        QTest::newRow("222.253.1.1") << "222.253.1.1"
                                     << "VN"
                                     << "Vietnam";
        QTest::newRow("below the first range") << "0.0.0.1"
                                               << ""
                                               << "";
        QTest::newRow("multicast") << "224.0.0.1"
                                   << ""
                                   << "";
        QTest::newRow("top") << "255.255.255.255"
                             << ""
                             << "";
        QTest::newRow("octet above 255") << "1.1.1.257"
                                         << "AU"
                                         << "Australia";
    }
    void knownAddresses() {
        QFETCH(QString, ip);
        QFETCH(QString, code);
        QFETCH(QString, name);
        const TCountryInfo c = FBuiltIn.GetCountryByIp(ip);
        QCOMPARE(c.code, code);
        QCOMPARE(c.name, name);
        // Ties the two signs of a miss together: the number is 0 exactly when the code is empty.
        QCOMPARE(c.cIndex == 0, code.isEmpty());
    }

    void firstLastAndGaps() {
        const TNetRange first = FBuiltIn.Range(0), last = FBuiltIn.Range(FBuiltIn.RangeCount() - 1);
        QVERIFY(!FBuiltIn.GetCountryByIp(Text(first.rStart)).code.isEmpty());
        QVERIFY(!FBuiltIn.GetCountryByIp(Text(last.rEnd)).code.isEmpty());
        QCOMPARE(FBuiltIn.GetCountryByIp(Text(first.rStart)).cIndex, first.cIndex);
        QCOMPARE(FBuiltIn.GetCountryByIp(Text(last.rEnd)).cIndex, last.cIndex);
        if (first.rStart > 0) QVERIFY(FBuiltIn.GetCountryByIp(Text(first.rStart - 1)).code.isEmpty());
        if (last.rEnd < 0xFFFFFFFFu) QVERIFY(FBuiltIn.GetCountryByIp(Text(last.rEnd + 1)).code.isEmpty());
        // Both ends of a range, and the addresses just outside when they lie in a gap.
        int gaps = 0;
        // Samples one range in 97, which is still more than a thousand of the over 100000 ranges.
        // It starts at 1 because each range is compared with the one before it.
        for (int i = 1; i < FBuiltIn.RangeCount(); i += 97) {
            const TNetRange r = FBuiltIn.Range(i), before = FBuiltIn.Range(i - 1);
            QCOMPARE(FBuiltIn.CountryOfAddress(r.rStart).cIndex, r.cIndex);
            QCOMPARE(FBuiltIn.CountryOfAddress(r.rEnd).cIndex, r.cIndex);
            // True only when at least one address lies between the two ranges. Ranges ending at 20
            // and starting at 21 touch and are skipped; with a start of 22, both checks hit
            // address 21.
            if (before.rEnd + 1 < r.rStart) {
                ++gaps;
                QCOMPARE(FBuiltIn.CountryOfAddress(r.rStart - 1).cIndex, 0);
                QCOMPARE(FBuiltIn.CountryOfAddress(before.rEnd + 1).cIndex, 0);
            }
        }
        // Without a sampled gap, the two checks inside the if would never have run.
        QVERIFY(gaps > 0);
    }

    void blockShortcutsAgreeWithSearch() {
        // The fixed seed gives the same addresses on each run, so a mismatch can be repeated.
        QRandomGenerator rng(3);
        for (int i = 0; i < 200000; ++i) {
            // Values are drawn from the whole 32-bit span, so addresses outside the ranges come up
            // too; there both sides must give an empty code.
            const std::uint32_t a = rng.generate();
            QCOMPARE(FBuiltIn.CountryOfAddress(a).code, SlowCode(FBuiltIn, a));
        }
    }

    // These texts must raise an error, unlike a well-formed address without a country, which gives
    // an empty result.
    void badAddresses_data() {
        QTest::addColumn<QString>("ip");
        QTest::newRow("three parts") << "1.2.3";
        QTest::newRow("letters") << "a.b.c.d";
        QTest::newRow("five parts") << "1.2.3.4.5";
        QTest::newRow("empty part") << "1..3.4";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "1.2.3.4 ";
        QTest::newRow("sign") << "-1.2.3.4";
        // 99999999999 doesn't fit in 32 bits and is refused, while a smaller octet above 255, such
        // as 257, is accepted.
        QTest::newRow("too large") << "1.2.3.99999999999";
    }
    void badAddresses() {
        QFETCH(QString, ip);
        QVERIFY_THROWS_EXCEPTION(EConvertError, FBuiltIn.GetCountryByIp(ip));
    }

    void fromCsvAndBack() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        WriteFile(dir.filePath("ip.csv"), "16777216;16777471;2\r\n16777472;16778239;1\n3758096128;3758096383;2\n");
        // The second name contains a semicolon: only the first two separate fields, and the rest
        // of the line is the name.
        WriteFile(dir.filePath("cc.csv"), "1;CN;China\n2;AU;Australia; the island\n");
        TCountryDatabase db;
        db.DatabaseFromCSV(dir.path());
        QCOMPARE(db.RangeCount(), 3);
        QCOMPARE(db.GetCountryByIp(u"1.0.0.5").code, QStringLiteral("AU"));
        QCOMPARE(db.GetCountryByIp(u"1.0.1.0").name, QStringLiteral("China"));
        QCOMPARE(db.GetCountryByIp(u"1.0.4.0").code, QString());  // a gap
        QCOMPARE(db.GetCountryByIp(u"223.255.255.255").name, QStringLiteral("Australia; the island"));
        QCOMPARE(db.GetCountryByIp(u"1.0.0.261").code, QStringLiteral("AU"));

        db.SaveDatabase(dir.path());
        QFile ips(dir.filePath("ip.db")), countries(dir.filePath("cc.db"));
        QVERIFY(ips.open(QIODevice::ReadOnly));
        QVERIFY(countries.open(QIODevice::ReadOnly));
        const QByteArray ipBytes = ips.readAll(), countryBytes = countries.readAll();
        // 9-byte records, little-endian: 1.0.0.0 .. 1.0.0.255, index 2.
        QCOMPARE(ipBytes.size(), 27);
        // The length is given because the data starts with zero bytes, where a plain C string
        // would end. The first four bytes, lowest first, make 0x01000000, the range start
        // 16777216.
        QCOMPARE(ipBytes.left(9), QByteArray("\x00\x00\x00\x01\xFF\x00\x00\x01\x02", 9));
        // Each record holds the number, the code length, the code, the name length and the name;
        // 0x15 is 21, the length of the second name. The literals are split because C and A are
        // hex digits and would be taken into the escape before them.
        QCOMPARE(countryBytes, QByteArray("\x01\x02"
                                          "CN"
                                          "\x05"
                                          "China"
                                          "\x02\x02"
                                          "AU"
                                          "\x15"
                                          "Australia; the island",
                                          36));

        TCountryDatabase again;
        again.LoadTables(ipBytes, countryBytes);
        QCOMPARE(again.GetCountryByIp(u"1.0.0.5").code, QStringLiteral("AU"));
        QCOMPARE(again.RangeCount(), 3);
    }

    // Each row has one fault in one of the two files while the other file is valid, so the error
    // comes from that fault.
    void badTables_data() {
        QTest::addColumn<QByteArray>("ipCsv");
        QTest::addColumn<QByteArray>("ccCsv");
        QTest::newRow("overlap") << QByteArray("10;20;1\n15;30;1\n") << QByteArray("1;AA;A\n");
        QTest::newRow("out of order") << QByteArray("30;40;1\n10;20;1\n") << QByteArray("1;AA;A\n");
        QTest::newRow("start after end") << QByteArray("20;10;1\n") << QByteArray("1;AA;A\n");
        QTest::newRow("not a number") << QByteArray("10;x;1\n") << QByteArray("1;AA;A\n");
        // 256 is the first number that one byte can't hold; the next row does the same for
        // addresses with 4294967296, which is 2 to the power of 32.
        QTest::newRow("index above 255") << QByteArray("10;20;256\n") << QByteArray("1;AA;A\n");
        QTest::newRow("address above 32 bits") << QByteArray("10;4294967296;1\n") << QByteArray("1;AA;A\n");
        QTest::newRow("country without name") << QByteArray("10;20;1\n") << QByteArray("1;AA\n");
        QTest::newRow("non-ASCII name") << QByteArray("10;20;1\n") << QByteArray("1;CI;C\xC3\xB4te\n");
    }
    void badTables() {
        QFETCH(QByteArray, ipCsv);
        QFETCH(QByteArray, ccCsv);
        QTemporaryDir dir;
        WriteFile(dir.filePath("ip.csv"), ipCsv);
        WriteFile(dir.filePath("cc.csv"), ccCsv);
        TCountryDatabase db;
        QVERIFY_THROWS_EXCEPTION(EConvertError, db.DatabaseFromCSV(dir.path()));
        QCOMPARE(db.RangeCount(), 0);  // nothing half-read
        // This folder doesn't exist: missing files give the same exception type as bad contents.
        QVERIFY_THROWS_EXCEPTION(EConvertError, db.DatabaseFromCSV(dir.filePath("missing")));
    }

    void cutTables() {
        TCountryDatabase db;
        // Ten bytes are one full 9-byte record and one byte left over.
        QVERIFY_THROWS_EXCEPTION(EConvertError, db.LoadTables(QByteArray(10, '\0'), QByteArray()));
        // The name length says 9, but only five bytes follow.
        QVERIFY_THROWS_EXCEPTION(EConvertError, db.LoadTables(QByteArray(), QByteArray("\x01\x02"
                                                                                       "AU"
                                                                                       "\x09"
                                                                                       "Austr",
                                                                                       10)));
        QCOMPARE(db.GetCountryByIp(u"1.2.3.4").code, QString());  // an empty database knows nothing
    }

    void loaderThread() {
        auto db = std::make_shared<TCountryDatabase>();
        {
            TCountryDatabaseThread loader(db, QString());
            // LoadNow has to finish the load before it returns, since the flag and the lookup are
            // read right after it without a wait.
            loader.LoadNow();
            QVERIFY(loader.Loaded());
            QCOMPARE(db->GetCountryByIp(u"1.1.1.1").code, QStringLiteral("AU"));
        }
        // A list that reads once and goes away at once leaves nothing running.
        for (int i = 0; i < 5; ++i) {
            TProxyCollection list;
            list.ParseText("1.1.1.1:80", nullptr);
            // The code must be there as soon as ParseText returns; the list is then destroyed at
            // the end of the round.
            QCOMPARE(list.Items(0)->CountryCode(), QStringLiteral("AU"));
        }
    }
};

// Makes a main() without an application object, so these tests can't rely on an event loop. The
// .moc include is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestCountryDatabase)
#include "tst_countrydatabase.moc"
