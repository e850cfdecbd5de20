// The preferences window offscreen: folding groups and their layout, the source choice,
// filling from the settings, each check on saving and its order, the stored values, the
// browser change and the catalogue download against servers on 127.0.0.1.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/ProgramConfig.h"
#include "shell/MainFormCode.h"
#include "shell/MainMenu.h"
#include "shell/OptionsFormCode.h"
#include "shell/WarningMessage.h"
#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsPanel.h"
#include "skin/gsScrollRegion.h"
#include "skin/gsSkinFunctions.h"
#include "support/AnswerServer.h"
#include "support/CaptionFit.h"

namespace {

// A server that takes requests and answers none until it is stopped (a catalogue still loading).
class TSilentServer : public loopback::TLoopServer {
public:
    // The handler takes the connection and sends nothing back. It sleeps in 10 ms steps until
    // FQuit is set, or for 1000 steps (about 10 seconds), so a forgotten server cannot hold a
    // thread for good.
    TSilentServer()
        : TLoopServer([this](int, int) {
              for (int i = 0; i < 1000 && !FQuit; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }) {}
    // The flag goes up before Stop, so a handler still sleeping leaves at its next step. Both must
    // happen in this destructor: the handler reads FQuit through this, and the member is gone by
    // the time the base class destructor runs.
    ~TSilentServer() override {
        FQuit = true;
        Stop();
    }

private:
    // Atomic because the test sets it while a handler is polling it.
    std::atomic<bool> FQuit{false};
};

// A server that reads a request and answers it only once the test opens it (a slow custom URL).
class TGatedServer : public loopback::TLoopServer {
public:
    // For each connection the handler reads the request head, counts it in Asked, waits at the
    // gate, replies and counts it in Answered. A test can therefore stop at "request arrived, no
    // answer yet", look at the window, and then let the answer go with Open.
    TGatedServer()
        : TLoopServer([this](int fd, int) {
              std::string head, extra;
              // A connection whose head cannot be read leaves here, before the count, so Asked
              // counts requests and not connections.
              if (!loopback::ReadHead(fd, head, extra)) return;
              ++Asked;
              // The gate is polled for about 10 seconds at most; after that the answer is sent
              // even if nobody opened it.
              for (int i = 0; i < 1000 && !FOpen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              // Content-Length has to match the two bytes of the body, "ok"; a larger number would
              // leave the client waiting for more.
              loopback::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
              ::shutdown(fd, SHUT_WR);
              // Counted after the write side is shut down, so a test that sees Answered rise knows
              // the server has finished sending. It does not tell that the client has handled the
              // reply.
              ++Answered;
          }) {}
    // Opens the gate first so that a waiting handler runs on to its end, and does it while FOpen
    // still exists for the handler to read.
    ~TGatedServer() override {
        FOpen = true;
        Stop();
    }
    // The gate opens once and stays open: later requests to the same server are answered without a
    // wait. A test that needs a second slow answer needs a second server.
    void Open() { FOpen = true; }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/list.txt").arg(Port()); }
    std::atomic<int> Asked{0}, Answered{0};

private:
    std::atomic<bool> FOpen{false};
};

// Presses Save and waits for its outcome (a custom URL check ends within its time limit).
bool Save(TOptions &w) {
    // The spy is connected before the click because a save that needs no network check can report
    // its outcome inside ssClick.
    QSignalSpy finished(&w, &TOptions::SaveFinished);
    w.ssClick();
    // Waits only if the click gave no outcome yet; waiting after a signal that has already come
    // would use up the whole time. The 5 seconds on top of the window's own limit let its timeout
    // report first.
    if (finished.isEmpty()) finished.wait((TOptions::CustomUrlTimeoutSeconds + 5) * 1000);
    // No outcome and two outcomes are both errors. qFail marks the running test as failed but does
    // not leave it, so a caller that expects a refused save still fails although it gets false
    // here.
    if (finished.size() != 1) {
        QTest::qFail("the save gave no single outcome", __FILE__, __LINE__);
        return false;
    }
    return finished[0][0].toBool();
}

// The main form's part, played by plain members: the window under test reads and writes these
// through the pointers and callbacks of Context, and the test then inspects them. Declare the
// fixture before the TOptions that uses it, so that it is destroyed after the window.
struct TFixture {
    TProgramConfig Config;
    QStringList Country, Ports;
    TMessageStrings ms;
    QStringList Warnings;
    // One list for the three callbacks, so that a comparison checks their order and number as well
    // as that they ran.
    QStringList Calls;  // restore, setup:<browser>, load
    QString Service;

