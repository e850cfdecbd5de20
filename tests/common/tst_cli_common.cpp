// vantrell-cli parse and country, run as the user runs them.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Status stays at -1 when the program did not start, ran too long or crashed. No test expects that
// value, so each of these cases shows up as a failure.
struct TRun {
    int Status = -1;
    QString Out;
    QString Err;
};

TRun Cli(const QStringList &args, const QByteArray &input = QByteArray()) {
    QProcess p;
    p.start(QStringLiteral(VT_CLI_PATH), args);
    if (!p.waitForStarted(10000)) return {};
    p.write(input);
    // Gives the program the end of its input. Without this a run that reads "-" would go on
    // waiting until the time limit below.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    // The exit code means something only after a normal end, so a crash is turned into -1 instead.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The service's answer: one zlib stream (qCompress puts a length before it).
QByteArray Zlib(const QByteArray &text) {
    // The prefix is four bytes long; what follows it is a plain zlib stream.
    return qCompress(text, 9).mid(4);
}
}  // namespace

class TestCliCommon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsePlainText() {
        QTemporaryDir dir;
        const QString page = dir.filePath("page.html");
        QFile f(page);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<tr><td>1.1.1.1</td><td>8080</td></tr>\n8.8.8.8:53\n0.0.0.1 80\n1.2.3.4, 80\n8.8.8.8 53\n");
        // Closing writes out what is still buffered, which has to happen before the other program
        // opens the file.
        f.close();
        const TRun r = Cli({"parse", "--active", "1.1.1.2:3128", page});
        QCOMPARE(r.Status, 0);
        QCOMPARE(r.Out, QStringLiteral("1.1.1.2:3128\tAU\tAustralia\t0\n"
                                       "1.1.1.1:8080\tAU\tAustralia\t0\n"
                                       "8.8.8.8:53\tUS\tUnited States of America\t0\n"
                                       "0.0.0.1:80\t\t\t0\n"));
        // Standard input reads the same.
        QCOMPARE(Cli({"parse", "-"}, "8.8.8.8:53\n").Out,
                 QStringLiteral("8.8.8.8:53\tUS\tUnited States of America\t0\n"));
    }

    void parseServiceAnswer() {
        const TRun ok =
            Cli({"parse", "--service", "-"}, Zlib("1.2.3.4:8080|us|\"United States\"|7.5\n5.6.7.8|80|de|Germany|3\n"));
        QCOMPARE(ok.Status, 0);
        // The last number is halved, 7.5 to 3.75 and 3 to 1.5, and the quotes round the country
        // name are dropped. The port may follow a colon or stand in a field of its own.
        QCOMPARE(ok.Out, QStringLiteral("1.2.3.4:8080\tus\tUnited States\t3.75\n5.6.7.8:80\tde\tGermany\t1.5\n"));

        const TRun stopped =
            Cli({"parse", "--service", "-"}, Zlib("5.6.7.8|80|de|Germany|3\n1.2.3.4|80|gb|United Kingdom|2\n"));
        QCOMPARE(stopped.Status, 1);
        // What was read before the bad line is still printed; status 1 and the line number tell
        // that the list is not complete.
        QCOMPARE(stopped.Out, QStringLiteral("5.6.7.8:80\tde\tGermany\t1.5\n"));
        QVERIFY(stopped.Err.contains(QStringLiteral("line 2")));

        const TRun error = Cli({"parse", "--service", "--active", "1.1.1.1:80", "-"},
                               Zlib("Error|Plan expired|https://example.org/renew"));
        // An error sent by the service has its own status, 3, apart from the 1 for an answer that
        // cannot be read. The active proxy is listed all the same.
        QCOMPARE(error.Status, 3);
        QCOMPARE(error.Out, QStringLiteral("1.1.1.1:80\tAU\tAustralia\t0\n"));
        QVERIFY(error.Err.contains(QStringLiteral("Plan expired")));
        QVERIFY(error.Err.contains(QStringLiteral("https://example.org/renew")));

        const TRun notZlib = Cli({"parse", "--service", "-"}, "1.2.3.4|80|de|Germany|3\n");
        QCOMPARE(notZlib.Status, 1);
        QCOMPARE(notZlib.Out, QString());
    }

    // Status 2 stands for wrong arguments, among them an active proxy given as a host name or
    // without a port. Status 1 is for a correct call whose file cannot be opened.
    void parseUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("no file") << QStringList{"parse"} << 2;
        QTest::newRow("two files") << QStringList{"parse", "a", "b"} << 2;
        QTest::newRow("bad active") << QStringList{"parse", "--active", "example.org:80", "-"} << 2;
        QTest::newRow("active without port") << QStringList{"parse", "--active", "1.2.3.4", "-"} << 2;
        QTest::newRow("unknown option") << QStringList{"parse", "--fast", "-"} << 2;
        QTest::newRow("missing file") << QStringList{"parse", "/nonexistent/list.txt"} << 1;
        QTest::newRow("country without address") << QStringList{"country"} << 2;
    }
    void parseUsage() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const TRun r = Cli(args);
        QCOMPARE(r.Status, status);
        QCOMPARE(r.Out, QString());
        QVERIFY(!r.Err.isEmpty());
    }

    void country() {
        const TRun r = Cli({"country", "1.1.1.1", "224.0.0.1", "1.1.1.257", "not.an.address", "8.8.8.8"});
        QCOMPARE(r.Status, 1);
        QCOMPARE(r.Out, QStringLiteral("1.1.1.1\tAU\tAustralia\n224.0.0.1\t\t\n1.1.1.257\tAU\tAustralia\n"
                                       "8.8.8.8\tUS\tUnited States of America\n"));
        QVERIFY(r.Err.contains(QStringLiteral("not.an.address")) || r.Err.contains(QStringLiteral("'not'")));
    }
};

QTEST_GUILESS_MAIN(TestCliCommon)
#include "tst_cli_common.moc"
