#include <QtTest>

#include "browser/ProxyManager.h"
#include "platform/FileUtils.h"

namespace {

std::string Home() {
    return qEnvironmentVariable("HOME").toStdString();
}

// Makes missing folders first, so tests can name deep paths at once. A failed check marks the test
// as failed but returns just from this helper; the caller goes on.
void WriteFile(const std::string &path, const std::string &text) {
    QVERIFY(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
    QVERIFY(platform::WriteFileAtomically(path, text));
}

std::string ReadFile(const std::string &path) {
    std::string s;
    platform::ReadWholeFile(path, s);
    return s;
}

// A process table with fixed entries, for the counting rule alone.
class TListedProcesses : public platform::TProcessTable {
public:
    // Public so that a test can change the entries while a TProxyManager holds the same table;
    // Snapshot hands out a copy of what is here at that moment.
    std::vector<platform::TProcessRecord> Entries;
    std::vector<platform::TProcessRecord> Snapshot() override { return Entries; }
    // From here on the overrides give fixed answers, since the test that uses this table looks at
    // nothing but names and counts.
    std::string FullPath(uint32_t) override { return {}; }
    bool IsAccessible(uint32_t) override { return false; }
    bool Is64Bits(uint32_t) override { return false; }
    bool Terminate(const platform::TProcessRecord &) override { return false; }
    bool Close(const platform::TProcessRecord &, unsigned) override { return false; }
    uint32_t CurrentProcessId() override { return 1; }
};

// Begins with a slash, so it can be added directly to Home().
const std::string Ff = "/.mozilla/firefox";

}  // namespace

class TestProxyManager : public QObject {
    Q_OBJECT

    // A profile in the usual home, named as in use by profiles.ini; returns its prefs.js.
    std::string MakeProfile(const std::string &prefs) {
        // The last part of this path has to equal the Path entry in profiles.ini below; changing
        // one alone would leave the list pointing at a missing folder.
        const std::string dir = Home() + Ff + "/abcd1234.default-release";
        WriteFile(Home() + Ff + "/profiles.ini",
                  "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd1234.default-release\nDefault=1\n");
        // The text goes in as it is, without an added line end, because several rows are about how
        // the file ends.
        WriteFile(dir + "/prefs.js", prefs);
        return dir + "/prefs.js";
    }

private Q_SLOTS:
    // The snap and .var folders are cleared too because profileDiscovery and its neighbours depend
    // on which Firefox homes exist. A profile left there by one test could be chosen in the next.
    void init() {
        for (const char *sub : {"/.mozilla", "/snap", "/.var", "/.opera"})
            QDir(QString::fromStdString(Home() + sub)).removeRecursively();
    }

