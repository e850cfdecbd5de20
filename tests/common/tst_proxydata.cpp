/*
 * Checks TProxtData, a single proxy entry: the texts it shows, its verdicts, how it keeps an
 * address, how it copies itself and how its rank is worked out. QtTest calls the private slots as
 * tests; where a slot has a twin ending in _data, the twin fills a table first and the test then
 * runs once per row. Entries are built anew inside the tests, so the one thing that could leak
 * from test to test is the text provider, which is set for the whole process and is reset after
 * each test. A negative speed or ping stands for no value, -1 being the untested state and -2 a
 * failed one.
 */
#include <QtTest>

#include "common/EntryTexts.h"
#include "common/MyExceptions.h"
#include "common/ProxyList.h"
#include "common/RecentItems.h"

// The addColumn and QFETCH calls of typeText and makeRank carry TTriState through Qt's meta-type
// system, which this makes possible.
Q_DECLARE_METATYPE(TTriState)

namespace {
// Gives all nine verdicts the same value. Tests start from this full set and then change single
// verdicts, so a verdict added to the entry needs a line here as well, or those tests would leave
// it unknown.
void SetAllVerdicts(TProxtData &e, TTriState v) {
    e.SetAlive(v);
    e.SetTranparent(v);
    e.SetAnonymous(v);
    e.SetElite(v);
    e.SetBotnet(v);
    e.SetHttpGet(v);
    e.SetHttpPost(v);
    e.SetHttpsGet(v);
    e.SetHttpsPost(v);
}
}  // namespace

