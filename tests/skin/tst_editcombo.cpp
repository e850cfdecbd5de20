// Skinned edit, memo and combo box: layout of the native control, icon and button placement,
// the self-drawn text of a non-editable box, and the combo box's drop-down and ItemIndex rules.

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QWindow>

#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsMemo.h"
#include "skin/gsSkinFunctions.h"

namespace {

// One flat colour in `states` slices side by side: a three-state 20 x 20 button comes out as a 60
// x 20 picture.
QImage Solid(int states, int w, int h, QColor c) {
    QImage img(w * states, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// Calls the edit's own Paint on an image, without going through the window system. The tests drop
// the returned image and call this so that IconPoint and ButtonPoint are read after a paint.
QImage Paint(TgsEdit &e) {
    QImage img(e.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    e.Paint(p);
    return img;
}

// Container margin 3, a 16 x 16 icon with margin 2, a 20 x 20 button with margin 1.
void Dress(TgsEdit &e, int w = 200, int h = 30) {
    // The margins and pictures set here are the terms of the sums the tests expect, so changing
    // one means changing those sums as well.
    e.ContainerSkin().Margin().SetAll(3);
    e.ContainerSkin().SetPicture(Solid(1, 20, 20, QColor(80, 80, 80)));
    e.SetIcon(Solid(1, 16, 16, QColor(0, 160, 0)));
    e.IconMargin().SetAll(2);
    e.ButtonSkin().Margin().SetAll(1);
    e.ButtonSkin().SetPicture(Solid(3, 20, 20, QColor(160, 0, 0)));
    e.resize(w, h);
    e.show();  // a hidden widget hears of its new size only when shown
}

// The darkest grey level inside `r` of the widget as drawn with its children.
int Darkest(QWidget &w, const QRect &r) {
    const QImage img = w.grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    int darkest = 255;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) darkest = std::min(darkest, qGray(img.pixel(x, y)));
    return darkest;
}

// A frame picture whose body starts 6 pixels in, with a faint shadow outside it (alpha 60).
QImage ShadowedFrame() {
    QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0, 0, 0, 60));
    QPainter(&img).fillRect(6, 6, 48, 48, Qt::white);
    return img;
}

}  // namespace