    void firefoxEdits_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("after");
        const QString tail =
            "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
            "user_pref(\"network.proxy.http_port\", 8080);\n"
            "user_pref(\"network.proxy.socks\", \"127.0.0.1\");\n"
            "user_pref(\"network.proxy.socks_port\", 8080);\n"
            "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
            "user_pref(\"network.proxy.ssl_port\", 8080);\n"
            "user_pref(\"network.proxy.type\", 1);\n";
        QTest::newRow("no proxy lines: seven appended")
            << "// Mozilla User Preferences\nuser_pref(\"browser.a\", true);\n"
            << "127.0.0.1:8080" << true << "// Mozilla User Preferences\nuser_pref(\"browser.a\", true);\n" + tail;
        QTest::newRow("CR LF file: appended lines end the same way")
            << "user_pref(\"browser.a\", true);\r\n"
            << "127.0.0.1:8080" << true << "user_pref(\"browser.a\", true);\r\n" + QString(tail).replace("\n", "\r\n");
        QTest::newRow("no line end at the end: still none after the new lines")
            << "user_pref(\"browser.a\", true);"
            << "127.0.0.1:8080" << true << "user_pref(\"browser.a\", true);\n" + tail.chopped(1);
        QTest::newRow("only the port line: replaced, the other six appended")
            << "user_pref(\"network.proxy.http_port\", 3128);\n"
            << "127.0.0.1:8080" << true
            << "user_pref(\"network.proxy.http_port\", 8080);\n"
               "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
               "user_pref(\"network.proxy.socks\", \"127.0.0.1\");\n"
               "user_pref(\"network.proxy.socks_port\", 8080);\n"
               "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
               "user_pref(\"network.proxy.ssl_port\", 8080);\n"
               "user_pref(\"network.proxy.type\", 1);\n";
        QTest::newRow("all present: values replaced in place, every other byte stays")
            << "user_pref(\"network.proxy.http\",\"old\");\ruser_pref(\"network.proxy.http_port\", 1);\r\n"
               "user_pref(\"network.proxy.socks\", \"s\");\nuser_pref(\"network.proxy.socks_port\", 2);\n"
               "user_pref(\"network.proxy.ssl\", \"t\");\nuser_pref(\"network.proxy.ssl_port\", 3);\n"
               "user_pref(\"network.proxy.type\", 0);"
            << "proxy.lan:3128" << true
            << "user_pref(\"network.proxy.http\", \"proxy.lan\");\ruser_pref(\"network.proxy.http_port\", 3128);\r\n"
               "user_pref(\"network.proxy.socks\", \"proxy.lan\");\nuser_pref(\"network.proxy.socks_port\", 3128);\n"
               "user_pref(\"network.proxy.ssl\", \"proxy.lan\");\nuser_pref(\"network.proxy.ssl_port\", 3128);\n"
               "user_pref(\"network.proxy.type\", 1);";
        QTest::newRow("a value holding ')' is cut there, the rest stays on the line")
            << "user_pref(\"network.proxy.http\", \"a)b\");\n"
            << "h:1" << true
            << "user_pref(\"network.proxy.http\", \"h\")b\");\n"
               "user_pref(\"network.proxy.http_port\", 1);\n"
               "user_pref(\"network.proxy.socks\", \"h\");\n"
               "user_pref(\"network.proxy.socks_port\", 1);\n"
               "user_pref(\"network.proxy.ssl\", \"h\");\n"
               "user_pref(\"network.proxy.ssl_port\", 1);\n"
               "user_pref(\"network.proxy.type\", 1);\n";
        QTest::newRow("no colon: nothing written") << "user_pref(\"x\", 1);\n"
                                                   << "127.0.0.1" << false << "user_pref(\"x\", 1);\n";
        QTest::newRow("empty port: nothing written") << "user_pref(\"x\", 1);\n"
                                                     << "host:" << false << "user_pref(\"x\", 1);\n";
        QTest::newRow("no place for a value: nothing written")
            << "user_pref(\"network.proxy.http\");\n"
            << "127.0.0.1:8080" << false << "user_pref(\"network.proxy.http\");\n";
        QTest::newRow("8-bit bytes pass untouched")
            << QString::fromLatin1("user_pref(\"t\", \"\xe9\xff\");\nuser_pref(\"network.proxy.type\", 0);\n")
            << "127.0.0.1:80" << true
            << QString::fromLatin1("user_pref(\"t\", \"\xe9\xff\");\nuser_pref(\"network.proxy.type\", 1);\n") +
                   QString(tail).remove("user_pref(\"network.proxy.type\", 1);\n").replace("8080", "80");
    }
    void firefoxEdits() {
        QFETCH(QString, before);
        QFETCH(QString, server);
        QFETCH(bool, ok);
        QFETCH(QString, after);
        const std::string prefs = MakeProfile(before.toLatin1().toStdString());
        TProxyManager pm;
        QCOMPARE(pm.EnableProxyFirefox(server.toStdString()), ok);
        QCOMPARE(QString::fromLatin1(ReadFile(prefs)), after);
    }

