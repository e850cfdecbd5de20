/*
 * Checks TProxyFilter, which decides whether a proxy entry is shown or used according to country,
 * port, type, verdicts, ping and speed. Most of it is one table: a row holds the filter settings,
 * then the values of an entry, then the expected answer, and rules() builds both objects from the
 * row and asks FilterOK. The principle that runs through the verdict, ping and speed rows is that
 * only a known value can reject an entry; what was not measured passes. The other tests cover the
 * defaults, an item of a foreign class, walking a linked collection and copying.
 */
#include <QtTest>

#include "common/MyExceptions.h"
#include "common/ProxyFilter.h"
#include "common/ProxyList.h"
#include "common/RecentItems.h"

// Needed for the TTriState columns of the table below.
Q_DECLARE_METATYPE(TTriState)

// One column per rule; each row changes the defaults ("any", tsUnknown, 0) where it says.
class TestProxyFilter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults() {
        TProxyFilter f;
        QVERIFY(f.Active());
        QCOMPARE(f.Country(), QStringLiteral("any"));
        QCOMPARE(f.Port(), QStringLiteral("any"));
        QCOMPARE(f.ProxyType(), QStringLiteral("any"));
        QCOMPARE(f.BotNetProxy(), tsUnknown);
        QCOMPARE(f.HttpsPost(), tsUnknown);
        QCOMPARE(f.HttpPost(), tsUnknown);
        QCOMPARE(f.MaxPing(), 0.0);
        QCOMPARE(f.MiniSpeed(), 0.0);
        TProxtData untested;
        // With its defaults a filter lets even an entry through that has no address, no country
        // and no verdicts. The table relies on this: in each row only the settings changed there
        // can reject.
        QVERIFY(f.FilterOK(&untested));
    }

    void rules_data() {
        // The eight filter columns come first, the eight entry columns next, the answer last. Rows
        // are streamed in this order, and QtTest checks only the type of each value, so two
        // swapped columns of the same type would go unnoticed.
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("type");
        QTest::addColumn<TTriState>("wantBotnet");
        QTest::addColumn<TTriState>("wantPost");
        QTest::addColumn<TTriState>("wantHttpsPost");
        QTest::addColumn<double>("maxPing");
        QTest::addColumn<double>("miniSpeed");
        // the entry
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("entryPort");
        QTest::addColumn<QString>("entryType");  // "", "t", "a", "e", "te" (transparent and elite)
        QTest::addColumn<TTriState>("botnet");
        QTest::addColumn<TTriState>("post");
        QTest::addColumn<TTriState>("httpsPost");
        QTest::addColumn<double>("ping");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("passes");

        // Returning the row by reference lets the values be streamed onto the call. The short
        // names below serve the same end: a row has 17 values.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        const QString any = QStringLiteral("any");
        // Here t and f are verdicts, not bool; the last column uses true and false. Numbers for
        // the double columns are written as 0. or -1. because QtTest wants the exact column type
        // and does not turn an int into a double.
        const TTriState u = tsUnknown, t = tsTrue, f = tsFalse;
        // country
        row("country list, lower") << "US,CA" << any << any << u << u << u << 0. << 0. << "us" << 80 << "" << u << u
                                   << u << -1. << -1. << true;
        // Case makes no difference on either side: "us", "CA" and "Us" are all found in "US,CA".
        row("country list, upper") << "US,CA" << any << any << u << u << u << 0. << 0. << "CA" << 80 << "" << u << u
                                   << u << -1. << -1. << true;
        row("country list, mixed") << "US,CA" << any << any << u << u << u << 0. << 0. << "Us" << 80 << "" << u << u
                                   << u << -1. << -1. << true;
        row("country not listed") << "US,CA" << any << any << u << u << u << 0. << 0. << "DE" << 80 << "" << u << u << u
                                  << -1. << -1. << false;
        // The code is searched for anywhere in the filter text, not compared with list items, so
        // "SA" is found inside "USA". This is also why the separator is free: walkAList uses a
        // space.
        row("country substring") << "USA" << any << any << u << u << u << 0. << 0. << "SA" << 80 << "" << u << u << u
                                 << -1. << -1. << true;
        // An empty code would be found in any text by a plain search, so it is handled apart: "US"
        // rejects an entry without a country, while "NN" in the next row accepts just such
        // entries.
        row("country empty code") << "US" << any << any << u << u << u << 0. << 0. << "" << 80 << "" << u << u << u
                                  << -1. << -1. << false;
        row("country NN, entry of no country")
            << "NN" << any << any << u << u << u << 0. << 0. << "" << 80 << "" << u << u << u << -1. << -1. << true;
        row("country NN, entry with a code")
            << "NN" << any << any << u << u << u << 0. << 0. << "DE" << 80 << "" << u << u << u << -1. << -1. << false;
        row("country ANY") << "ANY" << any << any << u << u << u << 0. << 0. << "" << 80 << "" << u << u << u << -1.
                           << -1. << true;
        // An empty country filter means no restriction, the same as "any". An empty port filter
        // does not, see below.
        row("country empty filter") << "" << any << any << u << u << u << 0. << 0. << "" << 80 << "" << u << u << u
                                    << -1. << -1. << true;
        // port
        row("port rejects") << any << "8080" << any << u << u << u << 0. << 0. << "US" << 80 << "" << u << u << u << -1.
                            << -1. << false;
        // The port is compared as text. "8080" matches 8080, and "any" in either case switches the
        // rule off.
        row("port passes") << any << "8080" << any << u << u << u << 0. << 0. << "US" << 8080 << "" << u << u << u
                           << -1. << -1. << true;
        row("port ANY") << any << "ANY" << any << u << u << u << 0. << 0. << "US" << 1 << "" << u << u << u << -1.
                        << -1. << true;
        // No port number has an empty text, so an empty filter rejects the entry here instead of
        // meaning "any".
        row("port empty") << any << "" << any << u << u << u << 0. << 0. << "US" << 80 << "" << u << u << u << -1.
                          << -1. << false;
        // The number 80 is written "80", which is not the same text as "080".
        row("port not exact") << any << "080" << any << u << u << u << 0. << 0. << "US" << 80 << "" << u << u << u
                              << -1. << -1. << false;
        // type
        row("type anonymous") << any << any << "anonymous or elite" << u << u << u << 0. << 0. << "US" << 80 << "a" << u
                              << u << u << -1. << -1. << true;
        // The type's English name is looked for inside the filter text, so one text can admit
        // several types: both "anonymous" and "elite" occur in "anonymous or elite".
        row("type elite") << any << any << "anonymous or elite" << u << u << u << 0. << 0. << "US" << 80 << "e" << u
                          << u << u << -1. << -1. << true;
        // An entry with no type verdict passes even a filter that names types.
        row("type unknown") << any << any << "anonymous or elite" << u << u << u << 0. << 0. << "US" << 80 << "" << u
                            << u << u << -1. << -1. << true;
        row("type transparent") << any << any << "anonymous or elite" << u << u << u << 0. << 0. << "US" << 80 << "t"
                                << u << u << u << -1. << -1. << false;
        // The entry counts as its strongest type. Elite hides transparent, which on its own is
        // rejected one row above.
        row("type transparent+elite") << any << any << "anonymous or elite" << u << u << u << 0. << 0. << "US" << 80
                                      << "te" << u << u << u << -1. << -1. << true;
        row("type upper case") << any << any << "ELITE" << u << u << u << 0. << 0. << "US" << 80 << "e" << u << u << u
                               << -1. << -1. << true;
        // As with the country, an empty type filter lets every type through, here a transparent
        // entry.
        row("type empty filter") << any << any << "" << u << u << u << 0. << 0. << "US" << 80 << "t" << u << u << u
                                 << -1. << -1. << true;
        // verdicts
        row("botnet wanted false, is true")
            << any << any << any << f << u << u << 0. << 0. << "US" << 80 << "" << t << u << u << -1. << -1. << false;
        // Wanting false rejects only a verdict of true. An entry that was never checked for it is
        // kept, as is one checked and found false.
        row("botnet wanted false, unknown")
            << any << any << any << f << u << u << 0. << 0. << "US" << 80 << "" << u << u << u << -1. << -1. << true;
        row("botnet wanted false, is false")
            << any << any << any << f << u << u << 0. << 0. << "US" << 80 << "" << f << u << u << -1. << -1. << true;
        row("post wanted true, is false")
            << any << any << any << u << t << u << 0. << 0. << "US" << 80 << "" << u << f << u << -1. << -1. << false;
        row("post wanted true, is true") << any << any << any << u << t << u << 0. << 0. << "US" << 80 << "" << u << t
                                         << u << -1. << -1. << true;
        row("https post wanted true, is false")
            << any << any << any << u << u << t << 0. << 0. << "US" << 80 << "" << u << u << f << -1. << -1. << false;
        // A wish of tsUnknown means either answer will do. The entry carries known verdicts, true
        // and false, so the pass does not come from their being unknown.
        row("https post either") << any << any << any << u << u << u << 0. << 0. << "US" << 80 << "" << t << f << f
                                 << -1. << -1. << true;
        // ping and speed
        row("ping equal to ceiling") << any << any << any << u << u << u << 2. << 0. << "US" << 80 << "" << u << u << u
                                     << 2. << -1. << false;
        // The ceiling itself is already too slow: 2.0 is rejected in the row above and 1.99
        // passes.
        row("ping below ceiling") << any << any << any << u << u << u << 2. << 0. << "US" << 80 << "" << u << u << u
                                  << 1.99 << -1. << true;
        row("ping not measured") << any << any << any << u << u << u << 2. << 0. << "US" << 80 << "" << u << u << u
                                 << -1. << -1. << true;
        // Both negative markers pass under the ceiling, so a failed ping does not reject an entry
        // by this rule.
        row("ping failed") << any << any << any << u << u << u << 2. << 0. << "US" << 80 << "" << u << u << u << -2.
                           << -1. << true;
        // The floor is given in units of 1024 while the entry's speed is not: 25 * 1024 = 25600. A
        // speed of exactly that is rejected and 25601 passes.
        row("speed exactly floor") << any << any << any << u << u << u << 0. << 25. << "US" << 80 << "" << u << u << u
                                   << -1. << 25600. << false;
        row("speed above floor") << any << any << any << u << u << u << 0. << 25. << "US" << 80 << "" << u << u << u
                                 << -1. << 25601. << true;
        // Compared as a number, -2 would lie below the floor; negative speeds are therefore left
        // out of the comparison.
        row("speed failed") << any << any << any << u << u << u << 0. << 25. << "US" << 80 << "" << u << u << u << -1.
                            << -2. << true;
    }
    void rules() {
        QFETCH(QString, country);
        QFETCH(QString, port);
        QFETCH(QString, type);
        QFETCH(TTriState, wantBotnet);
        QFETCH(TTriState, wantPost);
        QFETCH(TTriState, wantHttpsPost);
        QFETCH(double, maxPing);
        QFETCH(double, miniSpeed);
        QFETCH(QString, code);
        QFETCH(int, entryPort);
        QFETCH(QString, entryType);
        QFETCH(TTriState, botnet);
        QFETCH(TTriState, post);
        QFETCH(TTriState, httpsPost);
        QFETCH(double, ping);
        QFETCH(double, speed);
        QFETCH(bool, passes);

        TProxyFilter filter;
        filter.SetCountry(country);
        filter.SetPort(port);
        filter.SetProxyType(type);
        filter.SetBotNetProxy(wantBotnet);
        filter.SetHttpPost(wantPost);
        filter.SetHttpsPost(wantHttpsPost);
        filter.SetMaxPing(maxPing);
        filter.SetMiniSpeed(miniSpeed);

        TProxtData e;
        e.SetCountryCode(code);
        e.SetIP(QStringLiteral("1.2.3.4"));
        e.SetPort(entryPort);
        // Only the verdicts named by a letter become true, the others stay unknown. "te" sets two,
        // and an empty text sets none.
        if (entryType.contains(QLatin1Char('t'))) e.SetTranparent(tsTrue);
        if (entryType.contains(QLatin1Char('a'))) e.SetAnonymous(tsTrue);
        if (entryType.contains(QLatin1Char('e'))) e.SetElite(tsTrue);
        e.SetBotnet(botnet);
        e.SetHttpPost(post);
        e.SetHttpsPost(httpsPost);
        e.SetPing(ping);
        e.SetSpeed(speed);
        QCOMPARE(filter.FilterOK(&e), passes);
        // Active is for the filter's callers to respect. Asking again after switching it off must
        // repeat the answer in rejecting rows as well as in passing ones.
        filter.SetActive(false);  // the test itself does not look at Active
        QCOMPARE(filter.FilterOK(&e), passes);
    }

    void notAnEntry() {
        TProxyFilter f;
        TResentItem item;
        // The default filter accepts any proxy entry, so the refusal here can only come from the
        // item's class.
        QVERIFY(!f.FilterOK(&item));
    }

    void walkAList() {
        TProxyCollection list;
        list.Add(QString(), QStringLiteral("US"), 0, QStringLiteral("1.1.1.1"), 80);
        list.Add(QString(), QStringLiteral("DE"), 0, QStringLiteral("2.2.2.2"), 80);
        list.Add(QString(), QStringLiteral("CA"), 0, QStringLiteral("3.3.3.3"), 80);
        TProxyFilter f;
        // Lower case and a space in place of the comma, to show that the walk uses the same loose
        // search as FilterOK does in the table.
        f.SetCountry(QStringLiteral("us ca"));
        // The filter is declared after the list and so is destroyed before it, which keeps the
        // linked collection alive for as long as the filter exists.
        f.LinkCollection(&list);
        QStringList seen;
        // First and Next skip entries that fail the filter, here the one from DE between the two
        // that pass, and give null at the end. The cast holds because this collection contains
        // only TProxtData items.
        for (auto *item = f.First(); item; item = f.Next()) seen << static_cast<TProxtData *>(item)->IP();
        QCOMPARE(seen, (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("3.3.3.3")}));
    }

    void assign() {
        TProxyFilter a;
        // Each value differs from the default checked in defaults(), so a field that Assign forgot
        // would show as "any", tsUnknown, 0 or an active filter.
        a.SetActive(false);
        a.SetCountry(QStringLiteral("DE"));
        a.SetPort(QStringLiteral("3128"));
        a.SetProxyType(QStringLiteral("elite"));
        a.SetBotNetProxy(tsFalse);
        a.SetHttpsPost(tsTrue);
        a.SetHttpPost(tsFalse);
        a.SetMaxPing(1.5);
        a.SetMiniSpeed(10);
        TProxyFilter b;
        b.Assign(a);
        QVERIFY(!b.Active());
        QCOMPARE(b.Country(), QStringLiteral("DE"));
        QCOMPARE(b.Port(), QStringLiteral("3128"));
        QCOMPARE(b.ProxyType(), QStringLiteral("elite"));
        QCOMPARE(b.BotNetProxy(), tsFalse);
        QCOMPARE(b.HttpsPost(), tsTrue);
        QCOMPARE(b.HttpPost(), tsFalse);
        QCOMPARE(b.MaxPing(), 1.5);
        QCOMPARE(b.MiniSpeed(), 10.0);

        // A collection is no filter, so Assign must throw. The message is compared in full, class
        // names included.
        TProxyCollection notAFilter;
        try {
            b.Assign(notAFilter);
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot assign a TProxyCollection to a TProxyFilter"));
        }
    }
};

// Like the entry tests, this runs without an application object.
QTEST_APPLESS_MAIN(TestProxyFilter)
#include "tst_proxyfilter.moc"
