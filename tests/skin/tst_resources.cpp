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
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Helvetica"), 18)).family(), family);
        QFont bold(QStringLiteral("Helvetica"), 18);
        bold.setBold(true);
        QCOMPARE(QFontInfo(bold).family(), family);
        QVERIFY(QFontInfo(bold).bold());
        TgsResources::UnregisterProgramFont();
        QVERIFY(TgsResources::ProgramFontFamily().isEmpty());
        QCOMPARE(TgsResources::RegisterProgramFont(), family);
    }

    void missingPicturesAreNull() {
        QVERIFY(!TgsResources::HasPicture(QStringLiteral("no-such-picture")));
        QVERIFY(TgsResources::Picture(QStringLiteral("no-such-picture")).isNull());
        QVERIFY(TgsResources::Flag(QStringLiteral("XX")).isNull());
        QVERIFY(TgsResources::Picture(QString()).isNull());
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