    // What the takeover records puts the file back byte for byte, whatever the file had.
    void firefoxRecordPutsBackExactly_data() {
        QTest::addColumn<QByteArray>("before");
        const QByteArray head = "// Mozilla User Preferences\n\nuser_pref(\"browser.a\", true);\n";
        for (int type : {0, 1, 2, 4, 5})
            QTest::addRow("type %d, no proxy lines", type)
                << head + "user_pref(\"network.proxy.type\", " + QByteArray::number(type) + ");\n";
        QTest::newRow("type 1 with http, socks and ssl lines")
            << head +
                   "user_pref(\"network.proxy.http\", \"own.lan\");\nuser_pref(\"network.proxy.http_port\",3128);\n"
                   "user_pref(\"network.proxy.socks\",  \"s.lan\" );\nuser_pref(\"network.proxy.socks_port\", 1080);\n"
                   "user_pref(\"network.proxy.ssl\", \"own.lan\");\nuser_pref(\"network.proxy.ssl_port\", 3129);\n"
                   "user_pref(\"network.proxy.type\", 1);\n";
        QTest::newRow("type 2 with a PAC address and an http line")
            << head +
                   "user_pref(\"network.proxy.autoconfig_url\", \"http://wpad/p.pac\");\n"
                   "user_pref(\"network.proxy.http\", \"own.lan\");\nuser_pref(\"network.proxy.type\", 2);\n";
        QTest::newRow("no type line at all (the default, 5)") << head;
        QTest::newRow("CR LF") << QByteArray(head +
                                             "user_pref(\"network.proxy.socks\", \"s\");\n"
                                             "user_pref(\"network.proxy.type\", 4);\n")
                                      .replace("\n", "\r\n");
        QTest::newRow("no line end at the end") << head + "user_pref(\"network.proxy.type\", 0);";
        QTest::newRow("empty file") << QByteArray();
    }
    void firefoxRecordPutsBackExactly() {
        QFETCH(QByteArray, before);
        const std::string prefs = MakeProfile(before.toStdString());
        TProxyManager pm;
        std::string record;
        QVERIFY(pm.RecordFirefox(record));
        QVERIFY(pm.EnableProxyFirefox("127.0.0.1:8080"));
        QVERIFY(pm.DisableProxyFirefox());
        QVERIFY(ReadFile(prefs) != before.toStdString());
        QVERIFY(TProxyManager().PutBackFirefox(record));
        QCOMPARE(QByteArray::fromStdString(ReadFile(prefs)), before);
        QVERIFY(pm.PutBackFirefox(record));  // again: nothing changes
        QCOMPARE(QByteArray::fromStdString(ReadFile(prefs)), before);

        // Firefox rewrote the file meanwhile (its own order, a new preference): only the
        // recorded preferences go back; the rest of its writing stays.
        QVERIFY(pm.EnableProxyFirefox("127.0.0.1:8080"));
        std::string rewritten = "user_pref(\"browser.new\", 7);\n" + ReadFile(prefs);
        WriteFile(prefs, rewritten);
        QVERIFY(pm.PutBackFirefox(record));
        QCOMPARE(QByteArray::fromStdString(ReadFile(prefs)), "user_pref(\"browser.new\", 7);\n" + before);
    }

    void firefoxRecordRefusesAFileItCannotPutBack() {
        // The comma before the value is missing. RecordFirefox returns false, which tells the
        // caller, before the file is changed, that the old state could not be restored.
        MakeProfile("user_pref(\"network.proxy.type\" 1);\n");
        std::string record;
        QVERIFY(!TProxyManager().RecordFirefox(record));
        // Without prefs.js there is nothing to record or put back.
        QDir(QString::fromStdString(Home() + "/.mozilla")).removeRecursively();
        // A missing file still counts as success and gives a record that PutBackFirefox accepts.
        QVERIFY(TProxyManager().RecordFirefox(record));
        QVERIFY(TProxyManager().PutBackFirefox(record));
        // Text that is no record is refused even though there is no file it could spoil.
        QVERIFY(!TProxyManager().PutBackFirefox("not a record"));
    }

    void firefoxReadAndSwitchOff() {
        // The port line comes first, so a search for the name without its closing quote would stop
        // there and take 3128 for the host.
        const std::string prefs = MakeProfile(
            "user_pref(\"network.proxy.http_port\", 3128);\nuser_pref(\"network.proxy.http\", \"proxy.lan\");\n"
            "user_pref(\"network.proxy.type\", 1);\n");
        TProxyManager pm;
        std::string server;
        bool state = false;
        QVERIFY(pm.GetProxyFirefox(server, state));
        // "network.proxy.http" is found by its own name, not inside "network.proxy.http_port".
        QCOMPARE(server, std::string("proxy.lan:3128"));
        QVERIFY(state);
        QVERIFY(pm.DisableProxyFirefox());
        QVERIFY(pm.GetProxyFirefox(server, state));
        QCOMPARE(server, std::string("proxy.lan:3128"));  // host and port stay
        QVERIFY(!state);

        // Without a manual proxy: no server text, state off.
        WriteFile(prefs, "user_pref(\"network.proxy.type\", 5);\n");
        // Reading succeeds because the file is there. The server text still holds "proxy.lan:3128"
        // from the call before, so this also shows that it gets cleared.
        QVERIFY(pm.GetProxyFirefox(server, state));
        QVERIFY(server.empty() && !state);
    }

