// The update check (its date rule in the registry stand-in, the answer's parts, versions
// compared as versions) and the country/port catalogue, against servers on 127.0.0.1.

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <memory>

#include "BuildInfo.h"
#include "platform/linux/FileRegistryStore.h"
#include "shell/DownloadCountryThread.h"
#include "shell/UpdateThread.h"
#include "support/AnswerServer.h"
#ifdef VT_SERVICE_PATH
#include "service/ServiceProcess.h"
#endif

namespace {

// Tests the update logic in two layers: first the functions that decide and parse, called directly
// with fixed input, then whole requests over HTTP through RunCheck and TDownloadCountryData. Qt
// Test calls the private slots itself, and a slot with a _data twin runs once per row of that
// table. The class has no fields, and tests that need a registry, server or database make their
// own, so a slot can also run alone. The last test is built only with VT_SERVICE_PATH and starts
// the service as a child process.
const QDate Day0(2026, 3, 10);

// Copies the bits of the double, so dateRule compares the stored value exactly; QCOMPARE on two
// doubles would allow a small difference.
std::vector<uint8_t> DoubleBytes(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);  // the test machines are little-endian, as the value is
    return b;
}

// Count tells silence (0) from one announcement and from a repeated one; the texts are those of
// the latest call.
struct TAnnouncement {
    int Count = 0;
    QString Message, Link;
};

