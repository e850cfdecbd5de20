#include <QtTest>

#include "platform/FileUtils.h"
#include "platform/IniText.h"
#include "platform/StoreRecord.h"
#include "platform/SystemProxyStore.h"
#include "platform/linux/GnomeProxyStore.h"
#include "platform/linux/KdeProxyStore.h"

// Runs with GSETTINGS_BACKEND=keyfile and the configuration folder in a throw-away home.
class TestSystemProxyStore : public QObject {
    Q_OBJECT

    static std::string ReadFile(const std::string &path) {
        // A failed read is not reported here; the callers compare or search the text, and the
        // failure shows there.
        std::string s;
        platform::ReadWholeFile(path, s);
        return s;
    }

private Q_SLOTS:
    // Qt runs this first and skips the other tests if it fails. The later tests change proxy
    // settings, so this keeps them off the real desktop of whoever runs the program.
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("GSETTINGS_BACKEND") == "keyfile", "must run inside tools/sandbox-run.sh");
    }

    // Each row is a whole file before and after the same edit, setting "Use HTTP" to 1 in section
    // "Proxy".
    void iniEditsKeepEveryOtherLine_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Section and key are found whatever their case, and the file's own "use http" stays. The
        // blanks around the equals sign go, and the same key in [Next] must not change.
        QTest::newRow("replace keeps spelling and comments")
            << "; c\n[proxy]\n use http = 0\nOther=x\n\n[Next]\nUse HTTP=5\n"
            << "; c\n[proxy]\nuse http=1\nOther=x\n\n[Next]\nUse HTTP=5\n";
        // The new line goes before the blank lines that end the section, so the gap before [Next]
        // survives. The last line still has no newline.
        QTest::newRow("new key after the section's last entry") << "[Proxy]\nA=1\n\n\n[Next]\nB=2"
                                                                << "[Proxy]\nA=1\nUse HTTP=1\n\n\n[Next]\nB=2";
        // Added lines take the file's line ending, and one blank line sets the new section apart.
        QTest::newRow("new section at the end, CR LF kept") << "[A]\r\nx=1\r\n"
                                                            << "[A]\r\nx=1\r\n\r\n[Proxy]\r\nUse HTTP=1\r\n";
        QTest::newRow("empty file") << ""
                                    << "[Proxy]\nUse HTTP=1\n";
        // Replacing a value must not add a newline that the file did not have.
        QTest::newRow("last line without newline") << "[Proxy]\nUse HTTP=0"
                                                   << "[Proxy]\nUse HTTP=1";
    }
    void iniEditsKeepEveryOtherLine() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // With no second argument the case of names is ignored, which the first row relies on.
        platform::TIniText ini(before.toStdString());
        ini.Write("Proxy", "Use HTTP", "1");
        QCOMPARE(QString::fromStdString(ini.Text()), after);
    }

    // The second constructor argument decides about case: true ignores it for sections and keys,
    // false wants both exact.
    void iniReadsFollowTheCaseRule() {
        platform::TIniText windows("[Proxy]\nHTTP Server = h:1 \n", true),
            kde("[Proxy Settings]\nhttpProxy=x\n", false);
        // The blanks around the value are dropped, so " h:1 " reads as "h:1". A missing value
        // becomes "-" and fails the comparison.
        QCOMPARE(windows.Read("proxy", "http server").value_or("-"), std::string("h:1"));
        // Here the section alone is misspelled and in the next check the key alone, so each is
        // shown to matter by itself.
        QVERIFY(!kde.Read("proxy settings", "httpProxy"));
        QVERIFY(!kde.Read("Proxy Settings", "HTTPPROXY"));
        QCOMPARE(kde.Read("Proxy Settings", "httpProxy").value_or("-"), std::string("x"));
    }

    void splitServer_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("relay") << "127.0.0.1:8080" << true << "127.0.0.1" << 8080;
        // An empty server is valid and means no host and port 0.
        QTest::newRow("empty") << "" << true << "" << 0;
        // The brackets belong to the notation, not to the host, and the colons inside them do not
        // start the port.
        QTest::newRow("ipv6") << "[::1]:3128" << true << "::1" << 3128;
        QTest::newRow("no port") << "host" << false << "" << 0;
        QTest::newRow("bad port") << "host:80x" << false << "" << 0;
        // One above 65535, the highest TCP port.
        QTest::newRow("port too big") << "host:65536" << false << "" << 0;
    }
    void splitServer() {
        QFETCH(QString, server);
        QFETCH(bool, ok);
        std::string host;
        // No row expects -1, so a port left unset by a successful split is noticed.
        int port = -1;
        QCOMPARE(platform::SplitServer(server.toStdString(), host, port), ok);
        // After a refusal nothing is asked of host and port, so those columns are mere fillers in
        // the failing rows.
        if (ok) {
            QTEST(QString::fromStdString(host), "host");
            QTEST(port, "port");
        }
    }

    void gnomeRoundTrip() {
        platform::TGnomeProxyStore gnome;
        QVERIFY2(gnome.Available(), "the org.gnome.system.proxy schema (gsettings-desktop-schemas) is needed");
        // Both variables start with the opposite of what is expected, so Get has to set them. The
        // expected values are those of a fresh home where no proxy was ever set.
        std::string server = "x";
        bool state = true;
        QVERIFY(gnome.Get(server, state));
        QCOMPARE(server, std::string());
        QVERIFY(!state);

        QVERIFY(gnome.Enable("10.0.0.1:3128"));
        QVERIFY(gnome.Get(server, state));
        QCOMPARE(server, std::string("10.0.0.1:3128"));
        QVERIFY(state);
        // Switching off leaves host and port.
        QVERIFY(gnome.Disable());
        QVERIFY(gnome.Get(server, state));
        QCOMPARE(server, std::string("10.0.0.1:3128"));
        QVERIFY(!state);
        QVERIFY(!gnome.Enable("no-port"));

        // What was written is GNOME's own keyfile, as another program reads it.
        QVERIFY(gnome.Enable("127.0.0.1:8080"));
        // This is where GLib's keyfile backend keeps its settings; the groups in it are named
        // after the settings paths.
        const std::string keyfile =
            ReadFile(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString() + "/glib-2.0/settings/keyfile");
        QVERIFY2(keyfile.find("mode='manual'") != std::string::npos, keyfile.c_str());
        QVERIFY(keyfile.find("[system/proxy/https]") != std::string::npos);
        // Enable also writes the local addresses that bypass the proxy.
        QVERIFY(keyfile.find("'localhost', '127.0.0.0/8', '::1'") != std::string::npos);
        QVERIFY(gnome.Disable());
    }

    void kdeRoundTripKeepsTheRestOfTheFile() {
        const std::string path = platform::TKdeProxyStore::FilePath();
        QCOMPARE(QString::fromStdString(path), qEnvironmentVariable("XDG_CONFIG_HOME") + "/kioslaverc");
        platform::TKdeProxyStore kde;
        // Availability comes from the desktop variable or from the group in the file. The variable
        // is cleared, and the file is not yet written, so that each source can be tried alone.
        qunsetenv("XDG_CURRENT_DESKTOP");
        QVERIFY(!kde.Available());  // not KDE and no such group: not in use
        // The variable is a colon-separated list, and KDE need not come first in it.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:KDE");
        QVERIFY(kde.Available());
        qunsetenv("XDG_CURRENT_DESKTOP");

        // The neighbouring groups and the keys AuthMode and ftpProxy are there to prove that
        // Enable leaves them alone.
        const std::string before =
            "[Cache]\nMaxCacheSize=5\n\n[Proxy Settings]\nAuthMode=0\nProxyType=1\n"
            "httpProxy=http://old.example 3128\nftpProxy=ftp://f 21\n\n[$Version]\nupdate_info=x\n";
        QVERIFY(platform::WriteFileAtomically(path, before));
        QVERIFY(kde.Available());  // the group alone is enough
        std::string server;
        bool state = false;
        QVERIFY(kde.Get(server, state));
        // KDE's entry has a scheme and a blank before the port; the store returns plain
        // "host:port".
        QCOMPARE(server, std::string("old.example:3128"));
        QVERIFY(state);

        QVERIFY(kde.Enable("127.0.0.1:8080"));
        // httpProxy is replaced where it stands. httpsProxy and NoProxyFor were missing, so they
        // follow the group's last entry, ahead of the blank line.
        QCOMPARE(ReadFile(path), std::string("[Cache]\nMaxCacheSize=5\n\n[Proxy Settings]\nAuthMode=0\nProxyType=1\n"
                                             "httpProxy=http://127.0.0.1 8080\nftpProxy=ftp://f 21\n"
                                             "httpsProxy=http://127.0.0.1 8080\nNoProxyFor=localhost,127.0.0.0/8,::1\n"
                                             "\n[$Version]\nupdate_info=x\n"));
        QVERIFY(kde.Get(server, state));
        QCOMPARE(server, std::string("127.0.0.1:8080"));
        QVERIFY(state);

        // Putting the old value back: server first, then off when it had been off.
        QVERIFY(kde.Enable("old.example:3128"));
        // Enable also switches the proxy on, so the other order would leave it on.
        QVERIFY(kde.Disable());
        QVERIFY(kde.Get(server, state));
        QCOMPARE(server, std::string("old.example:3128"));
        QVERIFY(!state);
        QVERIFY(ReadFile(path).find("ftpProxy=ftp://f 21\n") != std::string::npos);
    }

    // The user's bypass entries stay in front; the machine's own and the extra ones follow,
    // each once; an extra entry that would break a list is left out.
    void bypassListKeepsTheUsersEntries() {
        const std::vector<std::string> extra = {"*.bank.example", "10.0.0.0/8", "two words", "a,b", "intranet", ""};
        const std::vector<std::string> merged = {"*.corp", "intranet",       "localhost", "127.0.0.0/8",
                                                 "::1",    "*.bank.example", "10.0.0.0/8"};
        platform::TGnomeProxyStore gnome;
        QVERIFY(gnome.Available());
        // The user's own list, set as a put-back record sets it.
        auto setList = [&](const std::optional<std::string> &list) {
            platform::TStoreRecord r;
            r.Set("org.gnome.system.proxy/ignore-hosts", list);
            return gnome.PutBack(r.Encode());
        };
        QVERIFY(setList("['*.corp', 'intranet', 'localhost']"));
        gnome.SetExtraBypass(extra);
        QVERIFY(gnome.Enable("127.0.0.1:8080"));
        QCOMPARE(gnome.BypassList(), merged);     // "localhost" was the user's already: in its place
        QVERIFY(gnome.Enable("127.0.0.1:8081"));  // again (a run that finds it taken over): nothing doubles
        QCOMPARE(gnome.BypassList().size(), size_t(7));
        QVERIFY(setList(std::nullopt));

        const std::string path = platform::TKdeProxyStore::FilePath();
        platform::TKdeProxyStore kde;
        kde.SetExtraBypass(extra);
        QVERIFY(platform::WriteFileAtomically(path, "[Proxy Settings]\nNoProxyFor=*.corp, intranet\nProxyType=0\n"));
        QVERIFY(kde.Enable("127.0.0.1:8080"));
        QVERIFY2(ReadFile(path).find("\nNoProxyFor=*.corp,intranet,localhost,127.0.0.0/8,::1,*.bank.example,"
                                     "10.0.0.0/8\n") != std::string::npos,
                 ReadFile(path).c_str());
        QCOMPARE(kde.BypassList(), merged);
        // A reversed list named the only hosts that used the proxy: turned round, not kept.
        QVERIFY(platform::WriteFileAtomically(
            path, "[Proxy Settings]\nNoProxyFor=only.proxied\nReversedException=true\nProxyType=1\n"));
        QVERIFY(kde.BypassList().empty());
        QVERIFY(kde.Enable("127.0.0.1:8080"));
        const std::string after = ReadFile(path);
        QVERIFY2(after.find("NoProxyFor=localhost,127.0.0.0/8,::1,*.bank.example,10.0.0.0/8,intranet\n") !=
                         std::string::npos &&
                     after.find("ReversedException=false\n") != std::string::npos,
                 after.c_str());
        QFile::remove(QString::fromStdString(path));
    }

    void kdeWithoutAFile() {
        const std::string path = platform::TKdeProxyStore::FilePath();
        // The round trip before this one leaves a file behind.
        QFile::remove(QString::fromStdString(path));
        platform::TKdeProxyStore kde;
        std::string server = "x";
        bool state = true;
        QVERIFY(kde.Get(server, state));  // KDE's defaults: no proxy
        QVERIFY(server.empty() && !state);
        QVERIFY(kde.Disable());
        QVERIFY(!QFile::exists(QString::fromStdString(path)));  // nothing to switch off
        // No session bus in the sandbox: the reparse signal cannot go out, the store still works.
        QVERIFY(kde.Enable("127.0.0.1:9"));
        QVERIFY(ReadFile(path).find("ProxyType=1") != std::string::npos);
    }
};

// The tests need no display, so the guiless main is enough. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSystemProxyStore)
#include "tst_systemproxystore.moc"
