#include <QtTest>

#include "SandboxProcessTable.h"
#include "browser/BrowserTakeover.h"
#include "browser/ProcessInfoLite.h"
#include "browser/ProxyManager.h"
#include "core/ServiceAddress.h"
#include "platform/BrowserPaths.h"
#include "platform/FileUtils.h"
#include "platform/RegistryStore.h"
#include "platform/StoreRecord.h"
#include "platform/UserFolders.h"
#include "platform/linux/GnomeProxyStore.h"
#include "platform/linux/KdeProxyStore.h"

namespace {

std::string Home() {
    return QDir::homePath().toStdString();
}
// The profile folder has to match the Path that init() writes into profiles.ini; change both
// together.
std::string PrefsPath() {
    return Home() + "/.mozilla/firefox/p1.default-release/prefs.js";
}
std::string OperaPath() {
    return Home() + "/.opera/operaprefs.ini";
}
// Tests read, save and overwrite this file directly to imitate a kill or a damaged line.
std::string RegistryPath() {
    return platform::VantrellConfigFolder() + "/registry.conf";
}

// Reads back as "old.ff:2 off": a server is present but not in use, so a restore that brings back
// only the server or only the state is noticed.
const std::string OldPrefs =
    "user_pref(\"browser.startup\", 1);\nuser_pref(\"network.proxy.http\", \"old.ff\");\n"
    "user_pref(\"network.proxy.http_port\", 2);\nuser_pref(\"network.proxy.type\", 0);\n";
// Unlike the Firefox text this one is already on, so a restore must put back "on" here and "off"
// there.
const std::string OldOpera = "Opera Preferences version 2.1\n\n[Proxy]\nHTTP server=old.op:3\nUse HTTP=1\n";

// A failed QVERIFY leaves only this helper and marks the test as failed; the caller carries on
// with its next line.
void WriteFile(const std::string &path, const std::string &text) {
    QVERIFY(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
    QVERIFY(platform::WriteFileAtomically(path, text));
}

// The result of the read is dropped, so a missing file is not reported here. Ended() counts on
// this: a process that is gone simply yields no stat text.
std::string ReadFile(const std::string &path) {
    std::string s;
    platform::ReadWholeFile(path, s);
    return s;
}

// A store's setting as "server on|off".
QString Shown(bool read, const std::string &server, bool on) {
    // A failed read gets a text of its own, so a comparison fails visibly instead of showing the
    // empty start values as if they were a setting.
    return read ? QString::fromStdString(server) + (on ? " on" : " off") : QString("unreadable");
}

// Gone, or ended and waiting for a parent (not us) to reap it.
bool Ended(uint32_t pid) {
    // The line has the form "412 (firefox) Z 1 ...": process ID, program name in brackets, then
    // one letter for the state.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // Searched from the end because the program name may itself contain a closing bracket. In "412
    // (firefox) Z 1" it is found at 12, and the four characters from there are ") Z ", a zombie.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

}  // namespace

// One run of the program: its own monitor, proxy manager, registry and takeover, as the
// tray program or vantrell-cli builds them at start.
struct TRun {
    // Members are built in the order they are declared: Table must come before Info, and Info,
    // Manager and Registry before Takeover, which is built from them. They are destroyed the other
    // way round.
    std::shared_ptr<TSandboxProcessTable> Table = std::make_shared<TSandboxProcessTable>(Home());
    TProcessInfoLite Info{nullptr, Table};
    TProxyManager Manager;
    std::unique_ptr<platform::TRegistryStore> Registry = platform::OpenUserRegistry();
    TBrowserTakeover Takeover{Info, Manager, *Registry};
    QStringList Warnings;
    // Counts the requests to save settings: one after a completed takeover, none after a failed
    // one.
    int Saves = 0;
    explicit TRun(const QString &browser, int port = 8123) {
        Takeover.SetBrowser(browser);
        Takeover.SetProgramProxyPort(port);
        // Both callbacks capture this, so a TRun has to stay where it was built. Key and link are
        // joined by one blank, which the expected warning texts must repeat.
        Takeover.OnWarning = [this](const QString &key, const QString &link) { Warnings << key + " " + link; };
        Takeover.OnSaveSettings = [this] { ++Saves; };
    }
};

class TestBrowserTakeover : public QObject {
    Q_OBJECT

    QString browserPath;
    QString logPath;
    QString signalLog;  // the signals the stand-ins got
    QString binPath;    // the test's PATH: stand-in "snap" and "flatpak", and "opera" when a row wants it
    QString runnerLog;  // what the stand-in runners were asked to start

    // A new store object is made for each call, so the helper keeps no state between the moments
    // before and after a takeover.
    QString Gnome() {
        std::string s;
        bool on = false;
        bool read = platform::TGnomeProxyStore().Get(s, on);
        return Shown(read, s, on);
    }
    // Gives "unreadable" when the KDE store cannot be read, so call it only in tests that expect a
    // KDE setting.
    QString Kde() {
        std::string s;
        bool on = false;
        bool read = platform::TKdeProxyStore().Get(s, on);
        return Shown(read, s, on);
    }
    // Uses a manager of its own rather than the one in a TRun, so the result does not depend on
    // what that run remembers.
    QString Firefox() {
        std::string s;
        bool on = false;
        bool read = TProxyManager().GetProxyFirefox(s, on);
        return Shown(read, s, on);
    }
    QString Opera() {
        std::string s;
        bool on = false;
        bool read = TProxyManager().GetProxyOpera(s, on);
        return Shown(read, s, on);
    }
    // The changed flag of a store: -1 when missing.
    int Flag(const std::string &suffix) {
        // The registry is opened afresh to see what a run has written. The flag has three
        // readings: -1 for a store never taken over, 1 while it is changed, 0 once it is put back.
        auto key = platform::OpenUserRegistry()->OpenKey(TBrowserTakeover::RegistryKey, false);
        const std::string name = TBrowserTakeover::ChangedValue(suffix);
        return key && key->ValueExists(name) ? key->ReadInteger(name) : -1;
    }
    // Gives "server|state", such as "old.ff:2|0" for a server that was off. The key is used
    // without a check, so call this only after a takeover has created it; after a restore the
    // result is "|0".
    std::string Recorded(const std::string &suffix) {
        auto key = platform::OpenUserRegistry()->OpenKey(TBrowserTakeover::RegistryKey, false);
        return key->ReadString(TBrowserTakeover::DefaultServerValue(suffix)) + "|" +
               std::to_string(key->ReadInteger(TBrowserTakeover::DefaultStateValue(suffix)));
    }

    QStringList Signals() {
        QFile f(signalLog);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // A log that does not exist yet counts as no lines, so tests can poll the size before the
    // first start has been logged.
    QStringList LogLines() {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The three texts mirror what init() sets up and must change with it. KDE is left out because
    // init() removes its file. Server and state are compared here, not the bytes of the files.
    void CheckOriginal() {
        QCOMPARE(Gnome(), QString("old.gnome:1 off"));
        QCOMPARE(Firefox(), QString("old.ff:2 off"));
        QCOMPARE(Opera(), QString("old.op:3 on"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("GSETTINGS_BACKEND") == "keyfile", "must run inside tools/sandbox-run.sh");
        QVERIFY2(platform::TGnomeProxyStore().Available(), "gsettings-desktop-schemas is needed");
        browserPath = QDir::homePath() + "/my apps/firefox";
        logPath = QDir::homePath() + "/starts.log";
        QVERIFY(QDir().mkpath(QDir::homePath() + "/my apps"));
        QVERIFY(QFile::copy(VT_FAKE_BROWSER, browserPath));
        qputenv("VT_FAKE_BROWSER_LOG", logPath.toUtf8());
        signalLog = QDir::homePath() + "/signals.log";
        qputenv("VT_FAKE_BROWSER_SIGNALS", signalLog.toUtf8());
        qputenv("VT_FAKE_BROWSER_PREFS", QByteArray::fromStdString(PrefsPath()));
        binPath = QDir::homePath() + "/bin";
        runnerLog = QDir::homePath() + "/runners.log";
        QVERIFY(QDir().mkpath(binPath));
        for (const char *runner : {"snap", "flatpak"})
            WriteProgram(binPath + "/" + runner,
                         "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a; do printf ' %s' \"$a\"; done; echo; } "
                         ">>\"$VT_FAKE_RUNNER_LOG\"\n");
        qputenv("VT_FAKE_RUNNER_LOG", runnerLog.toUtf8());
        // Nothing of the machine's own programs: whether an Opera is installed is the test's say.
        qputenv("PATH", binPath.toUtf8());
    }

    static void WriteProgram(const QString &path, const QByteArray &text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void init() {
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        for (const char *sub : {"/.mozilla", "/.opera"}) QDir(QString::fromStdString(Home() + sub)).removeRecursively();
        QFile::remove(QString::fromStdString(RegistryPath()));
        QFile::remove(QString::fromStdString(platform::TKdeProxyStore::FilePath()));
        QFile::remove(logPath);
        QFile::remove(signalLog);
        QFile::remove(runnerLog);
        QFile::remove(binPath + "/opera");
        platform::TGnomeProxyStore gnome;
        QVERIFY(gnome.Enable("old.gnome:1") && gnome.Disable());
        WriteFile(Home() + "/.mozilla/firefox/profiles.ini", "[Profile0]\nPath=p1.default-release\nDefault=1\n");
        WriteFile(PrefsPath(), OldPrefs);
        WriteFile(OperaPath(), OldOpera);
    }

    void cleanup() {
        // Every stand-in still running, whoever started it: only this test runs our copy, from
        // its own home, so no case finds one left by the case before.
        const auto table = platform::SystemProcessTable();
        for (const auto &p : table->Snapshot()) {
            try {
                if (table->FullPath(p.ProcessID) == browserPath.toStdString()) table->Terminate(p);
            } catch (const std::exception &) {
            }
        }
    }

    void takeoverOfEachChoice_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("firefox");
        QTest::addColumn<bool>("opera");
        QTest::addColumn<bool>("todaysOpera");  // an "opera" program on the PATH
        QTest::newRow("all browsers") << "all browsers" << true << true << true << false;
        QTest::newRow("internet explorer") << "internet explorer" << true << false << false << false;
        QTest::newRow("google chrome") << "google chrome" << true << false << false << false;
        QTest::newRow("apple safari") << "apple safari" << true << false << false << false;
        QTest::newRow("mozilla firefox") << "mozilla firefox" << false << true << false << false;
        QTest::newRow("mozilla firefox, Opera installed") << "mozilla firefox" << false << true << false << true;
        QTest::newRow("opera browser, only the old one") << "opera browser" << false << false << true << false;
        // Today's Opera follows the desktop's setting.
        QTest::newRow("opera browser, today's installed") << "opera browser" << true << false << true << true;
        QTest::newRow("other text: nothing") << "Mozilla Firefox" << false << false << false << true;
    }
    void takeoverOfEachChoice() {
        QFETCH(QString, choice);
        QFETCH(bool, system);
        QFETCH(bool, firefox);
        QFETCH(bool, opera);
        QFETCH(bool, todaysOpera);
        if (todaysOpera)
            WriteProgram(binPath + "/opera", "#!/bin/sh\nexit 0\n");
        else if (choice == "opera browser" && platform::OperaInstalled())
            QSKIP("an Opera is installed on this machine outside the test's PATH");
        QCOMPARE(TBrowserTakeover::ChoiceTakesSystemStore(choice), system);
        {
            TRun run(choice);
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
            QVERIFY(run.Warnings.isEmpty());
            QCOMPARE(run.Saves, 1);
        }
        const QString relay = "127.0.0.1:8123 on";
        QCOMPARE(Gnome(), system ? relay : QString("old.gnome:1 off"));
        QCOMPARE(Firefox(), firefox ? relay : QString("old.ff:2 off"));
        QCOMPARE(Opera(), opera ? relay : QString("old.op:3 on"));
        QCOMPARE(Flag("IE"), system ? 1 : -1);
        QCOMPARE(Flag("FF"), firefox ? 1 : -1);
        QCOMPARE(Flag("OP"), opera ? 1 : -1);
        QCOMPARE(Flag("KDE"), -1);  // not a KDE desktop: left alone
        if (system) QCOMPARE(Recorded("IE"), std::string("old.gnome:1|0"));
        if (firefox) {
            QCOMPARE(Recorded("FF"), std::string("old.ff:2|0"));
            QVERIFY(ReadFile(PrefsPath()).find("user_pref(\"network.proxy.socks\", \"127.0.0.1\");\n") !=
                    std::string::npos);
        }
        if (opera) QCOMPARE(Recorded("OP"), std::string("old.op:3|1"));

        // The record, not what is installed now, says what the next start puts back.
        QFile::remove(binPath + "/opera");
        TRun later(choice);
        QCOMPARE(later.Takeover.PreviousRunLeftChanges(), system || firefox || opera);
        QVERIFY(later.Takeover.RestoreBrowser());
        CheckOriginal();
        QVERIFY(!later.Takeover.PreviousRunLeftChanges());
        for (const char *suffix : {"IE", "FF", "OP"})
            if (Flag(suffix) != -1) QCOMPARE(Recorded(suffix), std::string("|0"));
    }

    void kdeIsTakenOverBesideGnomeWithItsOwnRecord() {
        // Set before the run is built, so that the takeover finds a KDE desktop.
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        const std::string kdePath = platform::TKdeProxyStore::FilePath();
        // KDE writes host and port with a blank between them; the record expected below has the
        // usual colon, "kde.old:8080|1", the 1 because the proxy was in use.
        WriteFile(kdePath, "[General]\nx=1\n\n[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.old 8080\n");
        {
            TRun run("google chrome");
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        }
        QCOMPARE(Gnome(), QString("127.0.0.1:8123 on"));
        QCOMPARE(Kde(), QString("127.0.0.1:8123 on"));
        QCOMPARE(Recorded("IE"), std::string("old.gnome:1|0"));
        QCOMPARE(Recorded("KDE"), std::string("kde.old:8080|1"));
        QCOMPARE(Flag("KDE"), 1);
        // The next start may run outside the KDE session: the record alone is enough.
        qunsetenv("XDG_CURRENT_DESKTOP");
        TRun later("google chrome");
        QVERIFY(later.Takeover.PreviousRunLeftChanges());
        later.Takeover.RestoreBrowser();
        QCOMPARE(Gnome(), QString("old.gnome:1 off"));
        QCOMPARE(Kde(), QString("kde.old:8080 on"));
        QCOMPARE(Flag("KDE"), 0);
        // Finding the text at position 0 means the file still begins this way: the foreign group
        // and the order of lines survived. The remainder is left to exactRestore().
        QVERIFY(ReadFile(kdePath).rfind("[General]\nx=1\n\n[Proxy Settings]\nProxyType=1\n", 0) == 0);
    }

    void aStoreThatFailsStopsTheTakeover() {
        const std::string broken = "user_pref(\"network.proxy.type\", 0);\nuser_pref(\"network.proxy.http\");\n";
        WriteFile(PrefsPath(), broken);
        TRun run("all browsers");
        QCOMPARE(int(run.Takeover.SetupBrowser()), 2);
        QCOMPARE(run.Warnings, QStringList{QString("sCannotSetupFF ") + FaqUrl()});
        QCOMPARE(run.Saves, 0);
        // The system store was done before and stays taken over, with its record.
        QCOMPARE(Gnome(), QString("127.0.0.1:8123 on"));
        QCOMPARE(Flag("IE"), 1);
        QCOMPARE(Flag("FF"), -1);
        QCOMPARE(Flag("OP"), -1);
        QCOMPARE(ReadFile(PrefsPath()), broken);
        QCOMPARE(Opera(), QString("old.op:3 on"));
        // What the start does next: restore, then stop.
        run.Takeover.RestoreBrowser();
        QCOMPARE(Gnome(), QString("old.gnome:1 off"));
        QCOMPARE(Flag("IE"), 0);
        QCOMPARE(ReadFile(PrefsPath()), broken);
    }

    void restoreAfterAKill() {
        {
            TRun killed("all browsers");
            QCOMPARE(int(killed.Takeover.SetupBrowser()), 1);
        }  // gone without restoring
        // Killed again, this time during the restore: every store already back, no flag
        // cleared yet. The next run must end with the same result.
        const std::string record = ReadFile(RegistryPath());
        {
            TRun restoring("all browsers");
            restoring.Takeover.RestoreBrowser();
            CheckOriginal();
        }
        // Flags read 1 again while the stores already hold their old values, just as a kill in the
        // middle of the restore would leave them.
        QVERIFY(platform::WriteFileAtomically(RegistryPath(), record));

        // A start that finds the flags takes over again without losing the first record,
        // even when nothing restored in between.
        {
            // The other port shows that this takeover really wrote: 9000 must appear where the
            // first run had put 8123.
            TRun again("all browsers", 9000);
            QVERIFY(again.Takeover.PreviousRunLeftChanges());
            QCOMPARE(int(again.Takeover.SetupBrowser()), 1);
            QCOMPARE(Firefox(), QString("127.0.0.1:9000 on"));
            QCOMPARE(Recorded("FF"), std::string("old.ff:2|0"));
        }
        TRun next("all browsers");
        QVERIFY(next.Takeover.PreviousRunLeftChanges());
        next.Takeover.RestoreBrowser();
        CheckOriginal();
        QVERIFY(!next.Takeover.PreviousRunLeftChanges());
        next.Takeover.RestoreBrowser();  // nothing left to do
        CheckOriginal();
    }

    void aStoreThatCannotBePutBackKeepsItsRecord() {
        {
            TRun run("mozilla firefox");
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        }
        // Meanwhile prefs.js lost the place for a value: the store cannot be put back now.
        WriteFile(PrefsPath(), "user_pref(\"network.proxy.http\");\n");
        TRun later("mozilla firefox");
        // The call still returns true although Firefox was not put back; the flag staying at 1 and
        // the record staying filled are what tell.
        QVERIFY(later.Takeover.RestoreBrowser());
        QCOMPARE(Flag("FF"), 1);
        QCOMPARE(Recorded("FF"), std::string("old.ff:2|0"));
        // With a place for the value again, the same run can try once more and finish, because the
        // record was kept.
        WriteFile(PrefsPath(), OldPrefs);
        later.Takeover.RestoreBrowser();
        QCOMPARE(Firefox(), QString("old.ff:2 off"));
        QCOMPARE(Flag("FF"), 0);
    }

    void firefoxWithoutAManualProxyBefore() {
        // There is no server line, so the record holds an empty server and "off", written "|0".
        // That alone could not bring back type 5, hence the comparison of the whole file below.
        WriteFile(PrefsPath(), "user_pref(\"network.proxy.type\", 5);\n");
        TRun run("mozilla firefox");
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QCOMPARE(Recorded("FF"), std::string("|0"));
        run.Takeover.RestoreBrowser();
        // The lines the takeover added are gone again: the system's setting is in use.
        QCOMPARE(ReadFile(PrefsPath()), std::string("user_pref(\"network.proxy.type\", 5);\n"));
        QCOMPARE(Flag("FF"), 0);
    }

    // Asked to close, the stand-in writes its prefs.js back as it read it, as Firefox does: the
    // takeover's change is only kept when it comes after the browser ended.
    void runningBrowserIsEndedBeforeItsFileChangesAndStartedAgain() {
        QProcess browser;
        browser.setProgram(browserPath);
        browser.setArguments({"--profile", "my dir", "-headless"});
        browser.start();
        QVERIFY(browser.waitForStarted(5000));
        const qint64 pid = browser.processId();
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 1, 5000);

        TRun run("all browsers");
        bool killed = false;
        run.Table->OnTerminate = [&](const platform::TProcessRecord &) { killed = true; };
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QVERIFY(clock.elapsed() >= 1000);  // the browser is given a second to go
        QVERIFY(browser.waitForFinished(5000));
        QCOMPARE(browser.exitStatus(), QProcess::NormalExit);  // it closed itself
        QVERIFY(!killed);
        QCOMPARE(Signals(), QStringList{QString::number(pid) + "\tTERM"});
        QCOMPARE(Firefox(), QString("127.0.0.1:8123 on"));

        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 2, 5000);
        const QStringList second = LogLines().at(1).split('\t');
        QCOMPARE(second.size(), 6);
        QCOMPARE(second[1], browserPath);                                       // from its full path, blank and all
        QCOMPARE(second[2], QString("1"));                                      // in a session of its own
        QCOMPARE(second[5], QString("--profile|my dir|-headless|"));            // with the arguments it ran with
        QCOMPARE(second[4], QString("user_pref(\"network.proxy.type\", 1);"));  // started after the change
        QVERIFY(second[0].toLongLong() != pid);

        // Restoring ends the restarted browser and starts it once more, still with them.
        run.Takeover.RestoreBrowser();
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 3, 5000);
        const QStringList third = LogLines().at(2).split('\t');
        QCOMPARE(third[4], QString("user_pref(\"network.proxy.type\", 0);"));
        QCOMPARE(third[5], QString("--profile|my dir|-headless|"));
        QVERIFY(Ended(second[0].toUInt()));
        QCOMPARE(Signals().size(), 2);
        QCOMPARE(ReadFile(PrefsPath()), OldPrefs);
    }

    void aBrowserThatDoesNotCloseIsEndedAfterTheWait() {
        qputenv("VT_FAKE_BROWSER_IGNORE_TERM", "1");
        QProcess browser;
        browser.setProgram(browserPath);
        browser.start();
        QVERIFY(browser.waitForStarted(5000));
        const qint64 pid = browser.processId();
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 1, 5000);
        qunsetenv("VT_FAKE_BROWSER_IGNORE_TERM");
        TRun run("mozilla firefox");
        run.Takeover.SetBrowserCloseWait(300);
        run.Takeover.SetBrowserEndWait(10);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY(browser.waitForFinished(5000));
        QCOMPARE(browser.exitStatus(), QProcess::CrashExit);
        QCOMPARE(Signals(), QStringList{QString::number(pid) + "\tTERM"});
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 2, 5000);
    }

