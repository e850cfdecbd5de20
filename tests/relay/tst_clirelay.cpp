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
    QTest::qWait(50);
    QByteArray out = p.readAllStandardOutput();
    QRegularExpression line("^listening on 127\\.0\\.0\\.1:(\\d+)\n$");
    auto m = line.match(QString::fromLatin1(out));
    QVERIFY2(m.hasMatch(), out.constData());
    int port = m.captured(1).toInt();
    QVERIFY(port > 0);

    int fd = ConnectTo(port);
    std::string authority = "127.0.0.1:" + std::to_string(origin.Port());
    QVERIFY(SendAll(fd, "GET http://" + authority + "/cli HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    std::string head, body, extra;
    QVERIFY(ReadMessage(fd, head, body, extra));
    QVERIFY(body.rfind("origin ", 0) == 0);

    // stopping with a browser connection still open
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(WaitClosed(fd, 2000));
    CloseFd(fd);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());  // exactly the one line
    QByteArray err = p.readAllStandardError();
    QCOMPARE(err.contains("REQUEST WILL BE SEND DIRECTLY (127.0.0.1)"), verbose);
}

void TstCliRelay::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no listen") << QStringList{"relay"};
    QTest::newRow("listen without port") << QStringList{"relay", "--listen", "127.0.0.1"};
    QTest::newRow("port not a number") << QStringList{"relay", "--listen", "127.0.0.1:http"};
    QTest::newRow("port out of range") << QStringList{"relay", "--listen", "127.0.0.1:70000"};
    QTest::newRow("not loopback") << QStringList{"relay", "--listen", "0.0.0.0:0"};
    QTest::newRow("gateway without port") << QStringList{"relay", "--listen", "127.0.0.1:0", "--gateway", "1.2.3.4"};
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
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QVERIFY(p.readAllStandardError().contains("usage:"));
}

QTEST_GUILESS_MAIN(TstCliRelay)
#include "tst_clirelay.moc"
