// The windows on a real X server (with_xvfb.sh, a 1600 x 1000 screen) at the scale the test is
// run with (200 % by QT_SCALE_FACTOR=2): the checker and the preferences with every group open
// keep inside the screen's free area with their buttons in sight. With VT_SHOTS set, each
// window is also saved there as a picture (the README's screenshots).
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>
#include <cstdio>

#include "core/HotKey.h"
#include "core/Language.h"
#include "core/ProgramConfig.h"
#include "core/ProxySession.h"
#include "shell/OptionsFormCode.h"
#include "shell/ProxyCheckForm.h"
#include "skin/gsCheckBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsPanel.h"
#include "skin/gsScrollRegion.h"

namespace {

// The window inside the screen's free area, and `button` inside the window and in sight.
void Fits(QWidget *window, QWidget *button) {
    // The free area is the screen less what panels reserve, and frameGeometry counts a window
    // manager's frame too, so a title bar off the screen also fails. A failed check returns from
    // this helper alone: the calling test runs on and is still reported as failed.
    const QRect area = window->screen()->availableGeometry();
    QVERIFY2(area.contains(window->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                                    .arg(window->x())
                                                                    .arg(window->y())
                                                                    .arg(window->width())
                                                                    .arg(window->height())
                                                                    .arg(area.width())
                                                                    .arg(area.height())));
    // The button can sit several parents deep, so its corner is mapped up to the window; it must
    // therefore be a descendant of `window`.
    const QRect b(button->mapTo(window, QPoint(0, 0)), button->size());
    QVERIFY(window->rect().contains(b));
    // isVisibleTo looks at hidden widgets, not at position, so it is needed beside the rectangle
    // check and cannot replace it.
    QVERIFY(button->isVisibleTo(window));
}

// Does nothing when VT_SHOTS is empty. Pending events run first so that the picture shows the
// settled layout. A folder that does not exist makes save() fail, and with it the test.
void Shot(QWidget *window, const QString &name) {
    const QString dir = qEnvironmentVariable("VT_SHOTS");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    QVERIFY(window->grab().save(QDir(dir).filePath(name)));
}

// The scale as a whole percentage for the file names: a ratio of 2.0 gives "200".
QString Scale() {
    return QString::number(qRound(qApp->primaryScreen()->devicePixelRatio() * 100));
}

}  // namespace

class TestWindowsFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Geometry is in logical pixels, so it is multiplied back: at 200 % the screen reports 800 x
    // 500, and times 2 that is 1600 x 1000.
    void screen() {
        // The run's screen: 1600 x 1000 device pixels.
        QCOMPARE(qApp->primaryScreen()->geometry().size() * qApp->primaryScreen()->devicePixelRatio(),
                 QSize(1600, 1000));
    }

    void preferences_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("english") << QStringLiteral("english");
        QTest::newRow("deutsch") << QStringLiteral("deutsch");
    }
    void preferences() {
        QFETCH(QString, language);
        TProgramConfig config;
        config.SetLanguage(language);
        config.SetGroupBoxVIPState(true);
        config.SetGroupBoxFreeState(true);
        config.SetGroupBoxSettingsState(true);
        QStringList country{"us=United States", "de=Germany"}, ports{"80=80", "8080=8080"};
        TShortCutCollection keys;
        const struct {
            const char *Name;
            char Key;
        } commands[] = {{"ManageProxy", 'M'}, {"Switch", 'S'},     {"DeleteProxy", 'D'}, {"enableProxy", 'E'},
                        {"LoadProxy", 'R'},   {"Preference", 'P'}, {"Check ", 'C'}};
        for (const auto &command : commands) {
            TShortCutData *s = keys.Add();
            s->SetName(QString::fromLatin1(command.Name));
            s->SetShortCut(QLatin1Char(command.Key));
            s->SetShiftKey(true);
            s->SetControlKey(true);
            // Just the P and E commands are enabled, so the rows hold both enabled and disabled
            // hot keys.
            s->SetEnabled(s->ShortCut() == QLatin1Char('P') || s->ShortCut() == QLatin1Char('E'));
        }
        // The context holds plain pointers to the locals above. They are declared before the
        // window, so they are destroyed after it; keep that order.
        TOptionsContext c;
        c.Config = &config;
        c.Country = &country;
        c.Ports = &ports;
        c.ShowWarning = [](const QString &, const QString &) {};
        c.HotKeys = &keys;
        TOptions w(std::move(c));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Fits(&w, w.OKBtn);
        Fits(&w, w.btnClearHistory);
        Shot(&w, QStringLiteral("preferences-%1-%2.png").arg(language, Scale()));

        // The hot-key group open, the others folded, scrolled to it.
        w.GroupBoxHotKeysCaptionClick();
        w.GroupBoxVIPCaptionClick();
        w.GroupBoxOtherCaptionClick();
        w.GroupBoxSettingsCaptionClick();
        // back() needs at least one row; the last row is the furthest scroll within the group.
        w.ScrollRegion->EnsureVisible(w.fHotKeyRows.back().Keys);
        w.setFocus();
        Fits(&w, w.OKBtn);
        // The name carries no language, so a second language would overwrite the first one's
        // picture.
        if (language == QLatin1String("english")) Shot(&w, QStringLiteral("preferences-hotkeys-%1.png").arg(Scale()));
    }

    void checker() {
        TProxySession session;
        TProgramConfig &config = session.Config();
        TMessageStrings ms;
        LoadMessageStrings(QStringLiteral("english"), ms);
        for (int i = 0; i < 40; ++i) config.ProxyListUser().Add({}, {}, 0, QStringLiteral("10.0.%1.1").arg(i), 8080);
        ProxyChackForm::TProxyCheck w(session, ms);
        w.SetProxyListUser(config.ProxyListUser());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Fits(&w, w.BtnSave);
        Fits(&w, w.BtnCancel);
        Shot(&w, QStringLiteral("checker-%1.png").arg(Scale()));
    }
};

int main(int argc, char **argv) {
    // Checked before QApplication is made, because that constructor loads the platform plugin and
    // ends the program if it cannot reach a display.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb")) {
        std::fputs("skipped: run through with_xvfb.sh\n", stderr);
        return 77;
    }
    QApplication app(argc, argv);
    TestWindowsFit t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_windowsfit.moc"