    // A Firefox that uses the system's proxy settings follows the relay through the desktop's
    // store: neither ended nor its file touched, on the takeover or the restore. Where the
    // desktop's store is not taken over (or Firefox does not follow it), it is ended and
    // its prefs.js changed.
    void firefoxFollowingTheDesktopIsLeftAlone_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QByteArray>("prefs");
        QTest::addColumn<bool>("leftAlone");
        const QByteArray head = "// Mozilla User Preferences\n\nuser_pref(\"browser.a\", true);\n";
        const QByteArray type5 = head + "user_pref(\"network.proxy.type\", 5);\n";
        QTest::newRow("type 5") << "all browsers" << type5 << true;
        QTest::newRow("no type line") << "all browsers" << head << true;
        QTest::newRow("type 0") << "all browsers" << head + "user_pref(\"network.proxy.type\", 0);\n" << false;
        QTest::newRow("type 5, only Firefox chosen") << "mozilla firefox" << type5 << false;
    }
    void firefoxFollowingTheDesktopIsLeftAlone() {
        QFETCH(QString, choice);
        QFETCH(QByteArray, prefs);
        QFETCH(bool, leftAlone);
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");  // where every browser follows: nothing to say
        WriteFile(PrefsPath(), prefs.toStdString());
        QProcess browser;
        browser.setProgram(browserPath);
        browser.start();
        QVERIFY(browser.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 1, 5000);
        TRun run(choice);
        run.Takeover.SetBrowserEndWait(10);
        QCOMPARE(run.Takeover.FirefoxFollowsDesktop(), leftAlone);
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QCOMPARE(Flag("FF"), leftAlone ? -1 : 1);
        if (choice == "all browsers") QCOMPARE(Gnome(), QString("127.0.0.1:8123 on"));
        if (leftAlone) {
            QCOMPARE(QByteArray::fromStdString(ReadFile(PrefsPath())), prefs);
            run.Takeover.RestoreBrowser();
            QCOMPARE(Gnome(), QString("old.gnome:1 off"));
            QCOMPARE(browser.state(), QProcess::Running);
            QVERIFY(Signals().isEmpty());
            QCOMPARE(LogLines().size(), 1);
            QCOMPARE(QByteArray::fromStdString(ReadFile(PrefsPath())), prefs);
            QVERIFY(run.Takeover.Notice().isEmpty());
        } else {
            QVERIFY(browser.waitForFinished(5000));
            QCOMPARE(Signals().size(), 1);
            QCOMPARE(Firefox(), QString("127.0.0.1:8123 on"));
            run.Takeover.RestoreBrowser();
            QCOMPARE(QByteArray::fromStdString(ReadFile(PrefsPath())), prefs);
        }
    }

    void todaysOperaIsFoundWhereItsPackagesPutIt_data() {
        QTest::addColumn<QString>("path");  // under the home; "" for none
        QTest::addColumn<bool>("program");  // an executable file there, else a folder
        QTest::addColumn<bool>("found");
        QTest::newRow("on the PATH") << "bin/opera" << true << true;
        QTest::newRow("a folder named opera on the PATH") << "bin/opera" << false << false;
        QTest::newRow("in a relative PATH entry") << "rel/opera" << true << false;
        QTest::newRow("the user's flatpak") << ".local/share/flatpak/exports/bin/com.opera.Opera" << true << true;
        QTest::newRow("none") << "" << true << false;
    }
    void todaysOperaIsFoundWhereItsPackagesPutIt() {
        QFETCH(QString, path);
        QFETCH(bool, program);
        QFETCH(bool, found);
        if (!found && platform::OperaInstalled())
            QSKIP("an Opera is installed on this machine outside the test's PATH");
        const QString full = QDir::homePath() + "/" + path;
        const QByteArray xdgData = qgetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_HOME");
        qputenv("PATH", binPath.toUtf8() + ":rel");
        QDir::setCurrent(QDir::homePath());
        if (!path.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(full).path()));
            if (program)
                WriteProgram(full, "#!/bin/sh\n");
            else
                QVERIFY(QDir().mkpath(full));
        }
        const bool installed = platform::OperaInstalled();
        qputenv("XDG_DATA_HOME", xdgData);
        qputenv("PATH", binPath.toUtf8());
        if (!path.isEmpty()) QVERIFY(QFileInfo(full).isDir() ? QDir(full).removeRecursively() : QFile::remove(full));
        QCOMPARE(installed, found);
    }

    // A Firefox from snap or flatpak is ended like any other and started again through its
    // package's runner: its executable path is the one inside its sandbox.
    void sandboxedFirefoxIsStartedThroughItsRunner_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("flatpakInfo");
        QTest::addColumn<QString>("started");
        QTest::newRow("snap") << "/snap/firefox/4321/usr/lib/firefox/firefox"
                              << ""
                              << "snap run firefox";
        QTest::newRow("flatpak") << "/app/lib/firefox/firefox"
                                 << "[Application]\nname=org.mozilla.firefox\n"
                                 << "flatpak run org.mozilla.firefox";
    }
    void sandboxedFirefoxIsStartedThroughItsRunner() {
        QFETCH(QString, shown);
        QFETCH(QString, flatpakInfo);
        QFETCH(QString, started);
        QProcess browser;
        browser.setProgram(browserPath);
        browser.start();
        QVERIFY(browser.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 1, 5000);

        TRun run("mozilla firefox");
        run.Takeover.SetBrowserEndWait(10);
        run.Table->Disguise(browserPath.toStdString(), shown.toStdString(), flatpakInfo.toStdString());
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QVERIFY(browser.waitForFinished(5000));
        QCOMPARE(Firefox(), QString("127.0.0.1:8123 on"));
        auto runs = [&] {
            QFile f(runnerLog);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(runs(), started + "\n", 5000);
        QCOMPARE(LogLines().size(), 1);  // not from the path inside the sandbox, nor from ours
    }

    // This choice changes only the system store. Firefox's file stays as it is, so a running
    // Firefox need not be ended or started again.
    void chromeChoiceEndsNoBrowser() {
        QProcess browser;
        browser.setProgram(browserPath);
        browser.start();
        QVERIFY(browser.waitForStarted(5000));
        TRun run("google chrome");
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QCOMPARE(browser.state(), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 1, 5000);
        // Started by the test itself and not listed in toEnd, so it has to be ended here.
        browser.kill();
        browser.waitForFinished(5000);
    }

    // Each store comes back exactly as it was, whatever it held: a table of stores and the
    // states they are found in. For files the bytes are compared; for GNOME every recorded
    // key, set or not set.
    void exactRestore_data() {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QByteArray>("before");  // the file, or for GNOME "SCHEMA KEY VALUE" lines
        const QByteArray ffHead = "// Mozilla User Preferences\n\nuser_pref(\"browser.a\", true);\n";
        const QByteArray ffLines =
            "user_pref(\"network.proxy.http\", \"own.lan\");\n"
            "user_pref(\"network.proxy.http_port\", 3128);\n"
            "user_pref(\"network.proxy.socks\", \"s.lan\");\n"
            "user_pref(\"network.proxy.socks_port\", 1080);\n";
        for (int type : {0, 1, 2, 4, 5}) {
            const QByteArray typeLine = "user_pref(\"network.proxy.type\", " + QByteArray::number(type) + ");\n";
            QTest::addRow("firefox type %d", type) << "firefox" << ffHead + typeLine;
            QTest::addRow("firefox type %d with http and socks lines", type)
                << "firefox" << ffHead + ffLines + typeLine;
            QTest::addRow("firefox type %d, CR LF", type)
                << "firefox" << QByteArray(ffHead + ffLines + typeLine).replace("\n", "\r\n");
        }
        QTest::newRow("firefox without a type line") << "firefox" << ffHead;
        QTest::newRow("opera with an HTTPS server of its own")
            << "opera"
            << QByteArray(
                   "Opera Preferences version 2.1\n\n[Proxy]\nHTTP server=h.lan:3128\nHTTPS server=s.lan:443\n"
                   "Use HTTP=1\nUse HTTPS=1\n\n[Fonts]\nX=1\n");
        QTest::newRow("opera without HTTPS server")
            << "opera" << QByteArray("[Proxy]\r\nHTTP server=h:1\r\nUse HTTP=0\r\n");
        QTest::newRow("opera without a proxy section") << "opera" << QByteArray("[User Prefs]\nA=1");
        for (int type : {0, 1, 2, 3, 4})
            QTest::addRow("kde mode %d", type)
                << "kde"
                << "[General]\nx=1\n\n[Proxy Settings]\nProxyType=" + QByteArray::number(type) +
                       "\nProxy Config Script=http://wpad/p.pac\nhttpProxy=http://own.lan 3128\n"
                       "NoProxyFor=.corp\n\n[$Version]\nupdate_info=x\n";
        QTest::newRow("kde with a reversed bypass list")
            << "kde" << QByteArray("[Proxy Settings]\nProxyType=1\nNoProxyFor=only.proxied\nReversedException=true\n");
        QTest::newRow("kde without a proxy group") << "kde" << QByteArray("[General]\nx=1\n");
        QTest::newRow("kde without a file") << "kde" << QByteArray();
        QTest::newRow("gnome none, nothing set") << "gnome" << QByteArray();
        QTest::newRow("gnome manual with its own lists")
            << "gnome"
            << QByteArray(
                   "org.gnome.system.proxy mode 'manual'\n"
                   "org.gnome.system.proxy ignore-hosts ['*.corp', '10.0.0.0/8']\n"
                   "org.gnome.system.proxy.http host 'own.lan'\norg.gnome.system.proxy.http port 3128\n"
                   "org.gnome.system.proxy.socks host 's.lan'\norg.gnome.system.proxy.socks port 1080\n");
        QTest::newRow("gnome auto with a PAC address and an HTTPS host")
            << "gnome"
            << QByteArray(
                   "org.gnome.system.proxy mode 'auto'\n"
                   "org.gnome.system.proxy autoconfig-url 'http://wpad/p.pac'\n"
                   "org.gnome.system.proxy ignore-hosts ['localhost']\n"
                   "org.gnome.system.proxy.https host 'secure.lan'\norg.gnome.system.proxy.https port 8443\n");
    }
    void exactRestore() {
        QFETCH(QString, store);
        QFETCH(QByteArray, before);
        QString choice = "google chrome";
        std::string path;
        if (store == "firefox") {
            choice = "mozilla firefox";
            path = PrefsPath();
        } else if (store == "opera") {
            choice = "opera browser";
            path = OperaPath();
        } else if (store == "kde") {
            qputenv("XDG_CURRENT_DESKTOP", "KDE");
            path = platform::TKdeProxyStore::FilePath();
        }
        platform::TGnomeProxyStore gnome;
        std::string gnomeBefore;
        if (store == "gnome") {
            // Set in this process (GSettings here would not see another process's writes
            // without a running main loop): every recorded key unset, then the row's values.
            platform::TStoreRecord unset, prior;
            for (const char *schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                       "org.gnome.system.proxy.ftp", "org.gnome.system.proxy.socks"})
                for (const char *key : {"/host", "/port"}) unset.Set(std::string(schema) + key, std::nullopt);
            for (const char *key : {"mode", "autoconfig-url", "ignore-hosts"})
                unset.Set(std::string("org.gnome.system.proxy/") + key, std::nullopt);
            for (const QByteArray &line : before.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() < 3) continue;
                prior.Set((words[0] + "/" + words[1]).toStdString(),
                          line.mid(words[0].size() + words[1].size() + 2).toStdString());
            }
            QVERIFY(gnome.PutBack(unset.Encode()) && gnome.PutBack(prior.Encode()));
            QVERIFY(gnome.Record(gnomeBefore));
            for (const QByteArray &line : before.split('\n'))  // every value set is in the record
                if (const auto words = line.split(' '); words.size() >= 3)
                    QVERIFY(gnomeBefore.find("+" + words[0].toStdString() + "/" + words[1].toStdString() + "=") !=
                            std::string::npos);
        } else if (!before.isNull()) {
            WriteFile(path, before.toStdString());
        }
        {
            TRun run(choice);
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        }
        const QString relay = "127.0.0.1:8123 on";
        if (store == "gnome") QCOMPARE(Gnome(), relay);
        if (store == "kde") QCOMPARE(Kde(), relay);
        if (store == "firefox") QCOMPARE(Firefox(), relay);
        if (store == "opera") QCOMPARE(Opera(), relay);

        qunsetenv("XDG_CURRENT_DESKTOP");  // the next start may run elsewhere: the record is enough
        TRun later(choice);
        QVERIFY(later.Takeover.RestoreBrowser());
        QCOMPARE(later.Takeover.NotRestored(), QStringList());
        if (store == "gnome") {
            std::string after;
            QVERIFY(gnome.Record(after));
            QCOMPARE(after, gnomeBefore);
        } else if (before.isNull()) {
            QVERIFY(!QFile::exists(QString::fromStdString(path)));
        } else {
            QCOMPARE(QByteArray::fromStdString(ReadFile(path)), before);
        }
        QVERIFY(!later.Takeover.PreviousRunLeftChanges());
    }

    // A damaged line in the bookkeeping: every store that can be put back is, the others are
    // named, and the damaged line stays for the next attempt.
    void damagedBookkeepingIsReportedNotHidden() {
        {
            TRun run("all browsers");
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        }
        std::string registry = ReadFile(RegistryPath());
        const size_t at = registry.find("ProxyServerChangedFF=number:1\n");
        QVERIFY(at != std::string::npos);
        // 30 is the length of the whole line with its line end: 20 for the name, 8 for "=number:",
        // then the digit and the line end. The lines around it stay untouched.
        registry.replace(at, 30, "ProxyServerChangedFF=number:1x\n");
        QVERIFY(platform::WriteFileAtomically(RegistryPath(), registry));

        TRun later("all browsers");
        // A flag that cannot be read must still count as a change left behind, or the repair would
        // never be tried.
        QVERIFY(later.Takeover.PreviousRunLeftChanges());
        QVERIFY(!later.Takeover.RepairPreviousRun());
        QCOMPARE(later.Takeover.NotRestored(), QStringList{"Firefox"});
        QCOMPARE(Gnome(), QString("old.gnome:1 off"));
        QCOMPARE(Opera(), QString("old.op:3 on"));
        QCOMPARE(Firefox(), QString("127.0.0.1:8123 on"));
        QCOMPARE(later.Registry->Damage().size(), size_t(1));
        // Restoring the other stores updates the registry, and that must not drop the line it
        // could not read.
        QVERIFY(ReadFile(RegistryPath()).find("ProxyServerChangedFF=number:1x\n") != std::string::npos);
        // Mended by hand: the record is still there and the next restore completes.
        registry = ReadFile(RegistryPath());
        // Nine characters give way to eight, which removes just the stray x.
        registry.replace(registry.find("number:1x"), 9, "number:1");
        QVERIFY(platform::WriteFileAtomically(RegistryPath(), registry));
        // The same run is used again although its registry was opened before the file was edited,
        // so the repair has to notice the new text.
        QVERIFY(later.Takeover.RepairPreviousRun());
        CheckOriginal();
        QCOMPARE(ReadFile(PrefsPath()), OldPrefs);
    }

    // Killed between recording and changing, or half-way through a change: the record is
    // there first, so the next start puts back what was there before.
    void aStoreChangedHalfWayIsPutBackFromTheRecord() {
        {
            TRun run("all browsers");
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        }
        // As if the kill came before Firefox's file was written, and left its temporary file.
        WriteFile(PrefsPath(), OldPrefs);
        // Both leftovers are named after the real file plus a dot and six characters, and the
        // repair is expected to remove them.
        WriteFile(PrefsPath() + ".k1LLed", "half");
        WriteFile(RegistryPath() + ".Ab12Cd", "half");
        TRun next("all browsers", 9000);
        QVERIFY(next.Takeover.RepairPreviousRun());
        CheckOriginal();
        QCOMPARE(ReadFile(PrefsPath()), OldPrefs);
        QCOMPARE(ReadFile(OperaPath()), OldOpera);
        QVERIFY(!QFile::exists(QString::fromStdString(PrefsPath() + ".k1LLed")));
        QVERIFY(!QFile::exists(QString::fromStdString(RegistryPath() + ".Ab12Cd")));
        // A second takeover records the original again, not the relay of the first.
        QCOMPARE(int(next.Takeover.SetupBrowser()), 1);
        QCOMPARE(Recorded("FF"), std::string("old.ff:2|0"));
    }

    // Bookkeeping written by the earlier version (server text and state, no record) is
    // still put back, the earlier way.
    void bookkeepingWithoutARecordStillRestores() {
        {
            TRun run("all browsers");
            QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        }
        auto key = platform::OpenUserRegistry()->OpenKey(TBrowserTakeover::RegistryKey, false);
        // Only the full records go; flags, server texts and states stay, and they are enough to
        // bring back server and state.
        for (const char *suffix : {"IE", "FF", "OP"})
            QVERIFY(key->DeleteValue(TBrowserTakeover::DefaultRecordValue(suffix)));
        TRun later("all browsers");
        QVERIFY(later.Takeover.RepairPreviousRun());
        CheckOriginal();
        QCOMPARE(Flag("FF"), 0);
    }

    // Browsers built on Chromium follow GNOME's store only on desktops Chromium takes for
    // GNOME, KDE's only on KDE: elsewhere the takeover says so, once, and what to do.
    void noticeNamesBrowsersThatWillNotFollow_data() {
        QTest::addColumn<QString>("desktop");  // XDG_CURRENT_DESKTOP; "-" for unset
        QTest::addColumn<QString>("session");  // DESKTOP_SESSION; "-" for unset
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("store");   // what Chromium reads
        QTest::addColumn<QString>("notice");  // part of the notice; "" for none
        const QString chromium = "Chrome, Chromium, Edge, Brave, Opera and other browsers built on Chromium";
        QTest::newRow("GNOME") << "GNOME"
                               << "-"
                               << "all browsers"
                               << "IE"
                               << "";
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME"
                                        << "-"
                                        << "google chrome"
                                        << "IE"
                                        << "";
        QTest::newRow("Cinnamon") << "X-Cinnamon"
                                  << "-"
                                  << "all browsers"
                                  << "IE"
                                  << "";
        QTest::newRow("KDE") << "KDE"
                             << "-"
                             << "all browsers"
                             << "KDE"
                             << "";
        QTest::newRow("MATE, by its session") << "MATE"
                                              << "mate"
                                              << "all browsers"
                                              << "IE"
                                              << "";
        QTest::newRow("XFCE") << "XFCE"
                              << "xfce"
                              << "all browsers"
                              << ""
                              << "On this desktop (XFCE), " + chromium + " follow no desktop proxy setting";
        QTest::newRow("LXQt") << "LXQt"
                              << "-"
                              << "google chrome"
                              << ""
                              << "On this desktop (LXQt)";
        QTest::newRow("the first known name decides") << "XFCE:GNOME"
                                                      << "-"
                                                      << "all browsers"
                                                      << ""
                                                      << "On this desktop (XFCE:GNOME)";
        QTest::newRow("none named") << "-"
                                    << "-"
                                    << "apple safari"
                                    << ""
                                    << "On this desktop (none named)";
        QTest::newRow("XFCE, only Firefox chosen") << "XFCE"
                                                   << "-"
                                                   << "mozilla firefox"
                                                   << ""
                                                   << "";
    }
    void noticeNamesBrowsersThatWillNotFollow() {
        QFETCH(QString, desktop);
        QFETCH(QString, session);
        QFETCH(QString, choice);
        QFETCH(QString, store);
        QFETCH(QString, notice);
        if (desktop != "-") qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        if (session != "-") qputenv("DESKTOP_SESSION", session.toUtf8());
        const std::string source = platform::ChromiumSystemStore();
        QCOMPARE(QString::fromStdString(source), store);
        TRun run(choice);
        QStringList notices;
        run.Takeover.OnNotice = [&](const QString &text, const QString &link) { notices << text + " " + link; };
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        if (notice.isEmpty()) {
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join('\n')));
        } else {
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices[0].contains(notice), qPrintable(notices[0]));
            QVERIFY(notices[0].contains("start it with --proxy-server=127.0.0.1:8123"));
            QVERIFY(notices[0].endsWith(" " + FaqUrl()));
            QCOMPARE(run.Takeover.Notice() + " " + FaqUrl(), notices[0]);
            QCOMPARE(Gnome(), QString("127.0.0.1:8123 on"));  // what other programs may follow is still set
        }
        run.Takeover.RestoreBrowser();
    }

    // A chosen Firefox whose profile is not found is named, with where it was looked for.
    void firefoxWithoutAProfileIsNamed_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("home");  // an empty ~/.mozilla/firefox
        QTest::addColumn<QString>("notice");
        QTest::newRow("Firefox chosen") << "mozilla firefox" << false << "and Firefox connects directly.";
        QTest::newRow("all browsers, a Firefox home")
            << "all browsers" << true << "Firefox goes through Vantrell only if it uses the system's proxy settings";
        QTest::newRow("all browsers, no Firefox at all") << "all browsers" << false << "";
    }
    void firefoxWithoutAProfileIsNamed() {
        QFETCH(QString, choice);
        QFETCH(bool, home);
        QFETCH(QString, notice);
        if (notice.isEmpty() && platform::FirefoxInstalled()) QSKIP("a Firefox is installed on this machine");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        QDir(QString::fromStdString(Home() + "/.mozilla")).removeRecursively();
        if (home) QVERIFY(QDir().mkpath(QString::fromStdString(Home() + "/.mozilla/firefox")));
        QProcess browser;  // a Firefox running with a profile not found: nothing to end it for
        browser.setProgram(browserPath);
        browser.start();
        QVERIFY(browser.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 1, 5000);
        TRun run(choice);
        QCOMPARE(int(run.Takeover.SetupBrowser()), 1);
        QCOMPARE(Flag("FF"), -1);  // nothing changed, nothing for a restore to do
        if (notice.isEmpty()) {
            QCOMPARE(run.Takeover.Notice(), QString());
        } else {
            QVERIFY2(run.Takeover.Notice().startsWith("No Firefox profile was found (looked in " +
                                                      qEnvironmentVariable("XDG_CONFIG_HOME") + "/mozilla/firefox, " +
                                                      QDir::homePath() + "/.mozilla/firefox, "),
                     qPrintable(run.Takeover.Notice()));
            QVERIFY2(run.Takeover.Notice().contains(notice), qPrintable(run.Takeover.Notice()));
        }
        run.Takeover.RestoreBrowser();
        QCOMPARE(browser.state(), QProcess::Running);
        QVERIFY(Signals().isEmpty());
    }

    void browserNames() {
        QCOMPARE(TBrowserTakeover::BrowserNames("all browsers"),
                 (QStringList{"firefox", "firefox-esr", "firefox-bin", "opera"}));
        QCOMPARE(TBrowserTakeover::BrowserNames("opera browser"), QStringList{"opera"});
        // An empty list means there is no process to look for, so nothing is ended or restarted
        // for this choice.
        QVERIFY(TBrowserTakeover::BrowserNames("apple safari").isEmpty());
    }
};

// Supplies main() with an application object that needs no display. The moc file is included
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestBrowserTakeover)
#include "tst_browsertakeover.moc"
