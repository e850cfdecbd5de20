#include <signal.h>
#include <unistd.h>

#include <QtTest>

#include "SandboxProcessTable.h"
#include "browser/ProcessInfoLite.h"

// Works on the real process table; the only processes it ends are those it started.
class TestProcessInfo : public QObject {
    Q_OBJECT

    QString browserPath;  // the stand-in browser, copied into the home under a name with a blank
    // Owns the children. Holding them through unique_ptr keeps each QProcess at its address when
    // the vector grows, so a pointer from an earlier Start stays good after a later one.
    std::vector<std::unique_ptr<QProcess>> started;

    // The returned pointer is borrowed and good until cleanup. If the program does not start
    // within five seconds the result is null and nothing is added, so callers check it first.
    QProcess *Start() {
        auto p = std::make_unique<QProcess>();
        p->setProgram(browserPath);
        p->start();
        if (!p->waitForStarted(5000)) return nullptr;
        started.push_back(std::move(p));
        return started.back().get();
    }

private Q_SLOTS:
    void initTestCase() {
        browserPath = QDir::homePath() + "/my apps/firefox";
        QVERIFY(QDir().mkpath(QDir::homePath() + "/my apps"));
        // QFile::copy does not overwrite, so this fails if the home still holds a copy from an
        // earlier run.
        QVERIFY(QFile::copy(VT_FAKE_BROWSER, browserPath));
    }

    // QtTest calls this after each test, failed ones included. Waiting after the kill also
    // collects the child, which could otherwise still be in the table when the next test counts.
    void cleanup() {
        for (auto &p : started) {
            p->kill();
            p->waitForFinished(5000);
        }
        started.clear();
    }

    void realTableListsOurChildWithItsPath() {
        QProcess *child = Start();
        QVERIFY(child);
        TProcessInfoLite info;  // the whole real table
        QVERIFY(!info.Active());
        QCOMPARE(info.UpdateInterval(), 1000u);
        // Never switched on: the list is filled at first use.
        TProcessItemLite *item = info.RunningProcesses().FindByID(uint32_t(child->processId()));
        QVERIFY(item);
        QCOMPARE(item->ExeFile(), QString("firefox"));
        QCOMPARE(item->ToString(), QString("firefox"));
        QCOMPARE(item->ParentProcessID(), uint32_t(getpid()));
        QCOMPARE(item->FullPath(), browserPath);  // the link's target, blank and all
        QVERIFY(item->IsAccessible());
        QVERIFY(!item->Is64Bits());
        QCOMPARE(item->Sandbox().Kind, platform::TSandbox::skNone);
        QVERIFY(info.CurrentProcess());
        QCOMPARE(info.CurrentProcess()->ProcessID(), uint32_t(getpid()));
        QVERIFY(info.RunningProcesses().LastUpdate().isValid());
        // A process that is gone cannot be inspected.
        QVERIFY_THROWS_EXCEPTION(
            std::system_error,
            TProcessItemLite(platform::SystemProcessTable(), {"x", 1, 0x7ffffff0u, 1, {}}).FullPath());
    }

