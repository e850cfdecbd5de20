#include "common/MyExceptions.h"
#include "common/ProxyList.h"

#include <QtTest>

namespace {
QStringList Ips(const TProxyCollection &list)
{
    QStringList ips;
    for (int i = 0; i < list.Count(); ++i) ips << list.Items(i)->AsString();
    return ips;
}
}  // namespace

class TestProxyList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addWithValues()
    {
        TProxyCollection list;
        QVERIFY(!list.NoDuplicates());
        QCOMPARE(list.SortType(), stCountry);
        TProxtData *e = list.Add(QStringLiteral("Canada"), QStringLiteral("CA"), 1.5, QStringLiteral("4.17.135.40"), 80);
        list.Add(QStringLiteral("Canada"), QStringLiteral("CA"), 1.5, QStringLiteral("4.17.135.40"), 80);  // no duplicate check
        QCOMPARE(list.Count(), 2);
        QCOMPARE(e->Index(), 0);
        QCOMPARE(e->Country(), QStringLiteral("Canada"));
        QCOMPARE(e->CountryCode(), QStringLiteral("CA"));
        QCOMPARE(e->Rank(), 1.5);
        QCOMPARE(e->AsString(), QStringLiteral("4.17.135.40:80"));
        QCOMPARE(list.Add()->Port(), 0);
    }

    void sortKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("country, code units") << int(stCountry)
                                             << QStringList{"1.0.0.3:3", "1.0.0.1:1", "1.0.0.4:4", "1.0.0.2:2"};
        QTest::newRow("port") << int(stPort) << QStringList{"1.0.0.1:1", "1.0.0.2:2", "1.0.0.3:3", "1.0.0.4:4"};
        QTest::newRow("rating, highest first") << int(stRating)
                                              << QStringList{"1.0.0.4:4", "1.0.0.2:2", "1.0.0.1:1", "1.0.0.3:3"};
    }
    void sortKeys()
    {
        QFETCH(int, key);
        QFETCH(QStringList, expected);
        TProxyCollection list;
        list.Add(QStringLiteral("Zambia"), QStringLiteral("ZM"), 2.0, QStringLiteral("1.0.0.1"), 1);
        list.Add(QStringLiteral("austria"), QStringLiteral("AT"), 3.0, QStringLiteral("1.0.0.2"), 2);
        list.Add(QStringLiteral("Z"), QStringLiteral("ZZ"), -1.0, QStringLiteral("1.0.0.3"), 3);
        list.Add(QStringLiteral("Zambiaa"), QStringLiteral("ZM"), 5.0, QStringLiteral("1.0.0.4"), 4);
        list.Sort(TSortType(key));
        QCOMPARE(list.SortType(), TSortType(key));
        QCOMPARE(Ips(list), expected);
    }

    void sortLargeList()
    {
        TProxyCollection list;
        for (int i = 0; i < 100000; ++i)
            list.Add(QString(), QString(), (i * 7919LL) % 1000 / 4.0, QStringLiteral("10.0.0.1"), int((i * 104729LL) % 65536));
        list.Sort(stPort);
        for (int i = 1; i < list.Count(); ++i) QVERIFY(list.Items(i - 1)->Port() <= list.Items(i)->Port());
        list.Sort(stRating);
        for (int i = 1; i < list.Count(); ++i) QVERIFY(list.Items(i - 1)->Rank() >= list.Items(i)->Rank());
        for (int i = 0; i < list.Count(); i += 997) QCOMPARE(list.Items(i)->Index(), i);
    }

    void assignCopiesEntriesOnly()
    {
        TProxyCollection a;
        a.SetNoDuplicates(true);
        a.Add(QStringLiteral("Australia"), QStringLiteral("AU"), 1, QStringLiteral("1.1.1.1"), 80)->SetTested(true);
        a.Sort(stPort);
        TProxyCollection b;
        b.Add();
        b.Assign(a);
        QVERIFY(!b.NoDuplicates());
        QCOMPARE(b.SortType(), stCountry);
        QCOMPARE(Ips(b), QStringList{"1.1.1.1:80"});
        QVERIFY(b.Items(0)->Tested());
        QVERIFY(b.Items(0) != a.Items(0));
    }
};

QTEST_APPLESS_MAIN(TestProxyList)
#include "tst_proxylist.moc"
