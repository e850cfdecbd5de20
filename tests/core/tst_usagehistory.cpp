// The usage history lines ("IP=TIME", days since 1899-12-30): the time format, finding lines by
// IP, adding without refreshing, holding back until expiry and dropping expired or broken lines.

#include <QTest>
#include <cmath>

#include "core/UsageHistory.h"

class TestUsageHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dayCount_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << QStringLiteral("0");
        QTest::newRow("noon") << QDateTime(QDate(1899, 12, 31), QTime(12, 0)) << QStringLiteral("1.5");
        QTest::newRow("2000-01-01") << QDateTime(QDate(2000, 1, 1), QTime(0, 0)) << QStringLiteral("36526");
        // 2025-12-15 is 46006 days after the epoch and 06:00 is a quarter of a day. Quarters are
        // exact in binary, so nothing is rounded in this row.
        QTest::newRow("2025-12-15 06:00") << QDateTime(QDate(2025, 12, 15), QTime(6, 0)) << QStringLiteral("46006.25");
        // Fifteen significant digits at most.
        QTest::newRow("a second past") << QDateTime(QDate(2025, 12, 15), QTime(0, 0, 1))
                                       << QStringLiteral("46006.0000115741");
    }
    void dayCount() {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(DaysToText(DateTimeToDays(time)), text);
        // Reading back has to round to the clock time: 0.0000115741 of a day is about 1.000002
        // seconds, yet the row expects exactly 00:00:01. The texts in the table are all numbers,
        // so the optional holds a value here.
        QCOMPARE(DaysToDateTime(*TextToDays(text)), time);
    }

    void readsOnlyNumbers() {
        QCOMPARE(TextToDays(QStringLiteral(" 46006.5 ")), std::optional<double>(46006.5));
        QVERIFY(!TextToDays(QStringLiteral("46006,5")));  // "." is the only separator
        QVERIFY(!TextToDays(QStringLiteral("yesterday")));
        QVERIFY(!TextToDays(QString()));
        QVERIFY(!TextToDays(QStringLiteral("inf")));
    }

    void addKeepsOldTime() {
        const QDateTime t0(QDate(2025, 12, 15), QTime(10, 0));
        QStringList lines;
        QVERIFY(AddHistoryLine(lines, QStringLiteral("10.0.0.1"), t0));
        // The second call is an hour later, returns false and leaves the line alone. A refreshed
        // time would end in .4583333333 instead of .4166666667, and repeated use would keep
        // pushing the expiry back.
        QVERIFY(!AddHistoryLine(lines, QStringLiteral("10.0.0.1"), t0.addSecs(3600)));
        QCOMPARE(lines, QStringList{QStringLiteral("10.0.0.1=46006.4166666667")});
        // Found by the name before "=", not by a prefix of it.
        QCOMPARE(FindHistoryLine(lines, QStringLiteral("10.0.0.1")), 0);
        QCOMPARE(FindHistoryLine(lines, QStringLiteral("10.0.0")), -1);
        QCOMPARE(FindHistoryLine(lines, QStringLiteral("10.0.0.10")), -1);
        QVERIFY(!HistoryTime(lines, QStringLiteral("10.0.0.2")));
    }

    void heldBack_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutesLater");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QStringList>("after");
        const QStringList one{QStringLiteral("10.0.0.1=46006.25"), QStringLiteral("10.0.0.2=46006.25")};
        QTest::newRow("within the hours") << one << 24 << 60 << true << one;
        // Two hours are 120 minutes, so this row and the next sit one minute on either side of the
        // limit.
        QTest::newRow("just before expiry") << one << 2 << 119 << true << one;
        QTest::newRow("expired: line dropped") << one << 2 << 121 << false << QStringList{one.at(1)};
        QTest::newRow("no line") << QStringList{one.at(1)} << 24 << 0 << false << QStringList{one.at(1)};
        // A time that can't be read can't expire, so keeping such a line could hold the IP back
        // for good.
        QTest::newRow("time not a number: dropped")
            << QStringList{QStringLiteral("10.0.0.1=soon"), one.at(1)} << 24 << 0 << false << QStringList{one.at(1)};
        QTest::newRow("no time at all: dropped")
            << QStringList{QStringLiteral("10.0.0.1"), one.at(1)} << 24 << 0 << false << QStringList{one.at(1)};
    }
    void heldBack() {
        QFETCH(QStringList, lines);
        QFETCH(int, hours);
        QFETCH(int, minutesLater);
        QFETCH(bool, held);
        QFETCH(QStringList, after);
        const QDateTime chosen(QDate(2025, 12, 15), QTime(6, 0));  // 46006.25
        // The current time is passed in, so the result doesn't depend on the clock. The call edits
        // lines in place and therefore has to come before the comparison with after.
        QCOMPARE(HeldBackByHistory(lines, QStringLiteral("10.0.0.1"), hours, chosen.addSecs(minutesLater * 60)), held);
        QCOMPARE(lines, after);
    }
};

QTEST_GUILESS_MAIN(TestUsageHistory)
#include "tst_usagehistory.moc"