class TestProxyData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this by its name after each test, even a failed one. An empty provider brings
    // back the built-in texts; otherwise the "Elite (de)" of typeTextFollowsLanguage could reach
    // the tests that run later.
    void cleanup() { SetEntryTextProvider({}); }

    void newEntry() {
        TProxtData e;
        // Without an IP the text is empty, not ":0". The port shows only once an address is set,
        // as the last check of this test confirms.
        QCOMPARE(e.AsString(), QString());
        QCOMPARE(e.SpeedAsString(), QStringLiteral("-"));
        QCOMPARE(e.PingAsString(), QStringLiteral("-"));
        QCOMPARE(e.TypeAsString(), QStringLiteral("-"));
        QCOMPARE(e.TypeAsStringEng(), QStringLiteral("-"));
        QVERIFY(!e.DataCompleat());
        QVERIFY(!e.Tested());
        QCOMPARE(e.Rank(), 0.0);
        QCOMPARE(e.Port(), 0);
        QCOMPARE(e.Speed(), -1.0);
        QCOMPARE(e.Ping(), -1.0);
        QCOMPARE(e.Alive(), tsUnknown);
        QCOMPARE(e.Index(), -1);
        e.SetIP(QStringLiteral("10.0.0.1"));
        e.SetPort(3128);
        QCOMPARE(e.AsString(), QStringLiteral("10.0.0.1:3128"));
    }

    void speedText_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        // The stored speed is divided by 1024 and shown with two decimals and grouped thousands:
        // 25600 / 1024 gives 25.00, and 2097152 / 1024 gives 2,048.00.
        QTest::newRow("25 KB/s") << 25600.0 << "25.00";
        QTest::newRow("thousands") << 2097152.0 << "2,048.00";
        QTest::newRow("millions") << 1024.0 * 1234567.891 << "1,234,567.89";
        QTest::newRow("rounded") << 1024.0 * 0.996 << "1.00";
        // Zero is a measured value and gets digits; only the negative markers in the next two rows
        // turn into a dash.
        QTest::newRow("zero") << 0.0 << "0.00";
        QTest::newRow("not measured") << -1.0 << "-";
        QTest::newRow("failed") << -2.0 << "-";
    }
    void speedText() {
        QFETCH(double, speed);
        QFETCH(QString, text);
        TProxtData e;
        e.SetSpeed(speed);
        QCOMPARE(e.SpeedAsString(), text);
    }

    void pingText_data() {
        QTest::addColumn<double>("ping");
        QTest::addColumn<QString>("text");
        QTest::newRow("fraction") << 0.35 << "0.35";
        QTest::newRow("whole") << 2.0 << "2";
        QTest::newRow("zero") << 0.0 << "0";
        // Pings have no fixed number of decimals: up to 15 significant digits are shown and
        // trailing zeros dropped, so 2.0 reads "2" while a third fills all 15.
        QTest::newRow("15 digits") << 1.0 / 3.0 << "0.333333333333333";
        QTest::newRow("not measured") << -1.0 << "-";
        QTest::newRow("failed") << -2.0 << "-";
    }
    void pingText() {
        QFETCH(double, ping);
        QFETCH(QString, text);
        TProxtData e;
        e.SetPing(ping);
        QCOMPARE(e.PingAsString(), text);
    }

    void typeText_data() {
        QTest::addColumn<TTriState>("transparent");
        QTest::addColumn<TTriState>("anonymous");
        QTest::addColumn<TTriState>("elite");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << tsUnknown << tsUnknown << tsUnknown << "-"
                              << "-";
        // False and unknown look alike here: a type is named only when its verdict is tsTrue.
        QTest::newRow("all false") << tsFalse << tsFalse << tsFalse << "-"
                                   << "-";
        QTest::newRow("transparent") << tsTrue << tsFalse << tsFalse << "transparent"
                                     << "Transparent";
        // Several type verdicts may be true at once. The strongest one names the entry: elite
        // before anonymous before transparent, whatever the weaker ones say.
        QTest::newRow("anonymous over transparent") << tsTrue << tsTrue << tsUnknown << "anonymous"
                                                    << "Anonymous";
        QTest::newRow("elite over transparent") << tsTrue << tsUnknown << tsTrue << "elite"
                                                << "Elite";
        QTest::newRow("elite over anonymous") << tsFalse << tsTrue << tsTrue << "elite"
                                              << "Elite";
    }
    void typeText() {
        QFETCH(TTriState, transparent);
        QFETCH(TTriState, anonymous);
        QFETCH(TTriState, elite);
        QFETCH(QString, english);
        QFETCH(QString, shown);
        TProxtData e;
        e.SetTranparent(transparent);
        e.SetAnonymous(anonymous);
        e.SetElite(elite);
        QCOMPARE(e.TypeAsStringEng(), english);
        QCOMPARE(e.TypeAsString(), shown);
    }

    void typeTextFollowsLanguage() {
        // Only the name "sElite" gets a text, so a single provider covers both the translated case
        // and the fallback that a null QString brings about.
        SetEntryTextProvider([](std::string_view name) -> QString {
            if (name == "sElite") return QStringLiteral("Elite (de)");
            return QString();  // not translated: the English default stays
        });
        TProxtData e;
        e.SetElite(tsTrue);
        QCOMPARE(e.TypeAsString(), QStringLiteral("Elite (de)"));
        // The English form must not pass through the provider, so it stays the same in every
        // language.
        QCOMPARE(e.TypeAsStringEng(), QStringLiteral("elite"));
        e.SetElite(tsFalse);
        e.SetAnonymous(tsTrue);
        QCOMPARE(e.TypeAsString(), QStringLiteral("Anonymous"));
    }

    void untestingForgetsVerdicts() {
        TProxtData e;
        e.SetCountry(QStringLiteral("Canada"));
        e.SetCountryCode(QStringLiteral("CA"));
        e.SetIP(QStringLiteral("4.17.135.40"));
        e.SetPort(80);
        e.SetRank(2.5);
        // Everything is filled with values that differ from a new entry's, so that after
        // SetTested(false) it is plain which of them were cleared and which stayed.
        SetAllVerdicts(e, tsTrue);
        e.SetSpeed(5000);
        e.SetPing(0.2);
        e.SetTested(true);
        QVERIFY(e.Tested());
        QCOMPARE(e.Speed(), 5000.0);  // true sets only the flag
        QVERIFY(e.DataCompleat());
        e.SetTested(false);
        // Clearing the flag also puts the verdicts, speed and ping back to unknown and -1.
        // Address, country and rank do not depend on that and stay: the rank is still 2.5.
        QVERIFY(!e.Tested());
        QCOMPARE(e.Alive(), tsUnknown);
        QCOMPARE(e.HttpsPost(), tsUnknown);
        QCOMPARE(e.Botnet(), tsUnknown);
        QCOMPARE(e.Speed(), -1.0);
        QCOMPARE(e.Ping(), -1.0);
        QCOMPARE(e.Rank(), 2.5);
        QCOMPARE(e.Country(), QStringLiteral("Canada"));
        QCOMPARE(e.CountryCode(), QStringLiteral("CA"));
        QCOMPARE(e.AsString(), QStringLiteral("4.17.135.40:80"));
    }

    void dataCompleatIgnoresHttpsPost() {
        TProxtData e;
        SetAllVerdicts(e, tsFalse);
        // False counts as known, so an entry full of tsFalse is complete. Making HttpsPost unknown
        // changes nothing, whereas HttpsGet alone is enough to make the entry incomplete.
        e.SetHttpsPost(tsUnknown);
        QVERIFY(e.DataCompleat());
        e.SetHttpsGet(tsUnknown);
        QVERIFY(!e.DataCompleat());
    }

    // Addresses are kept inside the entry when short and ASCII, other texts as given: both
    // ways must give back exactly the text that was set.
    void ipText_data() {
        // The lengths lie on both sides of 15 characters, the longest dotted IPv4 text. Non-ASCII
        // letters stand at the start, in the middle and at the end, so that a check which looks at
        // part of the text only would be caught.
        QTest::addColumn<QString>("ip");
        QTest::newRow("empty") << QString();
        QTest::newRow("3 characters") << QStringLiteral("1.2");
        QTest::newRow("5 characters") << QStringLiteral("1.2.3");
        QTest::newRow("dotted") << QStringLiteral("10.0.0.1");
        QTest::newRow("one non-ASCII") << QStringLiteral("\u00e9");
        QTest::newRow("non-ASCII in 5") << QStringLiteral("1.2\u00e9.");
        QTest::newRow("non-ASCII last of 12") << QStringLiteral("10.20.30.40\u00e9");
        QTest::newRow("15 characters") << QStringLiteral("255.255.255.255");
        QTest::newRow("16 characters") << QStringLiteral("0255.255.255.255");
        QTest::newRow("long") << QStringLiteral("user:secret@proxy.example.org");
        QTest::newRow("non-ASCII") << QStringLiteral("1.2.3.4\u00e9");
        QTest::newRow("Cyrillic") << QStringLiteral("\u043f\u0440\u043e\u043a\u0441\u0456");
    }
    void ipText() {
        QFETCH(QString, ip);
        TProxtData e;
        e.SetIP(QStringLiteral("9.9.9.9"));
        e.SetIP(ip);
        QCOMPARE(e.IP(), ip);
        QCOMPARE(e.IP().isEmpty(), ip.isEmpty());
        e.SetPort(80);
        QCOMPARE(e.AsString(), ip.isEmpty() ? QString() : ip + QStringLiteral(":80"));
        std::string_view bytes;
        if (e.IPAscii(bytes))
            QCOMPARE(QString::fromLatin1(bytes.data(), qsizetype(bytes.size())), ip);
        else
            QVERIFY(ip.size() > 15 || ip.toLatin1() != ip.toUtf8());
        TProxtData copy;
        copy.Assign(e);
        QCOMPARE(copy.IP(), ip);
        // The reader's byte form gives the same text for Latin-1 bytes.
        const QByteArray latin1 = ip.toLatin1();
        if (QString::fromLatin1(latin1) == ip) {
            TProxtData r;
            r.SetIPLatin1(std::string_view(latin1.constData(), size_t(latin1.size())));
            QCOMPARE(r.IP(), ip);
        }
        // Goes back to a short ASCII text, so that after the long and non-ASCII rows the change
        // between the two ways of keeping an address is tried in this direction too.
        e.SetIP(QStringLiteral("1.2.3.4"));
        QCOMPARE(e.IP(), QStringLiteral("1.2.3.4"));
    }

    void assign() {
        TProxtData a;
        a.SetCountry(QStringLiteral("Australia"));
        a.SetCountryCode(QStringLiteral("AU"));
        a.SetRank(4.25);
        a.SetIP(QStringLiteral("1.1.1.1"));
        a.SetPort(8080);
        SetAllVerdicts(a, tsFalse);
        a.SetElite(tsTrue);
        a.SetSpeed(1000);
        a.SetPing(0.5);
        a.SetTested(true);
        // GUILink belongs to the one entry it was set on. A real address is stored here so that
        // the null check on the copy means something.
        int marker = 0;
        a.GUILink = &marker;

        TProxtData b;
        b.Assign(a);
        QCOMPARE(b.Country(), a.Country());
        QCOMPARE(b.CountryCode(), a.CountryCode());
        QCOMPARE(b.Rank(), 4.25);
        QCOMPARE(b.AsString(), QStringLiteral("1.1.1.1:8080"));
        QCOMPARE(b.Elite(), tsTrue);
        QCOMPARE(b.Alive(), tsFalse);
        QCOMPARE(b.Speed(), 1000.0);
        QCOMPARE(b.Ping(), 0.5);
        QVERIFY(b.Tested());
        QVERIFY(!b.GUILink);

        // Verdicts on an entry whose flag says untested do not survive the copy.
        TProxtData raw;
        // The tested flag is left at its initial false while the verdicts are set, a state the
        // setters allow.
        SetAllVerdicts(raw, tsTrue);
        raw.SetSpeed(77);
        raw.SetPing(3);
        TProxtData c;
        c.Assign(raw);
        QCOMPARE(c.Alive(), tsUnknown);
        QCOMPARE(c.Elite(), tsUnknown);
        QCOMPARE(c.HttpsPost(), tsUnknown);
        QCOMPARE(c.Speed(), -1.0);
        QCOMPARE(c.Ping(), -1.0);

        // An item of another class is refused with an exception, and the message names both
        // classes, source first.
        TResentItem other;
        try {
            c.Assign(other);
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot assign a TResentItem to a TProxtData"));
        }
    }

    void makeRank_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("ping");
        QTest::addColumn<TTriState>("post");
        QTest::addColumn<TTriState>("httpsPost");
        QTest::addColumn<double>("speedPerPoint");
        QTest::addColumn<double>("pingPerPoint");
        QTest::addColumn<double>("rank");
        // Speed points = (speed - 0) / speedPerPoint; ping points = 30 - (ping - 0) / pingPerPoint.
        QTest::newRow("untested") << -1.0 << -1.0 << tsUnknown << tsUnknown << 1.0 << 1.0 << 0.0;
        // Worked through: 37.9 speed points, 30 - 17.6 = 12.4 ping points and 10 for a working
        // post make 60.3. The rank is a quarter for each full 5 points: 60.3 / 5 is cut to 12, and
        // 12 / 4 = 3.0. In the next rows 64.9 still gives 12 steps, 65 gives 13 and so 3.25.
        QTest::newRow("60.3 points") << 37.9 << 17.6 << tsTrue << tsUnknown << 1.0 << 1.0 << 3.0;
        QTest::newRow("64.9 points") << 54.9 << -1.0 << tsTrue << tsFalse << 1.0 << 1.0 << 3.0;
        QTest::newRow("65 points") << 55.0 << -1.0 << tsTrue << tsFalse << 1.0 << 1.0 << 3.25;
        // A ping of exactly 0 earns no ping points: 50 + 10 + 10 = 70, 14 steps, rank 3.5. With
        // 1e-9 in the next row nearly 30 points are added, and 99.99 is cut to 19 steps, 4.75.
        QTest::newRow("full marks") << 50.0 << 0.0 << tsTrue << tsTrue << 1.0 << 1.0 << 3.5;
        QTest::newRow("truncated below 100") << 50.0 << 1e-9 << tsTrue << tsTrue << 1.0 << 1.0 << 4.75;
        // With a zero divisor the speed and ping parts add nothing instead of dividing by zero;
        // only the 10 points for each kind of post remain.
        QTest::newRow("spreads zero, no post") << 10.0 << 1.0 << tsFalse << tsFalse << 0.0 << 0.0 << 0.0;
        QTest::newRow("spreads zero, post") << 10.0 << 1.0 << tsTrue << tsFalse << 0.0 << 0.0 << 0.5;
        QTest::newRow("spreads zero, both") << 10.0 << 1.0 << tsTrue << tsTrue << 0.0 << 0.0 << 1.0;
        // The 50 points for speed are no ceiling: 200 points make 40 steps and a rank of 10.
        QTest::newRow("above the spread") << 200.0 << -1.0 << tsFalse << tsFalse << 1.0 << 1.0 << 10.0;
        // Ranks can be negative, and the cut goes towards zero: 1 + (30 - 100) = -69 points, -13.8
        // steps become -13, rank -3.25.
        QTest::newRow("slower than the spread") << 1.0 << 100.0 << tsFalse << tsFalse << 1.0 << 1.0 << -3.25;
    }
    void makeRank() {
        QFETCH(double, speed);
        QFETCH(double, ping);
        QFETCH(TTriState, post);
        QFETCH(TTriState, httpsPost);
        QFETCH(double, speedPerPoint);
        QFETCH(double, pingPerPoint);
        QFETCH(double, rank);
        TProxtData e;
        e.SetSpeed(speed);
        e.SetPing(ping);
        e.SetHttpPost(post);
        e.SetHttpsPost(httpsPost);
        // A value that no row expects, so that the row with nothing measured proves MakeRank
        // writes 0 and does not merely leave the rank alone.
        e.SetRank(99);
        e.MakeRank(50, 30, speedPerPoint, pingPerPoint, 0, 0);
        QCOMPARE(e.Rank(), rank);
    }
};

// Runs the tests without an application object, as nothing here needs an event loop. The moc file
// is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_APPLESS_MAIN(TestProxyData)
#include "tst_proxydata.moc"
