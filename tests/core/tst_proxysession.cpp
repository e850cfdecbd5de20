// The active proxy's rules on a proxy session that owns a real relay on a free loopback port,
// with no widgets: the offer, toggle, choose, random switch, removal, the usage history, the
// control commands and the merge of a check into lists changed meanwhile.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <set>

#include "common/ProxyList.h"
#include "core/ProxySession.h"
#include "core/UsageHistory.h"
#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"

namespace {

void Fill(TProxyCollection &list, const QStringList &entries) {
    for (const auto &e : entries) list.Add({}, {}, 0, e.section(':', 0, 0), e.section(':', 1).toInt());
}

// A session that is running (as after start-up); its relay on any free port.
std::unique_ptr<TProxySession> Running(const QStringList &user, const QStringList &vip) {
    auto s = std::make_unique<TProxySession>();
    TProgramConfig &c = s->Config();
    Fill(c.ProxyListUser(), user);
    Fill(c.ProxyList(), vip);
    c.SetActiveProxyServer({});
    s->SetProgramProxyPort(0);
    s->ReBuildProxyMenu();
    s->SetMainMenuReady(true);
    return s;
}

QString Active(const TProxySession &s) {
    const TProxtData *p = s.ActiveProxy();
    return p ? p->AsString() : QString();
}

QStringList Entries(const TProxyCollection &list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << list.Items(i)->AsString();
    return out;
}

// Stands in for the tray menu: it keeps the offered entries between a rebuild and the next
// change, and writes through them when told to let go, as the menu's items do.
struct TMenuStandIn {
    std::vector<TProxtData *> Held;
    int LetGo = 0;
    explicit TMenuStandIn(TProxySession &s) {
        QObject::connect(&s, &TProxySession::OfferChanged, [this, &s] { Held = s.OfferedEntries(); });
        QObject::connect(&s, &TProxySession::OfferChanging, [this] {
            for (TProxtData *p : Held) p->GUILink = nullptr;  // each must still be alive here
            Held.clear();
            ++LetGo;
        });
    }
};

// One request on a browser connection to the relay; the answer's body up to " req=".
std::string Get(int fd, const std::string &authority) {
    std::string head, body, extra;
    if (!loopback::SendAll(fd, "GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority + "\r\n\r\n") ||
        !loopback::ReadMessage(fd, head, body, extra))
        return {};
    return body.substr(0, body.find(" req="));
}

}  // namespace

class TestProxySession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchOnlyChoosesOfferedEntries_data() {
        QTest::addColumn<QStringList>("user");
        QTest::addColumn<QStringList>("vip");
        QTest::newRow("one entry") << QStringList{} << QStringList{"10.0.0.1:80"};
        QTest::newRow("downloaded only") << QStringList{} << QStringList{"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"};
        QTest::newRow("both groups") << QStringList{"10.0.1.1:81", "10.0.1.2:81"}
                                     << QStringList{"10.0.0.1:80", "10.0.0.2:80"};
    }
    void switchOnlyChoosesOfferedEntries() {
        QFETCH(QStringList, user);
        QFETCH(QStringList, vip);
        auto s = Running(user, vip);
        QCOMPARE(s->UserProxyCount(), user.size());
        QCOMPARE(s->VipProxyCount(), vip.size());
        std::set<QString> seen;
        for (int i = 0; i < 120; ++i) {
            s->SwitchProxyClick(TProxySession::snMenu);
            QVERIFY(s->ActiveProxy());
            seen.insert(Active(*s));
        }
        QCOMPARE(int(seen.size()), user.size() + vip.size());
        // Proxying is on, through the active entry.
        QVERIFY(s->Config().Enabled());
        QVERIFY(s->RelayActive());
        QCOMPARE(QString::fromStdString(s->RelayGateway()), Active(*s));
        QCOMPARE(s->Config().ActiveProxyServer(), Active(*s));
    }

