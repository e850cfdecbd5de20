// `vantrell-cli relay` as a user runs it: one line on stdout, relaying, a clean stop on
// SIGINT/SIGTERM, and usage errors with status 2.
#include <QtTest>
#include <csignal>

#include "support/LoopbackServers.h"

using namespace loopback;

class TstCliRelay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsAndStops_data();
    void runsAndStops();
    void badArguments_data();
    void badArguments();
    void listenNameResolvingToAnyAddress();
    void credentialsOffTheCommandLine_data();
    void credentialsOffTheCommandLine();
    void curlThroughSocks_data();
    void curlThroughSocks();
};

void TstCliRelay::runsAndStops_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("verbose");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, verbose") << int(SIGINT) << true;
}

void TstCliRelay::runsAndStops() {
    QFETCH(int, signal);
    QFETCH(bool, verbose);
    TOrigin origin("origin");
    QProcess p;
    QStringList args{"relay", "--listen", "127.0.0.1:0"};
    if (verbose) args << "--verbose";
    p.start(VT_CLI_PATH, args);
    QVERIFY(p.waitForStarted(5000));
    QVERIFY(p.waitForReadyRead(10000));
    // A short pause after the first output, so that a second line printed by mistake would be read
    // along with the first and break the match below.
    QTest::qWait(50);
    QByteArray out = p.readAllStandardOutput();
    // The dots are escaped and the pattern is anchored at both ends, so extra text before or after
    // the line fails. The captured group is the port.
    QRegularExpression line("^listening on 127\\.0\\.0\\.1:(\\d+)\n$");
    auto m = line.match(QString::fromLatin1(out));
    QVERIFY2(m.hasMatch(), out.constData());
    int port = m.captured(1).toInt();
    QVERIFY(port > 0);

    int fd = ConnectTo(port);
    std::string authority = "127.0.0.1:" + std::to_string(origin.Port());
    // The request names the full URL, as a browser does when it talks to a proxy.
    QVERIFY(SendAll(fd, "GET http://" + authority + "/cli HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    std::string head, body, extra;
    QVERIFY(ReadMessage(fd, head, body, extra));
    QVERIFY(body.rfind("origin ", 0) == 0);

    // stopping with a browser connection still open
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(5000));
    // A process killed by an unhandled signal would be reported as CrashExit. NormalExit with code
    // 0 shows that the program caught the signal and shut down itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // The browser's side has to see the connection close, not just the process end.
    QVERIFY(WaitClosed(fd, 2000));
    CloseFd(fd);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());  // exactly the one line
    QByteArray err = p.readAllStandardError();
    // Compared with the flag itself, so the text must appear with --verbose and must be absent
    // without it.
    QCOMPARE(err.contains("REQUEST WILL BE SEND DIRECTLY (127.0.0.1)"), verbose);
}

void TstCliRelay::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no listen") << QStringList{"relay"};
    QTest::newRow("listen without port") << QStringList{"relay", "--listen", "127.0.0.1"};
    QTest::newRow("port not a number") << QStringList{"relay", "--listen", "127.0.0.1:http"};
    QTest::newRow("port out of range") << QStringList{"relay", "--listen", "127.0.0.1:70000"};
    QTest::newRow("not loopback") << QStringList{"relay", "--listen", "0.0.0.0:0"};
    QTest::newRow("any address, short form") << QStringList{"relay", "--listen", "0:0"};
    QTest::newRow("any IPv6 address") << QStringList{"relay", "--listen", "[::]:0"};
    QTest::newRow("name that does not resolve") << QStringList{"relay", "--listen", "127.0.0.1.invalid:0"};
    QTest::newRow("auth file missing") << QStringList{"relay", "--listen", "127.0.0.1:0", "--local-auth-file",
                                                      "/nonexistent/vantrell-auth"};
    // /dev/null can be opened, so this row is about giving the credentials in two ways and not
    // about an unreadable file.
    QTest::newRow("auth twice") << QStringList{
        "relay", "--listen", "127.0.0.1:0", "--gateway-auth", "u:p", "--gateway-auth-file", "/dev/null"};
    QTest::newRow("gateway without port") << QStringList{"relay", "--listen", "127.0.0.1:0", "--gateway", "1.2.3.4"};
    // Zero is accepted for --listen, where it means any free port, but there is nothing to connect
    // to at port 0 of an upstream proxy.
    QTest::newRow("local port zero") << QStringList{"relay", "--listen", "127.0.0.1:0", "--local", "1.2.3.4:0"};
    QTest::newRow("auth without colon") << QStringList{"relay", "--listen", "127.0.0.1:0", "--gateway-auth", "user"};
    QTest::newRow("unknown option") << QStringList{"relay", "--listen", "127.0.0.1:0", "--fast"};
    QTest::newRow("missing value") << QStringList{"relay", "--listen"};
    QTest::newRow("stray argument") << QStringList{"relay", "--listen", "127.0.0.1:0", "extra"};
}

void TstCliRelay::badArguments() {
    QFETCH(QStringList, args);
    QProcess p;
    p.start(VT_CLI_PATH, args);
    // Arguments accepted by mistake would leave a relay running, and this wait would then run out
    // and fail.
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    // The usage text goes to standard error only, so a script reading the output gets nothing it
    // could take for an address.
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QVERIFY(p.readAllStandardError().contains("usage:"));
}

