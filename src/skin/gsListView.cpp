/*
 * Draws a skinned list with a header, rows and its own scroll bar, and slides a page at a time.
 * Paint() measures the layout and stores the row area and the number of visible rows; the mouse
 * handlers and line scrolling work from those stored values, so they follow the last paint. Paging
 * sets FTopItem at once and renders the old and new rows into one strip, which the animation timer
 * then slides through Paint(). While a slide runs a mouse release is put off, and the last tick
 * clears the press state instead. Rows belong to the list, which deletes them.
 */
#include "skin/gsListView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWheelEvent>
#include <algorithm>

#include "skin/gsAccessible.h"
#include "skin/gsSkinFunctions.h"

namespace {

// An image's size in logical pixels (skin images of dense screens carry their ratio).
QSize LogicalSize(const QImage &img) {
    if (img.isNull()) return QSize(0, 0);
    if (TgsSkinFunctions::SameRatio(img.devicePixelRatio(), 1.0)) return img.size();
    return img.deviceIndependentSize().toSize();
}

}  // namespace

// ===================================================================== TScrollerSkin

void TScrollerSkin::SetScrollBarUpImage(const TgsPicture &v) {
    FScrollBarUpImage = v;
    Changed();
}

void TScrollerSkin::SetScrollBarDownImage(const TgsPicture &v) {
    FScrollBarDownImage = v;
    Changed();
}

void TScrollerSkin::SetScrollBarBodyImage(const TgsPicture &v) {
    FScrollBarBodyImage = v;
    Changed();
}

void TScrollerSkin::SetScrollBarElevatorImage(const TgsPicture &v) {
    FScrollBarElevatorImage = v;
    Changed();
}

// The overlap is not pushed into the parts as the pictures are; Paint() reads it back when it lays
// out the bar.
void TScrollerSkin::SetScrollbarOverLap(int v) {
    FScrollbarOverLap = v;
    Changed();
}

// ===================================================================== TgsListView

TgsListView::TgsListView(QWidget *AOwner) : QWidget(AOwner) {
    TgsAccessible::Install();
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    FContainerSkin = std::make_unique<TgsSkinData>([this] { update(); });
    FContainerSkin->SetStates(1);
    FHeaderSkin = std::make_unique<TgsSkinData>([this] { update(); });
    FHeaderSkin->SetStates(1);
    // With -1 even the header loop in Paint(), which runs up to and including the column count,
    // draws nothing.
    FColumnCount = -1;
    FItemHeight = 20;
    FTopItem = 0;
    FSelectedItem = -1;
    FSelectedColor = QApplication::palette().color(QPalette::Button);
    FEvenColor = QColor(255, 255, 255);
    FOddColor = QColor(255, 255, 255);
    FScrollBarSkin = std::make_unique<TScrollerSkin>();
    FScrollBarSkin->OnChanged = [this] { ScrollBarSkinChanged(); };
    FScrollerAction = saNone;
    FScrollerItem = siNone;
    FItem = -1;
    FTimer.setInterval(75);
    FAnimTimer.setInterval(20);
    connect(&FAnimTimer, &QTimer::timeout, this, &TgsListView::AnimationTick);
    FCreated = true;
}

TgsListView::~TgsListView() {
    FAnimTimer.stop();
    Clear();
}

// The list owns the new row and deletes it in DeleteItem() or Clear(). The returned index holds
// only until an earlier row is removed, and no repaint is requested here.
int TgsListView::AddItem(const QString &Value, void *aObject) {
    auto *item = new TgsListItem;
    item->SetText(Value);
    item->SetData(aObject);
    FItems.append(item);
    return int(FItems.size()) - 1;
}

TgsListItem *TgsListView::AddItem(const QString &Value, std::unique_ptr<TgsListItemData> aData) {
    auto *item = new TgsListItem;
    item->SetText(Value);
    item->SetOwnedData(std::move(aData));
    FItems.append(item);
    return item;
}