// Runs one update check in the background to its end; what it announced.
TAnnouncement RunCheck(const QString &service, const QString &language, TVersion current) {
    // The callback holds its own reference, so a call arriving after the wait below has timed out
    // would still write to live memory.
    auto seen = std::make_shared<TAnnouncement>();
    QObject receiver;
    TCheckUpdateThread::Start(
        service, language, &receiver,
        [seen](const QString &m, const QString &l) {
            ++seen->Count;
            seen->Message = m;
            seen->Link = l;
        },
        current);
    QThreadPool::globalInstance()->waitForDone(8000);
    // No event loop runs inside a test function, so a call queued to this thread is delivered only
    // here. It must follow the wait, or the worker may not have posted anything yet.
    QCoreApplication::processEvents();
    return *seen;
}

}  // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dateRule_data() {
        QTest::addColumn<int>("first");   // day offset of the first start, -1: none
        QTest::addColumn<int>("second");  // day offset of the second start
        QTest::addColumn<bool>("secondRuns");
        QTest::newRow("two starts on one day") << 0 << 0 << false;
        // A check on day 0 stores day 1, and a start on day 1 is still refused: the stored date
        // must have passed, so day 2 is the first that runs.
        QTest::newRow("the next day") << 0 << 1 << false;
        QTest::newRow("two days later") << 0 << 2 << true;
        // With -1 the first start is skipped, so the second one meets a registry without the
        // value.
        QTest::newRow("no value yet") << -1 << 0 << true;
    }
    void dateRule() {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, secondRuns);
        QTemporaryDir dir;
        platform::TFileRegistryStore reg(dir.filePath(QStringLiteral("registry.conf")).toStdString());
        reg.OpenKey("\\Software\\VTL\\", true);
        // The call not only answers but also stores the next date when it says yes, so this line
        // sets up the state for the second start.
        if (first >= 0) QVERIFY(CheckForNewVersionDue(reg, Day0.addDays(first)));
        QCOMPARE(CheckForNewVersionDue(reg, Day0.addDays(second)), secondRuns);
        // The stored date is the day after the last check started: 8 bytes of a double.
        const int lastRun = secondRuns ? second : first;
        auto key = reg.OpenKey("\\Software\\VTL\\", false);
        QCOMPARE(key->ValueType("NextVersionCheckDate"), platform::TRegValueType::rtBinary);
        QCOMPARE(key->ReadBinary("NextVersionCheckDate"), DoubleBytes(DateToDays(Day0.addDays(lastRun + 1))));
    }

    void dateValueDamaged() {
        QTemporaryDir dir;
        platform::TFileRegistryStore reg(dir.filePath(QStringLiteral("registry.conf")).toStdString());
        auto key = reg.OpenKey("\\Software\\VTL\\", true);
        // Right name but wrong type: this must throw, not pass for a missing value, which would
        // make the check due.
        key->WriteString("NextVersionCheckDate", "tomorrow");
        QVERIFY_THROWS_EXCEPTION(platform::ERegistryError, CheckForNewVersionDue(reg, Day0));
        // Right type but 3 bytes, where a double needs 8.
        key->WriteBinary("NextVersionCheckDate", {1, 2, 3});
        QVERIFY_THROWS_EXCEPTION(platform::ERegistryError, CheckForNewVersionDue(reg, Day0));
        // 1899-12-30 is day 0; a known day for the date form.
        QCOMPARE(DateToDays(QDate(1900, 1, 1)), 2.0);
    }

    void splitText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        // Empty text gives no parts at all, where QString::split would give one empty part.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("one") << "a" << QStringList{"a"};
        QTest::newRow("two in a row") << "a||b" << QStringList{"a", "", "b"};
        QTest::newRow("three separators") << "1|2|3|4" << QStringList{"1", "2", "3", "4"};
        // An empty part at the end is kept, so non-empty text always has one part more than it has
        // separators.
        QTest::newRow("trailing") << "a|" << QStringList{"a", ""};
    }
    void splitText() {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QCOMPARE(SplitText(text), parts);
    }

    // Relative to a program at 4.0.0.
    void answer_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        QTest::newRow("4.0.0 same") << QByteArray("4|0|0|New|http://x/") << false;
        QTest::newRow("3.0.0 older") << QByteArray("3|0|0|New|http://x/") << false;
        // The major number decides first: 3 is below 4, so the higher minor 5 must not count.
        QTest::newRow("3.5.0 older") << QByteArray("3|5|0|New|http://x/") << false;
        QTest::newRow("5.0.0 newer") << QByteArray("5|0|0|New|http://x/") << true;
        QTest::newRow("4.0.1 newer") << QByteArray("4|0|1|New|http://x/") << true;
        QTest::newRow("4.1.0 newer") << QByteArray("4|1|0|New|http://x/") << true;
        QTest::newRow("four parts") << QByteArray("5|0|0|New") << false;
        // Exactly five parts are accepted, so a message that itself holds a separator makes the
        // whole answer invalid.
        QTest::newRow("six parts") << QByteArray("5|0|0|New|http://x/|more") << false;
        QTest::newRow("not a number") << QByteArray("5|x|0|New|http://x/") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void answer() {
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        QString m, l;
        QCOMPARE(ReadUpdateAnswer(body, {4, 0, 0}, m, l), shown);
        if (shown) {
            QCOMPARE(m, QStringLiteral("New"));
            QCOMPARE(l, QStringLiteral("http://x/"));
        }
    }

    void answerTrimmedAndUtf8() {
        QString m, l;
        // Blanks and line ends around the answer go, so the first part reads as 5 and the link
        // ends cleanly, while the lone line feed inside the message becomes CR LF.
        QVERIFY(
            ReadUpdateAnswer("\r\n \t5|0|0|Neue Version: äöü\nJetzt|https://example.org/dl\r\n\r\n", {4, 0, 0}, m, l));
        QCOMPARE(m, QStringLiteral("Neue Version: äöü\r\nJetzt"));
        QCOMPARE(l, QStringLiteral("https://example.org/dl"));
    }

    void checkAgainstServer() {
        loopback::TAnswerServer server;
        QVERIFY(server.Ok());
        // The update check is given the address with its final slash; the catalogue below takes it
        // without one. Both end up at the same path.
        const QString url = QString::fromStdString(server.Url()) + QStringLiteral("/");
        server.Answer(200, "5|0|0|Version 5 is out|https://example.org/v5");
        TAnnouncement a = RunCheck(url, QStringLiteral("deutsch"), {4, 0, 0});
        QCOMPARE(a.Count, 1);
        QCOMPARE(a.Message, QStringLiteral("Version 5 is out"));
        QCOMPARE(a.Link, QStringLiteral("https://example.org/v5"));
        // The interface language name is translated for the request: deutsch is sent as german.
        QCOMPARE(server.Targets().back(), std::string("/engine/index2.php?version=&lang=german"));

        // An unknown language asks in English; the same release announces nothing.
        a = RunCheck(url, QStringLiteral("klingon"), {5, 0, 0});
        QCOMPARE(a.Count, 0);
        QCOMPARE(server.Targets().back(), std::string("/engine/index2.php?version=&lang=english"));

        // An error status, and an answer past 1 MiB, announce nothing either.
        server.Answer(500, "5|0|0|x|http://x/");
        QCOMPARE(RunCheck(url, QStringLiteral("english"), {4, 0, 0}).Count, 0);
        // The filler is 1,048,576 bytes and the other parts add 16, which puts the body just over
        // the limit.
        server.Answer(200, "5|0|0|" + std::string(1 << 20, 'x') + "|http://x/");
        QCOMPARE(RunCheck(url, QStringLiteral("english"), {4, 0, 0}).Count, 0);
    }

    void programVersion() {
        // The build's own version, as `vantrell --version` shows it.
        const TVersion v = TVersion::Program();
        QCOMPARE(QStringLiteral("%1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Build), QStringLiteral(VT_VERSION_TEXT));
    }

    void catalogue_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("countries");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<bool>("failed");
        QTest::newRow("three countries, two ports")
            << "us:United States\r\nde:Germany\r\nfr:France\r\n\r\n8080:8080\r\n3128:3128\r\n"
            << QStringList{"us=United States", "de=Germany", "fr=France"} << QStringList{"8080=8080", "3128=3128"}
            << false;
        QTest::newRow("no empty line") << "us:United States\nde:Germany\n80:80"
                                       << QStringList{"us=United States", "de=Germany", "80=80"} << QStringList()
                                       << true;
        // Every colon becomes an equals sign, not just the first, and an empty port list after the
        // empty line is no error.
        QTest::newRow("two colons") << "xx:Name: more\n\n" << QStringList{"xx=Name= more"} << QStringList() << false;
    }
    void catalogue() {
        QFETCH(QString, answer);
        QFETCH(QStringList, countries);
        QFETCH(QStringList, ports);
        QFETCH(bool, failed);
        QStringList c, p;
        QString error;
        ReadCountryData(answer, c, p, error);
        QCOMPARE(c, countries);
        QCOMPARE(p, ports);
        QCOMPARE(!error.isEmpty(), failed);
    }

    void catalogueAgainstServer() {
        loopback::TAnswerServer server;
        QVERIFY(server.Ok());
        std::unique_ptr<TDownloadCountryData> t;
        auto run = [&] {
            // A new object for each run keeps the first answer's lists from being mistaken for the
            // second's.
            t = std::make_unique<TDownloadCountryData>(QString::fromStdString(server.Url()));
            t->Execute();
        };
        server.Answer(200, "us:United States\nde:Germany\nfr:France\n\n8080:8080\n3128:3128\n");
        run();
        QCOMPARE(t->Error(), QString());
        QCOMPARE(t->Country().size(), 3);
        QCOMPARE(t->Port(), (QStringList{"8080=8080", "3128=3128"}));
        QCOMPARE(server.Targets().back(), std::string("/engine/index2.php?countryportlist="));

        server.Answer(404, "");
        run();
        QVERIFY(!t->Error().isEmpty());
        QVERIFY(t->Country().isEmpty());
    }

#ifdef VT_SERVICE_PATH
    // The real service's answers: a published release, and its catalogue.
    void realServiceRelease() {
        QTemporaryDir dir;
        // Both processes use this one database file: the release command fills it and must have
        // exited before the service is started on it.
        const QString db = dir.filePath(QStringLiteral("service.sqlite"));
        QProcess release;
        // 99.1.2 has to be above the version of the build under test, because the check below runs
        // with TVersion::Program().
        release.start(QStringLiteral(VT_SERVICE_PATH),
                      {QStringLiteral("release"), QStringLiteral("99.1.2"), QStringLiteral("--link"),
                       QStringLiteral("https://example.org/99"), QStringLiteral("--message"),
                       QStringLiteral("english=Version 99 is here"), QStringLiteral("--database"), db});
        QVERIFY(release.waitForFinished(20000));
        QCOMPARE(release.exitCode(), 0);
        // Port 0 lets the system pick a free port, so the real number has to be asked for
        // afterwards. Declared after the directory, the service is also destroyed before it if a
        // check fails early.
        auto service = std::make_unique<servicetest::TService>(
            QStringList{"--listen", "127.0.0.1:0", "--role", "web", "--database", db});
        const int port = service->Port();
        QVERIFY2(port > 0, service->Output().constData());
        const TAnnouncement a =
            RunCheck(QStringLiteral("http://127.0.0.1:%1/").arg(port), QStringLiteral("english"), TVersion::Program());
        // Its catalogue, with no proxies known yet: "any" country and port alone, and no error.
        TDownloadCountryData catalogue(QStringLiteral("http://127.0.0.1:%1").arg(port));
        catalogue.Execute();
        const QString catalogueError = catalogue.Error();
        const QStringList countries = catalogue.Country(), ports = catalogue.Port();
        // All results are held in local copies by now, so the service can end before they are
        // compared.
        service.reset();
        QCOMPARE(a.Count, 1);
        QCOMPARE(a.Message, QStringLiteral("Version 99 is here"));
        QCOMPARE(a.Link, QStringLiteral("https://example.org/99"));
        QCOMPARE(catalogueError, QString());
        QCOMPARE(countries, QStringList{"any=any"});
        QCOMPARE(ports, QStringList{"any=any"});
    }
#endif
};

// Creates a QCoreApplication, enough for events and networking, so the tests need no display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