    void readPrefRules() {
        std::string v;
        // Blanks outside the quotes are dropped, those inside belong to the value: the result is "
        // x y " with both its blanks.
        QVERIFY(TProxyManager::ReadPref("user_pref(\"a\",   \" x y \"  );", "a", v));
        QCOMPARE(v, std::string(" x y "));
        // Each of these three lines lacks one thing that is needed: the comma, the closing
        // bracket, and the name asked for.
        QVERIFY(!TProxyManager::ReadPref("user_pref(\"a\" 1);", "a", v));
        QVERIFY(!TProxyManager::ReadPref("user_pref(\"a\", 1;", "a", v));
        QVERIFY(!TProxyManager::ReadPref("user_pref(\"b\", 1);", "a", v));
        QVERIFY(TProxyManager::IsDecimalInteger("-12"));
        QVERIFY(!TProxyManager::IsDecimalInteger("12a"));
        QVERIFY(!TProxyManager::IsDecimalInteger(""));
        // Digits alone do not suffice. The number is larger than 2147483647, the top of a 32-bit
        // int, and so does not count as an integer here.
        QVERIFY(!TProxyManager::IsDecimalInteger("99999999999"));
    }

    void withoutAProfileNothingHappens() {
        TProxyManager pm;
        std::string server = "x";
        bool state = true;
        QVERIFY(!pm.GetProxyFirefox(server, state));
        QVERIFY(server.empty() && !state);
        QVERIFY(pm.EnableProxyFirefox("127.0.0.1:8080"));
        QVERIFY(pm.DisableProxyFirefox());
        QVERIFY(!QDir(QString::fromStdString(Home() + "/.mozilla")).exists());
    }

    // A profile Firefox has not run with yet (made with -CreateProfile) has no prefs.js:
    // the takeover makes one, which Firefox reads at its start, and the restore removes it.
    void aProfileWithoutPrefsGetsOneForTheTakeover() {
        const QString prefs = QString::fromStdString(Home() + Ff + "/p.default-release/prefs.js");
        QVERIFY(QDir().mkpath(QFileInfo(prefs).path()));
        TProxyManager pm;
        QCOMPARE(pm.FirefoxPrefsFile(), std::string());
        QCOMPARE(pm.FirefoxPrefsTarget(), prefs.toStdString());
        QVERIFY(pm.FirefoxFollowsSystem());  // no line: Firefox's default
        std::string record;
        QVERIFY(pm.RecordFirefox(record));
        QVERIFY(pm.EnableProxyFirefox("127.0.0.1:8080"));
        std::string server;
        bool state = false;
        QVERIFY(pm.GetProxyFirefox(server, state) && state && server == "127.0.0.1:8080");
        QVERIFY(pm.PutBackFirefox(record));
        QVERIFY(!QFile::exists(prefs));
        // Firefox ran meanwhile and wrote its own: only the takeover's lines go.
        QVERIFY(pm.EnableProxyFirefox("127.0.0.1:8080"));
        WriteFile(prefs.toStdString(), "user_pref(\"browser.a\", 1);\n" + ReadFile(prefs.toStdString()));
        QVERIFY(pm.PutBackFirefox(record));
        QCOMPARE(ReadFile(prefs.toStdString()), std::string("user_pref(\"browser.a\", 1);\n"));
    }