void TgsListView::DeleteItem(int Index) {
    if (Index < 0 || Index >= ItemsCount()) return;
    // Pointers to this row become invalid and later rows move down one index; Paint() pulls
    // FTopItem back if the list got too short.
    delete FItems.takeAt(Index);
}

void TgsListView::Clear() {
    qDeleteAll(FItems);
    FItems.clear();
}

TgsListItem *TgsListView::ItemAt(int Index) const {
    if (Index < 0 || Index >= ItemsCount()) return nullptr;
    return FItems.at(Index);
}

// Captions go one further than columns, since the header has a last caption to the right of the
// columns. The caption list only grows, so a smaller count keeps the old ones; new widths start at
// 0.
void TgsListView::SetColumnCount(int n) {
    FColumnCount = n;
    while (FHeader.size() < n + 1) FHeader.append(QString());
    if (n > 0) FColumntWidth.resize(size_t(n), 0);
    Changed();
}

void TgsListView::SetColumnWidth(int Index, int Width) {
    if (Index >= 0 && Index < FColumnCount && size_t(Index) < FColumntWidth.size())
        FColumntWidth[size_t(Index)] = Width;
    Changed();
}

int TgsListView::GetColumnWidth(int Index) const {
    if (Index < 0 || Index >= FColumnCount || size_t(Index) >= FColumntWidth.size()) return -1;
    return FColumntWidth[size_t(Index)];
}

void TgsListView::SetColumnCaption(int Index, const QString &Text) {
    if (Index >= 0 && Index < FHeader.size()) FHeader[Index] = Text;
    Changed();
}

void TgsListView::SetItemIndex(int v) {
    FSelectedItem = v >= ItemsCount() ? -1 : v;
    Changed();
}

void TgsListView::SetItemHeight(int v) {
    // At least 1, because RowsThatFit() and the hit tests divide by it.
    FItemHeight = v <= 0 ? 1 : v;
    Changed();
}

void TgsListView::SetSelectedColor(const QColor &v) {
    FSelectedColor = v;
    Changed();
}

void TgsListView::SetEvenLineColor(const QColor &v) {
    FEvenColor = v;
    Changed();
}

void TgsListView::SetOddLineColor(const QColor &v) {
    FOddColor = v;
    Changed();
}

void TgsListView::SetFontColor(const QColor &v) {
    FFontColor = v;
    Changed();
}

void TgsListView::SetSkinRatios() {
    const qreal ratio = devicePixelRatioF();
    for (TgsSkinData *skin : {FContainerSkin.get(), FHeaderSkin.get()}) skin->SetDevicePixelRatio(ratio);
    SetPartsRatio(ratio);
}

void TgsListView::Changed() {
    if (!FCreated) return;
    SetSkinRatios();
    FContainerSkin->SetStates(1);
    FContainerSkin->SetWidthHeight(width(), height());
    FHeaderSkin->SetStates(1);
    // The header stretches to the widget's width but keeps its picture's height, the same height
    // RowsThatFit() and Paint() reserve for it.
    FHeaderSkin->SetWidthHeight(width(), FHeaderSkin->Picture().height());
    update();
}

void TgsListView::ScrollBarSkinChanged() {
    SetStatePicture(DownSkin(), FScrollBarSkin->ScrollBarDownImage());
    SetStatePicture(UpSkin(), FScrollBarSkin->ScrollBarUpImage());
    SetStatePicture(ElevatorSkin(), FScrollBarSkin->ScrollBarElevatorImage());
    FScrollBarSkin->ScrollBarBodyImage().ApplyTo(BodySkin());
    Changed();
}

// Counts whole rows only: a height of 245, margins of 10 and 10 and a header of 20 leave 205,
// which at 20 a row gives 10. Fewer items lower the result, and negative room gives 0.
int TgsListView::RowsThatFit() const {
    const TgsBorder &m = FContainerSkin->Margin();
    const int room = height() - m.Top() - m.Bottom() - FHeaderSkin->Picture().height();
    return std::max(0, std::min(ItemsCount(), room / FItemHeight));
}

