// The skinned list view: rows, columns, line and page scrolling with its animation, the thumb,
// clicks and hover. The animation timer is driven by hand.

#include <QPainter>
#include <QTest>

#include "skin/gsListView.h"

namespace {

// Slices lie side by side, state k starting at x = k * w. QColor::darker(100) leaves a colour as
// it is, so slice 0 is exactly the base colour and later slices use 130 and 160. The fills cover
// the whole image, which matters because a new QImage is uninitialised.
QImage States(int states, int w, int h, QColor base) {
    QImage img(w * states, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    for (int k = 0; k < states; ++k) p.fillRect(k * w, 0, w, h, base.darker(100 + 30 * k));
    return img;
}

// Slice 0 of the elevator picture has this exact colour, so tests can find the thumb by comparing
// single pixels.
const QColor kThumb(0, 200, 0);

// 7 rows of 20 fit: 4 + 24 (header) + 7 * 20 + 4 = 172.
struct Fixture {
    // The OnClick lambda keeps the address of this object, so a Fixture must not be copied or
    // moved. The closing paint() comes after all skin, column and row settings, and the tests read
    // layout fields such as FItemsY right after it.
    explicit Fixture(int rows, int height = 172) {
        lv.resize(300, height);
        lv.ContainerSkin().Margin().SetAll(4);
        lv.ContainerSkin().SetPicture(States(1, 30, 30, QColor(90, 90, 90)));
        lv.HeaderSkin().SetPicture(States(1, 30, 24, QColor(60, 60, 160)));
        TScrollerSkin &sb = lv.ScrollBarSkin();
        sb.SetScrollBarUpImage(States(3, 12, 14, QColor(200, 0, 0)));
        sb.SetScrollBarDownImage(States(3, 12, 14, QColor(0, 0, 200)));
        sb.SetScrollBarBodyImage(States(1, 12, 10, QColor(230, 230, 230)));
        sb.SetScrollBarElevatorImage(States(3, 12, 20, kThumb));
        lv.SetColumnCount(2);
        lv.SetColumnWidth(0, 100);
        lv.SetColumnWidth(1, 100);
        for (int i = 0; i < rows; ++i) lv.AddItem(QStringLiteral("Row %1").arg(i));
        lv.OnClick = [this](TgsListItem *item) { clicked.append(item); };
        paint();
    }
    // Starts from a transparent image, so a pixel the view leaves alone has alpha 0 and cannot
    // pass for a skin colour.
    QImage paint() {
        QImage img(lv.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        lv.Paint(p);
        return img;
    }
    // The cap of 100 turns an animation that does not end into a failed check instead of a hang; a
    // page scroll needs 31 ticks.
    void finishAnimation() {
        for (int k = 0; k < 100 && lv.AnimationRunning(); ++k) lv.AnimationTick();
    }
    // Takes the position on screen, not the row's index: with FTopItem at 1, rowY(2) hits row 3.
    // The 5 keeps the point inside the row, off its upper edge.
    int rowY(int shownRow) const { return lv.FItemsY + shownRow * lv.ItemHeight() + 5; }

    TgsListView lv;
    // Plain pointers to rows that belong to the view; they must not be used once a row is deleted.
    QList<TgsListItem *> clicked;
};

}  // namespace

// QtTest runs the private slots in the order they are declared. Each builds its own view, so no
// scroll or mouse state passes from one test to the next. The checks read the view's fields
// directly, so renaming a field such as FTopItem breaks them.
class TestListView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With 10 rows and 7 shown, the top row can range from 0 to 3. Steps past either end leave it
    // where it is.
    void lineScrolling() {
        Fixture f(10);
        QCOMPARE(f.lv.FDisplayCount, 7);
        QCOMPARE(f.lv.RowsThatFit(), 7);
        for (int k = 0; k < 3; ++k) f.lv.LineDown();
        QCOMPARE(f.lv.FTopItem, 3);  // rows 3 to 9
        f.lv.LineDown();
        QCOMPARE(f.lv.FTopItem, 3);
        f.lv.WheelScroll(120);
        QCOMPARE(f.lv.FTopItem, 2);
        f.lv.WheelScroll(0);  // zero counts as down
        QCOMPARE(f.lv.FTopItem, 3);
        // Two more steps than the three needed, to show that the top row stops at 0.
        for (int k = 0; k < 5; ++k) f.lv.LineUp();
        QCOMPARE(f.lv.FTopItem, 0);
    }

    // A full page from 0 would put the top at 7, but the last page starts at 10 - 7 = 3, so just 3
    // new rows slide in. FTopItem has its final value at once; the timer moves only the picture.
    void pageScrollingAnimates() {
        Fixture f(10);
        f.lv.PageDown();
        QCOMPARE(f.lv.FTopItem, 3);
        QVERIFY(f.lv.AnimationRunning());
        QCOMPARE(f.lv.FAnimTimer.interval(), 20);
        QCOMPARE(f.lv.FBitmap.height(), 10 * 20);  // old page plus the new rows
        for (int k = 0; k < 30; ++k) f.lv.AnimationTick();
        QVERIFY(f.lv.AnimationRunning());
        f.lv.AnimationTick();  // the 31st ends it
        QVERIFY(!f.lv.AnimationRunning());
        f.paint();
        f.lv.PageDown();  // at the end
        QVERIFY(!f.lv.AnimationRunning());
        // Going back from row 3 also uncovers 3 rows, hence the same strip of 7 + 3 rows, 200
        // pixels high.
        f.lv.PageUp();
        QCOMPARE(f.lv.FTopItem, 0);
        QCOMPARE(f.lv.FBitmap.height(), 10 * 20);
        f.finishAnimation();
    }

    // Gives each row its own shade of red, so that one pixel of a frame tells which row of the
    // strip lies there.
    void animationFramesSlideTheStrip() {
        Fixture f(10);
        f.lv.OnDrawItem = [](QPainter &c, TgsListItem *, int col, const QRect &r, const QString &text, bool &def) {
            if (col == 0) c.fillRect(r, QColor(text.mid(4).toInt() * 20, 0, 0));  // row n: red 20 n
            def = false;
        };
        f.paint();
        f.lv.PageDown();
        for (int k = 0; k < 15; ++k) f.lv.AnimationTick();
        const QImage img = f.paint();
        const int h = 3 * 20;
        // The scroll covers 60 pixels. Halfway through the 30 steps the easing gives 60 * tanh(pi
        // / 2) = 55.03, so the strip has moved 55 pixels.
        const int offset = int(std::nearbyint(h * std::tanh(15 * M_PI / 30.0)));
        const int y = f.lv.FItemsY + 1;
        QCOMPARE(img.pixelColor(f.lv.FItemsX + 2, y).red(), ((offset + 1) / 20) * 20);
    }

    // A release during the animation is dropped, so the end of the animation has to clear the
    // pressed arrow and FMousePressed itself. Otherwise the arrow would stay pressed with no later
    // event to free it.
    void pressedArrowDuringAnimation() {
        Fixture f(10);
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FScrlDnX + 2, f.lv.FScrlDnY + 2);
        QCOMPARE(f.lv.FScrollerItem, siDownBtn);
        QCOMPARE(f.lv.FScrollerAction, saPressed);
        QVERIFY(f.lv.AnimationRunning());
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FItemsX + 5, f.rowY(0));  // ignored
        QVERIFY(f.clicked.isEmpty());
        f.lv.DoMouseUp();  // ignored too
        QCOMPARE(f.lv.FScrollerAction, saPressed);
        f.finishAnimation();
        QCOMPARE(f.lv.FScrollerItem, siNone);
        QCOMPARE(f.lv.FScrollerAction, saNone);
        QVERIFY(!f.lv.FMousePressed);
    }

    // Four rows where seven fit: the count shown follows the rows that exist, and there is nowhere
    // to scroll to.
    void fewRowsNoThumbArrowsIdle() {
        Fixture f(4);
        QCOMPARE(f.lv.FDisplayCount, 4);
        const QImage img = f.paint();
        // Walks down the whole track, since a thumb drawn at any height would be wrong here.
        for (int y = f.lv.FScrollerT; y < f.lv.FScrollerT + f.lv.FScrollerH; ++y)
            QVERIFY(img.pixelColor(f.lv.FScrollerX + 3, y) != kThumb);
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FScrlDnX + 2, f.lv.FScrlDnY + 2);
        QVERIFY(!f.lv.AnimationRunning());
        QCOMPARE(f.lv.FTopItem, 0);
        f.lv.DoMouseUp();
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FScrlUpX + 2, f.lv.FScrlUpY + 2);
        QVERIFY(!f.lv.AnimationRunning());
    }

    void thumbDrawnWhenScrolling() {
        Fixture f(10);
        const QImage img = f.paint();
        // With the top row at 0 the thumb rests at the start of its track.
        QCOMPARE(f.lv.FScrollerY, f.lv.FScrollerT);
        QCOMPARE(img.pixelColor(f.lv.FScrollerX + 3, f.lv.FScrollerY + 3), kThumb);
    }

    void thumbDrag() {
        Fixture f(100);
        const int T = f.lv.FScrollerT, H = f.lv.FScrollerH, S = f.lv.FScrollerS;
        const int n = 100, d = 7;
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FScrollerX + 2, f.lv.FScrollerY + 4);
        QVERIFY(f.lv.FScroll);
        // The delta is the thumb's top minus the pointer. It is added to each later pointer
        // position, so the thumb does not jump to the pointer when grabbed.
        QCOMPARE(f.lv.FScrollerDelta, -4);
        QCOMPARE(f.lv.FScrollerItem, siScroller);
        const int y = T + 4 + 30;
        f.lv.DoMouseMove(f.lv.FScrollerX + 2, y);
        const double frac = double(y - 4 - T) / (H - S);
        // With n = 100 and d = 7, frac 0 gives round(100 - 94 - 7) + 1 = 0, and frac 0.5 gives
        // round(100 - 47 - 7) + 1 = 47.
        QCOMPARE(f.lv.FTopItem, int(std::nearbyint(n - (1 - frac) * (n - d + 1) - d)) + 1);
        // A pointer past the down arrow's top sets both ends exactly: the last page, top row 93,
        // and the thumb at the end of its track.
        f.lv.DoMouseMove(f.lv.FScrollerX + 2, f.lv.FScrlDnY + 1);
        QCOMPARE(f.lv.FTopItem, n - d);
        QCOMPARE(f.lv.FScrollerY, T + H - S);
        f.lv.DoMouseMove(f.lv.FScrollerX + 2, T - 1);
        QCOMPARE(f.lv.FTopItem, 0);
        f.lv.DoMouseUp();
        QVERIFY(!f.lv.FScroll);
    }

    // A press 5 pixels below the thumb moves one page of 7 rows. FPageScroll is cleared when the
    // animation ends, with no release sent.
    void trackPages() {
        Fixture f(100);
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FScrollerX + 2, f.lv.FScrollerY + f.lv.FScrollerS + 5);
        QVERIFY(f.lv.FPageScroll);
        QCOMPARE(f.lv.FTopItem, 7);
        f.finishAnimation();
        QVERIFY(!f.lv.FPageScroll);
    }

    void clickAndHover() {
        Fixture f(10);
        // Scrolling by one first makes screen position and row index differ, so a handler that
        // forgot FTopItem would report row 2 instead of row 3.
        f.lv.LineDown();
        f.paint();
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FItemsX + 5, f.rowY(2));
        QCOMPARE(f.clicked.size(), 1);
        QCOMPARE(f.clicked.first(), f.lv.ItemAt(3));  // Sender is the row, not the control
        f.lv.DoMouseDown(Qt::RightButton, f.lv.FItemsX + 5, f.rowY(2));
        QCOMPARE(f.clicked.size(), 1);
        // Hovering alone moves the item index: position 4 plus top row 1 gives 5.
        f.lv.DoMouseMove(f.lv.FItemsX + 5, f.rowY(4));
        QCOMPARE(f.lv.ItemIndex(), 5);
        f.lv.DoMouseMove(f.lv.FScrlUpX + 2, f.lv.FScrlUpY + 2);
        QCOMPARE(f.lv.FScrollerItem, siUpBtn);
        QCOMPARE(f.lv.FScrollerAction, saMouseOver);
        // The bottom edge of the rows area is outside it.
        f.lv.DoMouseDown(Qt::LeftButton, f.lv.FItemsX + 5, f.lv.FItemsY + f.lv.FItemsHeight);
        QCOMPARE(f.clicked.size(), 1);
    }

    void columnsAndCells() {
        Fixture f(0);
        f.lv.SetColumnCount(9);
        QCOMPARE(f.lv.GetColumnWidth(0), 100);  // kept
        QCOMPARE(f.lv.GetColumnWidth(8), 0);
        QCOMPARE(f.lv.GetColumnWidth(9), -1);
        QCOMPARE(f.lv.GetColumnWidth(-1), -1);
        // With 9 columns, numbered 0 to 8, caption 9 is one past the last column and is still
        // stored.
        f.lv.SetColumnCaption(9, QStringLiteral("tail"));  // the extra caption
        QCOMPARE(f.lv.ColumnCaption(9), QStringLiteral("tail"));
        f.lv.SetColumnCount(3);  // captions are never removed
        QCOMPARE(f.lv.ColumnCaption(9), QStringLiteral("tail"));
        f.lv.SetColumnCount(9);
        f.lv.AddItem(QStringLiteral("a"));
        // Column 0 shows the row's text and column c shows sub-item c - 1. Nine sub-items are one
        // too many for the eight columns left, so "9" must not appear.
        f.lv.ItemAt(0)->SubItems() << "1"
                                   << "2"
                                   << "3"
                                   << "4"
                                   << "5"
                                   << "6"
                                   << "7"
                                   << "8"
                                   << "9";
        f.lv.AddItem(QStringLiteral("b"));
        f.lv.ItemAt(1)->SubItems() << "x";
        QList<QStringList> cells(2);
        QList<int> colours;
        // No width is set for columns 2 to 8, yet their cells are expected too; a row with too few
        // sub-items gets empty text for them.
        f.lv.OnDrawItem = [&](QPainter &, TgsListItem *item, int col, const QRect &r, const QString &text, bool &) {
            cells[item == f.lv.ItemAt(0) ? 0 : 1].append(text);
            QCOMPARE(r.height(), 20);
            Q_UNUSED(col);
        };
        f.paint();
        QCOMPARE(cells[0], (QStringList{"a", "1", "2", "3", "4", "5", "6", "7", "8"}));
        QCOMPARE(cells[1], (QStringList{"b", "x", "", "", "", "", "", "", ""}));
    }

    // Odd and even count from one, so row 0 takes the odd colour. Row 2 would be odd as well, but
    // the selected colour wins.
    void rowColours() {
        Fixture f(3);
        f.lv.SetOddLineColor(QColor(255, 0, 0));
        f.lv.SetEvenLineColor(QColor(0, 0, 255));
        f.lv.SetSelectedColor(QColor(0, 255, 0));
        f.lv.SetItemIndex(2);
        f.lv.SetColumnCount(0);  // no text over the colours
        const QImage img = f.paint();
        const int x = f.lv.FItemsX + 150;
        QCOMPARE(img.pixelColor(x, f.rowY(0)), QColor(255, 0, 0));
        QCOMPARE(img.pixelColor(x, f.rowY(1)), QColor(0, 0, 255));
        QCOMPARE(img.pixelColor(x, f.rowY(2)), QColor(0, 255, 0));
    }

    void rangeRules() {
        Fixture f(10);
        f.lv.SetItemHeight(-4);
        QCOMPARE(f.lv.ItemHeight(), 1);
        // An index out of range becomes -1, no selection, and is not moved to the nearest row.
        f.lv.SetItemIndex(50);
        QCOMPARE(f.lv.ItemIndex(), -1);
        f.lv.SetItemIndex(9);
        QCOMPARE(f.lv.ItemIndex(), 9);
        f.lv.DeleteItem(42);  // ignored
        f.lv.DeleteItem(-1);
        QCOMPARE(f.lv.ItemsCount(), 10);
        QVERIFY(!f.lv.ItemAt(10));
        f.lv.DeleteItem(0);
        QCOMPARE(f.lv.ItemsCount(), 9);
        QCOMPARE(f.lv.ItemAt(0)->Text(), QStringLiteral("Row 1"));
    }

    // Rows release the data they own when deleted, cleared, or with the view; plain data stays.
    void ownedDataGoesWithTheRow() {
        // Counts destructions in a variable outside the view, which therefore has to outlive the
        // view.
        struct Counted : TgsListItemData {
            explicit Counted(int &n) : gone(n) {}
            ~Counted() override { ++gone; }
            int &gone;
        };
        int gone = 0;
        int plain = 7;
        {
            // The view lives in its own block so that its destructor runs before the last checks.
            TgsListView lv;
            TgsListItem *a = lv.AddItem("a", std::make_unique<Counted>(gone));
            QCOMPARE(a->Data(), static_cast<void *>(a->OwnedData()));
            lv.AddItem("b", std::make_unique<Counted>(gone));
            lv.AddItem("c", std::make_unique<Counted>(gone));
            // This row merely points at a local int; a view that tried to delete it would corrupt
            // the stack.
            lv.AddItem("d", &plain);
            lv.DeleteItem(1);
            QCOMPARE(gone, 1);
            QCOMPARE(lv.ItemAt(1)->Text(), QStringLiteral("c"));
            lv.ItemAt(1)->SetData(&plain);  // replaced by plain data: released
            QCOMPARE(gone, 2);
            // Row "a" is the one still owning data here, so the count rises by one, from 2 to 3.
            lv.Clear();
            QCOMPARE(gone, 3);
            lv.AddItem("e", std::make_unique<Counted>(gone));
        }
        QCOMPARE(gone, 4);
        QCOMPARE(plain, 7);
    }

    // The top row is 3 when the rows go. The five new ones all fit, so after painting the top must
    // be 0, or the first three would be hidden above the view.
    void topRowBroughtBackAfterRemoval() {
        Fixture f(10);
        for (int k = 0; k < 3; ++k) f.lv.LineDown();
        f.lv.Clear();
        for (int i = 0; i < 5; ++i) f.lv.AddItem(QString::number(i));
        f.paint();
        QCOMPARE(f.lv.FTopItem, 0);
    }
};

// Provides main() with the application object that widgets need. The moc include has to follow,
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestListView)
#include "tst_listview.moc"
