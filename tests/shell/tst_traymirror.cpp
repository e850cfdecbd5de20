// The tray menu as a plain QMenu for hosts that draw it from D-Bus: the same items, texts,
// shortcuts, enabled and check states, pictures and sub-menus as the skinned menu, following
// its changes, each action running the skinned item's click; and the program's own balloon.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "common/ProxyList.h"
#include "shell/BalloonWindow.h"
#include "shell/MainMenu.h"
#include "shell/TrayMenuMirror.h"
#include "skin/PopupMenuEx.h"

namespace {

QList<QAction *> Items(const QMenu *menu) {
    return menu->actions();
}

QStringList Texts(const QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

QAction *Named(const QMenu *menu, const QString &text) {
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

class TestTrayMirror : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mirrorsItemsStatesAndSubMenus() {
        TMainMenu m;
        m.LoadMenuTexts(QStringLiteral("english"), true);
        TProxyCollection userList, vipList;
        TProxtData *a =
            userList.Add(QStringLiteral("Germany"), QStringLiteral("DE"), 4.9, QStringLiteral("10.0.0.1"), 80);
        TProxtData *b =
            vipList.Add(QStringLiteral("France"), QStringLiteral("FR"), 0, QStringLiteral("10.0.0.2"), 8080);
        m.ReBuildProxyItems({a}, {b}, QStringLiteral("10.0.0.2:8080"));
        m.SwitchProxy->SetEnabled(false);
        m.ItemsChanged();
        TTrayMenuMirror mirror(m);
        QCoreApplication::processEvents();
        const QMenu *root = mirror.Menu();

        QCOMPARE(Texts(root),
                 (QStringList{"Setup proxy server", "Import proxy list", "Select random proxy", "Delete selected proxy",
                              "Direct connection", "Refresh proxy list", "Proxy checker", "-", "Program settings",
                              "Share with friends", "Close program"}));
        for (QAction *action : Items(root))
            if (!action->isSeparator()) QVERIFY2(!action->icon().isNull(), qPrintable(action->text()));
        QCOMPARE(Named(root, "Import proxy list")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+M")));
        QVERIFY(!Named(root, "Select random proxy")->isEnabled());
        QAction *toggle = Named(root, "Direct connection");
        QVERIFY(toggle->isCheckable() && toggle->isChecked());

        // The offered entries: both groups with the separator, flag and stars in one picture,
        // the active one checked.
        const QMenu *entries = Named(root, "Setup proxy server")->menu();
        QVERIFY(entries);
        QCOMPARE(Texts(entries), (QStringList{"10.0.0.1:80", "-", "10.0.0.2:8080"}));
        QAction *first = entries->actions().at(0), *second = entries->actions().at(2);
        QVERIFY(first->isCheckable() && !first->isChecked() && second->isChecked());
        const QSize picture = first->icon().availableSizes().value(0);
        QVERIFY2(picture.width() > 2 * picture.height(), "flag and stars side by side");
        QCOMPARE(first->toolTip(), QStringLiteral("Germany"));
        const QMenu *share = Named(root, "Share with friends")->menu();
        QCOMPARE(share->actions().size(), 6);
        QCOMPARE(share->actions().at(0)->text(), QStringLiteral("Facebook"));
        QVERIFY(!share->actions().at(0)->icon().isNull());

        // Changes of the skinned menu reach the mirror on the next turn of the event loop.
        m.ShowEnableState(false);
        m.SelectProxyItem(static_cast<TMenuItemEx *>(a->GUILink));
        QCoreApplication::processEvents();
        root = mirror.Menu();
        QAction *on = Named(root, "Proxy connection");
        QVERIFY(on && on->isCheckable() && !on->isChecked());
        QVERIFY(Named(root, "Setup proxy server")->menu()->actions().at(0)->isChecked());

        // Choosing an action runs the skinned item's click.
        QSignalSpy enable(&m, &TMainMenu::EnableProxyClicked);
        QSignalSpy chosen(&m, &TMainMenu::ProxyClicked);
        on->trigger();
        QCOMPARE(enable.count(), 1);
        Named(root, "Setup proxy server")->menu()->actions().at(2)->trigger();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(TMainMenu::EntryOf(chosen.at(0).at(0).value<TMenuItemEx *>()), b);
        // A disabled item does nothing even when a host sends the click.
        QSignalSpy switched(&m, &TMainMenu::SwitchProxyClicked);
        Named(root, "Select random proxy")->trigger();
        QCOMPARE(switched.count(), 0);

        // Entries gone: the sub-menu is empty, and no action refers to a freed item.
        QAction *stale = Named(root, "Setup proxy server")->menu()->actions().at(0);
        QPointer<QAction> watch(stale);
        m.ClearProxyItems();
        QCoreApplication::processEvents();
        QVERIFY(Named(mirror.Menu(), "Setup proxy server")->menu()->actions().isEmpty());
        QVERIFY(!watch);
    }

    void ownBalloonShowsAndGoes() {
        TBalloonWindow balloon;
        balloon.ShowNotice(QStringLiteral("Proxy server changed"), QStringLiteral("Proxy: 10.0.0.1:80"), 300);
        QVERIFY(balloon.isVisible());
        QCOMPARE(balloon.Title(), QStringLiteral("Proxy server changed"));
        QCOMPARE(balloon.Text(), QStringLiteral("Proxy: 10.0.0.1:80"));
        if (const QString shot = qEnvironmentVariable("VT_BALLOON_SHOT"); !shot.isEmpty()) balloon.grab().save(shot);
        QTRY_VERIFY_WITH_TIMEOUT(!balloon.isVisible(), 5000);
        balloon.ShowNotice(QStringLiteral("Again"), QStringLiteral("clicked away"), 60000);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(190, 60), QPointF(190, 60), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&balloon, &press);
        QVERIFY(!balloon.isVisible());
    }
};

QTEST_MAIN(TestTrayMirror)
#include "tst_traymirror.moc"