    // Choosing announces the entry, a balloon and a save; the status follows the toggle; going
    // direct keeps the entry.
    void toggleChooseAndGoDirect() {
        auto s = Running({}, {"10.0.0.1:80"});
        QSignalSpy enabled(s.get(), &TProxySession::EnabledChanged);
        QSignalSpy chosen(s.get(), &TProxySession::ActiveChanged);
        QSignalSpy balloon(s.get(), &TProxySession::Balloon);
        QSignalSpy save(s.get(), &TProxySession::SaveWanted);
        QVERIFY(!s->ActiveProxy());
        s->EnableProxyClick(TProxySession::snTrayIcon);  // nothing active: a switch to the only entry
        QCOMPARE(Active(*s), QStringLiteral("10.0.0.1:80"));
        QVERIFY(s->Config().Enabled());
        QCOMPARE(chosen.count(), 1);
        QVERIFY(balloon.count() >= 1);
        QVERIFY(balloon.last().at(1).toString().contains("10.0.0.1:80"));
        QVERIFY(save.count() >= 1);
        QCOMPARE(enabled.last().at(0).toBool(), true);
        s->EnableProxyClick(TProxySession::snTrayIcon);
        QVERIFY(!s->Config().Enabled());
        QCOMPARE(enabled.last().at(0).toBool(), false);
        QVERIFY(s->RelayActive());
        QCOMPARE(s->RelayGateway(), std::string());  // direct
        s->EnableProxyClick(TProxySession::snTrayIcon);
        QCOMPARE(s->RelayGateway(), std::string("10.0.0.1:80"));
        s->GoDirect();
        QVERIFY(!s->Config().Enabled());
        QCOMPARE(s->RelayGateway(), std::string());
        QCOMPARE(Active(*s), QStringLiteral("10.0.0.1:80"));
        s->SetMainMenuReady(false);  // still starting: the toggle does nothing
        s->EnableProxyClick(TProxySession::snTrayIcon);
        QVERIFY(!s->Config().Enabled());
        // An entry that is not offered is not chosen.
        TProxtData stray;
        s->SetMainMenuReady(true);
        s->ProxyClicked(&stray, TProxySession::snMenu);
        QCOMPARE(Active(*s), QStringLiteral("10.0.0.1:80"));
    }

    // With proxying off (the fresh default) nothing says a proxy is in use: an entry chosen
    // while the program still starts (the first download's pick) is announced as a direct
    // connection, and the tool tip says so until proxying is turned on.
    void directWhileOff() {
        auto s = Running({}, {"10.0.0.1:80", "10.0.0.2:80"});
        s->Config().SetEnabled(false);
        s->SetMainMenuReady(false);
        QSignalSpy balloon(s.get(), &TProxySession::Balloon);
        s->ProxyClicked(0);
        QVERIFY(s->ActiveProxy());
        QVERIFY(!s->Config().Enabled());
        QCOMPARE(balloon.count(), 1);
        QCOMPARE(balloon.last().at(0).toString(), TProxySession::DirectConnectionTitle());
        QVERIFY(!balloon.last().at(1).toString().contains(Active(*s)));
        QVERIFY(s->ActiveProxyText().startsWith(TProxySession::DirectConnectionTitle()));
        QVERIFY(!s->ActiveProxyText().contains(Active(*s)));
        QCOMPARE(s->RelayGateway(), std::string());

        s->SetMainMenuReady(true);
        s->EnableProxyClick(TProxySession::snTrayIcon);
        QVERIFY(s->Config().Enabled());
        QVERIFY(s->ActiveProxyText().contains(Active(*s)));
        QVERIFY(balloon.last().at(1).toString().contains(Active(*s)));
        s->EnableProxyClick(TProxySession::snTrayIcon);
        QVERIFY(!s->ActiveProxyText().contains(Active(*s)));
    }

