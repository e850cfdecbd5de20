// The active proxy's rules on a main form that owns a real relay on a free loopback port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <set>

#include "common/ProxyList.h"
#include "core/UsageHistory.h"
#include "shell/MainFormCode.h"
#include "shell/MainMenu.h"
#include "shell/ProxyCheckForm.h"
#include "skin/PopupMenuEx.h"

namespace {

// Holds a loopback port open for as long as it lives.
struct TTakenPort {
    // Stays -1 or returns to it when no port is held; the destructor closes only a descriptor that
    // is not negative.
    int Fd = -1;
    // The port actually held, in host byte order; 0 if binding or listening failed.
    int Port = 0;
    // Port 0 lets the system pick a free port, which getsockname then reports. Any other value
    // asks for exactly that port and fails if it cannot be bound.
    explicit TTakenPort(int port = 0) {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(Fd, 1) != 0) {
            ::close(Fd);
            // The descriptor is already closed, so it is marked as gone to keep the destructor
            // from closing the same number again, which might by then belong to something else.
            Fd = -1;
            return;
        }
        ::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~TTakenPort() {
        if (Fd >= 0) ::close(Fd);
    }
};

// A form that is running (as after start-up) without taking any browser over.
std::unique_ptr<TMainForm> RunningForm(const QStringList &user, const QStringList &vip) {
    // The user texts go to ProxyListUser and the vip texts to ProxyList, each cut at its colon
    // into address and port. Both lists must be filled before ReBuildProxyMenu, because the offer
    // and its two counts come from them.
    TMainForm::TOptions o;
    o.ConfigFile = QDir::temp().filePath(QStringLiteral("config.cfg"));
    o.Headless = true;
    auto form = std::make_unique<TMainForm>(o);
    form->BuildMainMenu();
    TProgramConfig &c = form->ProgramConfig();
    for (const auto &e : user) c.ProxyListUser().Add({}, {}, 0, e.section(':', 0, 0), e.section(':', 1).toInt());
    for (const auto &e : vip) c.ProxyList().Add({}, {}, 0, e.section(':', 0, 0), e.section(':', 1).toInt());
    c.SetActiveProxyServer({});
    form->SetProgramProxyPort(0);  // the relay takes any free port
    form->ReBuildProxyMenu();
    // Comes last, when the menu and the offer exist: until it is set, the enable toggle does
    // nothing.
    form->SetMainMenuReady(true);
    return form;
}

// Gives an empty text when nothing is active, the same form the saved active server has when
// cleared, so the two can be compared directly.
QString Active(const TMainForm &f) {
    const TProxtData *p = f.ActiveProxy();
    return p ? p->IP() + ':' + QString::number(p->Port()) : QString();
}

}  // namespace

class TestMainForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void relayPortChoice_data() {
        QTest::addColumn<int>("takenPreferred");  // how many of the three preferred are taken
        QTest::addColumn<bool>("rangeTaken");     // the whole fallback range is taken too
        QTest::newRow("first free") << 0 << false;
        QTest::newRow("first taken, second used") << 1 << false;
        QTest::newRow("all taken, range used") << 3 << false;
        QTest::newRow("range taken too, system picks") << 3 << true;
    }
    // Takes real ports, releases those the row wants free and checks which one ChooseRelayPort
    // returns. The order expected is the preferred ports in sequence, then the range, then a port
    // picked by the system.
    void relayPortChoice() {
        QFETCH(int, takenPreferred);
        QFETCH(bool, rangeTaken);
        // Ports of our own choosing stand in for 8080, 80 and 3128: free ones, some held.
        std::vector<std::unique_ptr<TTakenPort>> held;
        std::vector<int> preferred;
        for (int i = 0; i < 3; ++i) {
            auto p = std::make_unique<TTakenPort>();
            preferred.push_back(p->Port);
            // A holder that is not moved into the vector is destroyed at the end of this pass and
            // frees its port, while the number stays in the preferred list. With takenPreferred 1
            // only the first port remains held, so preferred[1] is the expected choice.
            if (i < takenPreferred) held.push_back(std::move(p));
        }
        auto range = std::make_unique<TTakenPort>();
        const int rangePort = range->Port;
        if (!rangeTaken) range.reset();
        // The same number as both ends makes a range of one port, so holding that single port is
        // enough to exhaust it.
        const int chosen = TMainForm::ChooseRelayPort(preferred, rangePort, rangePort);
        if (takenPreferred < 3)
            QCOMPARE(chosen, preferred[size_t(takenPreferred)]);
        else if (!rangeTaken)
            QCOMPARE(chosen, rangePort);
        else {
            QVERIFY(chosen > 0);
            QVERIFY(chosen != rangePort);
            // Choosing a port does not occupy it: nothing listens there until the caller opens it.
            QVERIFY(TMainForm::LocalPortClosed(chosen));
        }
        // The negation applies before the comparison, so this reads: the first preferred port is
        // open exactly when the row holds it.
        QVERIFY(!TMainForm::LocalPortClosed(preferred[0]) == (takenPreferred > 0));
    }

    void switchOnlyChoosesOfferedEntries_data() {
        QTest::addColumn<QStringList>("user");
        QTest::addColumn<QStringList>("vip");
        QTest::newRow("one entry") << QStringList{} << QStringList{"10.0.0.1:80"};
        QTest::newRow("downloaded only") << QStringList{} << QStringList{"10.0.0.1:80", "10.0.0.2:80", "10.0.0.3:80"};
        QTest::newRow("both groups, separator between")
            << QStringList{"10.0.1.1:81", "10.0.1.2:81"} << QStringList{"10.0.0.1:80", "10.0.0.2:80"};
    }
    // Switches many times and collects what became active. Each choice must be a real entry, also
    // when the menu has a separator between the two groups.
    void switchOnlyChoosesOfferedEntries() {
        QFETCH(QStringList, user);
        QFETCH(QStringList, vip);
        auto f = RunningForm(user, vip);
        QCOMPARE(f->UserProxyCount(), user.size());
        QCOMPARE(f->VipProxyCount(), vip.size());
        std::set<QString> seen;
        // The largest row has 4 entries, so 120 switches give each of them ample chance to come
        // up.
        for (int i = 0; i < 120; ++i) {
            f->SwitchProxyClick(TMainForm::snMenu);
            QVERIFY(f->ActiveProxy());
            seen.insert(Active(*f));
        }
        // The entries within a row are all different, so the set reaches this size only if no
        // entry was left out.
        QCOMPARE(int(seen.size()), user.size() + vip.size());
        // Proxying is on, through the active entry.
        QVERIFY(f->ProgramConfig().Enabled());
        QVERIFY(f->RelayActive());
        // The relay's gateway, the active entry and the saved setting must all name the same proxy
        // after the last switch.
        QCOMPARE(QString::fromStdString(f->RelayGateway()), Active(*f));
        QCOMPARE(f->ProgramConfig().ActiveProxyServer(), Active(*f));
    }

    void toggle() {
        auto f = RunningForm({}, {"10.0.0.1:80"});
        QVERIFY(!f->ActiveProxy());
        f->EnableProxyClick(TMainForm::snTrayIcon);  // nothing active: a switch to the only entry
        QCOMPARE(Active(*f), QStringLiteral("10.0.0.1:80"));
        QVERIFY(f->ProgramConfig().Enabled());
        // The second toggle turns proxying off but keeps the relay listening with an empty
        // gateway, so its port stays available and traffic goes direct.
        f->EnableProxyClick(TMainForm::snTrayIcon);
        QVERIFY(!f->ProgramConfig().Enabled());
        QVERIFY(f->RelayActive());
        QCOMPARE(f->RelayGateway(), std::string());  // direct
        QVERIFY(!f->GlobeTurning());
        f->SetMainMenuReady(false);  // still starting: the toggle does nothing
        f->EnableProxyClick(TMainForm::snTrayIcon);
        // Proxying was already off, so a toggle that was not ignored would have turned it on here.
        QVERIFY(!f->ProgramConfig().Enabled());
    }

    void removeOnSwitch_data() {
        QTest::addColumn<int>("entries");
        // The sender travels as an int, a type QFETCH knows without registration, and is cast back
        // to TSender in the test.
        QTest::addColumn<int>("sender");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("activeAfter");
        QTest::newRow("menu switch removes, picks another") << 3 << int(TMainForm::snMenu) << 2 << true;
        QTest::newRow("control switch counts as the menu's") << 2 << int(TMainForm::snControl) << 1 << true;
        QTest::newRow("last one removed: nothing active") << 1 << int(TMainForm::snMenu) << 0 << false;
        QTest::newRow("no sender never removes") << 2 << int(TMainForm::snNone) << 2 << true;
        QTest::newRow("automatic switch removes too") << 2 << int(TMainForm::snTimerAutoSwitch) << 1 << true;
        QTest::newRow("after a download nothing is removed") << 2 << int(TMainForm::snTimerAutoDownload) << 2 << true;
    }
    void removeOnSwitch() {
        QFETCH(int, entries);
        QFETCH(int, sender);
        QFETCH(int, left);
        QFETCH(bool, activeAfter);
        QStringList vip;
        for (int i = 1; i <= entries; ++i) vip << QStringLiteral("10.0.0.%1:80").arg(i);
        auto f = RunningForm({}, vip);
        f->ProgramConfig().SetRemoveProxyOnSwitch(true);
        // Makes an entry active without using one up: the option is already on, but a switch
        // without a sender removes nothing. The switch under test then has a current entry to
        // remove.
        f->SwitchProxyClick(TMainForm::snNone);
        const QString before = Active(*f);
        f->SwitchProxyClick(TMainForm::TSender(sender));
        // In the first row three entries shrink to two: only the one that was active before the
        // switch goes.
        QCOMPARE(f->ProgramConfig().ProxyList().Count(), left);
        QCOMPARE(bool(f->ActiveProxy()), activeAfter);
        // Checked only if something was removed and something remains. In rows that keep the full
        // list, the switch may settle on the same entry again.
        if (left < entries && activeAfter) QVERIFY(Active(*f) != before);
        if (!activeAfter) {
            QVERIFY(!f->ProgramConfig().Enabled());
            QCOMPARE(f->RelayGateway(), std::string());  // shown direct, relayed direct
        }
    }

    void deleteRefusedWhileChecking() {
        auto f = RunningForm({}, {"10.0.0.1:80", "10.0.0.2:80"});
        // Deleting acts on the active entry, so one has to be chosen first; otherwise the
        // unchanged count below would prove nothing about the checking flag.
        f->SwitchProxyClick(TMainForm::snNone);
        f->SetProxyCheckingInProgress(true);
        f->DeleteProxyClick(TMainForm::snMenu);
        QCOMPARE(f->ProgramConfig().ProxyList().Count(), 2);
        f->SetProxyCheckingInProgress(false);
        QString reply;
        // The flag is cleared, so the same deletion now goes through, this time by way of the
        // control command, and one of the two entries is left.
        QVERIFY(f->RunControlCommand("delete", {}, {}, reply));
        QCOMPARE(f->ProgramConfig().ProxyList().Count(), 1);
        QVERIFY(f->ActiveProxy());  // the follow-up switch chose the other one
    }

    // The tray command opens the checker modally on copies of the lists; the command given
    // again while it is shown does nothing; Save replaces the lists and rebuilds the offer.
    void checkerFromTheTray() {
        auto f = RunningForm({"10.0.0.1:80"}, {"10.0.0.2:8080", "10.0.0.3:3128"});
        int shown = 0;
        bool flagWhileOpen = false;
        // Queued before TestProxyClick because that call blocks in the window's modal loop; the
        // lambda runs inside that loop. Its results are captured by reference and examined after
        // the call returns.
        QTimer::singleShot(0, this, [&] {
            ProxyChackForm::TProxyCheck *window = nullptr;
            // The test is given no pointer to the window, so it searches the top-level widgets by
            // object name and counts the visible ones, which would also reveal a second window.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("ProxyCheck") && w->isVisible()) {
                    ++shown;
                    window = qobject_cast<ProxyChackForm::TProxyCheck *>(w);
                }
            flagWhileOpen = f->ProxyCheckingInProgress();
            f->TestProxyClick();  // returns at once: the window is shown
            QVERIFY(window);
            window->ProxyListVIP().Delete(0);
            QCOMPARE(f->ProgramConfig().ProxyList().Count(), 2);  // a copy
            // Saving also closes the window, which ends the modal loop and lets the outer
            // TestProxyClick return.
            window->BtnSaveClick();
        });
        f->TestProxyClick();
        QCOMPARE(shown, 1);
        QVERIFY(flagWhileOpen);
        QVERIFY(!f->ProxyCheckingInProgress());
        QCOMPARE(f->ProgramConfig().ProxyList().Count(), 1);
        QCOMPARE(f->VipProxyCount(), 1);
        QCOMPARE(f->UserProxyCount(), 1);
    }

    void historyHoldsBackByAddress() {
        // Two ports of one address, and another address.
        auto f = RunningForm({"10.0.0.1:80", "10.0.0.1:8080"}, {"10.0.0.2:80"});
        TProgramConfig &c = f->ProgramConfig();
        c.SetKeepHistory(true);
        c.SetKeepHistoryHours(1);
        QString reply;
        QVERIFY(f->RunControlCommand("select", "10.0.0.1:8080", {}, reply));
        QVERIFY(f->RelayActive());
        QCOMPARE(f->RelayGateway(), std::string("10.0.0.1:8080"));
        // The selected proxy keeps relaying until this rebuild applies the history. It then
        // withholds the entry in use as well, so the form has to drop it and turn proxying off.
        f->ReBuildProxyMenu();
        QCOMPARE(f->UserProxyCount(), 0);  // both ports held back
        QCOMPARE(f->VipProxyCount(), 1);
        QVERIFY(!f->ActiveProxy());
        QVERIFY(!c.Enabled());
        // The route follows what is shown: direct, not the old entry.
        QVERIFY(f->RelayActive());
        QCOMPARE(f->RelayGateway(), std::string());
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
    // Plants one history line of a given age, with a holding time of one hour, and checks whether
    // the rebuild withholds the entry and whether it keeps the line.
    void historyLines() {
        QFETCH(bool, keep);
        QFETCH(double, ageHours);
        QFETCH(bool, garbage);
        QFETCH(bool, heldBack);
        QFETCH(bool, lineKept);
        auto f = RunningForm({"10.0.0.1:80"}, {});
        TProgramConfig &c = f->ProgramConfig();
        c.SetKeepHistory(keep);
        c.SetKeepHistoryHours(1);
        // Times are counted in days, so the age in hours is divided by 24: 2 hours back is about
        // 0.083 subtracted from now.
        const double when = DateTimeToDays(QDateTime::currentDateTime()) - ageHours / 24.0;
        // A line is the address, an equals sign and the time as a number of days; "soon" stands
        // for a time that cannot be parsed.
        c.BanedProxy() = QStringList{"10.0.0.1=" + (garbage ? QStringLiteral("soon") : DaysToText(when))};
        f->ReBuildProxyMenu();
        QCOMPARE(f->UserProxyCount(), heldBack ? 0 : 1);
        QCOMPARE(c.BanedProxy().size(), lineKept ? 1 : 0);
        // Choosing an entry never refreshes an existing line.
        if (lineKept && !heldBack) {
            // Only the row with history off gets here: the fresh line withholds its entry, and the
            // other two lines are dropped.
            const QString line = c.BanedProxy().first();
            f->ProxyClicked(0);
            QCOMPARE(c.BanedProxy(), QStringList{line});
        }
    }

    void rebuildBindsSavedEntryAndMarksEveryMatch() {
        auto f = RunningForm({"10.0.0.5:80"}, {"10.0.0.1:80", "10.0.0.5:80"});
        // This "ip:port" is in both lists, so the saved text alone does not say which of the two
        // entries is meant.
        f->ProgramConfig().SetActiveProxyServer("10.0.0.5:80");
        f->ReBuildProxyMenu();
        // The downloaded list is scanned last: its entry is the active one.
        QCOMPARE(f->ActiveProxy(), f->ProgramConfig().ProxyList().Items(1));
        QCOMPARE(f->OfferedSelected(), (std::vector<bool>{true, false, true}));
        // The sub-menu: user entry, separator, downloaded entries; selection as the offer's.
        const auto selected = [&f] {
            std::vector<int> out;
            // Writes -1 for a separator and 1 or 0 for a selected or unselected item, so one
            // comparison covers both the layout and the marks.
            for (TMenuItemEx *i : f->Menu()->SelectProxy->Children())
                out.push_back(i->Separator() ? -1 : i->Selected());
            return out;
        };
        QCOMPARE(selected(), (std::vector<int>{1, -1, 0, 1}));
        // A direct choice marks just the chosen item, unlike the rebuild, which marks by text; the
        // twin in the downloaded list loses its mark.
        f->ProxyClicked(0);
        QCOMPARE(f->OfferedSelected(), (std::vector<bool>{true, false, false}));
        QCOMPARE(selected(), (std::vector<int>{1, -1, 0, 0}));
        // Compares pointers, since both entries give the same text. They point into the lists, so
        // this tells which list the active entry belongs to.
        QCOMPARE(f->ActiveProxy(), f->ProgramConfig().ProxyListUser().Items(0));
        // Removing the active entry takes its item out (one group left: no separator); the
        // other entry of the same "ip:port" becomes the active one.
        f->DeleteProxyClick(TMainForm::snNone);
        QCOMPARE(selected(), (std::vector<int>{0, 1}));
        QCOMPARE(f->ActiveProxy(), f->ProgramConfig().ProxyList().Items(1));
    }

    void menuStateFollowsAsynchronously() {
        auto f = RunningForm({}, {"10.0.0.1:80"});
        // Delivers the menu update posted while the form was being set up, so the checks start
        // from a settled state.
        QCoreApplication::processEvents();
        QVERIFY(f->SwitchProxyEnabled());
        // Nothing is active yet, so there is nothing to delete, although an entry is available to
        // switch to.
        QVERIFY(!f->DeleteProxyEnabled());
        f->SwitchProxyClick(TMainForm::snMenu);
        QVERIFY(!f->DeleteProxyEnabled());  // not yet: the posted update is pending
        QCoreApplication::processEvents();
        QVERIFY(f->DeleteProxyEnabled());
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
        auto f = RunningForm({"10.0.0.1:80"}, {"10.0.0.2:80"});
        f->ProgramConfig().SetActiveProxyServer("10.0.0.1:80");
        f->ReBuildProxyMenu();
        if (command != "user-list") f->ProgramConfig().SetActiveProxyServer({}), f->ReBuildProxyMenu();
        QString reply;
        QCOMPARE(f->RunControlCommand(command, argument, body, reply), ok);
        // A refused command must answer with a text too, not just return false.
        QVERIFY(!reply.isEmpty());
        QCOMPARE(Active(*f), active);
        QCOMPARE(f->ProgramConfig().ProxyListUser().Count(), userCount);
        const QJsonObject status = QJsonDocument::fromJson(f->StatusJson()).object();
        QCOMPARE(status.value("active").toString(), active);
        // toString gives an empty text for both null and "", so the line above cannot tell them
        // apart; with nothing active the status must hold a real null.
        QCOMPARE(status.value("active").isNull(), active.isEmpty());
        // The one downloaded entry is untouched by these commands, so the offer is the user count
        // plus 1: 3 after the replacement, 1 after the emptying.
        QCOMPARE(status.value("offered").toInt(), userCount + 1);
    }
};

// Supplies main and runs the slots of the class. The moc output is included below because a class
// with Q_OBJECT defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