    void followingTheSystem_data() {
        QTest::addColumn<QString>("prefs");   // "-" for no prefs.js
        QTest::addColumn<QString>("userJs");  // "-" for none
        QTest::addColumn<bool>("follows");
        QTest::newRow("type 5") << "user_pref(\"network.proxy.type\", 5);\n"
                                << "-" << true;
        QTest::newRow("no type line") << "user_pref(\"browser.a\", 1);\n"
                                      << "-" << true;
        QTest::newRow("no prefs.js") << "-"
                                     << "-" << true;
        QTest::newRow("type 0") << "user_pref(\"network.proxy.type\", 0);\n"
                                << "-" << false;
        QTest::newRow("type 1") << "user_pref(\"network.proxy.type\", 1);\n"
                                << "-" << false;
        QTest::newRow("type line without a value") << "user_pref(\"network.proxy.type\");\n"
                                                   << "-" << false;
        QTest::newRow("user.js overrides") << "user_pref(\"network.proxy.type\", 5);\n"
                                           << "user_pref(\"network.proxy.type\", 1);\n"
                                           << false;
        QTest::newRow("user.js without the line") << "user_pref(\"network.proxy.type\", 5);\n"
                                                  << "user_pref(\"x\", 1);\n"
                                                  << true;
    }
    void followingTheSystem() {
        QFETCH(QString, prefs);
        QFETCH(QString, userJs);
        QFETCH(bool, follows);
        const std::string dir = Home() + Ff + "/p.default-release";
        QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
        if (prefs != "-") WriteFile(dir + "/prefs.js", prefs.toStdString());
        if (userJs != "-") WriteFile(dir + "/user.js", userJs.toStdString());
        QCOMPARE(TProxyManager().FirefoxFollowsSystem(), follows);
    }

    void profileDiscovery_data() {
        QTest::addColumn<QStringList>("folders");  // profile folders under ~/.mozilla/firefox
        QTest::addColumn<QString>("installs");
        QTest::addColumn<QString>("profiles");
        QTest::addColumn<QString>("expected");  // folder name, "" for none
        const QStringList both = {"old1.default", "new2.default-release"};
        QTest::newRow("installs.ini names the profile in use")
            << both << "[4F96D1932A9F858E]\nDefault=new2.default-release\nLocked=1\n"
            << "[Profile0]\nPath=old1.default\nDefault=1\n"
            << "new2.default-release";
        QTest::newRow("profiles.ini install section")
            << both << ""
            << "[Profile1]\nPath=old1.default\nDefault=1\n[Profile0]\nPath=new2.default-release\n"
               "[Install4F96D1932A9F858E]\nDefault=new2.default-release\n"
            << "new2.default-release";
        QTest::newRow("profile marked default")
            << both << ""
            << "[Profile0]\nPath=new2.default-release\n[Profile1]\nPath=old1.default\nDefault=1\n"
            << "old1.default";
        QTest::newRow("install entry naming a missing folder is passed over")
            << both << "[X]\nDefault=gone.default-release\n"
            << "[Profile0]\nPath=old1.default\nDefault=1\n"
            << "old1.default";
        QTest::newRow("the only profile, of any name (-CreateProfile work)")
            << QStringList{"x1y2z3.work"} << ""
            << "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=work\nIsRelative=1\nPath=x1y2z3.work\n"
            << "x1y2z3.work";
        QTest::newRow("several, none chosen: the one Firefox wrote last")
            << QStringList{"a.one", "b.two"} << ""
            << "[Profile0]\nPath=a.one\n[Profile1]\nPath=b.two\n"
            << "b.two";
        QTest::newRow("no lists: the release profile folder") << both << ""
                                                              << ""
                                                              << "new2.default-release";
        QTest::newRow("no lists: an old default folder") << QStringList{"z.default", "a.other"} << ""
                                                         << ""
                                                         << "z.default";
        QTest::newRow("no profile at all") << QStringList{"a.other"} << ""
                                           << ""
                                           << "";
    }
    void profileDiscovery() {
        QFETCH(QStringList, folders);
        QFETCH(QString, installs);
        QFETCH(QString, profiles);
        QFETCH(QString, expected);
        const QString root = QString::fromStdString(Home() + Ff);
        for (const QString &f : folders) QVERIFY(QDir().mkpath(root + "/" + f));
        // Only the last folder has a prefs.js, written now: the newest.
        if (!folders.isEmpty()) WriteFile((root + "/" + folders.last() + "/prefs.js").toStdString(), "");
        if (!installs.isEmpty()) WriteFile((root + "/installs.ini").toStdString(), installs.toStdString());
        if (!profiles.isEmpty()) WriteFile((root + "/profiles.ini").toStdString(), profiles.toStdString());
        TProxyManager pm;
        QCOMPARE(QString::fromStdString(pm.FirefoxProfileFolder()),
                 expected.isEmpty() ? QString() : root + "/" + expected);
    }

