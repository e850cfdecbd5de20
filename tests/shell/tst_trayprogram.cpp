// The tray program end to end: the real `vantrell` (headless) in a throw-away home, two test
// proxies and an origin on loopback, controlled through `vantrell-cli ctl`.
#include <signal.h>

#include <QtTest>

#include "browser/ProxyManager.h"
#include "core/ProgramConfig.h"
#include "core/ServiceAddress.h"
#include "platform/RegistryStore.h"
#include "support/ListServer.h"
#include "support/LoopbackServers.h"
#include "support/TestRunSettings.h"

namespace {

struct TRun {
    int Exit = -1;
    QByteArray Out, Err;
};

TRun Ctl(const QStringList &args, const QByteArray &input = {}) {
    QProcess p;
    p.start(QStringLiteral(VT_CLI), QStringList{"ctl"} + args);
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    TRun r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.Exit = p.exitCode();
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

QJsonObject Status() {
    const TRun r = Ctl({"status"});
    if (r.Exit != 0) return {};
    return QJsonDocument::fromJson(r.Out).object();
}

// One request for the origin through the relay; the body names who answered.
QString Fetch(int relayPort, int originPort) {
    const int fd = loopback::ConnectTo(relayPort);
    if (fd < 0) return QStringLiteral("(no connection)");
    const std::string url = "http://127.0.0.1:" + std::to_string(originPort) + "/";
    loopback::SendAll(fd, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(originPort) +
                              "\r\nConnection: close\r\n\r\n");
    std::string head, body, extra;
    const bool ok = loopback::ReadMessage(fd, head, body, extra);
    loopback::CloseFd(fd);
    return ok ? QString::fromStdString(body) : QStringLiteral("(no answer)");
}

// The desktop's setting as a fresh process reads it (GSettings caches inside a process).
std::pair<QString, bool> SystemStore() {
    QProcess p;
    p.start(QStringLiteral(VT_CLI), {"browsers", "status"});
    if (!p.waitForFinished(20000)) return {QStringLiteral("(no answer)"), false};
    const QRegularExpression re(QStringLiteral("^system store, [^:]+: server \"([^\"]*)\", proxy (on|off)"),
                                QRegularExpression::MultilineOption);
    const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch()) return {QStringLiteral("(unreadable)"), false};
    return {m.captured(1), m.captured(2) == QLatin1String("on")};
}

// Settings for a run of the program: the user's list, and no browser ended.
void ForARun(TProgramConfig &c) {
    c.SetVIP(false);
    EndNoBrowser(c);
}

}  // namespace

class TestTrayProgram : public QObject {
    Q_OBJECT

    QString FConfig;
    std::unique_ptr<loopback::TUpstreamProxy> FA, FB;
    std::unique_ptr<loopback::TOrigin> FOrigin;

