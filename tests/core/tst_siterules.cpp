// The per-site rules as the program keeps them: the starter never-list made from the user's
// bypass list, the rules stored in the program's key and read back, and what the session
// gives the relay.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "core/ProxySession.h"
#include "core/SiteRules.h"
#include "platform/RegistryStore.h"
#include "relay/ProxyServer.h"

class TestSiteRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void starter_data() {
        QTest::addColumn<QStringList>("bypass");
        QTest::addColumn<QStringList>("starter");
        const QStringList always{".localhost", "*.local"};
        QTest::newRow("GNOME's default") << QStringList{"localhost", "127.0.0.0/8", "::1"} << always;
        QTest::newRow("names and suffixes")
            << QStringList{"intranet.example", "*.corp.example", ".lan.example", "printer"}
            << QStringList{"intranet.example", "*.corp.example", ".lan.example"} + always;
        QTest::newRow("networks") << QStringList{"10.0.0.0/8", "192.168.0.0/16", "172.16.0.0/12", "10.1.2.3/8"}
                                  << QStringList{"10.*", "192.168.*"} + always;
        QTest::newRow("windows' <local>, blanks, twice")
            << QStringList{"<local>", " a.example ", "A.example"} << QStringList{"a.example"} + always;
        QTest::newRow("empty") << QStringList{} << always;
    }
    void starter() {
        QFETCH(QStringList, bypass);
        QFETCH(QStringList, starter);
        QCOMPARE(TSiteRules::Starter(bypass), starter);
    }

    // The first run gets the starter list; what is saved comes back as it was, an empty
    // never-list included (the starter is not offered again).
    void storedBesideTheSettings() {
        QVERIFY2(qEnvironmentVariable("GSETTINGS_BACKEND") == "keyfile", "must run inside tools/sandbox-run.sh");
        auto store = platform::OpenUserRegistry();
        store->DeleteKey("\\Software\\VTL\\");
        TSiteRules first = TSiteRules::Load(*store, {"bank.example"});
        QCOMPARE(first.NeverThroughProxy, (QStringList{"bank.example", ".localhost", "*.local"}));
        QVERIFY(first.OnlyThroughProxy.isEmpty());
        QVERIFY(first.SwitchWhenDead);

        TSiteRules chosen;
        chosen.NeverThroughProxy = {};
        chosen.OnlyThroughProxy = {"*.stream.example", "video.example"};
        chosen.SwitchWhenDead = false;
        chosen.Save(*store);
        QString error;
        QCOMPARE(TSiteRules::Load(*store, {"bank.example"}, &error), chosen);
        QVERIFY(error.isEmpty());
        QCOMPARE(TSiteRules::Parse(" a.example,b.example\n\n*.c ;d"),
                 (QStringList{"a.example", "b.example", "*.c", "d"}));
    }

    // The session hands the rules to the relay when proxying is on, and the never-list is in
    // the status either way.
    void sessionGivesTheRulesToTheRelay() {
        TProxySession s;
        s.Config().ProxyListUser().Add({}, {}, 0, "10.0.0.1", 3128);
        s.Config().SetActiveProxyServer("10.0.0.1:3128");
        s.Config().SetEnabled(true);
        s.SetProgramProxyPort(0);
        s.ReBuildProxyMenu();
        s.SetMainMenuReady(true);
        s.SetSiteRules({"bank.example"}, {});
        s.SetupActiveProxy();
        QCOMPARE(s.Relay().GatewayHosts(), std::vector<std::string>{"."});
        QCOMPARE(s.Relay().DirectHosts(), std::vector<std::string>{"bank.example"});
        QVERIFY(!s.Relay().IsGatewayHost("www.bank.example"));
        QVERIFY(s.Relay().IsGatewayHost("www.shop.example"));

        s.SetSiteRules({}, {"*.stream.example"});
        s.SetupActiveProxy();
        QVERIFY(s.Relay().IsGatewayHost("a.stream.example"));
        QVERIFY(!s.Relay().IsGatewayHost("www.shop.example"));

        s.SetSiteRules({"bank.example"}, {});
        s.EnableProxyClick(TProxySession::snMenu);  // off
        QVERIFY(!s.Config().Enabled());
        QVERIFY(s.Relay().GatewayHosts().empty());
        const QJsonObject status = QJsonDocument::fromJson(s.StatusJson()).object();
        QCOMPARE(status.value("direct").toArray(), QJsonArray{"bank.example"});
        s.StopRelay();
    }
};

QTEST_GUILESS_MAIN(TestSiteRules)
#include "tst_siterules.moc"
