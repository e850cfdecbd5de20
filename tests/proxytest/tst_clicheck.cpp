// vantrell-cli check, run as a process against the fake proxy farm.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/ProxyFarm.h"

using namespace farm;

namespace {

// Starts the command-line checker as a child process and judges it by its exit status, standard
// output and standard error. One setup step starts the proxy farm and writes the pages file and
// the proxy list that the later tests pass on the command line. The tests expect status 0 for a
// finished check, 2 for unusable arguments and 3 for a judge that does not answer. A status of -1
// means the child gave no exit code of its own.
struct TRun {
    int Status = -1;
    QByteArray Out, Err;
};

TRun Cli(const QStringList &Args, const QByteArray &Input = QByteArray(), const QStringList &Env = {}) {
    QProcess p;
    if (!Env.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &v : Env) env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral(VT_CLI_PATH), QStringList{QStringLiteral("check")} + Args);
    TRun r;
    if (!p.waitForStarted(5000)) return r;
    p.write(Input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

}  // namespace

class TstCliCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<TProxyFarm> FFarm;
    // The folder and the files in it are removed when the test object is destroyed.
    QTemporaryDir FDir;
    QString FPages, FList, FCa;
    // Tests pick proxies by position and expect three result lines, so adding a kind or changing
    // the order means changing those checks too.
    QStringList FProxies;  // elite, dead, intercept