    // Which sandbox a process runs in, from its executable path, its .flatpak-info and its
    // control group, and the command that starts its program again.
    void sandboxAndStartCommand_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("flatpakInfo");
        QTest::addColumn<QString>("cgroup");
        QTest::addColumn<QStringList>("command");
        const QString ffInfo = "[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop.Platform\n";
        const QString scope =
            "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
            "app-flatpak-org.mozilla.firefox-2468.scope\n";
        QTest::newRow("plain") << "/usr/lib/firefox/firefox"
                               << ""
                               << "" << QStringList{"/usr/lib/firefox/firefox"};
        QTest::newRow("snap") << "/snap/firefox/4321/usr/lib/firefox/firefox"
                              << ""
                              << "" << QStringList{"snap", "run", "firefox"};
        QTest::newRow("snap, its mount folder elsewhere") << "/var/lib/snapd/snap/firefox/x1/usr/lib/firefox/firefox"
                                                          << ""
                                                          << "" << QStringList{"snap", "run", "firefox"};
        QTest::newRow("snap instance") << "/snap/firefox_esr/12/usr/lib/firefox/firefox"
                                       << ""
                                       << "" << QStringList{"snap", "run", "firefox_esr"};
        QTest::newRow("snap name taken for an option") << "/snap/-x/1/firefox"
                                                       << ""
                                                       << "" << QStringList{"/snap/-x/1/firefox"};
        QTest::newRow("snap folder without a program") << "/snap/firefox/1"
                                                       << ""
                                                       << "" << QStringList{"/snap/firefox/1"};
        QTest::newRow("a folder that merely starts alike") << "/snapshots/firefox/1/firefox"
                                                           << ""
                                                           << "" << QStringList{"/snapshots/firefox/1/firefox"};
        QTest::newRow("flatpak") << "/app/lib/firefox/firefox" << ffInfo << scope
                                 << QStringList{"flatpak", "run", "org.mozilla.firefox"};
        QTest::newRow("flatpak, its root not readable: the control group")
            << "/app/lib/firefox/firefox"
            << "" << scope << QStringList{"flatpak", "run", "org.mozilla.firefox"};
        QTest::newRow("flatpak ID taken for an option") << "/app/lib/firefox/firefox"
                                                        << "[Application]\nname=--command=sh\n"
                                                        << "" << QStringList{"/app/lib/firefox/firefox"};
        QTest::newRow("flatpak ID of two parts") << "/app/bin/x"
                                                 << "[Application]\nname=org.x\n"
                                                 << "" << QStringList{"/app/bin/x"};
        QTest::newRow("a runtime's info, no application") << "/app/bin/x"
                                                          << "[Runtime]\nname=org.a.B\n"
                                                          << "" << QStringList{"/app/bin/x"};
        QTest::newRow("another scope") << "/usr/bin/x"
                                       << ""
                                       << "0::/user.slice/app-gnome-firefox-99.scope\n"
                                       << QStringList{"/usr/bin/x"};
    }
    void sandboxAndStartCommand() {
        QFETCH(QString, exe);
        QFETCH(QString, flatpakInfo);
        QFETCH(QString, cgroup);
        QFETCH(QStringList, command);
        const auto sandbox = platform::SandboxOf(exe.toStdString(), flatpakInfo.toStdString(), cgroup.toStdString());
        QStringList got;
        for (const auto &part : platform::StartCommand(exe.toStdString(), sandbox)) got << QString::fromStdString(part);
        QCOMPARE(got, command);
    }

    // A program named without a folder is found on the PATH; each argument arrives whole.
    void startDetachedProgramWithArguments() {
        const QString bin = QDir::homePath() + "/bin", log = QDir::homePath() + "/runner.log";
        QVERIFY(QDir().mkpath(bin));
        QFile script(bin + "/runner");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a; do printf ' [%s]' \"$a\"; done; echo; } "
            ">>\"$RUNNER_LOG\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "relative:" + bin.toUtf8() + ":/bin");
        qputenv("RUNNER_LOG", log.toUtf8());
        std::string error;
        QVERIFY(platform::StartDetachedProgram("runner", {"run", "a b", "", "$HOME"}, &error));
        QVERIFY(!platform::StartDetachedProgram("no-such-runner", {}, &error));
        qputenv("PATH", path);
        QCOMPARE(QString::fromStdString(error), QString("cannot start 'no-such-runner': not found on the PATH"));
        auto logged = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(logged(), QString("runner [run] [a b] [] [$HOME]\n"), 5000);
    }

    void findByNameIgnoresCaseAndTakesTheFirst() {
        QProcess *first = Start();
        QProcess *second = Start();
        QVERIFY(first && second);
        TProcessInfoLite info(nullptr, std::make_shared<TSandboxProcessTable>(QDir::homePath().toStdString()));
        info.UpdateList();
        QCOMPARE(info.RunningProcesses().Count(), 2);
        TProcessItemLite *found = info.RunningProcesses().FindByName("FIREFOX");
        QVERIFY(found);
        QCOMPARE(found, info.RunningProcesses().Items(0));
        // The list is expected in order of process ID, not of start. IDs can wrap round: if the
        // first child got 32760 and the second 312, the second is the one found.
        QCOMPARE(found->ProcessID(), std::min(uint32_t(first->processId()), uint32_t(second->processId())));
        // The whole name has to match; a name that merely begins the same way is not enough.
        QVERIFY(!info.RunningProcesses().FindByName("firefox.exe"));
        QVERIFY(!info.CurrentProcess());  // the narrowed table does not show the test itself
    }

    void cancelledRefreshKeepsListAndTime() {
        QVERIFY(Start());
        TProcessInfoLite info(nullptr, std::make_shared<TSandboxProcessTable>(QDir::homePath().toStdString()));
        info.UpdateList();
        const QDateTime stamp = info.RunningProcesses().LastUpdate();
        int after = 0;
        info.OnBeforeUpdateList = [](TProcessInfoLite *, bool &cancel) { cancel = true; };
        info.OnAfterUpdateList = [&](TProcessInfoLite *) { ++after; };
        // Lets the clock move on, so a refresh that wrongly set a new time could not pass by
        // landing on the same millisecond.
        QTest::qWait(20);
        QVERIFY(Start());
        info.UpdateList();
        // Two children run by now, but the cancelled refresh leaves the one entry from before.
        QCOMPARE(info.RunningProcesses().Count(), 1);
        QCOMPARE(info.RunningProcesses().LastUpdate(), stamp);
        QCOMPARE(after, 0);
        info.OnBeforeUpdateList = nullptr;
        info.UpdateList();
        QCOMPARE(info.RunningProcesses().Count(), 2);
        QCOMPARE(after, 1);
    }

    void timerRefreshes() {
        TProcessInfoLite info(nullptr, std::make_shared<TSandboxProcessTable>(QDir::homePath().toStdString()));
        info.SetUpdateInterval(50);
        info.SetActive(true);  // fills the list at once
        QVERIFY(info.Active());
        QCOMPARE(info.RunningProcesses().Count(), 0);
        QVERIFY(Start());
        // Nothing calls UpdateList here. The macro runs the event loop while it waits, which the
        // 50 ms timer needs in order to fire.
        QTRY_COMPARE_WITH_TIMEOUT(info.RunningProcesses().Count(), 1, 5000);
        info.SetActive(false);
        QVERIFY(!info.Active());
    }

    void terminateAndClose() {
        QProcess *a = Start();
        QProcess *b = Start();
        QVERIFY(a && b);
        TProcessInfoLite info(nullptr, std::make_shared<TSandboxProcessTable>(QDir::homePath().toStdString()));
        info.UpdateList();
        TProcessItemLite *ia = info.RunningProcesses().FindByID(uint32_t(a->processId()));
        TProcessItemLite *ib = info.RunningProcesses().FindByID(uint32_t(b->processId()));
        QVERIFY(ia && ib);
        QVERIFY(ia->TerminateProcess());
        QVERIFY(a->waitForFinished(5000));
        QCOMPARE(a->exitStatus(), QProcess::CrashExit);  // killed, no chance to save
        QVERIFY(!ia->TerminateProcess());                // gone: nothing to end
        QVERIFY(ib->CloseProcess());                     // asked to end, ended within the wait
        QVERIFY(b->waitForFinished(5000));
        // An entry whose ID now belongs to another process (another start time) is left alone.
        QProcess *c = Start();
        QVERIFY(c);
        auto table = platform::SystemProcessTable();
        platform::TProcessRecord stale{"firefox", 1, uint32_t(c->processId()), 1, {}};
        QVERIFY(!table->Terminate(stale));
        QVERIFY(!table->Close(stale, 10));
        QCOMPARE(kill(pid_t(c->processId()), 0), 0);
        QCOMPARE(c->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestProcessInfo)
#include "tst_processinfo.moc"