class TestEditCombo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the 800 x 600 override holds for all of them; nothing
    // here resets it.
    void initTestCase() { TPopupMenuEx::SetScreenSizeOverride(QSize(800, 600)); }
    // Runs after each test and each data row, even when a failed check returned early, so that no
    // top-level widget still alive stays on screen for the next one. Widgets on a test's stack are
    // already gone by then.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets()) w->hide();
    }

    void editLayout() {
        TgsEdit e;
        Dress(e);
        // Works out to x 23, width 152, height 24. The edit ends at 175, the button covers 176 to
        // 196, and its margin of 1 plus the container's 3 fill up the 200.
        QCOMPARE(e.EditRect(), QRect(3 + 16 + 2 + 2, 3, 200 - 6 - 16 - 4 - 20 - 2, 24));
        QCOMPARE(e.InternalEdit()->geometry(), e.EditRect());
        Paint(e);
        const int editRight = e.EditRect().x() + e.EditRect().width();
        // The y is the centred position plus the top margin less the bottom one: (30 - 16) / 2 = 7
        // for the icon, (30 - 20) / 2 = 5 for the button. Equal margins cancel out.
        QCOMPARE(e.IconPoint(), QPoint(3 + 2, 7 + 2 - 2));
        QCOMPARE(e.ButtonPoint(), QPoint(editRight + 1, 5 + 1 - 1));

        // The button to the left moves the icon to the right and the edit after the button.
        e.SetButtonAlign(alLeft);
        // Icon and button never share a side here: setting one side pushes the other control
        // across, and SetIconAlign below does the same in the opposite direction.
        QCOMPARE(e.IconAlign(), alRight);
        QCOMPARE(e.EditRect().x(), 3 + 20 + 1 + 1);
        Paint(e);
        QCOMPARE(e.ButtonPoint().x(), 3 + 1);
        QCOMPARE(e.IconPoint().x(), e.EditRect().x() + e.EditRect().width() + 2);
        e.SetIconAlign(alLeft);
        QCOMPARE(e.ButtonAlign(), alRight);
    }

    void centringRoundsTiesToEven_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("iconY");
        QTest::addColumn<int>("buttonY");
        QTest::newRow("even") << 30 << 7 << 5;
        // This row rules out truncation, which would give 7 and 5: (31 - 16) / 2 = 7.5 and (31 -
        // 20) / 2 = 5.5.
        QTest::newRow("odd: 7.5 -> 8, 5.5 -> 6") << 31 << 8 << 6;
        // This row rules out rounding halves up, which would give 9 and 7: (33 - 16) / 2 = 8.5 and
        // (33 - 20) / 2 = 6.5.
        QTest::newRow("odd: 8.5 -> 8, 6.5 -> 6") << 33 << 8 << 6;
    }
    void centringRoundsTiesToEven() {
        QFETCH(int, height);
        QFETCH(int, iconY);
        QFETCH(int, buttonY);
        TgsEdit e;
        Dress(e, 200, height);
        // Dress has set margins of 2 and 1; with them at zero the y is the centring alone.
        e.IconMargin().SetAll(0);
        e.ButtonSkin().Margin().SetAll(0);
        Paint(e);
        QCOMPARE(e.IconPoint().y(), iconY);
        QCOMPARE(e.ButtonPoint().y(), buttonY);
    }

    void clicksOnIconAndButton() {
        TgsEdit e;
        Dress(e);
        int icon = 0, button = 0;
        e.OnIconClick = [&] { ++icon; };
        e.OnButtonClick = [&] { ++button; };
        e.show();
        Paint(e);
        QTest::mouseClick(&e, Qt::LeftButton, {}, e.IconPoint() + QPoint(3, 3));
        QCOMPARE(icon, 1);
        const QPoint b = e.ButtonPoint() + QPoint(10, 10);
        QTest::mouseMove(&e, b);
        QTest::mousePress(&e, Qt::LeftButton, {}, b);
        QTest::mouseRelease(&e, Qt::LeftButton, {}, b);
        QCOMPARE(button, 1);
        // The click on the button must not count as one on the icon too.
        QCOMPARE(icon, 1);
    }

    void readOnlyTextIsCutWhenDrawn() {
        TgsComboBox c;
        Dress(c, 120, 30);
        c.Items() << QStringLiteral("A rather long entry that cannot fit the box");
        c.SetItemIndex(0);
        QVERIFY(!c.NativeEditShown());
        QCOMPARE(c.Text(), c.Items().first());
        const QString drawn = c.DrawnText();
        QVERIFY(drawn.size() < c.Text().size());
        QVERIFY(c.Text().startsWith(drawn));
        QVERIFY(TgsSkinFunctions::TextWidth(c.Font(), drawn) <= c.EditRect().width());
        // Together with the check above this pins the cut to the longest prefix that fits: the
        // drawn text is no wider than the edit area, and one more character would be.
        QVERIFY(TgsSkinFunctions::TextWidth(c.Font(), c.Text().left(drawn.size() + 1)) > c.EditRect().width());
    }

    void itemIndexRules_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("text");
        QTest::newRow("in range") << 1 << 1 << "two";
        QTest::newRow("last") << 2 << 2 << "three";
        QTest::newRow("past the end") << 5 << -1 << "";
        QTest::newRow("just past") << 3 << -1 << "";
        QTest::newRow("none") << -1 << -1 << "";
    }
    void itemIndexRules() {
        QFETCH(int, index);
        QFETCH(int, expected);
        QFETCH(QString, text);
        TgsComboBox c;
        c.Items() << "one"
                  << "two"
                  << "three";
        // Selecting "one" first shows that an index out of range clears the old selection. If it
        // were merely ignored, index 5 would leave 0 and "one" instead of -1 and an empty text.
        c.SetItemIndex(0);
        c.SetItemIndex(index);
        QCOMPARE(c.ItemIndex(), expected);
        QCOMPARE(c.Text(), text);
    }

    void dropDownTogglesAndChooses() {
        QWidget window;
        window.resize(400, 300);
        TgsComboBox c(&window);
        Dress(c, 150, 30);
        c.move(20, 40);
        c.Items() << "alpha"
                  << "beta"
                  << "gamma";
        c.SetItemIndex(1);
        // The gap between box and list: the popup is expected at y 30 + 4 below the box's top, its
        // height plus this space.
        c.SetPopupMenuSpace(4);
        window.show();
        int selected = 0;
        c.OnSelect = [&] { ++selected; };

        c.ButtonClick();
        TPopupMenuEx *m = c.PopupMenu();
        QVERIFY(c.DropDownShown());
        QVERIFY(m->Visible());
        QCOMPARE(m->Count(), 3);
        QCOMPARE(m->Items().at(0)->Caption(), QStringLiteral("alpha"));
        QCOMPARE(m->Items().at(2)->Height(), 20);
        // The list opens with the current item, index 1, already highlighted, though no pointer
        // has moved over it.
        QVERIFY(m->Items().at(1)->MouseOver());
        QVERIFY(!m->Items().at(0)->MouseOver());
        // The list is at least as wide as the box, which Dress made 150 wide.
        QCOMPARE(m->MinWidth(), 150);
        QCOMPARE(m->HorizontalSpace(), 0);
        QCOMPARE(m->PopupForm()->pos(), c.mapToGlobal(QPoint(0, 30 + 4)));

        c.ButtonClick();  // a second time: hidden
        QVERIFY(!c.DropDownShown());
        QVERIFY(!m->Visible());

        c.ButtonClick();
        TCustomPopupForm *f = m->PopupForm();
        // Skips the border and two whole rows, each 20 high plus the item space, then goes 10
        // further to the middle of the third row.
        const int y = m->BorderWidth() + 2 * (20 + m->ItemSpace()) + 10;  // the third item
        // Calls the form's handler directly, so the window system plays no part; the modal test
        // below sends the same click through it.
        f->FormMouseDown(Qt::LeftButton, f->FItemX + 5, y);
        QCOMPARE(c.ItemIndex(), 2);
        QCOMPARE(c.Text(), QStringLiteral("gamma"));
        QVERIFY(!c.DropDownShown());
        QVERIFY(!m->Visible());
        // Only the choice counts: opening, closing and reopening the list before it did not call
        // OnSelect.
        QCOMPARE(selected, 1);

        c.Items().removeLast();  // reopening rebuilds the list from the strings
        c.ButtonClick();
        QCOMPARE(m->Count(), 2);
    }

    // Inside an application-modal window the list must still take the pointer: a real click
    // (through the window system, where modality is enforced) chooses the item and closes it.
    void dropDownTakesInputInModalWindow() {
        QWidget window;
        window.setWindowModality(Qt::ApplicationModal);
        window.resize(400, 300);
        TgsComboBox c(&window);
        Dress(c, 150, 30);
        c.move(20, 40);
        c.Items() << "alpha"
                  << "beta"
                  << "gamma";
        c.SetItemIndex(0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int selected = 0;
        c.OnSelect = [&] { ++selected; };

        c.ButtonClick();
        TPopupMenuEx *m = c.PopupMenu();
        TCustomPopupForm *f = m->PopupForm();
        // The popup needs its native window before windowHandle() can be used below, and must be
        // exposed before it is sent a click.
        QVERIFY(QTest::qWaitForWindowExposed(f));
        const QPoint third(f->FItemX + 5, m->BorderWidth() + 2 * (20 + m->ItemSpace()) + 10);
        QTest::mouseMove(f->windowHandle(), third);
        QTest::mousePress(f->windowHandle(), Qt::LeftButton, {}, third);
        QTest::mouseRelease(f->windowHandle(), Qt::LeftButton, {}, third);
        // The click travels through window system events, so the result is polled for. Once the
        // index has changed, text and count can be compared directly.
        QTRY_COMPARE(c.ItemIndex(), 2);
        QCOMPARE(c.Text(), QStringLiteral("gamma"));
        QCOMPARE(selected, 1);
        QTRY_VERIFY(!m->Visible());
        QVERIFY(!c.DropDownShown());
    }

    // Clicks on the button through the window system, where the open list holds the pointer:
    // a click elsewhere closes the list and the next click on the button opens it again; a
    // click on the button with the list open only closes it; the release of the press that
    // chose an item clicks nothing beneath the list.
    void buttonOpensTheListAfterAClickElsewhere() {
        QWidget window;
        window.resize(400, 300);
        TgsComboBox c(&window), below(&window);
        for (TgsComboBox *box : {&c, &below}) {
            Dress(*box, 150, 30);
            box->Items() << "alpha"
                         << "beta";
        }
        c.move(20, 40);
        below.move(20, 100);  // under the open list
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Paint(c);
        Paint(below);
        int belowClicks = 0;
        below.OnButtonClick = [&] { ++belowClicks; };
        TPopupMenuEx *m = c.PopupMenu();
        const QPoint button = c.pos() + c.ButtonPoint() + QPoint(10, 10);
        auto click = [&](QPoint at) {
            QTest::mouseMove(window.windowHandle(), at);
            QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
            QCoreApplication::processEvents();
        };

        click(button);
        QVERIFY(m->Visible() && c.DropDownShown());
        click(QPoint(300, 250));  // elsewhere in the window
        QVERIFY(!m->Visible() && !c.DropDownShown());
        click(button);
        QVERIFY(m->Visible());
        click(button);
        QVERIFY(!m->Visible() && !c.DropDownShown());
        click(button);
        QVERIFY(m->Visible());

        // The second item lies over the box below: choosing it leaves that box alone.
        TCustomPopupForm *f = m->PopupForm();
        const QPoint second(f->FItemX + 5, m->BorderWidth() + (20 + m->ItemSpace()) + 10);
        QTest::mousePress(f->windowHandle(), Qt::LeftButton, {}, second);
        QCOMPARE(c.ItemIndex(), 1);
        QVERIFY(!m->Visible());
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {},
                            below.pos() + below.ButtonPoint() + QPoint(10, 10));
        QCoreApplication::processEvents();
        QCOMPARE(belowClicks, 0);
    }

    // A click on a button of the window while a list is open, as X delivers it: the list holds
    // the pointer, so press and release both reach the list's window. The press closes the list
    // and goes on to the button; its release must follow, or the click does nothing and the
    // button keeps its pressed look.
    void clickElsewhereWithTheListOpenClicksOnce() {
        QWidget window;
        window.resize(400, 300);
        TgsComboBox c(&window);
        Dress(c, 150, 30);
        c.Items() << "alpha"
                  << "beta";
        c.move(20, 40);
        TgsFadeButton button(&window);
        button.setGeometry(250, 40, 100, 25);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Paint(c);
        int clicks = 0;
        connect(&button, &TgsFadeButton::OnClick, [&] { ++clicks; });
        c.ButtonClick();
        TCustomPopupForm *f = c.PopupMenu()->PopupForm();
        QVERIFY(f->isVisible());
        const QPoint at = f->mapFromGlobal(button.mapToGlobal(QPoint(50, 12)));
        QVERIFY(!f->rect().contains(at));
        QTest::mousePress(f->windowHandle(), Qt::LeftButton, {}, at);
        QVERIFY(!f->isVisible());
        QTest::mouseRelease(f->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QCOMPARE(clicks, 1);
        // Nothing more comes of a later release that the list's window sees.
        QTest::mouseRelease(f->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QCOMPARE(clicks, 1);
    }

    // Disabled, the edit writes its text in the toolkit's grey whether the native edit or the
    // control draws it (a field that looks enabled invites typing that lands elsewhere).
    // From the keyboard: Tab reaches the box, Down opens its list on the chosen item, the
    // arrows move and Enter chooses; Escape closes the list and keeps the choice.
    void keyboardOpensAndChooses() {
        QWidget window;
        window.resize(400, 300);
        TgsComboBox c(&window);
        Dress(c, 150, 30);
        c.move(20, 40);
        c.Items() << "alpha"
                  << "beta"
                  << "gamma";
        c.SetItemIndex(0);
        window.show();
        int selected = 0;
        c.OnSelect = [&] { ++selected; };
        QCOMPARE(c.focusPolicy(), Qt::TabFocus);
        QTest::keyClick(&c, Qt::Key_Down);
        QVERIFY(c.DropDownShown());
        TCustomPopupForm *f = c.PopupMenu()->PopupForm();
        QCOMPARE(f->FSelectedItem, 0);
        QTest::keyClick(f, Qt::Key_Down);
        QTest::keyClick(f, Qt::Key_Down);
        QTest::keyClick(f, Qt::Key_Return);
        QCOMPARE(c.Text(), QStringLiteral("gamma"));
        QCOMPARE(selected, 1);
        QVERIFY(!c.DropDownShown());
        QTest::keyClick(&c, Qt::Key_Space);
        QVERIFY(c.DropDownShown());
        QCOMPARE(f->FSelectedItem, 2);
        QTest::keyClick(f, Qt::Key_Up);
        QTest::keyClick(f, Qt::Key_Escape);
        QVERIFY(!c.PopupMenu()->Visible());
        QCOMPARE(c.Text(), QStringLiteral("gamma"));
        QCOMPARE(selected, 1);
    }

    void disabledTextIsGrey_data() {
        QTest::addColumn<bool>("editable");
        QTest::newRow("native edit") << true;
        QTest::newRow("drawn by the control") << false;
    }
    void disabledTextIsGrey() {
        QFETCH(bool, editable);
        QWidget window;
        window.resize(300, 100);
        TgsEdit e(&window);
        Dress(e);
        e.SetEditable(editable);
        e.SetFontColor(Qt::black);
        e.SetText(QStringLiteral("WWW 888"));
        window.show();
        QVERIFY(Darkest(e, e.EditRect()) < 60);
        e.SetEnabled(false);
        QCOMPARE(Darkest(e, e.EditRect()), qGray(TgsSkinFunctions::GrayText().rgb()));
        QCOMPARE(e.InternalEdit()->palette().color(QPalette::Disabled, QPalette::Base), QColor(Qt::white));
        e.SetEnabled(true);
        QVERIFY(Darkest(e, e.EditRect()) < 60);
    }

    // Keys never go to a field that has just been disabled or hidden.
    void focusLeavesDisabledOrHiddenEdit_data() {
        QTest::addColumn<bool>("hide");
        QTest::newRow("disabled") << false;
        QTest::newRow("hidden") << true;
    }
    void focusLeavesDisabledOrHiddenEdit() {
        QFETCH(bool, hide);
        QWidget window;
        window.resize(300, 100);
        TgsEdit a(&window), b(&window);
        Dress(a);
        Dress(b);
        b.move(0, 50);
        a.SetText(QStringLiteral("kept"));
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        a.InternalEdit()->setFocus();
        QVERIFY(a.InternalEdit()->hasFocus());
        if (hide)
            a.hide();
        else
            a.SetEnabled(false);
        QVERIFY(!a.InternalEdit()->hasFocus());
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(!focus || (focus->isEnabled() && focus->isVisible()));
        QTest::keyClick(window.windowHandle(), Qt::Key_1);
        QCOMPARE(a.Text(), QStringLiteral("kept"));
    }

    // The list as seen (its frame's body, not the shadow around it) starts at the box's left
    // edge and bottom and is at least as wide as the box, whatever its size.
    void dropDownLinesUpWithBox_data() {
        QTest::addColumn<QStringList>("items");
        QTest::newRow("two items") << QStringList{"a", "b"};
        QTest::newRow("wider than the box") << QStringList{"An entry far wider than the box it drops from"};
        QTest::newRow("empty, lower than the frame's borders") << QStringList{};
    }
    void dropDownLinesUpWithBox() {
        QFETCH(QStringList, items);
        QWidget window;
        window.resize(400, 300);
        TgsComboBox c(&window);
        Dress(c, 150, 30);
        c.move(20, 40);
        c.Items() = items;
        c.SetPopupMenuSpace(2);
        c.PopupMenuSkin().FrameImage = ShadowedFrame();
        c.PopupMenuSkin().FrameBorder().SetAll(10);
        c.PopupMenuSkin().BorderWidth = 8;
        window.show();
        c.ButtonClick();
        TCustomPopupForm *f = c.PopupMenu()->PopupForm();
        const QRect body = TgsSkinFunctions::RegionFromImage(f->FOutBitmap, 200, false).boundingRect();
        QVERIFY(!body.isEmpty());
        QCOMPARE(f->pos() + body.topLeft(), c.mapToGlobal(QPoint(0, 30 + 2)));
        // Narrow items: exactly the box's width (an empty menu has a width of its own).
        if (items.size() == 2)
            QCOMPARE(body.width(), 150);
        else
            QVERIFY(body.width() > 150);
    }

    void memoLayoutAndLines() {
        TgsMemo memo;
        memo.ContainerSkin().Margin().SetLeft(4);
        memo.ContainerSkin().Margin().SetTop(5);
        memo.ContainerSkin().Margin().SetRight(6);
        memo.ContainerSkin().Margin().SetBottom(7);
        memo.ContainerSkin().SetPicture(Solid(1, 20, 20, QColor(80, 80, 80)));
        memo.resize(200, 100);
        memo.show();
        QCOMPARE(memo.InternalMemo()->geometry(), QRect(4, 5, 190, 88));
        QCOMPARE(memo.ContainerSkin().Width(), 200);
        QCOMPARE(memo.ContainerSkin().Height(), 100);
        memo.SetLines({"first", "second"});
        QCOMPARE(memo.Lines(), (QStringList{"first", "second"}));
        QCOMPARE(memo.Color(), QColor(Qt::white));

        // Disabled, its lines are grey.
        const QRect inner = memo.InternalMemo()->geometry();
        QVERIFY(Darkest(memo, inner) < 60);
        memo.SetEnabled(false);
        QCOMPARE(Darkest(memo, inner), qGray(TgsSkinFunctions::GrayText().rgb()));
    }
};

QTEST_MAIN(TestEditCombo)
#include "tst_editcombo.moc"