    void absoluteProfilePathAndOtherHomes() {
        // Firefox ESR on Debian keeps a new home in the configuration folder.
        const std::string config = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString() + "/mozilla/firefox";
        WriteFile(config + "/profiles.ini", "[Profile0]\nName=work\nIsRelative=1\nPath=w0rk.work\n");
        QVERIFY(QDir().mkpath(QString::fromStdString(config + "/w0rk.work")));
        QCOMPARE(TProxyManager().FirefoxProfileFolder(), config + "/w0rk.work");
        QDir(QString::fromStdString(config)).removeRecursively();

        // A profile kept elsewhere (IsRelative=0), named by the snap home's profiles.ini.
        const QString elsewhere = QString::fromStdString(Home()) + "/profiles/work";
        QVERIFY(QDir().mkpath(elsewhere));
        WriteFile(Home() + "/snap/firefox/common/.mozilla/firefox/profiles.ini",
                  "[Profile0]\nIsRelative=0\nPath=" + elsewhere.toStdString() + "\nDefault=1\n");
        TProxyManager pm;
        QCOMPARE(QString::fromStdString(pm.FirefoxProfileFolder()), elsewhere);

        // With several homes, the one Firefox wrote last is the one in use.
        const std::string flatpak = Home() + "/.var/app/org.mozilla.firefox/.mozilla/firefox/f.default-release";
        WriteFile(elsewhere.toStdString() + "/prefs.js", "// old\n");
        WriteFile(flatpak + "/prefs.js", "// new\n");
        QFile old(elsewhere + "/prefs.js");
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        old.close();
        QCOMPARE(QString::fromStdString(pm.FirefoxProfileFolder()), QString::fromStdString(flatpak));
        QCOMPARE(pm.FirefoxPrefsFile(), flatpak + "/prefs.js");
    }

    void operaWithItsFile() {
        const std::string path = Home() + "/.opera/operaprefs.ini";
        // The path is given although init has removed the folder; asking for it does not need the
        // file.
        QCOMPARE(TProxyManager().OperaPrefsFile(), path);
        // The section and "HTTP Server" are spelled with other capitals than elsewhere in these
        // tests, so finding them depends on ignoring case.
        const std::string before =
            "Opera Preferences version 2.1\n; keep me\n\n[User Prefs]\nLanguage=en\n\n[proxy]\n"
            "HTTP Server=old.host:8000\nUse HTTP=1\nFTP server=f:21\n\n[Fonts]\nX=1\n";
        WriteFile(path, before);
        TProxyManager pm;
        std::string server;
        bool state = false;
        QVERIFY(pm.GetProxyOpera(server, state));
        QCOMPARE(server, std::string("old.host:8000"));
        QVERIFY(state);
        QVERIFY(pm.EnableProxyOpera("127.0.0.1:8080"));
        // Keys that exist change in place and keep their spelling. The two missing HTTPS keys go
        // to the end of the section's entries, before the blank line that leads to [Fonts]. The
        // comment and the FTP line stay.
        QCOMPARE(ReadFile(path),
                 std::string("Opera Preferences version 2.1\n; keep me\n\n[User Prefs]\nLanguage=en\n\n[proxy]\n"
                             "HTTP Server=127.0.0.1:8080\nUse HTTP=1\nFTP server=f:21\nUse HTTPS=1\n"
                             "HTTPS server=127.0.0.1:8080\n\n[Fonts]\nX=1\n"));
        QVERIFY(pm.DisableProxyOpera());
        QVERIFY(pm.GetProxyOpera(server, state));
        QCOMPARE(server, std::string("127.0.0.1:8080"));
        QVERIFY(!state);
        // The HTTPS switch is looked up in the file itself, to show that Disable turns off both
        // switches and not just HTTP.
        QVERIFY(ReadFile(path).find("Use HTTPS=0\n") != std::string::npos);
    }