    void removeOnSwitch_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("sender");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("activeAfter");
        QTest::newRow("menu switch removes, picks another") << 3 << int(TProxySession::snMenu) << 2 << true;
        QTest::newRow("control switch counts as the menu's") << 2 << int(TProxySession::snControl) << 1 << true;
        QTest::newRow("last one removed: nothing active") << 1 << int(TProxySession::snMenu) << 0 << false;
        QTest::newRow("no sender never removes") << 2 << int(TProxySession::snNone) << 2 << true;
        QTest::newRow("automatic switch removes too") << 2 << int(TProxySession::snTimerAutoSwitch) << 1 << true;
        QTest::newRow("after a download nothing is removed")
            << 2 << int(TProxySession::snTimerAutoDownload) << 2 << true;
    }
    void removeOnSwitch() {
        QFETCH(int, entries);
        QFETCH(int, sender);
        QFETCH(int, left);
        QFETCH(bool, activeAfter);
        QStringList vip;
        for (int i = 1; i <= entries; ++i) vip << QStringLiteral("10.0.0.%1:80").arg(i);
        auto s = Running({}, vip);
        TMenuStandIn menu(*s);
        s->Config().SetRemoveProxyOnSwitch(true);
        s->SwitchProxyClick(TProxySession::snNone);
        const QString before = Active(*s);
        s->SwitchProxyClick(TProxySession::TSender(sender));
        QCOMPARE(s->Config().ProxyList().Count(), left);
        QCOMPARE(bool(s->ActiveProxy()), activeAfter);
        if (left < entries && activeAfter) QVERIFY(Active(*s) != before);
        if (!activeAfter) {
            QVERIFY(!s->Config().Enabled());
            QCOMPARE(s->RelayGateway(), std::string());  // shown direct, relayed direct
        }
    }

    void deleteRefusedWhileChecking() {
        auto s = Running({}, {"10.0.0.1:80", "10.0.0.2:80"});
        s->SwitchProxyClick(TProxySession::snNone);
        s->SetProxyCheckingInProgress(true);
        s->DeleteProxyClick(TProxySession::snMenu);
        QCOMPARE(s->Config().ProxyList().Count(), 2);
        QString reply;
        QVERIFY(!s->RunControlCommand("delete", {}, {}, reply));
        QCOMPARE(reply, QString("the proxy checker is open"));
        s->SetProxyCheckingInProgress(false);
        QVERIFY(s->RunControlCommand("delete", {}, {}, reply));
        QCOMPARE(s->Config().ProxyList().Count(), 1);
        QVERIFY(s->ActiveProxy());  // the follow-up switch chose the other one
    }

    // A switch from the menu and turning proxying off change the relay's route without
    // dropping the browsers' open connections: a tunnel goes on over its proxy, a kept
    // connection's next request takes the new route.
    void switchKeepsOpenConnections() {
        loopback::TOrigin origin("origin");
        loopback::TUpstreamProxy a("A"), b("B");
        const QString ea = QStringLiteral("127.0.0.1:%1").arg(a.Port()),
                      eb = QStringLiteral("127.0.0.1:%1").arg(b.Port());
        auto s = Running({ea, eb}, {});
        QString reply;
        QVERIFY(s->RunControlCommand("select", ea, {}, reply));
        const int port = s->Relay().Bindings().front().Port;
        const std::string originAt = "127.0.0.1:" + std::to_string(origin.Port());
        int kept = loopback::ConnectTo(port);
        QCOMPARE(Get(kept, "shop.test"), std::string("A conn=1"));
        int tunnel = loopback::ConnectTo(port);
        std::string head, extra;
        QVERIFY(loopback::SendAll(tunnel, "CONNECT " + originAt + " HTTP/1.1\r\n\r\n"));
        QVERIFY(loopback::ReadHead(tunnel, head, extra));
        QVERIFY(head.starts_with("HTTP/1.1 200 "));
        const std::string tunnelled = Get(tunnel, originAt);
        QVERIFY(tunnelled.starts_with("origin conn="));

        QVERIFY(s->RunControlCommand("select", eb, {}, reply));
        QCOMPARE(s->RelayGateway(), eb.toStdString());
        QCOMPARE(Get(tunnel, originAt), tunnelled);
        QCOMPARE(Get(kept, "shop.test"), std::string("B conn=1"));

        s->EnableProxyClick(TProxySession::snTrayIcon);  // off: direct
        QVERIFY(!s->Config().Enabled());
        QCOMPARE(Get(tunnel, originAt), tunnelled);
        QVERIFY(Get(kept, originAt).starts_with("origin conn="));
        QCOMPARE(a.Connects(), 1);
        QVERIFY(s->RelayActive());
        QCOMPARE(s->Relay().Bindings().front().Port, port);
        loopback::CloseFd(kept);
        loopback::CloseFd(tunnel);
    }

    void historyHoldsBackByAddress() {
        // Two ports of one address, and another address.
        auto s = Running({"10.0.0.1:80", "10.0.0.1:8080"}, {"10.0.0.2:80"});
        TProgramConfig &c = s->Config();
        c.SetKeepHistory(true);
        c.SetKeepHistoryHours(1);
        QString reply;
        QVERIFY(s->RunControlCommand("select", "10.0.0.1:8080", {}, reply));
        QVERIFY(s->RelayActive());
        QCOMPARE(s->RelayGateway(), std::string("10.0.0.1:8080"));
        s->ReBuildProxyMenu();
        QCOMPARE(s->UserProxyCount(), 0);  // both ports held back
        QCOMPARE(s->VipProxyCount(), 1);
        QVERIFY(!s->ActiveProxy());
        QVERIFY(!c.Enabled());
        // The route follows what is shown: direct, not the old entry.
        QVERIFY(s->RelayActive());
        QCOMPARE(s->RelayGateway(), std::string());
        QCOMPARE(c.BanedProxy().size(), 1);
        QVERIFY(c.BanedProxy().first().startsWith("10.0.0.1="));
    }

    void historyLines_data() {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<double>("ageHours");
        QTest::addColumn<bool>("garbage");
        QTest::addColumn<bool>("heldBack");
        QTest::addColumn<bool>("lineKept");
        QTest::newRow("fresh line holds back") << true << 0.5 << false << true << true;
        QTest::newRow("expired line is dropped") << true << 2.0 << false << false << false;
        QTest::newRow("history off: line neither used nor dropped") << false << 2.0 << false << false << true;
        QTest::newRow("time not a number counts as expired") << true << 0.0 << true << false << false;
    }
    void historyLines() {
        QFETCH(bool, keep);
        QFETCH(double, ageHours);
        QFETCH(bool, garbage);
        QFETCH(bool, heldBack);
        QFETCH(bool, lineKept);
        auto s = Running({"10.0.0.1:80"}, {});
        TProgramConfig &c = s->Config();
        c.SetKeepHistory(keep);
        c.SetKeepHistoryHours(1);
        const double when = DateTimeToDays(QDateTime::currentDateTime()) - ageHours / 24.0;
        c.BanedProxy() = QStringList{"10.0.0.1=" + (garbage ? QStringLiteral("soon") : DaysToText(when))};
        s->ReBuildProxyMenu();
        QCOMPARE(s->UserProxyCount(), heldBack ? 0 : 1);
        QCOMPARE(c.BanedProxy().size(), lineKept ? 1 : 0);
        // Choosing an entry never refreshes an existing line.
        if (lineKept && !heldBack) {
            const QString line = c.BanedProxy().first();
            s->ProxyClicked(0);
            QCOMPARE(c.BanedProxy(), QStringList{line});
        }
    }

    void rebuildBindsSavedEntryAndMarksEveryMatch() {
        auto s = Running({"10.0.0.5:80"}, {"10.0.0.1:80", "10.0.0.5:80"});
        TMenuStandIn menu(*s);
        s->Config().SetActiveProxyServer("10.0.0.5:80");
        s->ReBuildProxyMenu();
        // The downloaded list is scanned last: its entry is the active one.
        QCOMPARE(s->ActiveProxy(), s->Config().ProxyList().Items(1));
        QCOMPARE(s->OfferedSelected(), (std::vector<bool>{true, false, true}));
        s->ProxyClicked(s->Config().ProxyListUser().Items(0), TProxySession::snMenu);
        QCOMPARE(s->OfferedSelected(), (std::vector<bool>{true, false, false}));
        // Removing the active entry: the other entry of the same "ip:port" becomes active, and
        // the menu let go of its entries before one went.
        const int letGo = menu.LetGo;
        s->DeleteProxyClick(TProxySession::snNone);
        QVERIFY(menu.LetGo > letGo);
        QCOMPARE(s->ActiveProxy(), s->Config().ProxyList().Items(1));
        QCOMPARE(s->OfferedEntries().size(), 2u);
    }

    void menuStateFollowsAsynchronously() {
        auto s = Running({}, {"10.0.0.1:80"});
        QCoreApplication::processEvents();
        QVERIFY(s->SwitchProxyEnabled());
        QVERIFY(!s->DeleteProxyEnabled());
        QSignalSpy state(s.get(), &TProxySession::MenuStateChanged);
        s->SwitchProxyClick(TProxySession::snMenu);
        QVERIFY(!s->DeleteProxyEnabled());  // not yet: the posted update is pending
        QCoreApplication::processEvents();
        QVERIFY(s->DeleteProxyEnabled());
        QVERIFY(state.count() >= 1);
    }

    void controlCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("userCount");
        QTest::newRow("select offered") << "select"
                                        << "10.0.0.2:80" << QByteArray() << true << "10.0.0.2:80" << 1;
        QTest::newRow("select unknown") << "select"
                                        << "10.9.9.9:1" << QByteArray() << false << "" << 1;
        QTest::newRow("user list replaced, saved active found again")
            << "user-list"
            << "" << QByteArray("junk 10.0.0.7:3128\n<td>10.0.0.1</td><td>80</td>\n10.0.0.7:3128\n") << true
            << "10.0.0.1:80" << 2;
        QTest::newRow("user list emptied") << "user-list"
                                           << "" << QByteArray("") << true << "" << 0;
        QTest::newRow("unknown command") << "reboot"
                                         << "" << QByteArray() << false << "" << 1;
    }
    void controlCommands() {
        QFETCH(QString, command);
        QFETCH(QString, argument);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, active);
        QFETCH(int, userCount);
        auto s = Running({"10.0.0.1:80"}, {"10.0.0.2:80"});
        TMenuStandIn menu(*s);
        if (command == "user-list") {
            s->Config().SetActiveProxyServer("10.0.0.1:80");
            s->ReBuildProxyMenu();
        }
        QString reply;
        QCOMPARE(s->RunControlCommand(command, argument, body, reply), ok);
        QVERIFY(!reply.isEmpty());
        QCOMPARE(Active(*s), active);
        QCOMPARE(s->Config().ProxyListUser().Count(), userCount);
        const QJsonObject status = QJsonDocument::fromJson(s->StatusJson()).object();
        QCOMPARE(status.value("active").toString(), active);
        QCOMPARE(status.value("active").isNull(), active.isEmpty());
        QCOMPARE(status.value("offered").toInt(), userCount + 1);
    }

    void commandsRefusedWhileStartingOrClosing() {
        auto s = Running({}, {"10.0.0.1:80"});
        QString reply;
        s->SetMainMenuReady(false);
        QVERIFY(!s->RunControlCommand("switch", {}, {}, reply));
        QCOMPARE(reply, QString("the program is still starting"));
        QVERIFY(s->RunControlCommand("status", {}, {}, reply));
        s->Close();
        QVERIFY(!s->RunControlCommand("toggle", {}, {}, reply));
        QCOMPARE(reply, QString("the program is closing"));
        QVERIFY(!s->StartDownload(TProxySession::snMenu));
    }

    // A check's result goes into the lists as they are when it is saved: a new downloaded list
    // and a new user list keep their entries; entries of the same address take the verdicts;
    // removals go by address; the filter is replaced; the menu lets go before entries go.
    void checkMergesIntoCurrentLists() {
        auto s = Running({"10.0.1.1:80"}, {"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"});
        s->Config().SetActiveProxyServer("10.0.0.1:80");
        s->ReBuildProxyMenu();
        // The checker's snapshot.
        TProxyCollection vip, user;
        vip.Assign(s->Config().ProxyList());
        user.Assign(s->Config().ProxyListUser());
        vip.Items(0)->SetTested(true);
        vip.Items(0)->SetAlive(tsTrue);
        vip.Items(0)->SetSpeed(5000);
        vip.Items(0)->SetRank(4.5);
        user.Items(0)->SetTested(true);
        user.Items(0)->SetAlive(tsTrue);
        // Meanwhile: a new downloaded list (one old address among new ones) and a new user list.
        TProxyCollection fresh;
        Fill(fresh, {"10.0.0.1:80", "10.0.0.9:80", "10.0.0.2:80", "10.0.0.8:80"});
        s->Config().ProxyList().TakeEntries(fresh, nullptr);  // as a download's end does
        s->ReBuildProxyMenu();
        TMenuStandIn menu(*s);
        QVERIFY(s->ReplaceUserList("10.0.1.7:3128\n"));
        QCOMPARE(Entries(s->Config().ProxyList()),
                 (QStringList{"10.0.0.1:80", "10.0.0.9:80", "10.0.0.2:80", "10.0.0.8:80"}));
        // Remove dead took 10.0.0.2 out of the snapshot.
        TCheckOutcome outcome;
        for (int i = 0; i < vip.Count(); ++i)
            if (vip.Items(i)->AsString() != "10.0.0.2:80") outcome.VIP.Checked.push_back(vip.Items(i));
        outcome.VIP.Removed = {"10.0.0.2:80"};
        outcome.User.Checked = {user.Items(0)};
        TProxyFilter filter;
        filter.SetPort("80");
        filter.SetActive(true);
        const int letGo = menu.LetGo;
        QSignalSpy save(s.get(), &TProxySession::SaveWanted);
        s->MergeCheckOutcome(outcome, filter);
        QVERIFY(menu.LetGo > letGo);
        QCOMPARE(Entries(s->Config().ProxyList()), (QStringList{"10.0.0.1:80", "10.0.0.9:80", "10.0.0.8:80"}));
        QCOMPARE(Entries(s->Config().ProxyListUser()), QStringList{"10.0.1.7:3128"});
        const TProxtData *kept = s->Config().ProxyList().Items(0);
        QCOMPARE(kept->Alive(), tsTrue);
        QCOMPARE(kept->Speed(), 5000.0);
        QCOMPARE(kept->Rank(), 4.5);
        QCOMPARE(s->Config().ProxyList().Items(1)->Alive(), tsUnknown);
        QCOMPARE(s->Config().ProxyFilter().Port(), QString("80"));
        QVERIFY(save.count() >= 1);
        // The offer was rebuilt from the merged lists (the user's entry on 3128 is filtered out).
        QCOMPARE(s->OfferedEntries().size(), 3u);
        QCOMPARE(s->ActiveProxy(), kept);
    }
};

QTEST_MAIN(TestProxySession)
#include "tst_proxysession.moc"
