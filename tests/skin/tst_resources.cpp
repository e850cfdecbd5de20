/*
 * Checks what is built into the program: its font, its pictures and its country flags. The font
 * test registers, unregisters and registers again, while the picture tests ask for an image by
 * name and compare its size with a table. Slots ending in _data fill that table, and Qt Test runs
 * the slot of the same name once for each row. The state behind the static TgsResources calls is
 * shared by the tests, so the font test ends with the font registered.
 */
#include <QFontInfo>
#include <QtTest>

#include "skin/gsResources.h"

class TestResources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void programFontIsRegisteredAndAnswersToHelvetica() {
        const QString family = TgsResources::RegisterProgramFont();
        QCOMPARE(family, QStringLiteral("TeX Gyre Heros"));
        QCOMPARE(TgsResources::RegisterProgramFont(), family);  // twice is harmless
        // QFontInfo reports the font that was really matched, not the one asked for, so this
        // proves that a request for Helvetica ends at the registered family.
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Helvetica"), 18)).family(), family);
        QFont bold(QStringLiteral("Helvetica"), 18);
        bold.setBold(true);
        QCOMPARE(QFontInfo(bold).family(), family);
        QVERIFY(QFontInfo(bold).bold());
        // One call undoes both registrations above: the family is empty right after it, so
        // registrations are not counted.
        TgsResources::UnregisterProgramFont();
        QVERIFY(TgsResources::ProgramFontFamily().isEmpty());
        QCOMPARE(TgsResources::RegisterProgramFont(), family);
    }

    void theProgramCarriesItsPictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const QSize icon(28, 28);
        for (const char *name :
             {"setup", "import", "select", "delete", "direct", "proxy", "refresh", "checker", "settings", "share",
              "close", "facebook", "googleplus", "twitter", "vk", "ok", "mymailru", "vantrell"})
            QTest::newRow(name) << QString::fromLatin1(name) << icon;
        // Eleven rows with the number unpadded, stars-0 to stars-10; the globe names below pad
        // theirs to two digits, so 7 gives globe-07.
        for (int k = 0; k <= 10; ++k)
            QTest::addRow("stars-%d", k) << QStringLiteral("stars-%1").arg(k) << QSize(95, 16);
        for (int k = 0; k < 20; ++k)
            QTest::addRow("globe-%02d", k)
                << QStringLiteral("globe-%1").arg(k, 2, 10, QLatin1Char('0')) << QSize(16, 16);
        QTest::newRow("globe-stopped") << QStringLiteral("globe-stopped") << QSize(16, 16);
        for (const char *name : {"proxy-uknown", "proxy-works", "proxy-dead", "unknown"})
            QTest::newRow(name) << QString::fromLatin1(name) << QSize(20, 20);
        QTest::newRow("NN") << QStringLiteral("NN") << QSize(26, 26);
        QTest::newRow("warning") << QStringLiteral("warning") << QSize(48, 40);
        QTest::newRow("banner") << QStringLiteral("banner") << QSize(631, 62);
        QTest::newRow("WINDOW_FRAME") << QStringLiteral("WINDOW_FRAME") << QSize(695, 696);
        QTest::newRow("SCROLLBAR_BUTTON_UP") << QStringLiteral("SCROLLBAR_BUTTON_UP") << QSize(57, 18);
        QTest::newRow("SCROLLBAR_BUTTON_DOWN") << QStringLiteral("SCROLLBAR_BUTTON_DOWN") << QSize(57, 19);
        QTest::newRow("SCROLLBAR_ELEVATOR") << QStringLiteral("SCROLLBAR_ELEVATOR") << QSize(57, 60);
        QTest::newRow("SCROLLBAR_BACKGROUND") << QStringLiteral("SCROLLBAR_BACKGROUND") << QSize(19, 1);
        QTest::newRow("MENU_ARROR") << QStringLiteral("MENU_ARROR") << QSize(36, 13);
        QTest::newRow("MENU_ITEM") << QStringLiteral("MENU_ITEM") << QSize(15, 21);
        QTest::newRow("MENU_SEPARATOR") << QStringLiteral("MENU_SEPARATOR") << QSize(274, 2);
        QTest::newRow("button") << QStringLiteral("button") << QSize(120, 25);
        QTest::newRow("button-close") << QStringLiteral("button-close") << QSize(75, 25);
        QTest::newRow("checkbox") << QStringLiteral("checkbox") << QSize(72, 18);
        QTest::newRow("radio") << QStringLiteral("radio") << QSize(72, 18);
    }
    void theProgramCarriesItsPictures() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image = TgsResources::Picture(name);
        // Checked before the size, so a missing picture fails with its name in the message.
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    }

    void flagsInBothSizes_data() {
        QTest::addColumn<QString>("code");
        // The countries the menu names, and every ISO flag besides.
        const QString menu = QStringLiteral(
            "AD AE AL AM AR AT AU AZ BA BB BD BE BG BH BO BR BS CA CH CM CN CO CR CY CZ DE DK DZ EE EG ES ET FI FO FR "
            "GB GE GH GR HK HR HU ID IE IL IN IQ IR IS IT JM JO JP KE KH KR KW KZ LA LB LI LK LT LU LV LY MA MG MK ML "
            "MN MO MR MT MX MY NG NL NN NO NR NZ OM PA PG PH PK PL PR PT QA RO RU SA SC SD SE SG SI SK SN SY TG TH TN "
            "TR TT TW TZ UA US UY UZ VE VN ZA");
        // Each literal piece but the last ends in a space, so codes stay apart where the pieces
        // join and no part is empty.
        for (const QString &code : menu.split(u' ')) QTest::newRow(qPrintable(code)) << code;
        // Flag() has to accept a code in lower case as well.
        QTest::newRow("lower case") << QStringLiteral("de");
    }
    void flagsInBothSizes() {
        QFETCH(QString, code);
        // Without a second argument a flag is 26 pixels square.
        QCOMPARE(TgsResources::Flag(code).size(), QSize(26, 26));
        QCOMPARE(TgsResources::Flag(code, 20).size(), QSize(20, 20));
    }

    void allIsoFlagsAreThere() {
        QStringList flags = TgsResources::PictureNames().filter(QRegularExpression(QStringLiteral("^FLAG_[A-Z]{2}$")));
        // A lower bound, so adding flags does not break the test.
        QVERIFY2(flags.size() >= 249, qPrintable(QString::number(flags.size())));
        const QStringList small = TgsResources::PictureNames(QStringLiteral("20"));
        // Each flag of the default set must exist in the 20 pixel set under the same name; the
        // reverse is not checked.
        for (const QString &flag : flags) QVERIFY2(small.contains(flag), qPrintable(flag));
    }

    void missingPicturesAreNull() {
        QVERIFY(!TgsResources::HasPicture(QStringLiteral("no-such-picture")));
        QVERIFY(TgsResources::Picture(QStringLiteral("no-such-picture")).isNull());
        QVERIFY(TgsResources::Flag(QStringLiteral("XX")).isNull());
        // An empty name gives a null image, just as an unknown one does.
        QVERIFY(TgsResources::Picture(QString()).isNull());
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