// A name that starts like a loopback address but resolves to every address is refused: the
// name is resolved first. The test gives the name that meaning in /etc/hosts of a mount
// namespace of its own.
void TstCliRelay::listenNameResolvingToAnyAddress() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile hosts(dir.filePath("hosts"));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write("0.0.0.0 127.every.test\n");
    hosts.close();
    QProcess p;
    // The word sh after the script becomes $0 and the hosts file $1. After shift, "$@" is the
    // command line of the program, and exec puts it in place of the shell so that the exit code
    // seen here is its own. Code 77 marks a mount that failed.
    p.start("unshare", {"-m", "sh", "-c", "mount --bind \"$1\" /etc/hosts || exit 77; shift; exec \"$@\"", "sh",
                        hosts.fileName(), VT_CLI_PATH, "relay", "--listen", "127.every.test:0"});
    if (!p.waitForStarted(5000)) QSKIP("unshare is not available");
    QVERIFY(p.waitForFinished(5000));
    // Making a mount namespace may need rights this machine does not give, so both ways of failing
    // skip the test.
    if (p.exitCode() == 77 || p.readAllStandardError().contains("unshare:")) QSKIP("no mount namespace here");
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

// Credentials from a file or the environment reach the gateway, and never the process's
// command line. --help says why.
void TstCliRelay::credentialsOffTheCommandLine_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QByteArray>("fileText");
    QTest::newRow("file") << true << QByteArray("gu:secret-pass\n");
    // The line end must not become part of the password: the gateway compares the whole Base64
    // text, and a leftover \r would change it.
    QTest::newRow("file with CRLF, no more lines") << true << QByteArray("gu:secret-pass\r\n");
    QTest::newRow("environment") << false << QByteArray();
}

void TstCliRelay::credentialsOffTheCommandLine() {
    QFETCH(bool, fromFile);
    QFETCH(QByteArray, fileText);
    std::string base64 = QByteArray("gu:secret-pass").toBase64().toStdString();
    TUpstreamProxy gateway("gateway", base64);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList args{"relay", "--listen", "127.0.0.1:0", "--gateway", "127.0.0.1:" + QString::number(gateway.Port())};
    QProcess p;
    // Starts from the current environment, because the one set on the process replaces the
    // inherited one entirely.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (fromFile) {
        QFile f(dir.filePath("auth"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileText);
        f.close();
        args << "--gateway-auth-file" << f.fileName();
    } else {
        env.insert("VANTRELL_GATEWAY_AUTH", "gu:secret-pass");
    }
    p.setProcessEnvironment(env);
    p.start(VT_CLI_PATH, args);
    QVERIFY(p.waitForStarted(5000));
    QVERIFY(p.waitForReadyRead(10000));
    QTest::qWait(50);
    auto m = QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)").match(p.readAllStandardOutput());
    QVERIFY(m.hasMatch());
    // On Linux this file holds the arguments of the running process, so it has to be read before
    // the child is stopped.
    QFile cmdline(QString("/proc/%1/cmdline").arg(p.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    QVERIFY(!cmdline.readAll().contains("secret-pass"));

    int fd = ConnectTo(m.captured(1).toInt());
    // a.example is a reserved name with no server behind it, so the answer can only come from the
    // gateway.
    QVERIFY(SendAll(fd, "GET http://a.example/ HTTP/1.1\r\nHost: a.example\r\n\r\n"));
    std::string head, body, extra;
    QVERIFY(ReadMessage(fd, head, body, extra));
    QVERIFY2(body.rfind("gateway ", 0) == 0, head.c_str());  // the gateway took the credentials
    CloseFd(fd);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);

    QProcess help;
    help.start(VT_CLI_PATH, {"relay", "--help"});
    QVERIFY(help.waitForFinished(5000));
    QVERIFY(help.readAllStandardOutput().contains("visible to every user"));
}

// A real SOCKS client: curl --socks5-hostname (names to the relay unresolved) and socks4a,
// through the gateway or, by the never-list, direct.
void TstCliRelay::curlThroughSocks_data() {
    QTest::addColumn<QString>("proxyOption");
    QTest::addColumn<QString>("directHosts");
    QTest::addColumn<QString>("answeredBy");
    QTest::newRow("socks5h, gateway") << "--socks5-hostname"
                                      << ""
                                      << "origin";
    QTest::newRow("socks5h, never through a proxy") << "--socks5-hostname"
                                                    << "127.0.0.1"
                                                    << "origin";
    QTest::newRow("socks4a, gateway") << "--socks4a"
                                      << ""
                                      << "origin";
}

void TstCliRelay::curlThroughSocks() {
    QFETCH(QString, proxyOption);
    QFETCH(QString, directHosts);
    QFETCH(QString, answeredBy);
    if (QStandardPaths::findExecutable("curl").isEmpty()) QSKIP("curl is not installed (tools/deps.sh installs it)");
    TOrigin origin("origin");
    TUpstreamProxy gateway("gateway");
    QProcess relay;
    QStringList args{"relay", "--listen", "127.0.0.1:0", "--gateway", QString("127.0.0.1:%1").arg(gateway.Port())};
    if (!directHosts.isEmpty()) args << "--direct-hosts" << directHosts;
    relay.start(VT_CLI_PATH, args);
    QVERIFY(relay.waitForReadyRead(10000));
    const QString line = QString::fromLatin1(relay.readAllStandardOutput()).trimmed();
    const int port = line.section(':', -1).toInt();
    QVERIFY2(port > 0, qPrintable(line));
    QProcess curl;
    curl.start("curl", {"-sS", "--max-time", "10", proxyOption, QString("127.0.0.1:%1").arg(port),
                        QString("http://127.0.0.1:%1/socks").arg(origin.Port())});
    QVERIFY(curl.waitForFinished(15000));
    QCOMPARE(curl.exitCode(), 0);
    QVERIFY(curl.readAllStandardOutput().startsWith(answeredBy.toLatin1() + " "));
    QCOMPARE(gateway.Connects(), directHosts.isEmpty() ? 1 : 0);
    ::kill(pid_t(relay.processId()), SIGTERM);
    QVERIFY(relay.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TstCliRelay)
#include "tst_clirelay.moc"