    // Replaces a file of the same name. The file is closed on return, so its text is on disk
    // before a child process opens the path.
    QString Write(const QString &Name, const QByteArray &Text) {
        const QString path = FDir.filePath(Name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(Text);
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        FFarm = std::make_unique<TProxyFarm>(VT_FARM_TLS_DIR);
        QVERIFY2(FFarm->Ok(), FFarm->Error().c_str());
        // Add returns the port of the new proxy, and the entries keep the order of the kinds in
        // this loop.
        for (TKind k : {fkElite, fkDead, fkIntercept}) FProxies << QStringLiteral("127.0.0.1:%1").arg(FFarm->Add(k));
        // There is no judge line here; judgeDown adds one to a copy of its own.
        FPages = Write("pages.tsv", QByteArray("# the farm's pages\n") + "live\t" + FFarm->HttpUrl("/alive").c_str() +
                                        "\t" + kAliveKeyword + "\nhttps\t" + FFarm->HttpsUrl().c_str() + "\t" +
                                        kSecureKeyword + "\nspeed\t" + FFarm->HttpUrl("/speed").c_str() + "\n");
        // Any text with addresses in it; the duplicate is checked once.
        FList = Write("list.txt",
                      ("proxies: " + FProxies.join(QStringLiteral(", ")) + "\nagain " + FProxies[0] + "\n").toLatin1());
        FCa = QStringLiteral(VT_FARM_TLS_DIR "/ca.pem");
    }
    void cleanupTestCase() { FFarm.reset(); }

    void badArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QStringList{} << "expected one FILE";
        QTest::newRow("threads over 10000") << QStringList{"--threads", "10001", "LIST"} << "--threads";
        QTest::newRow("unknown test") << QStringList{"--tests", "alive,ping", "LIST"} << "unknown test 'ping'";
        QTest::newRow("time-out not a number") << QStringList{"--timeout", "soon", "LIST"} << "--timeout";
        QTest::newRow("unreadable list") << QStringList{"/nonexistent/list.txt"} << "/nonexistent/list.txt";
        QTest::newRow("bad pages file") << QStringList{"--pages", "BADPAGES", "LIST"} << "line 2: unknown kind";
        QTest::newRow("no https page") << QStringList{"--tests", "https", "--pages", "LIVEONLY", "LIST"}
                                       << "no 'https' page";
        QTest::newRow("unreadable CA file")
            << QStringList{"--ca-file", "/nonexistent/ca.pem", "LIST"} << "/nonexistent/ca.pem";
    }
    void badArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const QString bad = Write("bad.tsv", "live\thttp://127.0.0.1:1/\tK\nping\thttp://127.0.0.1:1/\n");
        const QString liveOnly = Write("live.tsv", "live\thttp://127.0.0.1:1/\tK\n");
        args.replaceInStrings(QStringLiteral("BADPAGES"), bad);
        args.replaceInStrings(QStringLiteral("LIVEONLY"), liveOnly);
        args.replaceInStrings(QStringLiteral("LIST"), FList);
        const TRun r = Cli(args);
        QCOMPARE(r.Status, 2);
        QVERIFY2(r.Err.contains(message.toUtf8()), r.Err.constData());
        QVERIFY(r.Out.isEmpty());
    }

    // One line per entry in list order, from a file or standard input; no progress bar when
    // standard error is not a terminal.
    void textOutput_data() {
        QTest::addColumn<bool>("stdinput");
        QTest::newRow("file") << false;
        QTest::newRow("standard input") << true;
    }
    void textOutput() {
        QFETCH(bool, stdinput);
        QFile list(FList);
        QVERIFY(list.open(QIODevice::ReadOnly));
        // The same list is given once by its path and once as "-" with the text on standard input;
        // both runs must print the same lines.
        const TRun r = Cli({"--tests", "alive,https", "--timeout", "5", "--pages", FPages, "--ca-file", FCa,
                            stdinput ? QStringLiteral("-") : FList},
                           stdinput ? list.readAll() : QByteArray());
        QCOMPARE(r.Status, 0);
        QVERIFY2(r.Err.isEmpty(), r.Err.constData());
        const QList<QByteArray> lines = r.Out.trimmed().split('\n');
        // The list names four addresses, but the first one appears twice, which leaves three
        // results.
        QCOMPARE(lines.size(), 3);
        const auto columns = [&](int i) { return QString::fromUtf8(lines[i]).split(QLatin1Char('\t')); };
        // IP:PORT ALIVE TYPE BOTNET POST HTTPS SPEED PING RANK
        QCOMPARE(columns(0), (QStringList{FProxies[0], "Alive", "-", "-", "-", "Yes", "-", "-", "0.5"}));
        // A dead proxy gets "-" under HTTPS although that test was asked for: "-" means no result,
        // as opposed to "No".
        QCOMPARE(columns(1), (QStringList{FProxies[1], "Dead", "-", "-", "-", "-", "-", "-", "0"}));
        // This proxy is alive but fails the HTTPS test, and its rank is 0, against 0.5 for the
        // first proxy, which passes both.
        QCOMPARE(columns(2), (QStringList{FProxies[2], "Alive", "-", "-", "-", "No", "-", "-", "0"}));
    }

    // Hosts named in no_proxy are still fetched through the proxy under test: the dead proxy
    // stays dead and the intercepting one fails the HTTPS test.
    void noProxyEnvironment_data() {
        QTest::addColumn<QStringList>("env");
        QTest::newRow("no_proxy=*") << QStringList{"no_proxy=*"};
        QTest::newRow("no_proxy=localhost,127.0.0.1") << QStringList{"no_proxy=localhost,127.0.0.1"};
        QTest::newRow("NO_PROXY=127.0.0.1") << QStringList{"NO_PROXY=127.0.0.1"};
    }
    void noProxyEnvironment() {
        QFETCH(QStringList, env);
        const TRun r = Cli({"--tests", "alive,https", "--timeout", "5", "--pages", FPages, "--ca-file", FCa, FList},
                           QByteArray(), env);
        QCOMPARE(r.Status, 0);
        const QList<QByteArray> lines = r.Out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        const auto columns = [&](int i) { return QString::fromUtf8(lines[i]).split(QLatin1Char('\t')).mid(0, 6); };
        QCOMPARE(columns(0), (QStringList{FProxies[0], "Alive", "-", "-", "-", "Yes"}));
        QCOMPARE(columns(1), (QStringList{FProxies[1], "Dead", "-", "-", "-", "-"}));
        QCOMPARE(columns(2), (QStringList{FProxies[2], "Alive", "-", "-", "-", "No"}));
    }

    void jsonOutput() {
        const TRun r = Cli({"--tests", "alive,https,speed", "--json", "--pages", FPages, "--ca-file", FCa, FList});
        QCOMPARE(r.Status, 0);
        const QList<QByteArray> lines = r.Out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        // The full set of names is compared, so adding, dropping or renaming a field in the output
        // fails here. The list must stay in sorted order, because the names read back are sorted
        // first.
        const QStringList keys{"alive",      "anonymous", "botnet", "elite", "http_get", "http_post", "https_get",
                               "https_post", "ping",      "proxy",  "rank",  "speed",    "tested",    "transparent"};
        QList<QJsonObject> objects;
        for (const QByteArray &line : lines) {
            QJsonParseError error;
            // Each line has to be a complete JSON object by itself; the output as a whole is not
            // one document.
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(doc.isObject(), qPrintable(error.errorString()));
            QStringList have = doc.object().keys();
            have.sort();
            QCOMPARE(have, keys);
            objects << doc.object();
        }
        QCOMPARE(objects[0]["proxy"].toString(), FProxies[0]);
        QCOMPARE(objects[0]["alive"], QJsonValue(true));
        QCOMPARE(objects[0]["https_get"], QJsonValue(true));
        // Anonymity was not asked for, so the verdict is null and not false. Numbers use -1 for
        // the same purpose, as the ping does below.
        QCOMPARE(objects[0]["elite"], QJsonValue(QJsonValue::Null));
        QVERIFY(objects[0]["speed"].toDouble() > 0);
        QCOMPARE(objects[0]["ping"].toDouble(), -1.0);
        QCOMPARE(objects[0]["tested"], QJsonValue(true));
        QCOMPARE(objects[1]["alive"], QJsonValue(false));
        QCOMPARE(objects[1]["speed"].toDouble(), -1.0);
        // The dead proxy has a definite false for "alive" and still counts as not tested.
        QCOMPARE(objects[1]["tested"], QJsonValue(false));
        QCOMPARE(objects[2]["https_post"], QJsonValue(false));
    }

    // Asked for anonymity with a judge that does not answer: no worker starts.
    void judgeDown() {
        // A dead farm entry plays the judge: its port belongs to the farm, but no usable answer
        // comes from it.
        const QString judge = QStringLiteral("http://127.0.0.1:%1/engine/type.php").arg(FFarm->Add(fkDead));
        QFile f(FPages);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The pages file ends with a line break, so the added judge starts on a line of its own.
        const QString pages = Write("judge.tsv", f.readAll() + "judge\t" + judge.toLatin1() + "\n");
        const TRun r = Cli({"--tests", "alive,anonymity", "--threads", "3", "--pages", pages, FList});
        QCOMPARE(r.Status, 3);
        // The message has to name the judge's address, so the user can tell which page failed.
        QVERIFY2(r.Err.contains(judge.toLatin1()), r.Err.constData());
        // Without the anonymity test the same judge stops nothing.
        const TRun alive = Cli({"--tests", "alive", "--pages", pages, FList});
        QCOMPARE(alive.Status, 0);
        QVERIFY(alive.Out.startsWith((FProxies[0] + "\tAlive").toLatin1()));
    }
};

QTEST_GUILESS_MAIN(TstCliCheck)
#include "tst_clicheck.moc"
