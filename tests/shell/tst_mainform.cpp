// The tray form's wiring to the proxy session (whose rules tests/core covers): the tray menu's
// items follow the offer, the checker window saves by merge, messages do not hold a download.

#include <QtTest>

#include "common/ProxyList.h"
#include "shell/MainFormCode.h"
#include "shell/MainMenu.h"
#include "shell/ProxyCheckForm.h"
#include "shell/TrayIcon.h"
#include "shell/WarningMessage.h"
#include "skin/PopupMenuEx.h"

namespace {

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

}  // namespace

class TestMainForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetWarningMessageHeadless(true); }

    // The tray command opens the checker modally on a snapshot; the command given again while
    // it is shown does nothing. While it is open a new user list arrives (ctl user-list); its
    // Save merges the removal of a dead entry into the lists as they are then, and the menu is
    // rebuilt from them.
    void checkerFromTheTray() {
        auto f = RunningForm({"10.0.0.1:80"}, {"10.0.0.2:8080", "10.0.0.3:3128"});
        int shown = 0;
        bool flagWhileOpen = false;
        QTimer::singleShot(0, this, [&] {
            ProxyChackForm::TProxyCheck *window = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("ProxyCheck") && w->isVisible()) {
                    ++shown;
                    window = qobject_cast<ProxyChackForm::TProxyCheck *>(w);
                }
            flagWhileOpen = f->ProxyCheckingInProgress();
            f->TestProxyClick();  // returns at once: the window is shown
            QVERIFY(window);
            QString reply;
            QVERIFY(f->RunControlCommand("user-list", {}, "10.0.0.7:80\n10.0.0.8:80\n", reply));
            QCOMPARE(f->UserProxyCount(), 2);
            window->ProxyListVIP().Items(0)->SetTested(true);
            window->ProxyListVIP().Items(0)->SetAlive(tsFalse);
            window->BtnDelDeadClick();
            QCOMPARE(f->ProgramConfig().ProxyList().Count(), 2);  // a snapshot
            window->BtnSaveClick();
        });
        f->TestProxyClick();
        QCOMPARE(shown, 1);
        QVERIFY(flagWhileOpen);
        QVERIFY(!f->ProxyCheckingInProgress());
        QCOMPARE(f->ProgramConfig().ProxyList().Count(), 1);
        QCOMPARE(f->ProgramConfig().ProxyListUser().Count(), 2);  // the list given meanwhile
        QCOMPARE(f->VipProxyCount(), 1);
        QCOMPARE(f->UserProxyCount(), 2);
        QCOMPARE(f->Menu()->OfferedCount(), 3);
    }

    // The sub-menu follows the offer: user entries, separator, downloaded entries, the active
    // ones marked; a click on an item chooses its entry; removal takes it out.
    void menuFollowsTheOffer() {
        auto f = RunningForm({"10.0.0.5:80"}, {"10.0.0.1:80", "10.0.0.5:80"});
        f->ProgramConfig().SetActiveProxyServer("10.0.0.5:80");
        f->ReBuildProxyMenu();
        const auto selected = [&f] {
            std::vector<int> out;
            for (TMenuItemEx *i : f->Menu()->SelectProxy->Children())
                out.push_back(i->Separator() ? -1 : i->Selected());
            return out;
        };
        QCOMPARE(selected(), (std::vector<int>{1, -1, 0, 1}));
        Q_EMIT f->Menu()->ProxyClicked(f->Menu()->OfferedItem(0));
        QCOMPARE(selected(), (std::vector<int>{1, -1, 0, 0}));
        QCOMPARE(f->ActiveProxy(), f->ProgramConfig().ProxyListUser().Items(0));
        QVERIFY(f->RelayActive());
        QVERIFY(f->GlobeTurning() == false);  // headless: nothing turns
        QVERIFY(f->TrayToolTip().contains("10.0.0.5:80"));
        // One group left: no separator; the other entry of the same "ip:port" is active.
        f->DeleteProxyClick(TMainForm::snNone);
        QCOMPARE(selected(), (std::vector<int>{0, 1}));
        QCOMPARE(f->ActiveProxy(), f->ProgramConfig().ProxyList().Items(1));
        // The menu's commands follow the session's enabled states.
        QCoreApplication::processEvents();
        QVERIFY(f->Menu()->DeleteProxy->Enabled());
        QCOMPARE(f->Menu()->SwitchProxy->Enabled(), f->SwitchProxyEnabled());
        // A left click on the tray icon toggles.
        const bool before = f->ProgramConfig().Enabled();
        Q_EMIT f->TrayIcon().Clicked();
        QCOMPARE(f->ProgramConfig().Enabled(), !before);
    }

    // With a desktop, a failed download's message stays up while the download is reported
    // ended: whoever waits for the end (ctl download) is not held until someone clicks.
    void messageDoesNotHoldTheDownload() {
        SetWarningMessageHeadless(false);
        auto headless = qScopeGuard([] { SetWarningMessageHeadless(true); });
        auto f = RunningForm({}, {});
        f->ProgramConfig().SetVIP(false);
        f->ProgramConfig().SetCustomURL("ftp://127.0.0.1/list.txt");
        QSignalSpy done(f.get(), &TMainForm::DownloadFinished);
        QVERIFY(f->StartDownload(TMainForm::snMenu));
        QVERIFY(done.wait(5000));
        QCOMPARE(done.at(0).at(2).toString(), f->Messages().sErrorLoadingProxyList);
        QVERIFY(WarningMessageForm() && WarningMessageForm()->isVisible());
        QCOMPARE(WarningMessageForm()->windowModality(), Qt::ApplicationModal);
        WarningMessageForm()->reject();
    }
};

// Supplies main and runs the slots of the class. The moc output is included below because a class
// with Q_OBJECT defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