TgsScrollBar::TPartState TgsListView::PartState(TScrollerItem part) const {
    if (FScrollerItem == part && FScrollerAction == saPressed) return psActive;
    if (FScrollerItem == part && FScrollerAction == saMouseOver) return psOver;
    return psNormal;
}

void TgsListView::Paint(QPainter &canvas) {
    const TgsBorder &m = FContainerSkin->Margin();
    const int headerH = FHeaderSkin->Picture().height();
    FDisplayCount = RowsThatFit();

    TgsSkinFunctions::DrawImage(canvas, QPoint(0, 0), FContainerSkin->NormalImage());
    TgsSkinFunctions::DrawImage(canvas, QPoint(0, m.Top()), FHeaderSkin->NormalImage());

    const QFont f = font();
    int x = m.Left();
    for (int j = 0; j <= FColumnCount; ++j) {
        const int w = GetColumnWidth(j);
        const QString caption = FHeader.value(j);
        const int tw = TgsSkinFunctions::TextWidth(f, caption);
        const int th = TgsSkinFunctions::TextHeight(f, caption);
        // Past the last column the width is -1, so the centring term becomes 0 and the extra
        // caption starts at x. A caption wider than its column is left-aligned in the same way.
        TgsSkinFunctions::TextOut(canvas, f, FFontColor, x + std::max(0, w - tw) / 2, m.Top() + (headerH - th) / 2,
                                  caption);
        x += w;
    }

    const int rowsX = m.Left();
    const int rowsY = headerH + m.Top();
    const int rowsW = width() - m.Left() - m.Right();
    if (FAnimTimer.isActive()) {
        const double a = pageslide::Eased(FAnimationStep, kPageSteps);
        const qreal r = FBitmap.devicePixelRatio();  // the strip's part, in its own pixels
        // How far the strip can slide: with 10 visible rows of 20 pixels, a full page step gives a
        // strip of 400 and a visible part of 200, so 200 remain. FItemsHeight still comes from the
        // previous paint here.
        const int h = LogicalSize(FBitmap).height() - FItemsHeight;
        const int offset = pageslide::StripOffset(FDirection, h, a);
        canvas.drawImage(QPointF(FItemsX, FItemsY), FBitmap, QRectF(0, offset * r, FItemsWidth * r, FItemsHeight * r));
    } else {
        // Rows removed since the last paint: never start past the last full page.
        FTopItem = std::clamp(FTopItem, 0, std::max(0, ItemsCount() - FDisplayCount));
        DrawRows(canvas, FTopItem, rowsW, rowsY, rowsX, FDisplayCount);
    }

    // The buttons right-aligned in the container's margin, the track just between them.
    LayOut(width() - m.Right(), headerH + m.Top(), height() - m.Bottom(), true, FScrollBarSkin->ScrollbarOverLap(), 0,
           0);
    // Stored after the rows are drawn, for the mouse handlers and the next animation frame.
    FItemsX = rowsX;
    FItemsY = rowsY;
    FItemsHeight = FItemHeight * FDisplayCount;
    FItemsWidth = rowsW;

    FScrollerY = ElevatorAt(FTopItem, ItemsCount(), FDisplayCount);

    DrawBody(canvas, QRect(FScrlUpX, FScrlUpY, width() - m.Right() - FScrlUpX, height() - m.Bottom() - FScrlUpY),
             bfStretch);
    DrawPart(canvas, siDownBtn, PartState(siDownBtn));
    DrawPart(canvas, siUpBtn, PartState(siUpBtn));
    if (FDisplayCount > 0 && FDisplayCount < ItemsCount()) DrawPart(canvas, siScroller, PartState(siScroller));
}