    TFixture() {
        LoadMessageStrings(QStringLiteral("english"), ms);
        Config.SetLanguage(QStringLiteral("english"));
    }
    // Fills both lists in the form a download would leave them, "code=name". The boxes show the
    // part after the sign and the settings keep the part before it: "de=Germany" is shown as
    // Germany and saved as de. Filled lists spare the window the download.
    void Catalogue() {
        Country = {"us=United States", "de=Germany", "fr=France"};
        Ports = {"80=80", "8080=8080"};
    }
    // The context holds addresses of this fixture's members and its lambdas capture this, so the
    // fixture must not be moved or destroyed while a window uses the context. The hot-key members
    // are left alone; tests of that group set them on the returned value.
    TOptionsContext Context() {
        TOptionsContext c;
        c.Config = &Config;
        c.Country = &Country;
        c.Ports = &Ports;
        c.Messages = &ms;
        // Service is read when the window asks for it, so a test may set the address after
        // building the fixture.
        c.ServiceUrl = [this] { return Service; };
        c.ShowWarning = [this](const QString &m, const QString &) { Warnings << m; };
        // The browser's name is taken from Config at the moment of the call. The entry therefore
        // shows whether the callback ran before or after the new choice was stored.
        c.RestoreBrowser = [this] { Calls << QStringLiteral("restore:") + Config.Browser(); };
        c.SetupBrowser = [this] { Calls << QStringLiteral("setup:") + Config.Browser(); };
        c.LoadProxy = [this] { Calls << QStringLiteral("load"); };
        return c;
    }
};

// Picks by the shown text, which must equal an item exactly: indexOf gives -1 for a text that is
// not in the list, and that is passed on as the index.
void Choose(TgsComboBox *c, const QString &text) {
    c->SetItemIndex(int(c->Items().indexOf(text)));
}

// The darkest grey level of `shot` inside `r`.
int Darkest(const QImage &shot, const QRect &r) {
    // Starts at white, so an empty rectangle gives 255 and would pass as grey text. Callers have
    // to make sure that the control is visible.
    int darkest = 255;
    // QRect's bottom and right are the last row and column inside the rectangle, hence <= in both
    // loops. The rectangle must lie within the image.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    return darkest;
}

// Where a control's text is drawn, in the window: a label's whole box, an edit's text area.
QRect TextArea(QWidget *w) {
    // EditRect is in the edit's own coordinates and is moved by the edit's position to match the
    // grabbed window. What the edit draws outside that area, such as a border, is not measured as
    // text.
    if (auto *e = qobject_cast<TgsEdit *>(w)) return e->EditRect().translated(e->pos());
    return w->geometry();
}

}  // namespace

// Apart from openedFromTheMenu, which goes through a real TMainForm, the tests build a TFixture,
// set its Config, create a TOptions on its Context and work the controls directly. They then read
// the outcome from Config, Warnings and Calls. The settings must be in place before the window is
// created, since it is filled from them.
class TestOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A screen that shows every window whole; the test of a small one sets its own.
    void initTestCase() { TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 1600, 1200)); }
    // The numbers that groupLayout builds on, read with the three groups open. They are ready once
    // the window is constructed; it is not shown here.
    void measuredLayout() {
        TFixture f;
        f.Config.SetGroupBoxVIPState(true);
        f.Config.SetGroupBoxFreeState(true);
        f.Config.SetGroupBoxSettingsState(true);
        TOptions w(f.Context());
        QCOMPARE((QList<int>{w.fGroupBoxVIPSize, w.fGroupBoxVIPBottomMargin, w.fGroupBoxFreeSize,
                             w.fGroupBoxFreeBottomMargin, w.fGroupBoxSettingsSize, w.fGroupBoxSettingsBottomMargin,
                             w.fButtonsBottomMargin}),
                 (QList<int>{224, 3, 97, 3, 345, 6, 22}));
        // The height is the sum of the parts: 59 above the first group, 224 + 3, 97 + 3, 345 + 6,
        // then 25 for the buttons and 22 below them, which makes 784.
        QCOMPARE(w.size(), QSize(695, 784));
        // Offsets from the top of the custom URL group. The 47 is the one groupLayout expects for
        // EditCustomURL.
        QCOMPARE(w.fFreeElementsTop, (std::vector<int>{53, 47}));
    }

    // Each combination of folded groups, laid out from the measured sizes.
    void groupLayout_data() {
        QTest::addColumn<bool>("vip");
        QTest::addColumn<bool>("free");
        QTest::addColumn<bool>("settings");
        // The three low bits of i stand for the three groups, so 0 to 7 covers each combination.
        // Row 5 (binary 101) has the service and settings groups open and the custom URL group
        // folded.
        for (int i = 0; i < 8; ++i)
            QTest::addRow("vip=%d free=%d settings=%d", i & 1, (i >> 1) & 1, (i >> 2) & 1)
                << bool(i & 1) << bool(i & 2) << bool(i & 4);
    }
    void groupLayout() {
        QFETCH(bool, vip);
        QFETCH(bool, free);
        QFETCH(bool, settings);
        TFixture f;
        f.Config.SetGroupBoxVIPState(vip);
        f.Config.SetGroupBoxFreeState(free);
        f.Config.SetGroupBoxSettingsState(settings);
        TOptions w(f.Context());
        // A folded group keeps 50 pixels, enough for its caption; an open one has its measured
        // height. The positions below follow from these three. With everything folded: custom URL
        // group at 59 + 50 + 3 = 112, settings at 112 + 50 + 3 = 165, buttons at 165 + 50 + 6 =
        // 221, window height 221 + 25 + 22 = 268.
        const int vipH = vip ? 224 : 50, freeH = free ? 97 : 50, setH = settings ? 345 : 50;
        QCOMPARE(w.GroupBoxVIP->geometry(), QRect(22, 59, 650, vipH));
        const int freeTop = 59 + vipH + 3;
        QCOMPARE(w.GroupBoxOther->geometry(), QRect(22, freeTop, 650, freeH));
        // The source button sits 3 pixels below its group's top and moves with it, just as
        // RatioBtn1 is at 62 for a group at 59.
        QCOMPARE(w.RatioBtn2->y(), freeTop + 3);
        QCOMPARE(w.EditCustomURL->y(), freeTop + 47);
        const int setTop = freeTop + freeH + 3;
        QCOMPARE(w.GroupBoxSettings->geometry(), QRect(22, setTop, 650, setH));
        // 386 is the top of the settings group when the groups above are open (59 + 224 + 3 + 97 +
        // 3) and 583 is the control's place in that layout. Their difference, 197, must stay the
        // same wherever the group moves.
        QCOMPARE(w.cbLocalProxy->y(), setTop + 583 - 386);
        QCOMPARE(w.cmbLanguage->y(), setTop + 650 - 386);
        QCOMPARE(w.OKBtn->y(), setTop + setH + 6);
        QCOMPARE(w.btnClearHistory->y(), w.OKBtn->y());
        QCOMPARE(w.height(), w.OKBtn->y() + 25 + 22);
        QCOMPARE(w.RatioBtn1->geometry(), QRect(542, 62, 102, 25));
        // isVisibleTo asks whether the control would be seen if the window were shown. The window
        // is not shown in this test, so isVisible would be false for every control.
        QCOMPARE(w.cmbCountry->isVisibleTo(&w), vip);
        QCOMPARE(w.EditCustomURL->isVisibleTo(&w), free);
        QCOMPARE(w.cmbBrowser->isVisibleTo(&w), settings);
        // The two source buttons belong to the captions and stay reachable when their groups are
        // folded; otherwise the source could not be changed without unfolding first.
        QVERIFY(w.RatioBtn1->isVisibleTo(&w) && w.RatioBtn2->isVisibleTo(&w));
        QCOMPARE(w.GroupBoxSettings->findChild<QLabel *>(QStringLiteral("fold"))->property("expanded").toBool(),
                 settings);
    }

    // On a screen too small for the open groups (a 1000 px screen at 200 %) the window keeps
    // to the screen's free area: the groups scroll, title and buttons stay in sight, and a
    // field reached from the keyboard comes into view. Folded, it needs no scrolling.
    void fitsTheScreen() {
        // Wide enough for the 695 pixels of the window but lower than its full 784, so only the
        // height has to give way.
        const QRect area(0, 0, 800, 500);
        TgsScrollRegion::SetAvailableAreaOverride(area);
        // The override is static and would outlast this test. A destructor puts the large screen
        // back even when a failed check returns early, so the layout tests that follow are not
        // measured on the small one.
        const struct TRestore {
            ~TRestore() { TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 1600, 1200)); }
        } restore;
        TFixture f;
        f.Catalogue();
        f.Config.SetGroupBoxVIPState(true);
        f.Config.SetGroupBoxFreeState(true);
        f.Config.SetGroupBoxSettingsState(true);
        // Turns the check box on so that spnHours is enabled and can take the focus further down.
        f.Config.SetKeepHistory(true);
        TOptions w(f.Context());
        w.show();
        QVERIFY(area.contains(w.geometry()));
        QCOMPARE(w.height(), 500);
        QCOMPARE(w.OKBtn->y() + w.OKBtn->height() + 22, w.height());
        QVERIFY(w.OKBtn->isVisibleTo(&w));
        TgsScrollRegion *r = w.ScrollRegion;
        QVERIFY(r->VerticalBar()->isVisibleTo(&w));
        QCOMPARE(r->VerticalBar()->maximum(), 784 - 500);  // the designed height less the screen's
        // The scrolled area ends above the buttons, so no group can be drawn over them at any
        // scroll position.
        QVERIFY(r->geometry().bottom() < w.OKBtn->y());
        // The layout keeps the window's coordinates.
        QCOMPARE(w.GroupBoxSettings->geometry(), QRect(22, 386, 650, 345));
        // At scroll position 0 the control is at 650, below the 500 pixels of the window. This
        // makes it certain that the fields of this group start out of sight.
        QCOMPARE(w.cmbLanguage->mapTo(&w, QPoint(0, 0)), QPoint(524, 650));
        // Focus is given only in an active window, so the test waits for activation before it
        // moves the focus.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.spnHours->InternalEdit()->setFocus(Qt::TabFocusReason);
        // mapTo includes the scroll offset, so this is the place where the field is now drawn and
        // not its place in the layout.
        const QRect shown = QRect(w.spnHours->mapTo(&w, QPoint(0, 0)), w.spnHours->size());
        QVERIFY2(r->geometry().contains(shown), qPrintable(QStringLiteral("%1").arg(shown.y())));
        // Back at the top, a control of the first group is at its designed place again, so the
        // offset had changed only by scrolling.
        r->ScrollTo(QPoint(0, 0));
        QCOMPARE(w.cmbCountry->mapTo(&w, QPoint(0, 0)), QPoint(187, 105));
        // A press on a group's caption that folds it shortens what scrolls.
        w.GroupBoxVIPCaptionClick();
        w.GroupBoxSettingsCaptionClick();
        QVERIFY(!r->VerticalBar()->isVisibleTo(&w));
        // With the first and third group folded the window needs 59 + 50 + 3 + 97 + 3 + 50 + 6 +
        // 25 + 22 = 315 pixels. That fits into 500, so the height follows the content again.
        QCOMPARE(w.height(), w.OKBtn->y() + 25 + 22);
        QVERIFY(w.height() < 500);
    }

    // Every language's captions fit their controls (German's are the longest): none is cut or
    // runs under its neighbour, none drawn smaller than still reads well.
    void textsFitInEveryLanguage_data() {
        QTest::addColumn<QString>("language");
        for (const QString &l : SelectableLanguages()) QTest::newRow(qPrintable(l)) << l;
    }
    void textsFitInEveryLanguage() {
        QFETCH(QString, language);
        TFixture f;
        f.Catalogue();
        f.Config.SetLanguage(language);
        f.Config.SetGroupBoxVIPState(true);
        f.Config.SetGroupBoxFreeState(true);
        f.Config.SetGroupBoxSettingsState(true);
        // Declared before the window because the context keeps its address. The names are the
        // commands that the hot-key rows are made from, so their captions are measured too. The
        // blank at the end of "Check " is part of that name.
        TShortCutCollection keys;
        for (const char *n :
             {"ManageProxy", "Switch", "DeleteProxy", "enableProxy", "LoadProxy", "Preference", "Check "})
            keys.Add()->SetName(QString::fromLatin1(n));
        TOptionsContext c = f.Context();
        c.HotKeys = &keys;
        TOptions w(std::move(c));
        w.show();
        const TCaptionFit fit = CaptionFit(w);
        // Checked first: if the fonts cannot be read, the fit says nothing about the captions.
        QVERIFY(fit.FontsReadable);
        QVERIFY2(fit.Cut.isEmpty(), qPrintable(fit.Cut.join(QStringLiteral("; "))));
        // Guards against a pass without content: an empty list of cut captions means little unless
        // enough controls were really measured.
        QVERIFY(fit.Checked > 25);
        // The custom URL's caption stays clear of its source button.
        const QRect tab = w.GroupBoxOther->CaptionArea().translated(w.GroupBoxOther->pos());
        // CaptionArea is relative to the group, so it is moved by the group's position before it
        // is compared with the button's place in the window.
        QVERIFY(!tab.intersects(w.RatioBtn2->geometry()));
    }

    // Folding is written to the settings at the click, while the fields wait for Save. Closing
    // with gsFadeButton1Click must therefore keep the fold and drop the typed speed.
    void foldKeptWithoutSaving() {
        TFixture f;
        f.Catalogue();
        f.Config.SetGroupBoxSettingsState(false);
        f.Config.SetMiniSpeed(10);
        TOptions w(f.Context());
        w.show();
        const int before = w.height();
        w.GroupBoxSettingsCaptionClick();
        QVERIFY(f.Config.GroupBoxSettingsState());
        // Only the settings group changed, from 50 to 345, so the window grows by exactly 295.
        QCOMPARE(w.height(), before + 345 - 50);
        w.spnMiniSpeed->SetText(QStringLiteral("99"));
        w.gsFadeButton1Click();
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(f.Config.GroupBoxSettingsState());
        QCOMPARE(f.Config.MiniSpeed(), 10);
        QVERIFY(f.Calls.isEmpty());
    }

    void sourceChoice() {
        TFixture f;
        f.Catalogue();
        f.Config.SetVIP(true);
        TOptions w(f.Context());
        w.show();
        QVERIFY(w.RatioBtn1->Checked() && !w.RatioBtn2->Checked());
        QCOMPARE(w.RatioBtn1->Caption(), QStringLiteral("Active"));
        QVERIFY(!w.EditCustomURL->isEnabled());
        // Checking one source must uncheck the other, change both captions and enable the fields
        // of the chosen source only; the checks below cover each of these effects.
        w.RatioBtn2->SetChecked(true);
        QVERIFY(!w.RatioBtn1->Checked());
        QCOMPARE(w.RatioBtn1->Caption(), QStringLiteral("Inactive"));
        QCOMPARE(w.RatioBtn2->Caption(), QStringLiteral("Active"));
        QVERIFY(w.EditCustomURL->isEnabled() && !w.cmbCountry->isEnabled() && !w.spnIntaval->isEnabled());
        // Changing the source also folds the group left behind and opens the chosen one. Like a
        // click on a caption, this is in the settings at once, without Save.
        QVERIFY(!f.Config.GroupBoxVIPState() && f.Config.GroupBoxFreeState());
        QCOMPARE(w.GroupBoxVIP->height(), 50);
        QCOMPARE(w.GroupBoxOther->height(), 97);
        w.RatioBtn1->SetChecked(true);
        QVERIFY(!w.RatioBtn2->Checked() && w.cmbCountry->isEnabled() && !w.EditCustomURL->isEnabled());

        // The edits follow their check boxes.
        w.cbAutoDownload->SetChecked(true);
        QVERIFY(w.spnAutoDownload->isEnabled());
        w.cbAutoDownload->SetChecked(false);
        QVERIFY(!w.spnAutoDownload->isEnabled());
        // Toggled from whatever state the settings gave, so the check does not depend on the
        // default for sorting.
        w.cbGroupSort->SetChecked(!w.cbGroupSort->Checked());
        QCOMPARE(w.CmbSort->isEnabled(), w.cbGroupSort->Checked());
    }

    // With both source groups open, everything of the inactive source (labels, edits, combo
    // boxes) and the edits whose check box is off are written in grey, the rest in ink; keys
    // typed after the source changed never reach the field that has just been disabled.
    void inactiveFieldsLookDisabled_data() {
        QTest::addColumn<bool>("vip");
        QTest::newRow("service active") << true;
        QTest::newRow("custom URL active") << false;
    }
    void inactiveFieldsLookDisabled() {
        QFETCH(bool, vip);
        TFixture f;
        f.Catalogue();
        f.Config.SetVIP(vip);
        // The field needs some text, or there would be no dark pixels to tell enabled from
        // disabled.
        f.Config.SetCustomURL(QStringLiteral("http://127.0.0.1:1/list.txt"));
        // These four switches are off so that the edits behind them are disabled whichever source
        // is active.
        f.Config.SetAutoDownloadProxy(false);
        f.Config.SetAutoChangeProxy(false);
        f.Config.SetKeepHistory(false);
        f.Config.SetSort(false);
        f.Config.SetGroupBoxSettingsState(true);
        TOptions w(f.Context());
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The user opens the inactive source's group again.
        if (vip)
            w.GroupBoxOtherCaptionClick();
        else
            w.GroupBoxVIPCaptionClick();
        // A change of source folds the other group, and hidden controls leave nothing to measure
        // in the picture. This confirms that all three groups are open before the grab.
        QVERIFY(w.EditCustomURL->isVisible() && w.spnMiniSpeed->isVisible() && w.spnHours->isVisible());

        const QList<QWidget *> service{w.lblCountry, w.lblMiniSpeed, w.lblMiniUptime, w.lblTimeIntaval, w.cmbPort,
                                       w.cmbType,    w.spnMiniSpeed, w.spnMiniUptime, w.spnIntaval,     w.lblSSL};
        const QList<QWidget *> custom{w.lblCustomURL, w.EditCustomURL};
        const QList<QWidget *> unchecked{w.spnAutoDownload, w.spnAutoChange, w.spnHours, w.CmbSort};
        const QImage shot = w.grab().toImage();
        // Smoothed edges of grey letters on a lighter ground are lighter than the pen, so no pixel
        // of disabled text should be darker than this grey. The 2 levels taken off below allow for
        // rounding.
        const int grey = qGray(TgsSkinFunctions::GrayText().rgb());
        for (QWidget *c : vip ? custom : service) {
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
            QVERIFY2(Darkest(shot, TextArea(c)) >= grey - 2, qPrintable(c->objectName()));
        }
        for (QWidget *c : unchecked) QVERIFY2(Darkest(shot, TextArea(c)) >= grey - 2, qPrintable(c->objectName()));
        // The opposite check, with an absolute limit: enabled text needs at least one pixel close
        // to black. Without it, a window drawn wholly in grey would pass.
        for (QWidget *c : vip ? service : custom)
            QVERIFY2(Darkest(shot, TextArea(c)) < 80, qPrintable(c->objectName()));

        // The active source's field has the focus; the user then switches the source over.
        TgsEdit *focused = vip ? w.spnMiniSpeed : w.EditCustomURL;
        const QString before = focused->Text();
        focused->InternalEdit()->setFocus();
        // Without this the later check that the focus is gone could pass because the field never
        // had it.
        QVERIFY(focused->InternalEdit()->hasFocus());
        (vip ? w.RatioBtn2 : w.RatioBtn1)->SetChecked(true);
        QVERIFY(!focused->isEnabled());
        QVERIFY(!focused->InternalEdit()->hasFocus());
        // The key goes to the window and not to the edit, so Qt hands it to whatever has the
        // focus, as with real typing. Sent to the edit directly, it would not test where the focus
        // went.
        QTest::keyClick(w.windowHandle(), Qt::Key_5);
        QCOMPARE(focused->Text(), before);
    }

    void filledFromSettings() {
        TFixture f;
        f.Catalogue();
        f.Config.SetCountry(QStringLiteral("de"));
        f.Config.SetPort(QStringLiteral("8080"));
        f.Config.SetProxyType(QStringLiteral("elite"));
        f.Config.SetSupportSSL(QStringLiteral("no"));
        f.Config.SetLanguage(QStringLiteral("klingon"));  // not one of the six
        f.Config.SetBrowser(QStringLiteral("opera browser"));
        f.Config.SetSortOption(stPort);
        f.Config.SetKeepHistory(true);
        f.Config.SetKeepHistoryHours(48);
        TOptions w(f.Context());
        w.show();
        QCOMPARE(w.cmbCountry->Text(), QStringLiteral("Germany"));
        QCOMPARE(w.cmbPort->Text(), QStringLiteral("8080"));
        QCOMPARE(w.cmbType->Text(), QStringLiteral("elite"));
        QCOMPARE(w.cmbSSL->Text(), QStringLiteral("no"));
        // A language that is not among the choices makes the box fall back to english, while the
        // setting itself still holds the unknown name until it is saved.
        QCOMPARE(w.cmbLanguage->Text(), QStringLiteral("english"));
        QCOMPARE(w.cmbBrowser->Text(), QStringLiteral("opera browser"));
        // The box lists the sort choices in a fixed order: index 1 stands for stPort here, and
        // storedValues shows that index 0 is saved as stCountry.
        QCOMPARE(w.CmbSort->ItemIndex(), 1);
        QVERIFY(w.cbKeepHistory->Checked() && w.spnHours->isEnabled());
        QCOMPARE(w.spnHours->Text(), QStringLiteral("48"));
        // No texts of that language: the built-in ones.
        QCOMPARE(w.OKBtn->Caption(), QStringLiteral("OK"));
        QVERIFY(w.gsWindowTitle->Caption().startsWith(QStringLiteral("Preferences - VTL")));
        // The unknown language is saved as the box shows it.
        QVERIFY(Save(w));
        QCOMPARE(f.Config.Language(), QStringLiteral("english"));
    }

    // "Start with the desktop session" shows whether the session's autostart entry is there and
    // writes or removes it on saving; one that cannot be written is named and the rest is saved.
    void autostartBox() {
        TFixture f;
        f.Catalogue();
        f.Config.SetCountry(QStringLiteral("de"));
        f.Config.SetPort(QStringLiteral("8080"));
        f.Config.SetGroupBoxSettingsState(true);
        // XDG_CONFIG_HOME must point to a folder made for the tests: the whole autostart folder
        // below it is deleted further down, along with anything else in it.
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
        const QString entry = folder + "/org.vantrell.Vantrell.desktop";
        {
            // Each stage uses a new window in its own block, so the state of the box has to come
            // from the entry on disk and not from what an earlier window remembers.
            TOptions w(f.Context());
            w.show();
            QCOMPARE(w.cbAutostart->Caption(), QStringLiteral("Start with the desktop session"));
            QVERIFY(w.cbAutostart->isVisibleTo(&w));
            QVERIFY(!w.cbAutostart->Checked());
            w.cbAutostart->SetChecked(true);
            QVERIFY(Save(w));
        }
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The line breaks on both sides make this match the complete Exec line. The path is in
        // quotes, which keeps a program path with blanks in one piece.
        QVERIFY(file.readAll().contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
        file.close();
        {
            TOptions w(f.Context());
            w.show();
            QVERIFY(w.cbAutostart->Checked());
            w.cbAutostart->SetChecked(false);
            QVERIFY(Save(w));
        }
        QVERIFY(!QFile::exists(entry));
        // The folder has to go before a plain file can take its name, which is how the next stage
        // makes writing the entry fail.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);  // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TOptions w(f.Context());
        w.show();
        w.cbAutostart->SetChecked(true);
        w.cbKeepHistory->SetChecked(true);
        // The save still counts as done: the failed entry gives one warning, and the history box
        // changed along with it is stored.
        QVERIFY(Save(w));
        QCOMPARE(f.Warnings.size(), 1);
        QVERIFY2(f.Warnings[0].contains(folder), qPrintable(f.Warnings[0]));
        QVERIFY(f.Config.KeepHistory());
        // Clears the way again, so that a later test or run can create the autostart folder.
        QVERIFY(QFile::remove(folder));
    }

    void storedValues() {
        TFixture f;
        f.Catalogue();
        // This test sets no control for the ping limit or for POST/GET support. Saving replaces
        // both values with fixed ones, 3 by 15 and "yes" by "any", as checked below.
        f.Config.SetMaxPing(3);
        f.Config.SetSupportPostGet(QStringLiteral("yes"));
        f.Config.SetBrowser(QStringLiteral("all browsers"));
        TOptions w(f.Context());
        w.show();
        Choose(w.cmbCountry, QStringLiteral("France"));
        Choose(w.cmbPort, QStringLiteral("80"));
        Choose(w.cmbType, QStringLiteral("anonymous"));
        Choose(w.cmbSSL, QStringLiteral("yes"));
        w.spnMiniSpeed->SetText(QStringLiteral("25"));
        // Blanks around a number are accepted: this is stored as 90.
        w.spnMiniUptime->SetText(QStringLiteral(" 90 "));
        w.spnMiniUptimeHr->SetText(QStringLiteral("12"));
        w.spnIntaval->SetText(QStringLiteral("30"));
        // The interval set next counts only while its check box is on; the number of a disabled
        // field is ignored on saving.
        w.cbAutoSwitch->SetChecked(true);
        w.spnAutoChange->SetText(QStringLiteral("7"));
        w.cbLocalProxy->SetChecked(true);
        w.eLocalProxyServer->SetText(QStringLiteral("10.0.0.1:3128"));
        w.cbGroupSort->SetChecked(true);
        w.CmbSort->SetItemIndex(0);
        Choose(w.cmbLanguage, QStringLiteral("deutsch"));
        QVERIFY(Save(w));
        QCOMPARE(w.result(), int(QDialog::Accepted));
        const TProgramConfig &c = f.Config;
        QCOMPARE(c.Country(), QStringLiteral("fr"));
        QCOMPARE(c.Port(), QStringLiteral("80"));
        QCOMPARE(c.ProxyType(), QStringLiteral("anonymous"));
        QCOMPARE(c.SupportSSL(), QStringLiteral("yes"));
        QCOMPARE(c.SupportPostGet(), QStringLiteral("any"));
        QCOMPARE(c.MaxPing(), 15);
        QCOMPARE(c.MiniSpeed(), 25);
        QCOMPARE(c.MiniUptime(), 90);
        QCOMPARE(c.MiniUptimeHr(), 12);
        QCOMPARE(c.TimeInteval(), 30);
        QVERIFY(c.VIP());
        QVERIFY(c.AutoChangeProxy());
        QCOMPARE(c.AutoChangeInterval(), 7);
        QVERIFY(c.UseLocalProxy());
        QCOMPARE(c.LocalProxyIp(), QStringLiteral("10.0.0.1:3128"));
        QVERIFY(c.Sort());
        QCOMPARE(c.SortOption(), stCountry);
        QCOMPARE(c.Language(), QStringLiteral("deutsch"));
        // The browser choice did not change: no restore; the list is downloaded once.
        QCOMPARE(f.Calls, QStringList{"load"});
    }

    // The hot-key group: a row per command with its keys and on/off box; a field takes the
    // combination pressed in it (none that would take the user's typing); saving hands the
    // choice over, and two enabled rows with the same keys stop the save.
    void hotKeyGroup() {
        TFixture f;
        f.Catalogue();
        TShortCutCollection keys;
        // Each command starts with Shift+Ctrl and the first letter of its name, switched off:
        // Shift+Ctrl+M and Shift+Ctrl+C.
        for (const char *n : {"ManageProxy", "Check "}) {
            TShortCutData *s = keys.Add();
            s->SetName(QString::fromLatin1(n));
            s->SetShortCut(QLatin1Char(n[0]));
            s->SetShiftKey(true);
            s->SetControlKey(true);
            s->SetEnabled(false);
        }
        QList<QStringList> saved;
        TOptionsContext c = f.Context();
        c.HotKeys = &keys;
        // Stands in for the main form: each call adds one list with a text per row, such as
        // "Alt+F9=on". The outer list shows how often the window handed its choice over.
        c.SaveHotKeys = [&saved](const TShortCutCollection &chosen) {
            QStringList rows;
            for (int i = 0; i < chosen.Count(); ++i)
                rows << ShortCutText(*chosen.Items(i)) + (chosen.Items(i)->Enabled() ? "=on" : "=off");
            saved << rows;
            return QString();
        };
        TOptions w(std::move(c));
        w.show();
        QVERIFY(w.GroupBoxHotKeys);
        QCOMPARE(w.GroupBoxHotKeys->Caption(), QStringLiteral("Hot keys"));
        QCOMPARE(w.fHotKeyRows.size(), size_t(2));
        QVERIFY(!w.fHotKeyRows[0].On->isVisibleTo(&w));  // folded at first
        w.GroupBoxHotKeysCaptionClick();
        QVERIFY(w.fHotKeyRows[0].On->isVisibleTo(&w));
        // The hot-key group comes last, 3 pixels below the settings group, and the buttons then
        // follow it with their usual gap of 6.
        QCOMPARE(w.GroupBoxHotKeys->y(), w.GroupBoxSettings->y() + w.GroupBoxSettings->height() + 3);
        QCOMPARE(w.OKBtn->y(), w.GroupBoxHotKeys->y() + w.GroupBoxHotKeys->height() + 6);
        QCOMPARE(w.fHotKeyRows[0].On->Caption(), QStringLiteral("Import proxy list"));  // as the menu names it
        QCOMPARE(w.fHotKeyRows[1].On->Caption(), QStringLiteral("Proxy checker"));
        QCOMPARE(w.fHotKeyRows[1].Keys->Text(), QStringLiteral("Shift+Ctrl+C"));
        QVERIFY(!w.fHotKeyRows[1].On->Checked());

        QLineEdit *field = w.fHotKeyRows[0].Keys->InternalEdit();
        QTest::keyClick(field, Qt::Key_K);                         // a plain letter: refused
        QTest::keyClick(field, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone: nothing yet
        QTest::keyClick(field, Qt::Key_F5, Qt::ShiftModifier);     // still typing's
        // None of the three presses changed the field or switched the row on. Shift+F5 is refused
        // because Shift without Ctrl or Alt is not enough.
        QCOMPARE(w.fHotKeyRows[0].Keys->Text(), QStringLiteral("Shift+Ctrl+M"));
        QVERIFY(!w.fHotKeyRows[0].On->Checked());
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w.fHotKeyRows[0].Keys->Text(), QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(w.fHotKeyRows[0].On->Checked());  // pressed to be used

        // The same keys on two enabled rows: refused, nothing handed over or stored.
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // Row 0 was switched on by the combination pressed before and now holds Shift+Ctrl+C. Row
        // 1 has had the same keys all along but was off, so enabling it creates the clash.
        w.fHotKeyRows[1].On->SetChecked(true);
        QVERIFY(!Save(w));
        QCOMPARE(f.Warnings.size(), 1);
        QVERIFY2(f.Warnings[0].contains(QStringLiteral("Shift+Ctrl+C")), qPrintable(f.Warnings[0]));
        QVERIFY(saved.isEmpty());
        // The refusal comes before any of the save's effects: the browser is untouched and no list
        // is downloaded.
        QVERIFY(f.Calls.isEmpty());

        QTest::keyClick(field, Qt::Key_F9, Qt::AltModifier);
        QVERIFY(Save(w));
        // One call with both rows: the refused save left no trace, and Alt+F9 in row 0 has ended
        // the clash.
        QCOMPARE(saved, (QList<QStringList>{{"Alt+F9=on", "Shift+Ctrl+C=on"}}));
        // The window edits its own copy of the keys. The collection it was given still has the old
        // combination, and putting the new one into effect is left to SaveHotKeys.
        QCOMPARE(ShortCutText(*keys.Items(0)), QStringLiteral("Shift+Ctrl+M"));  // the caller applies it
    }

    void browserChange() {
        TFixture f;
        f.Catalogue();
        f.Config.SetBrowser(QStringLiteral("all browsers"));
        TOptions w(f.Context());
        w.show();
        Choose(w.cmbBrowser, QStringLiteral("mozilla firefox"));
        QVERIFY(Save(w));
        // The order matters: the old browser is restored while Config still names it, then the new
        // choice is stored and set up, and the list is loaded last.
        QCOMPARE(f.Calls, (QStringList{"restore:all browsers", "setup:mozilla firefox", "load"}));
    }

    void checksInOrder_data() {
        // The column "edit" is the object name of the field, looked up with findChild, and "named"
        // is the part of the warning that tells the user which field is meant.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("speed not a number") << "spnMiniSpeed"
                                            << "fast"
                                            << "Min. proxy speed";
        QTest::newRow("uptime over 100") << "spnMiniUptime"
                                         << "101"
                                         << "Min. uptime (%)";
        QTest::newRow("negative hours") << "spnMiniUptimeHr"
                                        << "-1"
                                        << "Min. uptime (hours)";
        QTest::newRow("fraction") << "spnIntaval"
                                  << "1.5"
                                  << "Check interaval";
        QTest::newRow("empty") << "spnIntaval"
                               << ""
                               << "Check interaval";
        // Eleven digits do not fit into a 32-bit int, whose largest value is 2147483647, so this
        // must be refused and not cut down to some other number.
        QTest::newRow("huge") << "spnMiniSpeed"
                              << "99999999999"
                              << "Min. proxy speed";
        // Zero is a whole number but no usable interval, so this field's range starts above it.
        QTest::newRow("interval zero") << "spnAutoDownload"
                                       << "0"
                                       << "Automatically download";
    }
    void checksInOrder() {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QString, named);
        TFixture f;
        f.Catalogue();
        // Needed for the row that tests spnAutoDownload: the field of an unchecked box is not
        // checked at all.
        f.Config.SetAutoDownloadProxy(true);
        TOptions w(f.Context());
        w.show();
        TProgramConfig before;
        // Keeps the one value to compare with later, taken before the save.
        before.SetMiniSpeed(f.Config.MiniSpeed());
        w.findChild<TgsEdit *>(edit)->SetText(text);
        // The speed field gets the row's bad text or a valid 55. In the rows with another bad
        // field, the valid 55 must not be stored either, which shows that all the checks come
        // before the first value is written.
        w.spnMiniSpeed->SetText(edit == QLatin1String("spnMiniSpeed") ? text : QStringLiteral("55"));
        Choose(w.cmbType, QStringLiteral("elite"));
        QVERIFY(!Save(w));
        // Exactly one warning: the save stops at the first bad field and does not list further
        // ones.
        QCOMPARE(f.Warnings.size(), 1);
        QVERIFY2(f.Warnings[0].contains(named), qPrintable(f.Warnings[0]));
        QVERIFY(f.Warnings[0].contains(QStringLiteral("whole number")));
        // Nothing stored, nothing done.
        QCOMPARE(f.Config.MiniSpeed(), before.MiniSpeed());
        QCOMPARE(f.Config.ProxyType(), QStringLiteral("anonymous or elite"));
        QVERIFY(f.Calls.isEmpty());
        QVERIFY(w.isVisible());
    }

    void disabledNumberKeepsSetting() {
        TFixture f;
        f.Catalogue();
        f.Config.SetAutoDownloadProxy(false);
        f.Config.SetAutoDownloadInterval(10);
        TOptions w(f.Context());
        w.show();
        // The text is set in code, past the disabled state. Saving must not fail on it and must
        // leave the stored 10 alone.
        w.spnAutoDownload->SetText(QStringLiteral("nonsense"));
        QVERIFY(!w.spnAutoDownload->isEnabled());
        QVERIFY(Save(w));
        QCOMPARE(f.Config.AutoDownloadInterval(), 10);
    }

    // The service chosen while the catalogue is still loading: both messages, in order, and
    // the source is checked before the numbers.
    void serviceWhileLoading() {
        // Declared before the window so that it is still there when the window is destroyed with
        // its request unanswered.
        TSilentServer server;
        TFixture f;
        f.Service = QStringLiteral("http://127.0.0.1:%1/").arg(server.Port());
        TOptions w(f.Context());
        w.show();
        QVERIFY(w.CatalogueLoading());
        QVERIFY(!w.cmbCountry->isEnabled());
        QCOMPARE(w.cmbCountry->Text(), f.ms.sLoading);
        // A second error on purpose. The number is invalid too, but the one warning below is about
        // the country and port, so the source was checked first.
        w.spnMiniSpeed->SetText(QStringLiteral("x"));
        QVERIFY(!Save(w));
        // The two messages come as a single warning joined by a line break, not as two windows in
        // a row.
        QCOMPARE(f.Warnings, QStringList{f.ms.sSelectCountry + "\r\n" + f.ms.sSelectPort});
        QVERIFY(f.Calls.isEmpty());
    }

    void catalogueLoads() {
        loopback::TAnswerServer server;
        // The reply has two blocks parted by an empty line, countries first and ports second, each
        // line as "code:name". The window keeps them with "=" in place of the colon, so "80:80"
        // becomes "80=80".
        server.Answer(200, "us:United States\nde:Germany\nfr:France\n\n80:80\n3128:3128\n");
        TFixture f;
        f.Service = QString::fromStdString(server.Url());
        f.Config.SetCountry(QStringLiteral("fr"));
        f.Config.SetPort(QStringLiteral("3128"));
        TOptions w(f.Context());
        w.show();
        // The request runs in the background; this keeps handling events until it ends, or fails
        // after 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!w.CatalogueLoading(), 10000);
        QCOMPARE(f.Country.size(), 3);
        QCOMPARE(f.Ports, (QStringList{"80=80", "3128=3128"}));
        QVERIFY(w.cmbCountry->isEnabled() && w.cmbPort->isEnabled());
        // The boxes could not show the saved codes before the lists came. Once loaded, "fr" is
        // looked up and shown as France.
        QCOMPARE(w.cmbCountry->Text(), QStringLiteral("France"));
        QCOMPARE(w.cmbPort->Text(), QStringLiteral("3128"));
        QVERIFY(f.Warnings.isEmpty());

        // Once loaded, showing again asks nothing.
        w.hide();
        // Counted while the window is hidden, so that any request made by showing it again would
        // raise the number.
        const size_t asked = server.Targets().size();
        w.show();
        QVERIFY(!w.CatalogueLoading());
        QCOMPARE(server.Targets().size(), asked);
    }

    void catalogueFails() {
        loopback::TAnswerServer server;
        server.Answer(500, "");
        TFixture f;
        f.Service = QString::fromStdString(server.Url());
        TOptions w(f.Context());
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!w.CatalogueLoading(), 10000);
        // One message for the failed download. The boxes stay disabled with the loading text, and
        // the lists stay empty.
        QCOMPARE(f.Warnings, QStringList{f.ms.sErrorLoadingData});
        QVERIFY(!w.cmbCountry->isEnabled());
        QCOMPARE(w.cmbCountry->Text(), f.ms.sLoading);
        QVERIFY(f.Country.isEmpty());
    }

    void customUrl_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("url");  // empty: the server's
        QTest::addColumn<bool>("saved");
        QTest::newRow("answers") << 200 << QString() << true;
        QTest::newRow("not found") << 404 << QString() << false;
        QTest::newRow("not a web address") << 200 << "ftp://127.0.0.1/list.txt" << false;
        QTest::newRow("no scheme") << 200 << "127.0.0.1" << false;
        // Relies on nothing listening on port 1 of the local machine, so that the connection is
        // refused quickly.
        QTest::newRow("nobody listens") << 200 << "http://127.0.0.1:1/" << false;
    }
    void customUrl() {
        QFETCH(int, status);
        QFETCH(QString, url);
        QFETCH(bool, saved);
        loopback::TAnswerServer server;
        // The body is 3 << 20 = 3145728 bytes.
        server.Answer(status, std::string(3 << 20, 'x'));  // a big list: the check reads only its start
        TFixture f;
        f.Catalogue();
        f.Config.SetVIP(false);
        TOptions w(f.Context());
        w.show();
        const QString target = url.isEmpty() ? QString::fromStdString(server.Url()) + "/list.txt" : url;
        w.EditCustomURL->SetText(target);
        QCOMPARE(Save(w), saved);
        if (saved) {
            QCOMPARE(f.Config.CustomURL(), target);
            QVERIFY(!f.Config.VIP());
            // A single request for the path given: the check does not ask twice.
            QCOMPARE(server.Targets(), std::vector<std::string>{"/list.txt"});
        } else {
            QCOMPARE(f.Warnings, QStringList{f.ms.sInvalidCustomUrl});
            // The setting still has its value from before, so the refused address was not stored.
            QCOMPARE(f.Config.CustomURL(), QStringLiteral("http://"));
        }
    }

    // While the custom URL is slow to answer the window goes on: it says it is checking, keeps
    // the fields as they were, ignores a second Save, and saves with the answer. Closed during
    // the check, it stores nothing, even when the answer comes later.
    void slowCustomUrl() {
        // The first half follows a save through to a late answer, the second closes the window
        // while the check is running and then lets the answer come.
        TGatedServer server;
        TFixture f;
        f.Catalogue();
        f.Config.SetVIP(false);
        TOptions w(f.Context());
        w.show();
        w.EditCustomURL->SetText(server.Url());
        Choose(w.cmbType, QStringLiteral("elite"));
        // Kept to prove later that the button gets its own caption back after showing the checking
        // text.
        const QString caption = w.OKBtn->Caption();
        QSignalSpy finished(&w, &TOptions::SaveFinished);
        w.ssClick();
        QTRY_COMPARE(server.Asked.load(), 1);  // events run while the check waits
        QVERIFY(w.CheckingCustomUrl());
        QVERIFY(!w.OKBtn->isEnabled());
        QCOMPARE(w.OKBtn->Caption(), f.ms.sChecking);
        QVERIFY(!w.EditCustomURL->isEnabled() && !w.RatioBtn1->isEnabled());
        // The closing button has to stay usable, as it is the way out of a check that takes too
        // long.
        QVERIFY(w.gsFadeButton1->isEnabled());
        w.ssClick();
        QVERIFY(finished.isEmpty());
        server.Open();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(finished[0][0].toBool());
        // Still one request, so the second click on Save during the check started nothing.
        QCOMPARE(server.Asked.load(), 1);
        QCOMPARE(f.Config.CustomURL(), server.Url());
        QCOMPARE(f.Config.ProxyType(), QStringLiteral("elite"));
        QCOMPARE(f.Calls, QStringList{"load"});
        QVERIFY(!w.isVisible());
        // The same window object is shown again below, so the end of a check must undo everything
        // the start of it disabled.
        QVERIFY(w.OKBtn->isEnabled() && w.EditCustomURL->isEnabled());
        QCOMPARE(w.OKBtn->Caption(), caption);

        // A new server, because the gate of the first one is already open and its counters are not
        // at zero.
        TGatedServer late;
        w.show();
        w.EditCustomURL->SetText(late.Url());
        Choose(w.cmbType, QStringLiteral("anonymous"));
        // Drops the outcome of the first save, so that the counts below are about the second
        // alone.
        finished.clear();
        w.ssClick();
        QTRY_COMPARE(late.Asked.load(), 1);
        w.gsFadeButton1Click();
        // Closing reports the save as failed at once and does not wait for the server. This must
        // remain the only outcome when the answer arrives.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished[0][0].toBool());
        QVERIFY(!w.CheckingCustomUrl() && w.OKBtn->isEnabled());
        late.Open();
        QTRY_COMPARE(late.Answered.load(), 1);
        // Answered tells only that the server has sent its reply. Waiting for the thread pool
        // gives background work time to finish, so the wait after it can catch a result that was
        // posted late.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTest::qWait(50);  // a delivery already posted would run now
        QCOMPARE(finished.size(), 1);
        // The address and type are those of the first save, and the list was loaded once: nothing
        // of the abandoned save got through.
        QCOMPARE(f.Config.CustomURL(), server.Url());
        QCOMPARE(f.Config.ProxyType(), QStringLiteral("elite"));
        QCOMPARE(f.Calls, QStringList{"load"});
        QVERIFY(f.Warnings.isEmpty());
    }

    // The tray menu's item opens the window on the main form's settings; the catalogue it
    // fetched stays with the main form for the next opening.
    void openedFromTheMenu() {
        loopback::TAnswerServer server;
        server.Answer(200, "us:United States\nde:Germany\n\n80:80\n");
        // Directs the main form's service requests to the local server. It is set before the form
        // is created and removed at the end for the tests that follow.
        qputenv("VANTRELL_SERVICE_URL", QByteArray::fromStdString(server.Url()));
        TMainForm::TOptions o;
        o.ConfigFile = QDir::temp().filePath(QStringLiteral("config.cfg"));
        TMainForm form(o);
        form.BuildMainMenu();
        // Messages the save's download may give go to stderr instead of a window that waits.
        SetWarningMessageHeadless(true);
        form.ProgramConfig().SetVIP(true);
        form.ProgramConfig().SetAutoDownloadProxy(false);
        bool checked = false;
        // Queued before the menu signal because that signal does not return until the window is
        // closed. The steps run from the event loop of the open window and have to close it
        // themselves.
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(form.OptionsForm() && form.OptionsForm()->isVisible());
            TOptions *w = form.OptionsForm();
            QTRY_VERIFY_WITH_TIMEOUT(!w->CatalogueLoading(), 10000);
            QCOMPARE(w->cmbCountry->Items(), (QStringList{"United States", "Germany"}));
            Choose(w->cmbCountry, QStringLiteral("Germany"));
            w->cbAutoDownload->SetChecked(true);
            // A failed check inside the lambda returns from the lambda only. The flag is set after
            // the last check, so the test can tell that the steps were reached and passed.
            checked = true;
            w->ssClick();
        });
        Q_EMIT form.Menu()->PreferencesClicked();
        QVERIFY(checked);
        QVERIFY(!form.OptionsForm()->isVisible());
        QCOMPARE(form.ProgramConfig().Country(), QStringLiteral("de"));
        QVERIFY(form.ProgramConfig().AutoDownloadProxy());
        // The save's list download runs in the background and may have asked too: only the
        // catalogue's requests count here.
        const auto catalogueAsked = [&server] {
            // Works on one local list, so that begin and end belong to the same object while
            // further requests may still arrive.
            const auto t = server.Targets();
            return std::count(t.begin(), t.end(), std::string("/engine/index2.php?countryportlist="));
        };
        QCOMPARE(catalogueAsked(), 1);

        // Again: filled from the main form's catalogue, nothing asked; closed without saving.
        checked = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(form.OptionsForm()->isVisible());
            QVERIFY(!form.OptionsForm()->CatalogueLoading());
            // The saved code "de" is matched against the list kept from the first opening, so the
            // name is there without a new request.
            QCOMPARE(form.OptionsForm()->cmbCountry->Text(), QStringLiteral("Germany"));
            checked = true;
            form.OptionsForm()->gsFadeButton1Click();
        });
        Q_EMIT form.Menu()->PreferencesClicked();
        QVERIFY(checked);
        QCOMPARE(catalogueAsked(), 1);
        qunsetenv("VANTRELL_SERVICE_URL");
    }

    void clearHistory() {
        TFixture f;
        f.Catalogue();
        f.Config.BanedProxy() << QStringLiteral("1.2.3.4=46000.5");
        TOptions w(f.Context());
        w.show();
        w.btnClearHistory1Click();
        // Clearing takes effect at the click: the list is empty although nothing was saved, and
        // the window stays open.
        QVERIFY(f.Config.BanedProxy().isEmpty());
        QVERIFY(w.isVisible());
    }
};

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