    std::unique_ptr<QProcess> Start(const QStringList &extra = {}) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(VT_PROGRAM), QStringList{"--headless", "--config", FConfig} + extra);
        return p;
    }
    // Waits until the program has started (it answers only once its start-up is done).
    bool WaitReady(QProcess &p) {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (p.state() == QProcess::NotRunning) return false;
            if (!Status().isEmpty()) return true;
            QThread::msleep(100);
        }
        return false;
    }
    static bool Terminate(QProcess &p, int sig) {
        ::kill(pid_t(p.processId()), sig);
        return p.waitForFinished(20000);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("GSETTINGS_BACKEND") == "keyfile", "must run inside tools/sandbox-run.sh");
        FA = std::make_unique<loopback::TUpstreamProxy>("proxyA");
        FB = std::make_unique<loopback::TUpstreamProxy>("proxyB");
        FOrigin = std::make_unique<loopback::TOrigin>("origin");
        QVERIFY(FA->Ok() && FB->Ok() && FOrigin->Ok());
        FConfig = QDir::temp().filePath("vantrell/config.cfg");
        QDir().mkpath(QFileInfo(FConfig).path());
        TProgramConfig c;
        ForARun(c);
        c.ProxyListUser().Add({}, {}, 0, "127.0.0.1", FA->Port());
        c.ProxyListUser().Add({}, {}, 0, "127.0.0.1", FB->Port());
        c.SetActiveProxyServer(QStringLiteral("127.0.0.1:%1").arg(FA->Port()));
        c.SaveToFile(FConfig);
        // The desktop's setting before the program: a proxy of the user's own, switched off.
        TProxyManager pm;
        QVERIFY(pm.EnableProxyIE("10.1.2.3:3128"));
        QVERIFY(pm.DisableProxyIE());
    }

    void noProgramRunning() { QCOMPARE(Ctl({"status"}).Exit, 4); }

    void runSwitchToggleAndClose() {
        auto p = Start();
        QVERIFY2(WaitReady(*p), p->readAllStandardError().constData());
        QJsonObject s = Status();
        QCOMPARE(s.value("relay").toString(), QStringLiteral("on"));
        const int port = s.value("port").toInt();
        QVERIFY(port > 0);
        QCOMPARE(s.value("enabled").toBool(), true);
        QCOMPARE(s.value("offered").toInt(), 2);
        QCOMPARE(s.value("active").toString(), QStringLiteral("127.0.0.1:%1").arg(FA->Port()));
        // The desktop's setting points at the relay, and traffic goes through proxy A.
        QCOMPARE(SystemStore(), std::make_pair(QStringLiteral("127.0.0.1:%1").arg(port), true));
        QVERIFY(Fetch(port, FOrigin->Port()).startsWith("proxyA"));
        // First run from the build folder: a launcher in the applications menu that starts
        // this very program (none on a desktop the user does not keep), the program's key made.
        QFile entry(qEnvironmentVariable("XDG_DATA_HOME") + "/applications/org.vantrell.Vantrell.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray program = QFileInfo(QStringLiteral(VT_PROGRAM)).canonicalFilePath().toUtf8();
        QVERIFY2(entry.readAll().contains("\nExec=\"" + program + "\"\n"), program.constData());
        QVERIFY(!QFileInfo::exists(QDir::homePath() + "/Desktop"));
        QVERIFY(platform::OpenUserRegistry()->KeyExists("\\Software\\VTL\\"));

        // A second copy says so and ends; the first is undisturbed.
        QProcess second;
        second.start(QStringLiteral(VT_PROGRAM), {"--headless", "--config", FConfig});
        QVERIFY(second.waitForFinished(20000));
        QVERIFY(second.exitCode() != 0);
        QVERIFY(second.readAllStandardError().contains("cannot run two copies"));
        QCOMPARE(Status().value("port").toInt(), port);

        // A switch sooner or later lands on B; traffic follows the active entry.
        QString active = Status().value("active").toString();
        for (int i = 0; i < 30 && active.endsWith(QString::number(FA->Port())); ++i) {
            QCOMPARE(Ctl({"switch"}).Out, QByteArray("ok\n"));
            active = Status().value("active").toString();
        }
        QCOMPARE(active, QStringLiteral("127.0.0.1:%1").arg(FB->Port()));
        QVERIFY(Fetch(port, FOrigin->Port()).startsWith("proxyB"));

        // Toggle: direct to the origin.
        QCOMPARE(Ctl({"toggle"}).Exit, 0);
        QCOMPARE(Status().value("enabled").toBool(), false);
        QVERIFY(Fetch(port, FOrigin->Port()).startsWith("origin"));
        // Saved soon after the change, while the program runs on.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                TProgramConfig now;
                now.LoadFromFile(FConfig);
                return !now.Enabled();
            }(),
            5000);

        const TRun bad = Ctl({"select", "10.9.9.9:1"});
        QCOMPARE(bad.Exit, 1);
        QVERIFY(!bad.Err.isEmpty());

        // SIGTERM: the desktop's setting is back and the settings are saved.
        QVERIFY(Terminate(*p, SIGTERM));
        QCOMPARE(p->exitCode(), 0);
        QCOMPARE(SystemStore(), std::make_pair(QStringLiteral("10.1.2.3:3128"), false));
        TProgramConfig saved;
        saved.LoadFromFile(FConfig);
        QCOMPARE(saved.Enabled(), false);
        QCOMPARE(saved.ActiveProxyServer(), QStringLiteral("127.0.0.1:%1").arg(FB->Port()));
        QCOMPARE(saved.BanedProxy().size(), 1);  // both entries share one address
        QCOMPARE(Ctl({"status"}).Exit, 4);
    }

    void userListAndQuit() {
        auto p = Start();
        QVERIFY(WaitReady(*p));
        const QByteArray list = QStringLiteral("only this one: 127.0.0.1:%1\n").arg(FA->Port()).toUtf8();
        QCOMPARE(Ctl({"user-list", "-"}, list).Exit, 0);
        QCOMPARE(Status().value("offered").toInt(), 1);
        QCOMPARE(Ctl({"user-list", "/nonexistent/list.txt"}).Exit, 1);
        QCOMPARE(Ctl({"quit"}).Exit, 0);
        QVERIFY(p->waitForFinished(20000));
        QCOMPARE(SystemStore(), std::make_pair(QStringLiteral("10.1.2.3:3128"), false));
        TProgramConfig saved;
        saved.LoadFromFile(FConfig);
        QCOMPARE(saved.ProxyListUser().Count(), 1);
    }

    void killedRunIsRepairedAtNextStart() {
        auto p = Start();
        QVERIFY(WaitReady(*p));
        const int port = Status().value("port").toInt();
        QCOMPARE(SystemStore().first, QStringLiteral("127.0.0.1:%1").arg(port));
        QVERIFY(Terminate(*p, SIGKILL));
        QCOMPARE(SystemStore().first, QStringLiteral("127.0.0.1:%1").arg(port));  // left changed

        auto q = Start();
        QVERIFY(WaitReady(*q));
        QVERIFY(Terminate(*q, SIGINT));
        // Repaired from the first run's record, not from what the killed run left.
        QCOMPARE(SystemStore(), std::make_pair(QStringLiteral("10.1.2.3:3128"), false));
    }

    void desktopWithoutProxySetting() {
        // Neither GNOME's setting (no stored settings) nor KDE's: said once, and the program runs.
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GSETTINGS_BACKEND", "memory");
        env.remove("XDG_CURRENT_DESKTOP");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VT_PROGRAM), {"--headless", "--config", FConfig});
        QVERIFY(WaitReady(*p));
        QCOMPARE(Ctl({"quit"}).Exit, 0);
        QVERIFY(p->waitForFinished(20000));
        const QByteArray err = p->readAllStandardError();
        QCOMPARE(err.count("neither GNOME's nor KDE's"), 1);
        QVERIFY(err.contains(FaqUrl().toUtf8()));
    }

    void desktopWhoseBrowsersFollowNoStore() {
        // GNOME's setting is there and is taken over, but on XFCE Chromium reads none: said once.
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CURRENT_DESKTOP", "XFCE");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VT_PROGRAM), {"--headless", "--config", FConfig});
        QVERIFY(WaitReady(*p));
        QCOMPARE(Ctl({"quit"}).Exit, 0);
        QVERIFY(p->waitForFinished(20000));
        const QByteArray err = p->readAllStandardError();
        QCOMPARE(err.count("On this desktop (XFCE), Chrome, Chromium"), 1);
        QVERIFY(err.contains("--proxy-server=127.0.0.1:"));
    }

    // `ctl download` starts the download as the menu does and answers when it has ended: the
    // number of entries, or the user's message with exit 1; a second start meanwhile is refused.
    void ctlDownload() {
        std::atomic<bool> hang{false};
        loopback::TListServer page([&hang](const loopback::TRequestSeen &) {
            if (hang) return std::string();
            return loopback::HttpAnswer("1.2.3.4:8080\n5.6.7.8:3128\n9.9.9.9:80\n");
        });
        const QString config = QDir::temp().filePath("download/config.cfg");
        QDir().mkpath(QFileInfo(config).path());
        {
            TProgramConfig c;
            ForARun(c);
            c.SetCustomURL(QString::fromStdString(page.Url("/list.txt")));
            c.SaveToFile(config);
        }
        QProcess p;
        p.start(QStringLiteral(VT_PROGRAM), {"--headless", "--config", config, "--download-timeout", "2"});
        QVERIFY(WaitReady(p));
        TRun r = Ctl({"download"});
        QCOMPARE(r.Exit, 0);
        QCOMPARE(r.Out, QByteArray("3\n"));
        QJsonObject s = Status();
        QCOMPARE(s.value("offered").toInt(), 3);
        QVERIFY(s.value("active").isString());  // nothing was active: the random switch chose

        hang = true;
        QProcess first;
        first.start(QStringLiteral(VT_CLI), {"ctl", "download"});
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(int(page.Seen().size()), 2, 5000);
        r = Ctl({"download"});
        QCOMPARE(r.Exit, 1);
        QCOMPARE(r.Err, QByteArray("vantrell-cli: a download is already running\n"));
        QVERIFY(first.waitForFinished(15000));
        QCOMPARE(first.exitCode(), 1);
        QCOMPARE(first.readAllStandardError(), QByteArray("vantrell-cli: Cannot download proxy list\n"));
        QCOMPARE(Status().value("offered").toInt(), 3);  // the failed request changed nothing

        QCOMPARE(Ctl({"quit"}).Exit, 0);
        QVERIFY(p.waitForFinished(20000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("Total proxy servers downloaded: 3"), err.constData());
        QCOMPARE(err.count("Cannot download proxy list"), 1);
    }

    // Terminal programs through the running program's relay: `env` prints the variables in
    // shell syntax, `exec` runs a program with them.
    void envAndExec() {
        const auto cli = [](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral(VT_CLI), args);
            TRun r;
            if (!p.waitForFinished(20000)) return r;
            r.Exit = p.exitCode();
            r.Out = p.readAllStandardOutput();
            r.Err = p.readAllStandardError();
            return r;
        };
        QCOMPARE(cli({"env"}).Exit, 4);
        QCOMPARE(cli({"exec", "--", "true"}).Exit, 4);
        const QString config = QDir::temp().filePath("env/config.cfg");
        QDir().mkpath(QFileInfo(config).path());
        {
            TProgramConfig c;
            ForARun(c);
            c.ProxyListUser().Add({}, {}, 0, "127.0.0.1", FA->Port());
            c.SetActiveProxyServer(QStringLiteral("127.0.0.1:%1").arg(FA->Port()));
            c.SetEnabled(true);
            c.SaveToFile(config);
        }
        QProcess p;
        p.start(QStringLiteral(VT_PROGRAM), {"--headless", "--config", config});
        QVERIFY(WaitReady(p));
        const QString relay = QStringLiteral("127.0.0.1:%1").arg(Status().value("port").toInt());

        TRun r = cli({"env"});
        QCOMPARE(r.Exit, 0);
        const QString sh = QString::fromUtf8(r.Out);
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            QVERIFY2(sh.contains(QStringLiteral("export %1='http://%2';\n").arg(name, relay)), qPrintable(sh));
        QVERIFY(sh.contains(QStringLiteral("export all_proxy='socks5h://%1';\n").arg(relay)));
        QVERIFY(sh.contains(QStringLiteral("export ALL_PROXY='socks5h://%1';\n").arg(relay)));
        // loopback, and the starter never-list the first run stored (local names, *.local)
        QVERIFY2(sh.contains(QStringLiteral("export no_proxy='localhost,127.0.0.1,::1,.localhost,.local';")),
                 qPrintable(sh));
        // what a shell makes of it
        QProcess shell;
        shell.start("sh", {"-c", "eval \"$1\"; printf '%s %s' \"$https_proxy\" \"$NO_PROXY\"", "sh", sh});
        QVERIFY(shell.waitForFinished(10000));
        QVERIFY(shell.readAllStandardOutput().startsWith(("http://" + relay + " localhost,").toUtf8()));
        r = cli({"env", "--fish"});
        QCOMPARE(r.Exit, 0);
        QVERIFY(r.Out.contains(QStringLiteral("set -gx http_proxy 'http://%1';\n").arg(relay).toUtf8()));

        // A program run by exec goes through the relay and the active proxy (curl is told to
        // proxy loopback, which no_proxy otherwise keeps direct).
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(FOrigin->Port());
        if (!QStandardPaths::findExecutable("curl").isEmpty()) {
            r = cli({"exec", "--", "curl", "-sS", "--max-time", "10", "--noproxy", "", url});
            QCOMPARE(r.Exit, 0);
            QVERIFY2(r.Out.startsWith("proxyA "), r.Out.constData());
            // a SOCKS tunnel through proxy A to the origin
            const int tunnels = FA->Connects();
            r = cli(
                {"exec", "--", "curl", "-sS", "--max-time", "10", "--noproxy", "", "--socks5-hostname", relay, url});
            QVERIFY2(r.Out.startsWith("origin "), r.Out.constData());
            QCOMPARE(FA->Connects(), tunnels + 1);
        }
        r = cli({"exec", "--", "sh", "-c", "exit 3"});
        QCOMPARE(r.Exit, 3);  // the program's own status
        r = cli({"exec", "--", "/nonexistent/program"});
        QCOMPARE(r.Exit, 127);
        QVERIFY(r.Err.contains("cannot run"));
        QCOMPARE(cli({"exec"}).Exit, 2);

        QCOMPARE(Ctl({"quit"}).Exit, 0);
        QVERIFY(p.waitForFinished(20000));
    }

    // `vantrell --port N`: the relay listens there; a port that is taken is refused, clearly.
    void pinnedPort() {
        loopback::TOrigin taken("taken");
        QProcess refused;
        refused.start(QStringLiteral(VT_PROGRAM),
                      {"--headless", "--config", FConfig, "--port", QString::number(taken.Port())});
        QVERIFY(refused.waitForFinished(20000));
        QVERIFY(refused.exitCode() != 0);
        const QByteArray why = refused.readAllStandardError();
        QVERIFY2(why.contains(QStringLiteral("Port %1 on 127.0.0.1 is taken").arg(taken.Port()).toUtf8()),
                 why.constData());
        QCOMPARE(Ctl({"status"}).Exit, 4);

        int free;
        {
            loopback::TOrigin probe("probe");
            free = probe.Port();
        }
        QProcess p;
        p.start(QStringLiteral(VT_PROGRAM), {"--headless", "--config", FConfig, "--port", QString::number(free)});
        QVERIFY(WaitReady(p));
        QCOMPARE(Status().value("port").toInt(), free);
        QCOMPARE(Status().value("relay").toString(), QStringLiteral("on"));
        QCOMPARE(Ctl({"quit"}).Exit, 0);
        QVERIFY(p.waitForFinished(20000));

        QProcess bad;
        bad.start(QStringLiteral(VT_PROGRAM), {"--headless", "--port", "70000"});
        QVERIFY(bad.waitForFinished(20000));
        QCOMPARE(bad.exitCode(), 2);
    }

    void cleanupTestCase() { FA.reset(), FB.reset(), FOrigin.reset(); }
};

QTEST_GUILESS_MAIN(TestTrayProgram)
#include "tst_trayprogram.moc"