    void operaRecordPutsBackExactly_data() {
        QTest::addColumn<QByteArray>("before");
        // The blanks round one of the equals signs and the HTTPS switch set to 0 both have to come
        // back, though Enable changes these lines.
        QTest::newRow("HTTP and HTTPS servers of its own") << QByteArray(
            "Opera Preferences version 2.1\n\n[Proxy]\nHTTP server=h.lan:3128\n"
            "HTTPS server = s.lan:443\nUse HTTP=1\nUse HTTPS=0\nFTP server=f:21\n\n[Fonts]\nX=1\n");
        QTest::newRow("without HTTPS server")
            << QByteArray("[User Prefs]\nA=1\n\n[Proxy]\nHTTP server=h:1\nUse HTTP=0\n");
        // Enable has to add the whole section here, so the put-back must remove its heading too,
        // together with any blank line that came with it.
        QTest::newRow("without a proxy section") << QByteArray("Opera Preferences version 2.1\n\n[User Prefs]\nA=1\n");
        // The old last line has no line end, so one has to be added before the new section and
        // removed again with it.
        QTest::newRow("without a section or a final line end") << QByteArray("[User Prefs]\r\nA=1");
        QTest::newRow("CR LF, section last") << QByteArray("[User Prefs]\r\nA=1\r\n\r\n[proxy]\r\nuse http=1\r\n");
    }
    void operaRecordPutsBackExactly() {
        QFETCH(QByteArray, before);
        const std::string path = Home() + "/.opera/operaprefs.ini";
        WriteFile(path, before.toStdString());
        TProxyManager pm;
        std::string record;
        QVERIFY(pm.RecordOpera(record));
        QVERIFY(pm.EnableProxyOpera("127.0.0.1:8080"));
        std::string server;
        bool state = false;
        // Makes sure that the setting took effect, so equal bytes at the end are not the result of
        // an Enable that did nothing.
        QVERIFY(pm.GetProxyOpera(server, state) && state && server == "127.0.0.1:8080");
        QVERIFY(pm.PutBackOpera(record));
        QCOMPARE(QByteArray::fromStdString(ReadFile(path)), before);
    }

    void operaWithoutItsFile() {
        TProxyManager pm;
        std::string server = "x";
        bool state = true;
        QVERIFY(!pm.GetProxyOpera(server, state));
        QVERIFY(server.empty() && !state);
        QVERIFY(pm.EnableProxyOpera("127.0.0.1:8080"));
        QVERIFY(pm.DisableProxyOpera());
        QVERIFY(!QDir(QString::fromStdString(Home() + "/.opera")).exists());
        // A missing section or key reads as empty and off.
        WriteFile(Home() + "/.opera/operaprefs.ini", "[Proxy]\nUse HTTP=yes\n");
        QVERIFY(pm.GetProxyOpera(server, state));
        QVERIFY(server.empty() && !state);
    }

    void runningProgramsCountBySubstring() {
        auto table = std::make_shared<TListedProcesses>();
        for (const char *name : {"firefox", "FireFox-esr", "vantrell", "my-vantrell-2", "opera"})
            table->Entries.push_back({name, 1, 2, 3, {}});
        TProxyManager pm(table, {});
        QCOMPARE(int(pm.ProgramRunningAmount("firefox")), 2);
        QCOMPARE(int(pm.ProgramRunningAmount("VANTRELL")), 2);
        QCOMPARE(int(pm.ProgramRunningAmount("chrome")), 0);
        QVERIFY(pm.ProgramIsRunning("opera"));
        QVERIFY(!pm.ProgramIsRunning("safari"));
        table->Entries.assign(300, {"vantrell", 1, 2, 3, {}});
        QCOMPARE(int(pm.ProgramRunningAmount("vantrell")), 255);  // held at the top, not wrapped round
        // Without a system store part nothing can be taken over there.
        std::string server;
        bool state;
        QVERIFY(!pm.GetProxyIE(server, state));
        QVERIFY(!pm.EnableProxyIE("127.0.0.1:1"));
    }
};

QTEST_GUILESS_MAIN(TestProxyManager)
#include "tst_proxymanager.moc"