void TgsListView::DrawRows(QPainter &canvas, int first, int width, int top, int left, int count) {
    const QFont f = font();
    for (int i = first; i < first + count && i < ItemsCount(); ++i) {
        TgsListItem *row = FItems.at(i);
        // Colours count rows from one: index 0 is the first, odd row and takes FOddColor.
        const QColor colour = i == FSelectedItem ? FSelectedColor : (i % 2 == 0 ? FOddColor : FEvenColor);
        canvas.fillRect(QRect(left, top, width, FItemHeight), colour);
        int x = left;
        for (int j = 0; j < FColumnCount; ++j) {
            const int w = GetColumnWidth(j);
            const QString text = j == 0 ? row->Text() : row->SubItems().value(j - 1);
            bool DefaultDraw = true;
            // A handler that clears DefaultDraw has taken over the cell, and the list then leaves
            // out its own text; the row's background is already filled.
            if (OnDrawItem) OnDrawItem(canvas, row, j, QRect(x, top, w, FItemHeight), text, DefaultDraw);
            if (DefaultDraw)
                TgsSkinFunctions::TextOut(canvas, f, FFontColor, x,
                                          top + (FItemHeight - TgsSkinFunctions::TextHeight(f, text)) / 2, text);
            x += w;
        }
        top += FItemHeight;
    }
}

