// The skinned popup menu: measures, layout, scrolling, elevator, hit tests, clicks, sub-menus,
// focus loss and hints. Timers are driven by hand; nothing waits on the clock.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsSkinFunctions.h"

namespace {

// A picture of `states` solid slices of w x h, each in its own opaque colour.
QImage States(int states, int w, int h) {
    // The image starts uninitialised, but the fills cover it from edge to edge, so no stray pixels
    // are left. Slice k occupies x from k * w to (k + 1) * w - 1; a fourth slice would repeat the
    // first colour because of the k % 3.
    QImage img(w * states, h, QImage::Format_ARGB32_Premultiplied);
    const QColor colours[] = {QColor(200, 200, 200), QColor(120, 160, 255), QColor(40, 80, 200)};
    for (int k = 0; k < states; ++k) {
        QPainter p(&img);
        p.fillRect(k * w, 0, w, h, colours[k % 3]);
    }
    return img;
}

// The layout and drag checks below are computed from these sizes, so changing one moves the
// expected positions with it. The up button, the down button and the elevator share the width
// kUpW, which is also what a scroll bar adds to the menu's width.
constexpr int kUpW = 12, kUpH = 14, kDnH = 14, kElevH = 20, kTrackW = 12;

// Parts that change with the mouse get three slices, while the track and the separator get a
// single one. The pictures have to be set before a menu is measured, since the width with a scroll
// bar and the layout of the bar are taken from their sizes.
void Skin(TPopupMenuEx &m) {
    m.SetMenuItemImage(States(3, 20, 20));
    m.SetScrollBarUpImage(States(3, kUpW, kUpH));
    m.SetScrollBarDownImage(States(3, kUpW, kDnH));
    m.SetScrollBarBodyImage(States(1, kTrackW, 30));
    m.SetScrollBarElevatorImage(States(3, kUpW, kElevH));
    m.SetSubMenuImage(States(3, 8, 8));
    m.SetMenuSeparatorImage(States(1, 20, 5));
}

// n items of height h, captions "Item i"; each click records its index and the menu's state.
struct Fixture {
    // A negative maxHeight leaves the menu's own limit alone, whereas 0 is passed on, because zero
    // is a setting with its own meaning (see heights). The minimum width of 200 keeps the width of
    // short captions from depending on the font; tests that measure text set it back to 0.
    explicit Fixture(int n, int h = 20, int maxHeight = -1) {
        Skin(menu);
        menu.SetMinWidth(200);
        if (maxHeight >= 0) menu.SetMaxHeight(maxHeight);
        for (int i = 0; i < n; ++i) {
            auto *item = new TMenuItemEx(&owner);
            item->SetCaption(QStringLiteral("Item %1").arg(i));
            item->SetHeight(h);
            // The handler captures this, so a Fixture must stay where it was built and must not be
            // copied. It records the menu's state at the moment of the call, which lets a test
            // tell whether hiding came before or after the click.
            item->OnClick = [this, i](TMenuItemEx *) {
                clicked.append(i);
                indexAtClick = menu.ItemIndex();
                visibleAtClick = menu.Visible();
            };
            menu.Add(item);
        }
    }
    TCustomPopupForm *form() { return menu.PopupForm(); }
    // With the default spacing item 3 gives 10 + 3 * 23 + 10 = 89. When all items have the same
    // height, the result is also the middle of the i-th row shown, so a scrolled menu can be
    // clicked by row number.
    int yOfItem(int i) const  // middle of item i when the menu's top item is 0
    {
        int y = menu.BorderWidth() + menu.VerticalSpace();
        for (int k = 0; k < i; ++k) y += menu.Items().at(k)->Height() + menu.ItemSpace();
        return y + menu.Items().at(i)->Height() / 2;
    }
    // Plays the page animation to its end by calling the timer's handler directly. A page takes 41
    // ticks, so the bound of 100 is not reached in normal use; it keeps a timer that never stops
    // from hanging the run.
    void finishAnimation() {
        for (int k = 0; k < 100 && form()->ATimer.isActive(); ++k) form()->ATimerTimer();
    }

    // Declared before menu, which is built with its address: members are destroyed in reverse
    // order, so the menu goes first and the owner with the items after it. Swapping the two would
    // hand the menu the address of an object not yet constructed.
    QObject owner;
    TPopupMenuEx menu{&owner};
    QList<int> clicked;
    // Neither start value can be mistaken for a result: -1 is what ItemIndex gives when nothing
    // was clicked, so -2 means the handler never ran, and true makes a check for a hidden menu
    // fail unless the handler cleared it.
    int indexAtClick = -2;
    bool visibleAtClick = true;
};

}  // namespace