QImage TgsListView::BuildStrip(int first, int rows) {
    const TgsBorder &m = FContainerSkin->Margin();
    // At least 1 by 1, so the painter gets a real image even when no row fits.
    const int w = std::max(1, width() - m.Left() - m.Right());
    const int h = std::max(1, rows * FItemHeight);
    // At the widget's density, so the sliding rows are as sharp as the resting ones.
    const qreal ratio = devicePixelRatioF();
    QImage strip(qRound(w * ratio), qRound(h * ratio), QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(ratio);
    strip.fill(QColor(0, 0, 0));
    QPainter p(&strip);
    DrawRows(p, first, w, 0, 0, rows);
    return strip;
}

void TgsListView::LineDown() {
    if (FTopItem + FDisplayCount < ItemsCount()) {
        ++FTopItem;
        update();
    }
}

void TgsListView::LineUp() {
    if (FTopItem > 0) {
        --FTopItem;
        update();
    }
}

void TgsListView::PageDown() {
    const int r = RowsThatFit();
    const int old = FTopItem;
    int top = old + r;
    // The last page is aligned to the end: with 25 items, 10 visible and old 10, 10 + 10 + 10
    // passes 25, so top is 15. The strip then starts at row 10 and holds 10 + 15 - 10 = 15 rows,
    // both pages without repeating the shared ones.
    if (old + r + FDisplayCount > ItemsCount()) top = ItemsCount() - r;
    top = std::max(top, 0);
    if (top == old) return;
    FTopItem = top;
    FDirection = mdDown;
    FBitmap = BuildStrip(old, r + top - old);
    FAnimationStep = 0;
    FAnimTimer.start();
}

void TgsListView::PageUp() {
    const int r = RowsThatFit();
    const int old = FTopItem;
    // From row 4 with 10 visible, top is 0 and the strip holds 4 + 10 - 0 = 14 rows.
    const int top = std::max(old - r, 0);
    if (top == old) return;
    FTopItem = top;
    FDirection = mdUp;
    FBitmap = BuildStrip(top, old + r - top);
    FAnimationStep = 0;
    FAnimTimer.start();
}

void TgsListView::AnimationTick() {
    ++FAnimationStep;
    update();
    if (pageslide::Done(FAnimationStep, kPageSteps)) {
        // Stopped first, because DoMouseUp() does nothing while the timer is active.
        FAnimTimer.stop();
        DoMouseUp();
    }
}

void TgsListView::WheelScroll(int delta) {
    if (delta > 0)
        LineUp();
    else
        LineDown();
}

void TgsListView::DoItemClick(int row) {
    if (TgsListItem *item = ItemAt(row); item && OnClick) OnClick(item);
}

// Presses during a slide are dropped, since FTopItem already names the new page while the old one
// is still moving. Buttons and track set FMousePressed before paging; the elevator sets FScroll
// instead, so that moves drag it.
void TgsListView::DoMouseDown(Qt::MouseButton button, int X, int Y) {
    if (button != Qt::LeftButton || FAnimTimer.isActive()) return;
    if (OnPart(siUpBtn, X, Y)) {
        FScrollerAction = saPressed;
        FScrollerItem = siUpBtn;
        FDirection = mdUp;
        FMousePressed = true;
        PageUp();
    } else if (OnPart(siDownBtn, X, Y)) {
        FScrollerAction = saPressed;
        FScrollerItem = siDownBtn;
        FDirection = mdDown;
        FMousePressed = true;
        PageDown();
    } else if (OnTrackAbove(X, Y)) {
        FMousePressed = true;
        FDirection = mdUp;
        FPageScroll = true;
        PageUp();
    } else if (OnTrackBelow(X, Y)) {
        FMousePressed = true;
        FDirection = mdDown;
        FPageScroll = true;
        PageDown();
    } else if (OnPart(siScroller, X, Y)) {
        FScroll = true;
        // Keeps the grab point relative to the elevator: with the elevator at 120, a press at 126
        // gives -6.
        FScrollerDelta = FScrollerY - Y;
        FItem = FTopItem;
        FScrollerAction = saPressed;
        FScrollerItem = siScroller;
        update();
    } else if (FItemsX <= X && X <= FItemsX + FItemsWidth - FScrollerW && FItemsY <= Y && Y < FItemsY + FItemsHeight) {
        // With rows starting at y 30, 20 high and FTopItem 5, a press at y 75 gives 45 / 20 = 2,
        // plus 5, so row 7.
        DoItemClick((Y - FItemsY) / FItemHeight + FTopItem);
    }
    update();
}

void TgsListView::DoMouseMove(int X, int Y) {
    if (FMousePressed) return;
    if (!FScroll) {
        FScrollerItem = PartAt(X, Y);
        FScrollerAction = FScrollerItem != siNone ? saMouseOver : saNone;
    }
    if (FItemsX <= X && X <= FItemsX + FItemsWidth - FScrollerW && FItemsY <= Y && Y < FItemsY + FItemsHeight &&
        FItemHeight > 0) {
        const int row = (Y - FItemsY) / FItemHeight + FTopItem;
        // Rows are selected by hovering, not by the click. The comparison spares a Changed() for
        // each move inside one row.
        if (row >= 0 && row != FSelectedItem) SetItemIndex(row);
    }
    if (FScroll) DragTo(Y, ItemsCount(), FDisplayCount, FTopItem);
    update();
}

void TgsListView::DoMouseUp() {
    // A release during a slide is ignored here; AnimationTick() calls again at the end.
    if (FAnimTimer.isActive()) return;
    FScroll = false;
    FPageScroll = false;
    FScrollerItem = siNone;
    FScrollerAction = saNone;
    FDirection = mdNone;
    FTimer.stop();
    FMousePressed = false;
    update();
}

void TgsListView::paintEvent(QPaintEvent *) {
    // Moved to a screen of another density: the skins follow.
    if (!TgsSkinFunctions::SameRatio(FContainerSkin->DevicePixelRatio(), devicePixelRatioF())) Changed();
    QPainter p(this);
    Paint(p);
}

void TgsListView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    Changed();
}

void TgsListView::mousePressEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    DoMouseDown(event->button(), p.x(), p.y());
}

void TgsListView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    DoMouseMove(p.x(), p.y());
}

void TgsListView::mouseReleaseEvent(QMouseEvent *) {
    DoMouseUp();
}

void TgsListView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    // A drag or press still owns the scroller state when the pointer leaves, so only a hover is
    // cleared.
    if (!FScroll && !FMousePressed && FScrollerItem != siNone) {
        FScrollerItem = siNone;
        FScrollerAction = saNone;
        update();
    }
}

void TgsListView::wheelEvent(QWheelEvent *event) {
    // Accepted even at the ends of the list, so a parent does not scroll instead.
    event->accept();
    WheelScroll(event->angleDelta().y());
}