// Each slot builds its own Fixture and mostly calls the popup window's handlers (FormMouseDown,
// FormMouseMove, ATimerTimer) directly, then reads its fields, so positions and steps are exact.
// The slots about keys and outside presses send real Qt events instead, because there the delivery
// and the grabs are what is checked. Slots ending in _data supply the rows for the slot of the
// same name.
class TestPopupMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other slots. A fixed 800 x 600 screen makes edge placement and the
    // height limit of 600 the same on whatever display the tests run.
    void initTestCase() { TPopupMenuEx::SetScreenSizeOverride(QSize(800, 600)); }
    // QtTest calls this after each test function and each data row, also when a check failed and
    // returned early, so a window left showing cannot influence the next one.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets()) w->hide();
    }

    void itemDefaultsAndSeparator() {
        TMenuItemEx a;
        QCOMPARE(a.Height(), 35);
        QCOMPARE(a.ImageIndex2(), -1);
        QCOMPARE(a.ShortCurSpace(), 5);
        a.SetHeight(40);
        // Turning an item into a separator replaces the height it had, here 40, with 5. A height
        // set afterwards is kept and leaves the separator flag on, so the order of the two calls
        // matters.
        a.SetSeparator(true);
        QCOMPARE(a.Height(), 5);
        a.SetHeight(9);
        QCOMPARE(a.Height(), 9);
        QVERIFY(a.Separator());
    }

    // The expected order puts Shift before Ctrl. QKeySequence would write Ctrl+Shift+M, so it
    // can't simply replace ShortCutToText without changing what the menus show and how wide they
    // are.
    void shortCutText() {
        QCOMPARE(ShortCutToText(QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_M)),
                 QStringLiteral("Shift+Ctrl+M"));
        QCOMPARE(ShortCutToText(QKeyCombination(Qt::AltModifier, Qt::Key_F4)), QStringLiteral("Alt+F4"));
    }

    void widths() {
        Fixture f(0);
        // Undoes the 200 set by the Fixture, which would otherwise hide the computed widths. An
        // empty menu then falls back to 250, and the frame's two sides (7 + 5) and the horizontal
        // space on both sides (2 * 2) are added to that.
        f.menu.SetMinWidth(0);
        QCOMPARE(f.menu.VisibleItemCount(), 0);
        QCOMPARE(f.menu.MenuWidth(false), 250);
        f.menu.FrameBorder()->SetLeft(7);
        f.menu.FrameBorder()->SetRight(5);
        f.menu.SetHorizontalSpace(2);
        QCOMPARE(f.menu.MenuWidth(false), 250 + 12 + 4);
        QCOMPARE(f.menu.MenuWidth(true), 250 + 12 + 4 + kUpW);  // elevator image width

        auto *item = new TMenuItemEx(&f.owner);
        item->SetCaption(QStringLiteral("Open the gate"));
        f.menu.Add(item);
        const QFont font = f.menu.Font()->Font;
        const int caption = TgsSkinFunctions::TextWidth(font, item->Caption());
        // A caption costs its text width plus 16 pixels. A shortcut adds its own text width,
        // measured in the shortcut font, plus the item's ShortCurSpace, 5 by default.
        QCOMPARE(f.menu.ItemTextWidth(item), caption + 16);
        item->SetShortCut(QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_M));
        const int shortcut = TgsSkinFunctions::TextWidth(f.menu.ShortCutFont()->Font, QStringLiteral("Shift+Ctrl+M"));
        QCOMPARE(f.menu.ItemTextWidth(item), caption + 16 + shortcut + 5);

        TImageList icons(16, 16), stars(40, 10);
        f.menu.SetImageList(&icons);
        f.menu.SetImageList2(&stars);
        // The terms in order: caption and its 16, shortcut and its 5, the 16 of the left icon
        // list, the 40 of the right one, the frame's 12 and the horizontal space's 4. The fallback
        // of 250 is gone once there is an item.
        const int natural = caption + 16 + shortcut + 5 + 16 + 40 + 12 + 4;
        QCOMPARE(f.menu.MenuWidth(false), natural);
        f.menu.SetMaxWidth(100);
        QCOMPARE(f.menu.MenuWidth(false), 100);
        f.menu.SetMinWidth(120);  // the minimum wins over the maximum
        QCOMPARE(f.menu.MenuWidth(false), 120);
        // Zero lifts the limit rather than leaving the earlier 100 in place: had 100 stayed, the
        // width would still be the 120 of the minimum.
        f.menu.SetMaxWidth(0);  // ignored
        QCOMPARE(f.menu.MenuWidth(false), natural);
    }

    // Each item is measured in the font it is drawn in, so a selected caption in a wider font
    // never runs into the right-hand image.
    void itemsMeasuredInTheirOwnFont_data() {
        // The rows state the order of preference: disabled beats selected, and a disabled item's
        // shortcut also takes the disabled font. Selection alone changes the caption's font but
        // not the shortcut's.
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("captionPixels");  // of the font the caption is drawn in
        QTest::addColumn<int>("shortCutPixels");
        QTest::newRow("plain") << false << true << 12 << 10;
        QTest::newRow("selected") << true << true << 30 << 10;
        QTest::newRow("disabled") << false << false << 22 << 22;
        QTest::newRow("selected and disabled") << true << false << 22 << 22;
    }
    void itemsMeasuredInTheirOwnFont() {
        QFETCH(bool, selected);
        QFETCH(bool, enabled);
        QFETCH(int, captionPixels);
        QFETCH(int, shortCutPixels);
        Fixture f(0);
        f.menu.SetMinWidth(0);
        // Sizes are given in pixels, not points, so the widths don't vary with the screen's
        // resolution.
        auto sized = [](int pixels, bool bold) {
            QFont font;
            font.setPixelSize(pixels);
            font.setBold(bold);
            return font;
        };
        // Four different sizes are used so that a measured width points to one font only. The
        // caption fonts of enabled items are bold and the other two are not.
        f.menu.Font()->Font = sized(12, true);
        f.menu.SelectedFont()->Font = sized(30, true);
        f.menu.DisabledFont()->Font = sized(22, false);
        f.menu.ShortCutFont()->Font = sized(10, false);
        auto *item = new TMenuItemEx(&f.owner);
        item->SetCaption(QStringLiteral("127.0.0.1:36719"));
        item->SetShortCut(QKeyCombination(Qt::ControlModifier, Qt::Key_D));
        item->SetSelected(selected);
        item->SetEnabled(enabled);
        f.menu.Add(item);
        // Of the caption sizes in the rows, 22 is the disabled font and the only one that isn't
        // bold, so comparing with 22 rebuilds the right weight without another column.
        const int caption = TgsSkinFunctions::TextWidth(sized(captionPixels, captionPixels != 22), item->Caption());
        const int shortcut = TgsSkinFunctions::TextWidth(sized(shortCutPixels, false), QStringLiteral("Ctrl+D"));
        QCOMPARE(f.menu.ItemTextWidth(item), caption + 16 + shortcut + 5);

        // Laid out with a left icon and right-hand stars, in a frame as wide as the border (as
        // the tray menu's): the caption ends before the stars.
        f.menu.FrameBorder()->SetAll(f.menu.BorderWidth());
        TImageList icons(26, 26), stars(95, 16);
        f.menu.SetImageList(&icons);
        f.menu.SetImageList2(&stars);
        // The shortcut is dropped so that the caption alone stands between the icon and the stars;
        // the width is then measured afresh for Show.
        item->SetShortCut(QKeyCombination());
        f.menu.Show(10, 10);
        const int captionEnd = icons.Width() + 8 + caption;
        // Unless a width limit cuts in, the menu is caption + 16 + 26 + 95 + 20 wide and the item
        // area loses the 20. The stars therefore start at caption + 137 - 95 - 5 = caption + 37,
        // while the caption ends at caption + 34, three pixels before them.
        const int starsStart = f.form()->FItemsWidth - stars.Width() - 5;
        QVERIFY2(captionEnd <= starsStart, qPrintable(QStringLiteral("%1 > %2").arg(captionEnd).arg(starsStart)));

        // The width a caption was measured at follows a change of the item's state.
        item->SetSelected(!selected);
        item->SetEnabled(true);
        // The item is now enabled with its selection reversed, so the plain font of 12 applies
        // where it was selected and the selected font of 30 where it wasn't. No shortcut is left,
        // hence only the 16 is added.
        const int other = TgsSkinFunctions::TextWidth(sized(selected ? 12 : 30, true), item->Caption());
        QCOMPARE(f.menu.ItemTextWidth(item), other + 16);
    }

    void heights_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("visible");
        // start = 2*10 - 3 = 17; each item adds 23
        QTest::newRow("all fit") << 5 << 600 << 17 + 5 * 23 << 5;
        // The base of 17 already has one gap of 3 taken off, and it stays 17 even when no item has
        // a gap to give.
        QTest::newRow("empty") << 0 << 600 << 17 << 0;
        // An item is taken only while the total stays below the limit. Here the limit is 17 + 69 =
        // 86: two items make 63, and a third would make exactly 86, so it is left out.
        QTest::newRow("exact limit stops") << 5 << 17 + 3 * 23 << 17 + 2 * 23 << 2;
        // With the limit at 87 the third item's total of 86 is below it, so three are shown. The
        // tests that want seven rows use the same trailing + 1.
        QTest::newRow("one below limit") << 5 << 17 + 3 * 23 + 1 << 17 + 3 * 23 << 3;
        // Height and VisibleItemCount read zero differently: the height runs on to 17 + 690 = 707
        // as if unlimited, while the count finds no room for even one item.
        QTest::newRow("zero: unlimited height, no room") << 30 << 0 << 17 + 30 * 23 << 0;
    }
    void heights() {
        QFETCH(int, items);
        QFETCH(int, maxHeight);
        QFETCH(int, height);
        QFETCH(int, visible);
        Fixture f(items, 20, maxHeight);
        QCOMPARE(f.menu.Height(), height);
        QCOMPARE(f.menu.VisibleItemCount(), visible);
    }

    // A negative value and one above the screen's 600 both leave the limit at 600, but zero is
    // accepted and kept. Code that treats zero as a refused value would break this.
    void maxHeightSetter() {
        Fixture f(1);
        QCOMPARE(f.menu.MaxHeight(), 600);
        QCOMPARE(f.menu.MaxWidth(), 400);
        f.menu.SetMaxHeight(-3);
        QCOMPARE(f.menu.MaxHeight(), 600);
        f.menu.SetMaxHeight(5000);
        QCOMPARE(f.menu.MaxHeight(), 600);
        f.menu.SetMaxHeight(0);
        QCOMPARE(f.menu.MaxHeight(), 0);
    }

    void placementOnScreen_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("keepX");
        QTest::addColumn<bool>("keepY");
        QTest::newRow("inside") << QPoint(100, 100) << true << true;
        QTest::newRow("right edge") << QPoint(790, 100) << false << true;
        QTest::newRow("bottom edge") << QPoint(100, 590) << true << false;
        QTest::newRow("negative") << QPoint(-40, -40) << true << true;
    }
    void placementOnScreen() {
        QFETCH(QPoint, at);
        QFETCH(bool, keepX);
        QFETCH(bool, keepY);
        Fixture f(5);
        f.menu.Show(at.x(), at.y());
        const int w = f.menu.Width(), h = f.menu.Height();
        // A menu that would cross the right or bottom edge is moved to end 10 pixels short of it,
        // not cut. Five items are 17 + 115 = 132 high, so at y = 590 the menu lands at 600 - 132 -
        // 10 = 458. Negative positions become 0, with no margin.
        QCOMPARE(f.form()->x(), keepX ? std::max(at.x(), 0) : 800 - w - 10);
        QCOMPARE(f.form()->y(), keepY ? std::max(at.y(), 0) : 600 - h - 10);
        QVERIFY(f.menu.Visible());
        QCOMPARE(f.form()->size(), QSize(w, h));
    }

    void layoutWithoutScrollBar() {
        Fixture f(5);
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        QVERIFY(!w->FScrollerShow);
        // A zero width stands for a button that isn't laid out.
        QCOMPARE(w->FScrlUpW, 0);
        // The item area runs over the bar's column.
        QCOMPARE(w->FItemsWidth, f.menu.Width() - 20);
        QCOMPARE(w->FItemsX, 10);
        QCOMPARE(w->FItemsY, 10);
        QCOMPARE(w->FItemsHeight, f.menu.Height() - 20);
        QCOMPARE(w->FDisplayItemCnt, 5);
    }

    void layoutWithScrollBar() {
        // The count shown follows from 17 + 12 * 23 = 293, which is below 300, while a thirteenth
        // item would make 316. So twelve rows are shown and the window is 293 high.
        Fixture f(200, 20, 300);
        f.menu.SetScrollbarOverLap(2);
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        const int W = f.menu.Width(), H = f.menu.Height();
        QVERIFY(w->FScrollerShow);
        QCOMPARE(W, f.menu.MenuWidth(true));
        QCOMPARE(w->FDisplayItemCnt, f.menu.VisibleItemCount());
        // The bar stands against the right border with one pixel between them: 10 for the border,
        // 12 for the track and 1 more. The up button likewise starts one pixel below the top
        // border, at 11, while the down button ends right on the bottom one.
        const int x0 = W - 10 - kTrackW - 1;
        QCOMPARE(w->FScrlUpX, x0);
        QCOMPARE(w->FScrlUpY, 11);
        QCOMPARE(w->FScrlUpW, kUpW);
        QCOMPARE(w->FScrlDnY, H - 10 - kDnH);
        QCOMPARE(w->FScrollerT, kUpH + 10 - 2);
        // The overlap of 2 lets the track reach under both buttons. With a height of 293 the down
        // button starts at 293 - 10 - 14 = 269 and the track at 14 + 10 - 2 = 22, so the track is
        // 269 + 2 - 22 + 2 = 251 high and the elevator of 20 has 231 pixels to travel.
        QCOMPARE(w->FScrollerH, w->FScrlDnY + 2 - w->FScrollerT + 2);
        QCOMPARE(w->FScrollerS, kElevH);
        QCOMPARE(w->FScrollerY, w->FScrollerT);  // top position
        QCOMPARE(w->FItemsWidth, W - 20 - kUpW);
        QCOMPARE(w->FMaxHeight, H);
    }

    void wheelScrollsOneLine() {
        Fixture f(10, 20, 17 + 7 * 23 + 1);  // 7 fit
        f.menu.Show(0, 0);
        TCustomPopupForm *w = f.form();
        QCOMPARE(w->FDisplayItemCnt, 7);
        w->FormMouseWheel(120);  // away from the user: up, already at the top
        QCOMPARE(w->FTopIndex, 0);
        // Five notches are sent but only three can count: with ten items and seven shown, the last
        // top index is 10 - 7 = 3.
        for (int k = 0; k < 5; ++k) w->FormMouseWheel(-120);
        QCOMPARE(w->FTopIndex, 3);  // stops at count - shown
        w->FormMouseWheel(120);
        QCOMPARE(w->FTopIndex, 2);
    }

    void pageScrollEnds() {
        Fixture f(20, 20, 17 + 7 * 23 + 1);
        f.menu.Show(0, 0);
        TCustomPopupForm *w = f.form();
        w->PageUp();  // at the top: nothing
        QVERIFY(!w->ATimer.isActive());
        QCOMPARE(w->FTopIndex, 0);

        // No event loop runs in this slot, so the started timer never fires by itself and the
        // ticks counted below are exactly the ones made by hand.
        w->FormKeyDown(Qt::Key_PageDown);
        QVERIFY(w->ATimer.isActive());
        QCOMPARE(w->ATimer.interval(), 20);
        // The top index jumps to its final value at once; the animation afterwards moves only the
        // picture and the elevator. Code reading FTopIndex during a page therefore sees the new
        // page.
        QCOMPARE(w->FTopIndex, 7);
        // Seven old and seven new rows of 23, less the gap after the last one: 322 - 3 = 319.
        QCOMPARE(w->FMenuBitmap.height(), 14 * 23 - 3);  // the strip holds old and new pages
        w->PageDown();                                   // ignored while animating
        QCOMPARE(w->FTopIndex, 7);
        // The fortieth tick must still leave the timer running and the forty-first stops it. A
        // change to the number of steps shows up here as an off-by-one.
        for (int tick = 0; tick < 40; ++tick) w->ATimerTimer();
        QVERIFY(w->ATimer.isActive());  // 41 ticks in all
        w->ATimerTimer();
        QVERIFY(!w->ATimer.isActive());

        // Going on from 7 by a full page would leave fewer than seven rows to show, so the step is
        // cut to 20 - 7 - 7 = 6 and the last page is full, with the top at 13.
        w->PageDown();  // 7 + 14 >= 20: only the 6 that remain
        QCOMPARE(w->FTopIndex, 13);
        f.finishAnimation();
        w->PageDown();  // at the end: nothing
        QVERIFY(!w->ATimer.isActive());
        QCOMPARE(w->FTopIndex, 13);
        w->FormKeyDown(Qt::Key_PageUp);
        QCOMPARE(w->FTopIndex, 6);
        f.finishAnimation();
        // From 6 a full page up would give -1; the top is held at 0.
        w->PageUp();
        QCOMPARE(w->FTopIndex, 0);
    }

    void pageAnimationEasing() {
        Fixture f(20, 20, 17 + 7 * 23 + 1);
        f.menu.Show(0, 0);
        TCustomPopupForm *w = f.form();
        const int start = w->FScrollerY;
        w->PageDown();
        const int count = 20, D = 7;
        // The target of the animation divides by count - shown + 1 = 14, so the move to item 7
        // aims at 1 - 7 / 14, half of the elevator's travel.
        const int end =
            int(std::nearbyint((1.0 - double(count - 7 - D + 1) / (count - D + 1)) * (w->FScrollerH - w->FScrollerS))) +
            w->FScrollerT;
        QCOMPARE(w->FScrollerStart, start);
        QCOMPARE(w->FScrollerEnd, end);
        for (int step = 0; step <= 10; ++step) {
            w->ATimerTimer();
            // The step number is used before it is raised: the first tick has step 0, tanh(0) = 0,
            // and the elevator hasn't moved although FAnimationStep is already 1. At step 10 it
            // has covered tanh(pi / 4), about 0.66 of the way, so the movement is fast first and
            // slows down.
            const double e = std::tanh(step * M_PI / 40.0);
            QCOMPARE(w->FAnimationStep, step + 1);
            QCOMPARE(w->FScrollerY, start + int(std::nearbyint(e * (end - start))));
        }
        // Mouse moves are ignored meanwhile.
        const int selected = w->FSelectedItem;
        w->FormMouseMove(30, f.yOfItem(2));
        QCOMPARE(w->FSelectedItem, selected);
        f.finishAnimation();
        // Back to the resting rule: top / (count - shown).
        const double rest = 7.0 / 13.0;
        QCOMPARE(w->FScrollerY, int(std::nearbyint(rest * (w->FScrollerH - w->FScrollerS))) + w->FScrollerT);
    }

    void elevatorDrag() {
        Fixture f(200, 20, 300);
        f.menu.Show(0, 0);
        TCustomPopupForm *w = f.form();
        const int n = 200, D = w->FDisplayItemCnt;
        const int T = w->FScrollerT, H = w->FScrollerH, S = w->FScrollerS;
        // Grab the elevator 5 pixels below its top.
        w->FormMouseDown(Qt::LeftButton, w->FScrollerX + 2, w->FScrollerY + 5);
        QVERIFY(w->FScroll);
        // The offset is the elevator's top minus the pointer's y at the press. Adding it to later
        // pointer positions keeps the elevator from jumping to the pointer when it is grabbed
        // below its top.
        QCOMPARE(w->FScrollerDelta, -5);
        // The pointer moves 37 pixels down the track from where it grabbed, so the elevator's top
        // must end at 37 below the track's start.
        const int y = T + 5 + 37;
        w->FormMouseMove(w->FScrollerX + 2, y);
        QCOMPARE(w->FScrollerY, y - 5);
        const double frac = double(y - 5 - T) / (H - S);
        // With 200 items and 12 shown this is round(189 * frac - 1) + 1, so the track is divided
        // among 189 top positions, 0 to 188. At frac = 1 the formula alone would give 189, one too
        // many, which is why the ends are checked separately.
        QCOMPARE(w->FTopIndex, int(std::nearbyint(n - (1 - frac) * (n - D + 1) - D)) + 1);
        // Past either end the pointer no longer decides: the list goes to its last or first top
        // position and the elevator to the end of its travel.
        w->FormMouseMove(w->FScrollerX + 2, w->FScrlDnY + 1);  // below the down button's top
        QCOMPARE(w->FTopIndex, n - D);
        QCOMPARE(w->FScrollerY, T + H - S);
        w->FormMouseMove(w->FScrollerX + 2, T - 1);  // above the track
        QCOMPARE(w->FTopIndex, 0);
        QCOMPARE(w->FScrollerY, T);
        w->FormMouseUp();
        QVERIFY(!w->FScroll);
        QVERIFY(!w->FMouseClicked);
    }

    void elevatorRestingPositions() {
        Fixture f(200, 20, 300);
        f.menu.Show(0, 0);
        TCustomPopupForm *w = f.form();
        const int D = w->FDisplayItemCnt;
        const int range = w->FScrollerH - w->FScrollerS;
        // Sets the top index directly and redraws, since drawing is what places a resting
        // elevator. The fraction comes down to top / (200 - shown): 0 at the start, 50 / 188 in
        // the middle and 1 at the end.
        for (int top : {0, 50, 200 - D}) {
            w->FTopIndex = top;
            w->DrawMenu();
            const double fr = 1.0 - double(200 - D - top) / double(200 - D);
            QCOMPARE(w->FScrollerY, int(std::nearbyint(fr * range)) + w->FScrollerT);
        }
    }

    void trackClicksPage() {
        Fixture f(200, 20, 300);
        f.menu.Show(0, 0);
        TCustomPopupForm *w = f.form();
        const int D = w->FDisplayItemCnt;
        // Ten pixels below the elevator's lower end is bare track, and a press there pages down by
        // the rows shown.
        w->FormMouseDown(Qt::LeftButton, w->FScrollerX + 1, w->FScrollerY + w->FScrollerS + 10);
        QCOMPARE(w->FTopIndex, D);
        // The animation has to be finished between presses, because a page asked for while one is
        // still running is ignored and the next check would see an unchanged top.
        f.finishAnimation();
        w->FormMouseUp();
        // The scroll buttons move by a whole page, not by a line: from one page to two here, then
        // back to one with the up button. The pressed part is noted in FPressedItem.
        w->FormMouseDown(Qt::LeftButton, w->FScrlDnX + 1, w->FScrlDnY + 1);  // down button
        QCOMPARE(w->FPressedItem, siDownBtn);
        QCOMPARE(w->FTopIndex, 2 * D);
        f.finishAnimation();
        w->FormMouseUp();
        w->FormMouseDown(Qt::LeftButton, w->FScrlUpX + 1, w->FScrlUpY + 1);  // up button
        QCOMPARE(w->FPressedItem, siUpBtn);
        QCOMPARE(w->FTopIndex, D);
        f.finishAnimation();
        w->FormMouseUp();
        // The down button's counterpart is pressed with the right button here; neither a page nor
        // the pressed state may result.
        w->FormMouseDown(Qt::RightButton, w->FScrlUpX + 1, w->FScrlUpY + 1);  // ignored
        QVERIFY(!w->ATimer.isActive());
        QVERIFY(!w->FMouseClicked);
    }

    void hitTestEndsInclusive() {
        Fixture f(5, 20);
        f.menu.SetVerticalSpace(4);
        const int b = 10 + 4;
        QCOMPARE(f.menu.ItemAtY(0, b - 1), -1);
        QCOMPARE(f.menu.ItemAtY(0, b), 0);
        // Both ends count, so an item of height 20 answers for 21 rows of pixels, b to b + 20.
        // That leaves two pixels of the gap of 3 without an item, b + 21 and b + 22, before the
        // next one starts at b + 23.
        QCOMPARE(f.menu.ItemAtY(0, b + 20), 0);
        QCOMPARE(f.menu.ItemAtY(0, b + 21), -1);  // in the gap
        QCOMPARE(f.menu.ItemAtY(0, b + 23), 1);
        // The first argument is the item lying at the top of the list, normally the scroll
        // position, so the same y gives item 2 here. A start outside the list, -1 or 5, gives -1,
        // and so does a y below the last item.
        QCOMPARE(f.menu.ItemAtY(2, b), 2);  // walks from the given item
        QCOMPARE(f.menu.ItemAtY(5, b), -1);
        QCOMPARE(f.menu.ItemAtY(-1, b), -1);
        QCOMPARE(f.menu.ItemAtY(0, b + 5 * 23), -1);
    }

    void clickRunsHandlerAfterHiding() {
        Fixture f(5);
        f.menu.Show(50, 50);
        // The press alone makes the click; no release is needed. By the time the handler runs,
        // ItemIndex is already set and the window is already hidden, so a handler may open
        // something else without the menu lying over it.
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(3));
        QCOMPARE(f.clicked, QList<int>{3});
        QCOMPARE(f.indexAtClick, 3);
        QVERIFY(!f.visibleAtClick);
        QVERIFY(!f.menu.Visible());
    }

    void clickOnDisabledItemDoesNothing() {
        Fixture f(5);
        f.menu.Items().at(2)->SetEnabled(false);
        auto *child = new TMenuItemEx(&f.owner);
        // The child is there to show that a disabled item doesn't open its sub-menu either. The
        // press leaves the menu open and ItemIndex at -1.
        f.menu.Items().at(2)->Add(child);
        f.menu.Show(50, 50);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(2));
        QVERIFY(f.clicked.isEmpty());
        QVERIFY(f.menu.Visible());
        QVERIFY(!f.form()->FSubMenuShowed);
        QCOMPARE(f.menu.ItemIndex(), -1);
    }

    void subMenuOpensLevelWithItem() {
        Fixture f(20, 20, 17 + 7 * 23 + 1);
        TMenuItemEx *parent = f.menu.Items().at(5);
        for (int k = 0; k < 3; ++k) {
            auto *c = new TMenuItemEx;
            c->SetCaption(QStringLiteral("Child %1").arg(k));
            parent->Add(c);
        }
        f.menu.Show(100, 40);
        TCustomPopupForm *w = f.form();
        // After two lines down the top index is 2, so item 5 is in row 5 - 2 = 3. The click and
        // the expected height below both use the row, not the item's index.
        w->LineDown();
        w->LineDown();  // item 5 is now the fourth shown
        w->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(3));
        QVERIFY(f.clicked.isEmpty());  // the item itself is not clicked
        QVERIFY(w->FSubMenuShowed);
        TPopupMenuEx *sub = w->FSubmenu;
        QVERIFY(sub);
        QVERIFY(sub->IsSubMenu());
        QCOMPARE(sub->Count(), 3);
        QCOMPARE(sub->ParentItem(), parent);
        QVERIFY(sub->Visible());
        // Three rows of 23 below the parent's top: 40 + 69 = 109. Both windows have the same
        // border, so the first child lies level with the item that opened it. Sideways the two
        // windows overlap by 6 pixels.
        QCOMPARE(sub->PopupForm()->y(), 40 + 3 * 23);
        QCOMPARE(sub->PopupForm()->x(), 100 + f.menu.Width() - 6);
        QCOMPARE(sub->PopupForm()->FHideAction, haClose);
    }

    void clickInSubMenuClosesBoth() {
        Fixture f(3);
        TMenuItemEx *parent = f.menu.Items().at(1);
        int chosen = -1;
        bool parentVisible = true;
        for (int k = 0; k < 3; ++k) {
            auto *c = new TMenuItemEx;
            c->SetHeight(20);
            c->SetCaption(QStringLiteral("Child entry %1").arg(k));
            c->OnClick = [&, k](TMenuItemEx *) {
                chosen = k;
                parentVisible = f.menu.Visible();
            };
            parent->Add(c);
        }
        f.menu.Show(10, 10);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(1));
        TPopupMenuEx *sub = f.form()->FSubmenu;
        // Inside the sub-menu the second child's middle is border 10 + one row of 23 + half of 20,
        // which is 43. The children's height is set to 20 for this, as the default of 35 would put
        // another child there.
        sub->PopupForm()->FormMouseDown(Qt::LeftButton, sub->PopupForm()->FItemX + 5, 10 + 23 + 10);
        QCOMPARE(chosen, 1);
        QCOMPARE(sub->ItemIndex(), 1);
        // The parent must be hidden before the child's handler runs, not merely afterwards. The
        // item that holds the children has a handler too, and it must not be called.
        QVERIFY(!parentVisible);
        QVERIFY(!sub->Visible());
        QVERIFY(f.clicked.isEmpty());
    }

    void subMenuOpensLeftNearScreenEdge() {
        Fixture f(3);
        auto *child = new TMenuItemEx;
        child->SetCaption(QStringLiteral("A child wide enough to leave the screen"));
        f.menu.Items().at(0)->Add(child);
        // Ends the parent 20 pixels from the screen's edge, outside the margin of 10, so the
        // parent itself isn't moved. There is no room for the sub-menu on its right, so it opens
        // on the left, with the same overlap of 6.
        f.menu.Show(800 - f.menu.Width() - 20, 40);
        const int parentLeft = f.form()->x();
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(0));
        TPopupMenuEx *sub = f.form()->FSubmenu;
        QVERIFY(sub && sub->Visible());
        QCOMPARE(sub->PopupForm()->x(), parentLeft - sub->Width() + 6);
    }

    void subMenuTopIndexKeptAndClamped() {
        Fixture f(2);
        TMenuItemEx *parent = f.menu.Items().at(1);
        for (int k = 0; k < 30; ++k) {
            auto *c = new TMenuItemEx;
            c->SetHeight(20);
            parent->Add(c);
        }
        // The limit is set on the parent before the sub-menu exists, and the sub-menu follows it:
        // seven of its thirty rows fit and it can scroll as far as 23. With the screen's 600 as
        // its limit 25 rows would fit and the top could not get to 20.
        f.menu.SetMaxHeight(17 + 7 * 23 + 1);
        f.menu.Show(10, 10);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(1));
        TPopupMenuEx *sub = f.form()->FSubmenu;
        TCustomPopupForm *sw = sub->PopupForm();
        for (int k = 0; k < 20; ++k) sw->LineDown();
        QCOMPARE(sw->FTopIndex, 20);
        sw->FocusLost(nullptr);  // focus went elsewhere: both close, the position is kept
        QVERIFY(!sub->Visible());
        QVERIFY(!f.menu.Visible());
        // The position is stored in the parent's item, not only in the window, so it is still
        // there for the next opening.
        QCOMPARE(parent->SubMenuTopItem(), 20);

        // Children removed while hidden: the kept position is brought into range.
        while (parent->Count() > 10) delete parent->Items(parent->Count() - 1);
        f.menu.Show(10, 10);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(1));
        // The kept 20 is beyond the ten children left, so it is cut to the last full page: 10 - 7
        // = 3 with seven shown. The same window pointer is read again, so the sub-menu's window
        // has to outlive its closing.
        QCOMPARE(sw->FTopIndex, 10 - sw->FDisplayItemCnt);
        QVERIFY(sw->FTopIndex + sw->FDisplayItemCnt <= sub->Count());
    }

    // Keys: Up/Down walk the enabled items (separators and disabled ones passed over), the
    // window scrolls just enough to show the hovered one, and the ends hold.
    void keysMoveTheHoverAndScroll() {
        Fixture f(12, 20, 17 + 7 * 23 + 1);  // seven of twelve shown
        f.menu.Items().at(2)->SetSeparator(true);
        f.menu.Items().at(3)->SetEnabled(false);
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        QCOMPARE(w->FDisplayItemCnt, 7);
        // Collects each item flagged as hovered rather than reading one index, so a flag left
        // behind on an earlier item makes the comparison fail.
        auto hovered = [&] {
            QList<int> on;
            for (int i = 0; i < f.menu.Count(); ++i)
                if (f.menu.Items().at(i)->MouseOver()) on.append(i);
            return on;
        };
        QTest::keyClick(w, Qt::Key_Up);  // nothing hovered yet: the last one shown
        QCOMPARE(w->FSelectedItem, 6);
        // Row 7 is just below the seven shown (0 to 6), so the list scrolls by one and the top
        // becomes 1.
        QTest::keyClick(w, Qt::Key_Down);
        QCOMPARE(w->FSelectedItem, 7);
        QCOMPARE(w->FTopIndex, 1);
        // The steps build on each other. Seven times Up from 11 reaches 4 and pulls the top from 5
        // to 4; one more Up passes the disabled 3 and the separator 2 and lands on 1, with the top
        // following to 1. The second and last rows press more often than there are items to show
        // that the ends hold.
        const struct {
            int key, presses, item, top;
        } steps[] = {{Qt::Key_Down, 4, 11, 5},
                     {Qt::Key_Down, 3, 11, 5},
                     {Qt::Key_Up, 7, 4, 4},
                     {Qt::Key_Up, 1, 1, 1},
                     {Qt::Key_Up, 5, 0, 0}};
        for (const auto &step : steps) {
            for (int k = 0; k < step.presses; ++k) QTest::keyClick(w, Qt::Key(step.key));
            QCOMPARE(w->FSelectedItem, step.item);
            QCOMPARE(w->FTopIndex, step.top);
            QCOMPARE(hovered(), QList<int>{step.item});
        }
        // Page keys still page.
        QTest::keyClick(w, Qt::Key_PageDown);
        f.finishAnimation();
        // A page of 7 from the top would leave only five rows, so the step is cut to 12 - 7 = 5.
        QCOMPARE(w->FTopIndex, 5);
        QVERIFY(f.clicked.isEmpty());
    }

    void enterClicksEscapeCloses() {
        Fixture f(5);
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        QTest::keyClick(w, Qt::Key_Return);  // nothing hovered: nothing happens
        QTest::keyClick(w, Qt::Key_Right);
        QVERIFY(f.menu.Visible());
        QVERIFY(f.clicked.isEmpty());
        // With nothing hovered, Down starts at item 0, so two presses reach item 1, the one Enter
        // clicks below.
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Right);  // no children: an arrow does not click
        QVERIFY(f.clicked.isEmpty());
        QTest::keyClick(w, Qt::Key_Enter);
        QCOMPARE(f.clicked, QList<int>{1});
        QCOMPARE(f.indexAtClick, 1);
        QVERIFY(!f.visibleAtClick);

        f.menu.Show(10, 10);
        // An open menu takes the keyboard with a grab, since its window needn't be the active one
        // to get the keys. The grab must end with the menu, or the rest of the program would get
        // no keys.
        QCOMPARE(QWidget::keyboardGrabber(), w);
        QTest::keyClick(w, Qt::Key_Left);  // the top menu has nothing to go back to
        QVERIFY(f.menu.Visible());
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(!f.menu.Visible());
        QVERIFY(QWidget::keyboardGrabber() != w);
        QCOMPARE(f.clicked, QList<int>{1});
    }

    // The two rows pair the ways in and out: Right with Left, and Return with Escape. In a
    // sub-menu Escape goes back one level only, while in the top menu it closes the menu.
    void keysOpenAndLeaveSubMenus_data() {
        QTest::addColumn<int>("openKey");
        QTest::addColumn<int>("backKey");
        QTest::newRow("right, left") << int(Qt::Key_Right) << int(Qt::Key_Left);
        QTest::newRow("enter, escape") << int(Qt::Key_Return) << int(Qt::Key_Escape);
    }
    void keysOpenAndLeaveSubMenus() {
        QFETCH(int, openKey);
        QFETCH(int, backKey);
        Fixture f(3);
        TMenuItemEx *parent = f.menu.Items().at(1);
        int chosen = -1;
        for (int k = 0; k < 3; ++k) {
            auto *c = new TMenuItemEx;
            c->SetHeight(20);
            c->OnClick = [&chosen, k](TMenuItemEx *) { chosen = k; };
            parent->Add(c);
        }
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key(openKey));
        TPopupMenuEx *sub = w->FSubmenu;
        QVERIFY(sub && sub->Visible());
        TCustomPopupForm *sw = sub->PopupForm();
        QCOMPARE(sw->FSelectedItem, 0);  // opened from the keys: on its first item
        QCOMPARE(QWidget::keyboardGrabber(), sw);
        QVERIFY(f.clicked.isEmpty());
        QTest::keyClick(sw, Qt::Key_Down);
        QTest::keyClick(sw, Qt::Key(backKey));
        QVERIFY(!sub->Visible());
        QVERIFY(f.menu.Visible());
        QCOMPARE(QWidget::keyboardGrabber(), w);  // the keys are back with the parent
        QCOMPARE(w->FSelectedItem, 1);
        // Opening, moving about and leaving must not run a handler.
        QCOMPARE(chosen, -1);

        // Opens the same sub-menu again through the pointers kept from the first time. From its
        // first item two presses of Down reach child 2, and Return then closes both menus without
        // clicking the parent's item.
        QTest::keyClick(w, Qt::Key(openKey));
        QTest::keyClick(sw, Qt::Key_Down);
        QTest::keyClick(sw, Qt::Key_Down);
        QTest::keyClick(sw, Qt::Key_Return);
        QCOMPARE(chosen, 2);
        QVERIFY(!sub->Visible());
        QVERIFY(!f.menu.Visible());
        QVERIFY(f.clicked.isEmpty());
    }

    // What a screen reader sees: a popup menu whose children are its items, named by their
    // captions, with their states; pressing one clicks it.
    void accessibleMenu() {
        Fixture f(4);
        f.menu.Items().at(1)->SetSeparator(true);
        f.menu.Items().at(2)->SetEnabled(false);
        f.menu.Items().at(3)->Add(new TMenuItemEx(&f.owner));
        f.menu.Items().at(0)->SetShortCut(QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_E));
        f.menu.Show(10, 10);
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(f.form());
        QVERIFY(menu);
        QCOMPARE(menu->role(), QAccessible::PopupMenu);
        // The separator and the disabled item count as children too, so a child's index here is
        // the same as its index in Items().
        QCOMPARE(menu->childCount(), 4);
        QAccessibleInterface *first = menu->child(0);
        QCOMPARE(first->role(), QAccessible::MenuItem);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Item 0"));
        QCOMPARE(first->text(QAccessible::Accelerator), QStringLiteral("Shift+Ctrl+E"));
        QCOMPARE(first->parent()->object(), f.form());
        QCOMPARE(menu->indexOfChild(first), 0);
        QCOMPARE(menu->child(1)->role(), QAccessible::Separator);
        QVERIFY(menu->child(2)->state().disabled);
        QVERIFY(menu->child(3)->state().hasPopup);
        QVERIFY(!first->state().focused);
        QTest::keyClick(f.form(), Qt::Key_Down);
        QVERIFY(first->state().focused);
        // This compares pointers, as indexOfChild did above, so the menu has to hand out the same
        // interface object for an item each time instead of building a new one per query.
        QCOMPARE(menu->focusChild(), first);
        QVERIFY(first->rect().isValid());
        // Pressing through the accessible interface takes the same way as a mouse click: the
        // handler runs and the menu closes.
        first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(f.clicked, QList<int>{0});
        QVERIFY(!f.menu.Visible());
    }

    // FocusLost is called by hand with the window that gets the focus, since that argument decides
    // what closes: a window of the same menu chain keeps the parent open, and null closes it. The
    // three cases run in order on one pair of menus, each relying on what the one before left
    // open.
    void focusLoss() {
        Fixture f(3);
        f.menu.Items().at(0)->Add(new TMenuItemEx);
        f.menu.Show(10, 10);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(0));
        TPopupMenuEx *sub = f.form()->FSubmenu;
        // The parent loses the focus to its own sub-menu: it stays.
        f.form()->FocusLost(sub->PopupForm());
        QVERIFY(f.menu.Visible());
        // The sub-menu loses the focus back to the parent: only the sub-menu closes.
        f.form()->FSubMenuShowed = true;
        sub->PopupForm()->FocusLost(f.form());
        QVERIFY(!sub->Visible());
        QVERIFY(f.menu.Visible());
        // The parent then loses the focus to nothing of ours.
        f.form()->FocusLost(nullptr);
        QVERIFY(!f.menu.Visible());
    }

    void hoverAndHint() {
        Fixture f(5);
        f.menu.Items().at(1)->SetHint(QStringLiteral("Goes through the gate"));
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        w->FormMouseMove(40, f.yOfItem(1));
        QCOMPARE(w->FSelectedItem, 1);
        QVERIFY(f.menu.Items().at(1)->MouseOver());
        TMenuItemHint *hint = w->FMenuItemHint;
        // Hovering starts both timers at once, one to show the hint and one to take it away.
        // ShowHintNow does what the first would do when it fires and stops it.
        QVERIFY(hint->showTimer.isActive());
        QVERIFY(hint->hideTimer.isActive());
        QCOMPARE(hint->HintText(), QStringLiteral("Goes through the gate"));
        hint->ShowHintNow();
        QVERIFY(hint->isVisible());
        QVERIFY(!hint->showTimer.isActive());
        // The box is the text's advance plus 6 pixels wide and the font's line height plus 4 high.
        QCOMPARE(hint->width(), QFontMetrics(hint->font()).horizontalAdvance(hint->HintText()) + 6);
        QCOMPARE(hint->height(), QFontMetrics(hint->font()).height() + 4);
        hint->HideHintNow();
        QVERIFY(!hint->isVisible());

        // The menu goes while a hint still waits for its pause (an item clicked at once, or the
        // menu hidden from outside): that hint never shows.
        w->FormMouseMove(40, f.yOfItem(3));
        // Item 3 was given no hint text, yet hovering it starts the timer as well, so hiding the
        // menu has to stop it whichever item is hovered.
        QVERIFY(hint->showTimer.isActive());
        w->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(3));
        QCOMPARE(f.clicked, QList<int>{3});
        QVERIFY(!hint->showTimer.isActive());
        QVERIFY(!hint->isVisible());
        f.menu.Show(10, 10);
        w->FormMouseMove(40, f.yOfItem(1));
        hint->ShowHintNow();
        QVERIFY(hint->isVisible());
        f.menu.Hide();
        QVERIFY(!hint->isVisible());
        QVERIFY(!hint->showTimer.isActive() && !hint->hideTimer.isActive());
        f.menu.Show(10, 10);

        // Moving within the hovered item clears its flag without a redraw.
        const int pushes = w->FPushCount;
        w->FormMouseMove(41, f.yOfItem(1) + 1);
        QVERIFY(!f.menu.Items().at(1)->MouseOver());
        QCOMPARE(w->FPushCount, pushes);
        w->FormMouseMove(41, f.yOfItem(2));
        QVERIFY(f.menu.Items().at(2)->MouseOver());
        QCOMPARE(w->FSelectedItem, 2);
    }

    // A menu that goes away before its hovered item's hint pause is over (an item clicked at
    // once) takes the pending hint with it, however it is hidden.
    void hidingTheMenuCancelsAPendingHint_data() {
        QTest::addColumn<bool>("click");
        QTest::newRow("item clicked") << true;
        QTest::newRow("Hide") << false;
    }
    void hidingTheMenuCancelsAPendingHint() {
        QFETCH(bool, click);
        Fixture f(3);
        f.menu.Items().at(1)->SetHint(QStringLiteral("Refresh"));
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        w->FormMouseMove(40, f.yOfItem(1));
        TMenuItemHint *hint = w->FMenuItemHint;
        QVERIFY(hint->showTimer.isActive());
        if (click)
            w->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(1));
        else
            f.menu.Hide();
        QVERIFY(!f.menu.Visible());
        QVERIFY(!hint->showTimer.isActive());
        QVERIFY(!hint->hideTimer.isActive());
        QVERIFY(!hint->isVisible());

        // A hint already up goes too.
        f.menu.Show(10, 10);
        // The hovered item outlasts Hide and Show, so going straight to item 1 would count as
        // moving within it and no hint would be started. Passing over item 0 first makes it a real
        // change.
        w->FormMouseMove(40, f.yOfItem(0));
        w->FormMouseMove(40, f.yOfItem(1));
        hint->ShowHintNow();
        QVERIFY(hint->isVisible());
        f.menu.Hide();
        QVERIFY(!hint->isVisible());
        QVERIFY(!hint->hideTimer.isActive());
    }

    void drawsItemsWithAlpha() {
        Fixture f(3);
        f.menu.Show(10, 10);
        // Reads the finished picture before it reaches the screen, so the alpha values don't
        // depend on a compositor.
        const QImage &out = f.form()->FOutBitmap;
        QCOMPARE(out.size(), QSize(f.menu.Width(), f.menu.Height()));
        // Inside the first item: the opaque item picture; the window's edge stays transparent.
        const QColor inside = out.pixelColor(30, f.yOfItem(0) - 6);
        QCOMPARE(inside.alpha(), 255);
        QCOMPARE(qAlpha(out.pixel(2, 2)), 0);
    }

    void insertAtPosition() {
        QObject owner;
        TPopupMenuEx m(&owner);
        TMenuItemEx parent;
        QList<TMenuItemEx *> made;
        // The items belong to owner, which is declared before m and so destroyed after it; the
        // menu never outlives the items it lists.
        for (int k = 0; k < 3; ++k) made << new TMenuItemEx(&owner);
        // Positions are clamped: before the first, between, past the end.
        m.Insert(5, made[0]);
        m.Insert(-1, made[1]);
        m.Insert(1, made[2]);
        QCOMPARE(m.Items(), (QList<TMenuItemEx *>{made[1], made[2], made[0]}));
        auto *a = new TMenuItemEx, *b = new TMenuItemEx, *sep = new TMenuItemEx;
        parent.Add(a);
        parent.Add(b);
        sep->SetSeparator(true);
        parent.Insert(1, sep);
        QCOMPARE(parent.Children(), (QList<TMenuItemEx *>{a, sep, b}));
        QCOMPARE(sep->Parent(), &parent);
        QCOMPARE(parent.IndexOf(b), 2);
        // Moving a child to another place of the same parent keeps it once.
        parent.Insert(0, b);
        QCOMPARE(parent.Children(), (QList<TMenuItemEx *>{b, a, sep}));
        delete sep;  // leaves its parent
        QCOMPARE(parent.Children(), (QList<TMenuItemEx *>{b, a}));
    }

    void itemCarriesAnyPayload() {
        // A type local to this function is one the item can't know, so getting the port back shows
        // that no base class is needed. The caller has to ask for the same type it stored.
        struct TEntry {
            int Port;
        } entry{3128};
        TMenuItemEx item;
        QVERIFY(!item.Data());
        item.SetData(&entry);
        QCOMPARE(item.DataAs<TEntry>()->Port, 3128);
    }

    void pressOutsideCloses() {
        // The menu's window is never activated (a tray host keeps the focus); a press on
        // another window still closes it, and a press on the menu that opened a sub-menu
        // closes only the sub-menu and goes to that menu.
        Fixture f(3);
        int childClicks = 0;
        auto *child = new TMenuItemEx;
        child->OnClick = [&](TMenuItemEx *) { ++childClicks; };
        f.menu.Items().at(0)->Add(child);
        // Another window of the program, counting the presses it is given.
        struct TOther : QWidget {
            QList<QPoint> Presses;
            void mousePressEvent(QMouseEvent *e) override { Presses << e->position().toPoint(); }
        } other;
        // Placed well away from the menu at (10, 10), so a press in one can't lie over the other.
        other.setGeometry(600, 450, 100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));

        f.menu.Show(10, 10);
        QVERIFY(f.menu.Visible());
        // The event is given to the other window's handle, not to the menu. The menu sees it
        // through its mouse grab, which is how it learns of presses outside itself.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!f.menu.Visible());
        // The press that closed the menu goes on to the window under the pointer, as it would
        // had the menu closed on losing the focus (a click on the tray icon still toggles).
        QTRY_COMPARE(other.Presses, QList<QPoint>{QPoint(50, 50)});
        other.Presses.clear();

        f.menu.Show(10, 10);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(0));
        TPopupMenuEx *sub = f.form()->FSubmenu;
        QVERIFY(sub && sub->Visible());
        // While a sub-menu is open the grab is with its window, so that window decides first
        // whether a press is its own, the parent's or a stranger's.
        QCOMPARE(QWidget::mouseGrabber(), sub->PopupForm());
        // On the parent's third item: the sub-menu goes, the parent runs the item's click.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {},
                          f.form()->pos() + QPoint(40, f.yOfItem(2)) - other.pos());
        // The point was given relative to the other window at (600, 450): (-550, -374) there is
        // (50, 76) on the screen, which is (40, 66) inside the parent and the middle of its third
        // item.
        QVERIFY(!sub->Visible());
        QCOMPARE(f.clicked, QList<int>{2});
        QVERIFY(!f.menu.Visible());
        // A press passed on to the other window may arrive later through the event loop. Running
        // the loop first gives it the chance to turn up, so the empty list means something.
        QCoreApplication::processEvents();
        QVERIFY(other.Presses.isEmpty());  // the menu took that press itself

        // Sub-menu open, press on another window: both go, nothing is clicked.
        f.menu.Show(10, 10);
        f.form()->FormMouseDown(Qt::LeftButton, 40, f.yOfItem(0));
        QVERIFY(sub->Visible());
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!sub->Visible());
        QVERIFY(!f.menu.Visible());
        QCOMPARE(childClicks, 0);
        QCOMPARE(f.clicked, QList<int>{2});
        // Once both menus are gone the grab must be released too, or the press could not reach the
        // other window as the next check expects.
        QVERIFY(!QWidget::mouseGrabber());
        QTRY_COMPARE(other.Presses, QList<QPoint>{QPoint(50, 50)});
    }

    void opaqueWithoutCompositor() {
        // Set before the Fixture, so that the menu's window is already created as an opaque one.
        TgsLayeredWindow::SetCompositingOverride(false);
        Fixture f(3);
        // A frame whose outer 4 pixels are a faint shadow.
        QImage frame(40, 40, QImage::Format_ARGB32_Premultiplied);
        frame.fill(QColor(0, 0, 0, 40));
        {
            QPainter p(&frame);
            p.fillRect(4, 4, 32, 32, QColor(230, 220, 200));
        }
        f.menu.SetFrameImage(frame);
        // The frame's border of 8 takes in the 4 pixels of shadow and 4 of the solid part, so the
        // corners and edges of the picture hold both.
        f.menu.FrameBorder()->SetAll(8);
        f.menu.Show(10, 10);
        TCustomPopupForm *w = f.form();
        // Taken back before the first check, because a failing check returns from the function and
        // would leave the override on for the tests that follow. The window already made stays
        // opaque all the same.
        TgsLayeredWindow::SetCompositingOverride(std::nullopt);
        QVERIFY(w->Opaque());
        QVERIFY(!w->testAttribute(Qt::WA_TranslucentBackground));
        // The mask drops the 4 pixels of shadow on each side, hence 8 less in width and height.
        // Without a compositor a translucent shadow could not be blended with what lies beneath.
        QCOMPARE(w->mask(), QRegion(4, 4, w->width() - 8, w->height() - 8));
        // What shows is opaque and no black comes through where the frame is.
        const QImage shown = w->grab().toImage();
        // The point (5, 5) is just inside the mask, where the frame's solid colour begins, so it
        // must come out opaque and unchanged.
        const QColor edge = shown.pixelColor(5, 5);
        QCOMPARE(edge.alpha(), 255);
        QCOMPARE(edge, QColor(230, 220, 200));

        // With the override gone, a menu made now is translucent again, which shows that the
        // choice belongs to each window and isn't carried over from the last one.
        Fixture composited(3);
        QVERIFY(!composited.form()->Opaque());
        QVERIFY(composited.form()->testAttribute(Qt::WA_TranslucentBackground));
    }
};

QTEST_MAIN(TestPopupMenu)
#include "tst_popupmenu.moc"
