#include "skin/PopupMenuEx.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "skin/ImageList.h"
#include "skin/gsAccessible.h"
#include "skin/gsLargeImage.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsSkinData.h"
#include "skin/gsSkinFunctions.h"

namespace {

// Nearest integer, ties to even (the default floating-point rounding mode).
int RoundEven(double v) {
    // 2.5 gives 2 here, where qRound gives 3; 3.5 gives 4 in both.
    return int(std::nearbyint(v));
}

// Invalid (-1 x -1) until SetScreenSizeOverride is called; ScreenSize uses it only while it is
// valid, so setting an invalid size brings the real screen back.
QSize gScreenOverride;

// Puts a window above the others; the headless platform has no stacking and only complains.
void KeepOnTop(QWidget *w) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

// ---- Skin glue: the only places that know how the skin data hands out its images. ----

const QImage &Normal(const TgsSkinData *s) {
    return s->NormalImage();
}
const QImage &Over(const TgsSkinData *s) {
    return s->OverImage();
}
const QImage &Active(const TgsSkinData *s) {
    return s->ActiveImage();
}

// ---- Density: images are composed at the window's device pixel ratio and drawn in logical
// coordinates; at a ratio of 1 every step is the plain pixel operation.

bool SameRatio(qreal a, qreal b) {
    return TgsSkinFunctions::SameRatio(a, b);
}

qreal DeviceRatio(const QPainter &p) {
    return p.device() ? p.device()->devicePixelRatioF() : 1.0;
}

// An image's size in logical pixels.
QSize LogicalSize(const QImage &img) {
    if (img.isNull()) return QSize(0, 0);
    if (SameRatio(img.devicePixelRatio(), 1.0)) return img.size();
    // A 36 x 36 picture at ratio 1.5 counts as 24 x 24; a fractional result is rounded to whole
    // logical pixels.
    return img.deviceIndependentSize().toSize();
}

// A w x h logical-pixel image at `ratio`, filled with `fill`.
QImage DenseImage(int w, int h, qreal ratio, const QColor &fill) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    // Rounded to whole device pixels: 21 logical pixels at 1.25 are 26.25, so 26. A zero side
    // gives a null image, on which the two calls below have no effect.
    QImage img(qRound(w * ratio), qRound(h * ratio), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(ratio);
    img.fill(fill);
    return img;
}

// The same for a window-sized layer, in memory kept for such layers (see NewLargeImage).
QImage DenseLayer(int w, int h, qreal ratio, const QColor &fill) {
    QImage img = NewLargeImage(qRound(std::max(w, 0) * ratio), qRound(std::max(h, 0) * ratio));
    img.setDevicePixelRatio(ratio);
    img.fill(fill);
    return img;
}

// The nine-slice stretch of `src` to w x h logical pixels, assembled in the picture's own
// pixels (its border scaled alike) and carrying its ratio.
QImage Surface(const QImage &src, int w, int h, const TgsBorder &border) {
    const qreal r = src.devicePixelRatio();
    if (SameRatio(r, 1.0)) return TgsSkinFunctions::PrepareSurface(w, h, src, border, true);
    // A border of 4 logical pixels becomes 6 for a picture at ratio 1.5, so the corners are cut at
    // the same place as in the plain picture.
    TgsBorder scaled;
    scaled.SetLeft(qRound(border.Left() * r));
    scaled.SetTop(qRound(border.Top() * r));
    scaled.SetRight(qRound(border.Right() * r));
    scaled.SetBottom(qRound(border.Bottom() * r));
    QImage surface = TgsSkinFunctions::PrepareSurface(qRound(w * r), qRound(h * r), src, scaled, true);
    surface.setDevicePixelRatio(r);
    return surface;
}

// `img` at `ratio`: itself when it already is, else redrawn (smoothly) at its logical size.
QImage AtRatio(const QImage &img, qreal ratio) {
    // Null is passed through; DrawItem tests for it and starts from an empty surface instead.
    if (img.isNull() || SameRatio(img.devicePixelRatio(), ratio)) return img;
    const QSize size = LogicalSize(img);
    QImage out = DenseImage(size.width(), size.height(), ratio, Qt::transparent);
    QPainter p(&out);
    TgsSkinFunctions::DrawImage(p, QPoint(0, 0), img);
    return out;
}

// A skin's picture with its variants, to hand on to another menu.
TgsPicture SkinPicture(const TgsSkinData &skin) {
    TgsPicture picture(skin.Picture());
    for (const QImage &variant : skin.PictureVariants()) picture.AddVariant(variant);
    return picture;
}

// Converts the picture and each variant when they are set, so that painting need not do it again.
// The ratio is set on every result because the drawing code reads it to turn logical coordinates
// into picture pixels.
TgsPicture Premultiplied(const TgsPicture &v) {
    auto convert = [](const QImage &img) {
        QImage out = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(img.devicePixelRatio());
        return out;
    };
    TgsPicture out(convert(v.Image()));
    for (const QImage &variant : v.Variants()) out.AddVariant(convert(variant));
    return out;
}

QImage Grey(const QImage &img) {
    return TgsSkinFunctions::ConvertToGrayscale(img);
}

int FontTextWidth(const TMenuFont &font, const QString &text) {
    return TgsSkinFunctions::TextWidth(font.Font, text);
}

int FontTextHeight(const TMenuFont &font, const QString &text) {
    return TgsSkinFunctions::TextHeight(font.Font, text);
}

// Writes text on the colour layer in its colour and on the mask layer in white. The glyphs are
// rendered once onto a transparent patch and copied to both layers, so both get the very same
// coverage (text drawn straight onto a dark and onto a light layer is smoothed differently).
// The patch is drawn at the layers' density, so the glyphs are as sharp as the screen allows.
void TextOnLayers(QPainter &colour, QPainter &mask, const TMenuFont &font, int x, int y, const QString &text) {
    if (text.isEmpty()) return;
    // The 4 extra pixels leave a margin of 2 on each side, so glyph parts reaching slightly beyond
    // the measured box are not cut off. That is why the text starts at (2, 2) and the patch is
    // placed at x - 2, y - 2.
    const int w = TgsSkinFunctions::TextWidth(font.Font, text) + 4;
    const int h = TgsSkinFunctions::TextHeight(font.Font, text) + 4;
    QImage patch = DenseImage(w, h, DeviceRatio(colour), Qt::transparent);
    {
        QPainter p(&patch);
        TgsSkinFunctions::TextOut(p, font.Font, Qt::white, 2, 2, text);
    }
    colour.save();
    colour.setClipRect(QRect(x - 2, y - 2, w, h), Qt::IntersectClip);
    QImage tinted = patch;
    {
        QPainter t(&tinted);
        // SourceIn keeps the patch's coverage and replaces only its colour. Painting on tinted
        // detaches it from patch, which therefore stays white for the mask. The colour is built
        // from red, green and blue alone, so any alpha in the font's colour is dropped.
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(QRect(0, 0, w, h), QColor(font.Color.red(), font.Color.green(), font.Color.blue()));
    }
    colour.drawImage(x - 2, y - 2, tinted);
    colour.restore();
    // White at coverage 128 over a black mask leaves a grey of about 128, which becomes the text's
    // alpha; over an opaque item the mask is already 255 and stays so.
    mask.drawImage(x - 2, y - 2, patch);
}

// The mask layer holds a surface's alpha as grey.
QImage AlphaAsGrey(const QImage &src) {
    QImage colour, mask;
    TgsSkinFunctions::SplitToColorAndMask(src, colour, mask);
    return mask;
}

// Colour from the colour layer, alpha from the mask's red. The colour layer was composed over
// black, so its values are already multiplied by coverage: the result is premultiplied.
QImage MergeLayers(const QImage &colour, const QImage &mask) {
    QImage out = NewLargeImage(colour.width(), colour.height());
    TgsSkinFunctions::MergeColorAndMask(colour, mask, out);
    return out;
}

// Opaque black serves both layers: on the colour layer it adds nothing to what is drawn over it,
// and on the mask it stands for alpha 0, so places that no item covers come out transparent.
QImage NewLayer(int w, int h, qreal ratio) {
    return DenseLayer(w, h, ratio, QColor(0, 0, 0, 255));
}

// All four channels are zero, unlike the opaque black of NewLayer, so whatever is drawn on it
// keeps its own alpha.
QImage BlackArgb(int w, int h, qreal ratio) {
    return DenseImage(w, h, ratio, Qt::transparent);
}

}  // namespace

// The modifiers are written in a fixed order and QKeySequence supplies only the bare key, so
// Ctrl+Shift+S reads Shift+Ctrl+S. Measuring and drawing both call this, which keeps the reserved
// width equal to the text drawn.
QString ShortCutToText(QKeyCombination shortCut) {
    QString text;
    const Qt::KeyboardModifiers m = shortCut.keyboardModifiers();
    if (m & Qt::ShiftModifier) text += QStringLiteral("Shift+");
    if (m & Qt::ControlModifier) text += QStringLiteral("Ctrl+");
    if (m & Qt::AltModifier) text += QStringLiteral("Alt+");
    text += QKeySequence(shortCut.key()).toString(QKeySequence::PortableText);
    return text;
}

// ===================================================================== TMenuItemEx

TMenuItemEx::TMenuItemEx(QObject *AOwner) : QObject(AOwner) {
    TgsAccessible::Install();
}

// Leaves the parent's list first, so that no dangling pointer stays there, and then deletes the
// whole subtree.
TMenuItemEx::~TMenuItemEx() {
    if (FParentItem) FParentItem->FChildren.removeOne(this);
    Clear();
}

// Turning the flag on also sets the height to 5, so a different height has to be set after this
// call. Turning it off keeps the current height.
void TMenuItemEx::SetSeparator(bool v) {
    FSeparator = v;
    if (v) FHeight = 5;
}

void TMenuItemEx::Add(TMenuItemEx *Item) {
    Insert(Count(), Item);
}

// Takes ownership of Item and first removes it from its former parent, so it is never in two
// lists. The index is clamped after that removal: in a list of three, moving an item to index 3
// puts it at 2, the last place. Null and the item itself are ignored.
void TMenuItemEx::Insert(int index, TMenuItemEx *Item) {
    if (!Item || Item == this) return;
    if (Item->FParentItem) Item->FParentItem->Remove(Item);
    Item->FParentItem = this;
    Item->setParent(this);
    FChildren.insert(std::clamp(index, 0, Count()), Item);
}

// Hands ownership back to the caller, since the item loses its QObject parent as well. An item
// that is not in the list is left untouched.
void TMenuItemEx::Remove(TMenuItemEx *Item) {
    if (FChildren.removeOne(Item)) {
        Item->FParentItem = nullptr;
        Item->setParent(nullptr);
    }
}

void TMenuItemEx::Clear() {
    // The list is emptied and each child's parent link is cut before the delete; otherwise the
    // child's destructor would remove itself from the list of an item that is busy clearing it.
    // Unlike Remove, this destroys the children.
    const QList<TMenuItemEx *> children = FChildren;
    FChildren.clear();
    for (TMenuItemEx *c : children) {
        c->FParentItem = nullptr;
        delete c;
    }
}

// ===================================================================== TMenuItemHint

TMenuItemHint::TMenuItemHint(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // If the hint took the activation, the menu window would be deactivated and would close
    // itself.
    setAttribute(Qt::WA_ShowWithoutActivating);
    showTimer.setInterval(HintPause);
    hideTimer.setInterval(HintHidePause);
    connect(&showTimer, &QTimer::timeout, this, &TMenuItemHint::ShowHintNow);
    connect(&hideTimer, &QTimer::timeout, this, &TMenuItemHint::HideHintNow);
}

TMenuItemHint::~TMenuItemHint() = default;

// Both timers start anew, so moving to another item before HintPause is over replaces the text
// without showing the old one. The hide timer runs from this call and not from the moment the hint
// appears, so the hint stays up for about the difference between the two intervals.
void TMenuItemHint::DoActivateHint(const QString &hint) {
    if (isVisible()) {
        hide();
        hideTimer.stop();
    }
    FHint = hint;
    showTimer.start();
    hideTimer.start();
}

void TMenuItemHint::ShowHintNow() {
    if (!FHint.isEmpty()) {
        const QPoint p = QCursor::pos();
        const QFontMetrics fm(font());
        const int tw = fm.horizontalAdvance(FHint);
        const int th = fm.height();
        // From (x + 16, y + 16) to (x + 16 + width + 6, y + height + 20), right and bottom open.
        setGeometry(QRect(p.x() + 16, p.y() + 16, tw + 6, th + 4));
        show();
    }
    // A QTimer repeats unless told otherwise; it is stopped even when the text was empty and
    // nothing was shown.
    showTimer.stop();
}

void TMenuItemHint::HideHintNow() {
    hide();
    hideTimer.stop();
    // A hint hidden before its pause is over never shows: nothing would take it down again.
    showTimer.stop();
}

void TMenuItemHint::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().toolTipBase());
    p.setPen(palette().toolTipText().color());
    // Qt draws a rectangle's outline one pixel beyond its width and height, so it is shrunk by one
    // to keep the right and bottom edges inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // The margins of 3 and 2 on each side use up exactly the 6 and 4 pixels that ShowHintNow adds
    // to the text's size.
    p.drawText(rect().adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignVCenter, FHint);
}

// ===================================================================== TPopupMenuEx

QSize TPopupMenuEx::ScreenSize() {
    if (gScreenOverride.isValid()) return gScreenOverride;
    if (QScreen *s = QGuiApplication::primaryScreen()) return s->geometry().size();
    return QSize(1024, 768);
}

void TPopupMenuEx::SetScreenSizeOverride(QSize size) {
    gScreenOverride = size;
}

TPopupMenuEx::TPopupMenuEx(QObject *AOwner) : QObject(AOwner), FOwner(AOwner) {
    // Fonts are held by shared pointer because OpenSubMenu gives the same font objects to the
    // sub-menu; a change made to one of them is then seen by both.
    FFont = std::make_shared<TMenuFont>();
    FSelectedFont = std::make_shared<TMenuFont>();
    FDisabledFont = std::make_shared<TMenuFont>();
    FDisabledFont->Color = Qt::gray;
    FShortCutFont = std::make_shared<TMenuFont>();
    FItemBorder = std::make_unique<TgsBorder>();
    FBorder = std::make_unique<TgsBorder>();
    FSubMenuSkin = std::make_unique<TgsSkinData>();
    FMenuItemSkin = std::make_unique<TgsSkinData>();
    const QSize screen = ScreenSize();
    // The limits start at the full height and half the width of the screen: 1080 and 960 on a 1920
    // x 1080 screen.
    FMaxHeight = screen.height();
    FMaxWidth = screen.width() / 2;
    FPopupForm = new TCustomPopupForm(this);
}

// The form is a top-level widget without a QObject parent, so it has to be deleted here. Its
// destructor deletes the hint window and the sub-menu, whose own form goes the same way.
TPopupMenuEx::~TPopupMenuEx() {
    delete FPopupForm;
}

// A negative value or one beyond the screen means the screen's height: on a screen 1080 high, -1
// and 2000 both become 1080.
void TPopupMenuEx::SetMaxHeight(int v) {
    const int screenH = ScreenSize().height();
    FMaxHeight = (v < 0 || v > screenH) ? screenH : v;
}

void TPopupMenuEx::SetBackgroudImage(const TgsPicture &v) {
    FBackgroungImage = Premultiplied(v);
}

void TPopupMenuEx::SetFrameImage(const TgsPicture &v) {
    FBorderImage = Premultiplied(v);
}

void TPopupMenuEx::SetMenuSeparatorImage(const TgsPicture &v) {
    FMenuSeparatorImage = Premultiplied(v);
}

void TPopupMenuEx::SetMenuItemBorder(const TgsBorder &v) {
    FItemBorder->Assign(v);
}

void TPopupMenuEx::SetFrameBorder(const TgsBorder &v) {
    FBorder->Assign(v);
}

// A three-state picture holds its states side by side, so one of 48 x 16 gives a part of 16 x 16.
// The scroll bar's body has a single state and keeps the size that ApplyTo leaves.
void TPopupMenuEx::SetSkinPicture(TgsSkinData *skin, const TgsPicture &picture, bool threeStates) {
    picture.ApplyTo(*skin);
    if (threeStates)  // the plain picture's size is the logical one
        skin->SetWidthHeight(picture.Width() / 3, picture.Height());
}

QImage TPopupMenuEx::ScrollBarUpImage() const {
    return ScrollBarUpSkin()->Picture();
}
void TPopupMenuEx::SetScrollBarUpImage(const TgsPicture &v) {
    SetSkinPicture(ScrollBarUpSkin(), v, true);
}
QImage TPopupMenuEx::ScrollBarDownImage() const {
    return ScrollBarDownSkin()->Picture();
}
void TPopupMenuEx::SetScrollBarDownImage(const TgsPicture &v) {
    SetSkinPicture(ScrollBarDownSkin(), v, true);
}
QImage TPopupMenuEx::ScrollBarBodyImage() const {
    return ScrollBarBodySkin()->Picture();
}
void TPopupMenuEx::SetScrollBarBodyImage(const TgsPicture &v) {
    SetSkinPicture(ScrollBarBodySkin(), v, false);
}
QImage TPopupMenuEx::ScrollBarElevatorImage() const {
    return ScrollBarElevatorSkin()->Picture();
}
void TPopupMenuEx::SetScrollBarElevatorImage(const TgsPicture &v) {
    SetSkinPicture(ScrollBarElevatorSkin(), v, true);
}
QImage TPopupMenuEx::SubMenuImage() const {
    return FSubMenuSkin->Picture();
}
void TPopupMenuEx::SetSubMenuImage(const TgsPicture &v) {
    SetSkinPicture(FSubMenuSkin.get(), v, true);
}
QImage TPopupMenuEx::MenuItemImage() const {
    return FMenuItemSkin->Picture();
}
void TPopupMenuEx::SetMenuItemImage(const TgsPicture &v) {
    SetSkinPicture(FMenuItemSkin.get(), v, true);
}

void TPopupMenuEx::Show(int X, int Y) {
    TCustomPopupForm *f = FPopupForm;
    // These two must be settled before Width is called, because the width includes the scroll bar
    // only when FScrollerShow is set. With 30 items of which 20 fit, the count is 20 and the
    // scroll bar is on.
    f->FDisplayItemCnt = VisibleItemCount();
    f->FScrollerShow = f->FDisplayItemCnt < Count();
    const int w = Width();
    const int h = Height();
    const QSize screen = ScreenSize();
    // A sub-menu that would cross the right edge goes to the left side of its parent: 300 wide
    // with the parent at 1700, it lands at 1400 less FSubMenuDistance. Any other menu is pushed
    // back to 10 pixels from the edge, so 300 wide on a 1920 screen gives 1610.
    if (X + w > screen.width()) {
        if (FIsSubMenu && FParentForm)
            X = FParentForm->x() - w - FSubMenuDistance;
        else
            X = screen.width() - w - 10;
    }
    if (Y + h > screen.height()) Y = screen.height() - h - 10;
    // A menu larger than the screen would get a negative position here; keeping it at 0 leaves its
    // top-left corner visible.
    f->move(std::max(X, 0), std::max(Y, 0));
    if (f->isVisible())
        f->ShowMenu();  // already up: rebuild in place, as a fresh show would
    else
        f->show();  // runs ShowMenu
    KeepOnTop(f);
    // Losing the activation is one of the signals that close the menu, so the window has to ask
    // for it first.
    f->activateWindow();
}

void TPopupMenuEx::Hide() {
    FPopupForm->hide();
}

bool TPopupMenuEx::Visible() const {
    return FPopupForm->isVisible();
}

// Null for an index out of range, so callers can pass FSelectedItem while it is -1.
TMenuItemEx *TPopupMenuEx::GetItem(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return FItems.at(index);
}

namespace {

// One font of the menu set up for measuring, as TgsSkinFunctions::TextWidth measures it.
struct TMeasureFace {
    explicit TMeasureFace(const TMenuFont &font)
        : Font(TgsSkinFunctions::SkinFont(font.Font)), Key(Font.key()), Metrics(Font) {}
    QFont Font;
    QString Key;
    QFontMetricsF Metrics;
};

// The widths of items, each caption and shortcut measured in the font it is drawn in (the
// selected and the disabled font may be wider than the menu font), with the fonts set up once
// for a whole menu.
struct TItemMeasure {
    explicit TItemMeasure(const TPopupMenuEx &menu)
        : Normal(*menu.Font()),
          Selected(*menu.SelectedFont()),
          Disabled(*menu.DisabledFont()),
          ShortCut(*menu.ShortCutFont()) {}
    const TMeasureFace &CaptionFace(const TMenuItemEx *item) const {
        return !item->Enabled() ? Disabled : item->Selected() ? Selected : Normal;
    }
    int CaptionWidth(const TMenuItemEx *item) const {
        const TMeasureFace &face = CaptionFace(item);
        if (item->FMeasuredWidth < 0 || item->FMeasuredFont != face.Key || item->FMeasuredCaption != item->Caption()) {
            item->FMeasuredWidth = RoundEven(face.Metrics.horizontalAdvance(item->Caption()));
            item->FMeasuredFont = face.Key;
            item->FMeasuredCaption = item->Caption();
        }
        return item->FMeasuredWidth;
    }
    int Width(const TMenuItemEx *item) const {
        int w = CaptionWidth(item) + 16;
        if (item->HasShortCut()) {
            const TMeasureFace &face = item->Enabled() ? ShortCut : Disabled;
            w += RoundEven(face.Metrics.horizontalAdvance(ShortCutToText(item->ShortCut()))) + item->ShortCurSpace();
        }
        return w;
    }
    TMeasureFace Normal, Selected, Disabled, ShortCut;
};

}  // namespace

int TPopupMenuEx::ItemTextWidth(const TMenuItemEx *item) const {
    return TItemMeasure(*this).Width(item);
}

int TPopupMenuEx::MenuWidth(bool withScrollBar) const {
    int w = 250;
    if (!FItems.isEmpty()) {
        const TItemMeasure measure(*this);
        int widest = 0;
        for (const TMenuItemEx *item : FItems) widest = std::max(widest, measure.Width(item));
        w = widest + (FImageList ? FImageList->Width() : 0) + (FImageList2 ? FImageList2->Width() : 0);
    }
    w += FBorder->Left() + FBorder->Right() + 2 * FHorizontalSpace;
    if (withScrollBar) w += ScrollBarElevatorSkin()->Width();
    if (FMaxWidth > 0 && w > FMaxWidth) w = FMaxWidth;
    return std::max(w, FMinWidth);
}

int TPopupMenuEx::Width() const {
    return MenuWidth(FPopupForm->FScrollerShow);
}

int TPopupMenuEx::Height() const {
    // One FItemSpace is taken off in advance, because the loop adds one for each item while only
    // the gaps between items count. With border width 1, vertical space 2, item space 1 and three
    // items of 20, the sum starts at 5 and goes 26, 47, 68.
    int h = 2 * FBorderWidth + 2 * FVerticalSpace - FItemSpace;
    for (const TMenuItemEx *item : FItems) {
        const int next = h + item->Height() + FItemSpace;
        // An item that would just reach the limit is already left out. VisibleItemCount adds up
        // the same way, so for a positive limit the height matches the number of items shown.
        if (FMaxHeight > 0 && next >= FMaxHeight) break;
        h = next;
    }
    return h;
}

int TPopupMenuEx::VisibleItemCount() const {
    if (FItems.isEmpty()) return 0;
    int h = 2 * FBorderWidth + 2 * FVerticalSpace - FItemSpace;
    for (int i = 0; i < Count(); ++i) {
        h += FItems.at(i)->Height() + FItemSpace;
        // With the sums 26, 47, 68 and a limit of 60, the third item no longer fits and 2 is
        // returned.
        if (h >= FMaxHeight) return i;
    }
    return Count();
}

// y is relative to the window, and first is the item drawn at the top. Both edges belong to an
// item, and a y in the gap between two items gives -1. With border width 1, vertical space 2, item
// space 3 and items 20 high, the first covers 3 to 23 and the second starts at 26, so 24 and 25
// hit nothing.
int TPopupMenuEx::ItemAtY(int first, int y) const {
    if (first < 0 || first >= Count()) return -1;
    int b = FBorderWidth + FVerticalSpace;
    for (int i = first; i < Count(); ++i) {
        const int h = FItems.at(i)->Height();
        if (b <= y && y <= b + h) return i;
        b += h + FItemSpace;
    }
    return -1;
}

// Puts the item's picture, icons and arrow together on a surface of its own, then writes its
// colour to one layer and its alpha, as grey, to the other. The texts go on both layers
// afterwards. A separator is only its stretched picture.
void TPopupMenuEx::DrawItem(QPainter &colour, QPainter &mask, int width, TMenuItemEx *item, int y, int x) const {
    const int h = item->Height();
    if (width <= 0 || h <= 0) return;
    // Everything is put together at the layers' density.
    const qreal ratio = DeviceRatio(colour);
    if (item->Separator()) {
        const QImage surface = AtRatio(Surface(FMenuSeparatorImage.ForRatio(ratio), width, h, *FItemBorder), ratio);
        colour.drawImage(x, y, surface);
        mask.drawImage(x, y, AlphaAsGrey(surface));
        return;
    }
    // The pointer's highlight wins over the selected look, but a disabled item never shows it.
    const QImage &picture = (item->Enabled() && item->MouseOver()) ? Over(FMenuItemSkin.get())
                            : item->Selected()                     ? Active(FMenuItemSkin.get())
                                                                   : Normal(FMenuItemSkin.get());
    QImage surface = AtRatio(Surface(picture, width, h, *FItemBorder), ratio);
    // Without an item picture the icons and the arrow still need a surface to be drawn on.
    if (surface.isNull())
        surface = BlackArgb(width, h, ratio);
    else
        surface = surface.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // This image carries the layers' ratio, and TImageList::Draw reads the ratio from the
        // device it paints on to choose the icon's variant.
        QImage icons = BlackArgb(width, h, ratio);
        {
            QPainter ip(&icons);
            // A negative index means no icon. The first list sits 4 pixels from the left and the
            // second 5 from the right, both centred: a 16-pixel icon in a row of 22 starts at 3.
            if (FImageList && item->ImageIndex() >= 0)
                FImageList->Draw(ip, 4, (h - FImageList->Height()) / 2, item->ImageIndex());
            if (FImageList2 && item->ImageIndex2() >= 0)
                FImageList2->Draw(ip, width - FImageList2->Width() - 5, (h - FImageList2->Height()) / 2,
                                  item->ImageIndex2());
        }
        QPainter sp(&surface);
        sp.drawImage(0, 0, icons);
        if (item->Count() > 0) {
            const QImage &arrow = item->Selected() ? Normal(FSubMenuSkin.get()) : Over(FSubMenuSkin.get());
            const QSize a = LogicalSize(arrow);
            TgsSkinFunctions::DrawImage(sp, QPoint(width - a.width() - 8, (h - a.height()) / 2), arrow);
        }
    }
    // Done after the icons and the arrow are on the surface, so they turn grey too, but before the
    // text, whose colour for a disabled item comes from FDisabledFont.
    if (!item->Enabled()) surface = Grey(surface);
    colour.drawImage(x, y, surface);
    mask.drawImage(x, y, AlphaAsGrey(surface));

    const TMenuFont &font = !item->Enabled() ? *FDisabledFont : item->Selected() ? *FSelectedFont : *FFont;
    // The image column is reserved whenever the menu has an image list, even if this item has no
    // icon, so that all captions line up.
    const int tx = x + (FImageList ? FImageList->Width() : 0) + 8;
    const int ty = y + (h - FontTextHeight(font, item->Caption())) / 2;
    TextOnLayers(colour, mask, font, tx, ty, item->Caption());

    if (item->HasShortCut()) {
        const TMenuFont &sf = item->Enabled() ? *FShortCutFont : *FDisabledFont;
        const QString text = ShortCutToText(item->ShortCut());
        // Aligned to the right: in a row 200 wide at x = 0, a text of 40 with a shortcut space of
        // 10 starts at 150.
        const int sx = width + x - FontTextWidth(sf, text) - item->ShortCurSpace();
        const int sy = y + (h - FontTextHeight(sf, text)) / 2;
        TextOnLayers(colour, mask, sf, sx, sy, text);
    }
}

// Positions count from the top of the layer, not of the window. Indexes outside the list are
// skipped and take up no height.
void TPopupMenuEx::DrawItems(QPainter &colour, QPainter &mask, int first, int count, int width) const {
    int y = 0;
    for (int i = first; i < first + count && i < Count(); ++i) {
        if (i < 0) continue;
        TMenuItemEx *item = FItems.at(i);
        DrawItem(colour, mask, width, item, y, 0);
        y += item->Height() + FItemSpace;
    }
}

// ===================================================================== TCustomPopupForm

TCustomPopupForm::TCustomPopupForm(TPopupMenuEx *menu)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      FMenu(menu) {
    // Settled once, because the translucent attribute has to be set before the native window
    // exists. Without a compositor, ShowMenu clips the window to its frame and paintEvent fills in
    // a backdrop.
    FOpaque = !TgsLayeredWindow::CompositingAvailable();
    setAttribute(Qt::WA_TranslucentBackground, !FOpaque);
    // Without tracking, moves are reported only while a button is down, and items would not light
    // up under the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    ATimer.setInterval(20);
    connect(&ATimer, &QTimer::timeout, this, &TCustomPopupForm::ATimerTimer);
    FormCreate();
}

TCustomPopupForm::~TCustomPopupForm() {
    FormDestroy();
}

void TCustomPopupForm::FormCreate() {
    FSelectedItem = -1;
    FMenuItemHint = new TMenuItemHint(nullptr);
    FDirection = mdNone;
    FScroll = false;
    FSubMenuShowed = false;
    FHideAction = haHide;
    FScrollerShow = false;
    FMouseClicked = false;
    FPressedItem = siNone;
}

// The timer stops first, so that no tick arrives during the teardown. The hint has no parent
// widget and needs the explicit delete. The pointers are cleared because HideOrClose tests the
// hint and OpenSubMenu the sub-menu.
void TCustomPopupForm::FormDestroy() {
    ATimer.stop();
    delete FMenuItemHint;
    FMenuItemHint = nullptr;
    delete FSubmenu;
    FSubmenu = nullptr;
}

void TCustomPopupForm::HideOrClose() {
    // Closing and hiding look the same here; a closed window is hidden, never destroyed.
    if (FHideAction == haClose)
        close();
    else
        hide();
}

// Gives the point in the background picture where the menu's part begins. For a picture 400 wide
// and a menu 300 wide that is 0 at the left, 50 in the centre and 100 at the right. Centre and
// right turn negative when the menu is larger than the picture.
QPoint TCustomPopupForm::AnchorOffset(int W, int H) const {
    const QImage &bg = FMenu->FBackgroungImage.Image();  // logical size
    int x = 0, y = 0;
    switch (FMenu->FHorizontalAnchor) {
        case haLeft:
            x = 0;
            break;
        case haCenter:
            x = (bg.width() - W) / 2;
            break;
        case haRight:
            x = bg.width() - W;
            break;
    }
    switch (FMenu->FVerticalAnchor) {
        case vaTop:
            y = 0;
            break;
        case vaCenter:
            y = (bg.height() - H) / 2;
            break;
        case vaBottom:
            y = bg.height() - H;
            break;
    }
    return QPoint(x, y);
}

void TCustomPopupForm::BuildBackground(int W, int H) {
    const int B = FMenu->FBorderWidth;
    // At least 1 x 1, because a painter cannot open a null image.
    FBitmap = DenseLayer(std::max(W, 1), std::max(H, 1), FRatio, Qt::transparent);
    QPainter p(&FBitmap);
    if (!FMenu->FBackgroungImage.IsNull()) {
        const QPoint o = AnchorOffset(W, H);
        const QImage &bg = FMenu->FBackgroungImage.ForRatio(FRatio);
        const qreal r = bg.devicePixelRatio();  // the part to copy, in the picture's pixels
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The source rectangle is the target's logical size times r, so the picture is cut and not
        // stretched. At ratio 1.5 an offset of 50 starts the copy at pixel 75.
        p.drawImage(QPointF(B, B), bg, QRectF(o.x() * r, o.y() * r, (W - 2 * B) * r, (H - 2 * B) * r));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!FMenu->FBorderImage.IsNull()) {
        const QImage frame = Surface(FMenu->FBorderImage.ForRatio(FRatio), W, H, *FMenu->FBorder);
        TgsSkinFunctions::DrawImage(p, QPoint(0, 0), frame);
    }
}

void TCustomPopupForm::ClampIndexes() {
    // Items may have been removed while the menu was hidden.
    const int count = FMenu->Count();
    FDisplayItemCnt = std::clamp(FDisplayItemCnt, 0, count);
    // Keeps the last page full: with 10 items of which 4 are shown, the top index can be at most
    // 6.
    FTopIndex = std::clamp(FTopIndex, 0, std::max(0, count - FDisplayItemCnt));
    if (FSelectedItem >= count) FSelectedItem = -1;
}

// FRatio must be set before the layers are made, since they take it as their density. The track
// and the buttons are drawn into FBitmap, so every later redraw that starts from that background
// already has them.
void TCustomPopupForm::ShowMenu() {
    try {
        ClampIndexes();
        // The window's density decides how finely everything below is composed.
        FRatio = devicePixelRatioF();
        SetPartsRatio(FRatio);
        for (TgsSkinData *skin : {FMenu->FSubMenuSkin.get(), FMenu->FMenuItemSkin.get()})
            skin->SetDevicePixelRatio(FRatio);
        const int W = FMenu->Width();
        const int H = FMenu->Height();
        const int B = FMenu->FBorderWidth;
        const int s = BodySkin().Picture().width();

        BuildBackground(W, H);
        FOutBitmap = NewLayer(W, H, FRatio);

        const int x0 = W - B - s - 1;
        // A QRect made from two points includes the second one, hence the extra pixel taken off.
        // With W = 200, B = 2 and s = 16 it runs from x 181 to 196, which is 16 pixels.
        FScrollerRect = QRect(QPoint(x0, B + 1), QPoint(W - B - 1, H - B - 1) - QPoint(1, 1));
        // The buttons in a column left of the frame's right edge; the track reaches one pixel
        // higher and two lower than the buttons' overlap.
        LayOut(x0, B + 1, H - B, false, FMenu->FScrollbarOverLap, 1, 2);
        FScrollerY = FScrollerT;
        if (FScrollerShow) {
            QPainter p(&FBitmap);
            DrawBody(p, FScrollerRect, bfSurface);
            DrawPart(p, siUpBtn, psNormal);
            DrawPart(p, siDownBtn, psNormal);
        }

        FMaxHeight = H;
        // Without a scroll bar no width is set aside for it. With W = 200, B = 2, a button width
        // of 16 and a horizontal space of 3, the items get 200 - 4 - 16 - 6 = 174, or 190 when the
        // scroll bar is off.
        if (!FScrollerShow) FScrlUpW = 0;

        FMaxWidth = FItemsWidth = W - 2 * B - FScrlUpW - 2 * FMenu->FHorizontalSpace;
        FItemsX = FItemX = B + FMenu->FHorizontalSpace;
        FItemsY = FItemY = B + FMenu->FVerticalSpace;
        FItemsHeight = H - 2 * B - 2 * FMenu->FVerticalSpace;

        setFixedSize(std::max(W, 1), std::max(H, 1));
        if (FOpaque) {
            // No compositor to blend the frame's shadow: clip to the frame and fill behind it.
            const QRegion frame = TgsSkinFunctions::RegionFromImage(FBitmap, 200, false);
            if (!frame.isEmpty()) setMask(frame);
            FBackdrop = TgsLayeredWindow::OpaqueBackdrop(FBitmap);
        }
        DrawMenu();
    } catch (...) {
        // A broken picture leaves an incomplete image rather than no menu at all.
    }
}

QImage TCustomPopupForm::RenderItems(int first, int count, int width, int height) const {
    QImage colour = NewLayer(width, height, FRatio);
    QImage mask = NewLayer(width, height, FRatio);
    // An empty size gives null layers, which no painter could open. The block also ends both
    // painters before the layers are merged.
    if (width > 0 && height > 0) {
        QPainter cp(&colour);
        QPainter mp(&mask);
        cp.setRenderHint(QPainter::TextAntialiasing);
        mp.setRenderHint(QPainter::TextAntialiasing);
        FMenu->DrawItems(cp, mp, first, count, width);
    }
    return MergeLayers(colour, mask);
}

void TCustomPopupForm::DrawMenu() {
    const int count = FMenu->Count();
    FMenuBitmap = RenderItems(FTopIndex, FDisplayItemCnt, FItemsWidth, FItemsHeight);
    // Each redraw starts from a fresh copy of the background, so nothing of the former items or
    // scroll bar state shines through.
    FOutBitmap = CopyToLargeImage(FBitmap);
    {
        QPainter p(&FOutBitmap);
        p.drawImage(FItemsX, FItemsY, FMenuBitmap);
    }
    if (count > 0) {
        // During a drag the elevator keeps the position the drag gave it; working it out from
        // FTopIndex would make it jump from item to item under the pointer.
        if (!FScroll) FScrollerY = ElevatorAt(FTopIndex, count, FDisplayItemCnt);
        // Nothing is pushed here, because UpdateLayered follows directly and one repaint covers
        // both.
        DrawScrollBarState(siNone, false);
    }
    UpdateLayered(255);
}

void TCustomPopupForm::DrawScrollBarState(TScrollerItem part, bool push) {
    // While a page slides, ATimerTimer draws the elevator and the pressed button into the same
    // image itself, so this method keeps out of the way.
    if (ATimer.isActive() || !FScrollerShow) return;
    auto pick = [&](TScrollerItem which) -> const QImage & {
        return PartImage(which, part != which ? psNormal : FMouseClicked ? psActive : psOver);
    };
    QPainter p(&FOutBitmap);
    // Each part is put back on the background first so states never stack up.
    // The background part is copied in the background's own pixels.
    const qreal r = FBitmap.devicePixelRatio();
    auto put = [&](int x, int y, const QImage &img) {
        const QSize s = LogicalSize(img);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPointF(x, y), FBitmap, QRectF(x * r, y * r, s.width() * r, s.height() * r));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        TgsSkinFunctions::DrawImage(p, QPoint(x, y), img);
    };
    put(FScrlUpX, FScrlUpY, pick(siUpBtn));
    put(FScrlDnX, FScrlDnY, pick(siDownBtn));
    // During a drag FormMouseMove passes siNone, so FScroll is what keeps the elevator in its
    // active look.
    if (part == siScroller)
        TgsSkinFunctions::DrawImage(p, PartPos(siScroller), pick(siScroller));
    else
        DrawPart(p, siScroller, FScroll ? psActive : psNormal);
    p.end();
    // Remembers that a part is highlighted, so that FormMouseMove can restore the normal look once
    // the pointer has left it.
    FScrollerChanged = part != siNone;
    if (push) UpdateLayered(255);
}

// Paints nothing itself: update() only asks for a paintEvent, and several requests in a row may
// end in a single one. FPushCount therefore counts requests, not paints.
void TCustomPopupForm::UpdateLayered(int alpha) {
    FLayeredAlpha = alpha;
    if (!FOutBitmap.isNull() && size() != LogicalSize(FOutBitmap)) setFixedSize(LogicalSize(FOutBitmap));
    ++FPushCount;
    update();
}

void TCustomPopupForm::paintEvent(QPaintEvent *) {
    // Moved to a screen of another density: compose everything again at the new one.
    if (!SameRatio(FRatio, devicePixelRatioF()) && !ATimer.isActive()) ShowMenu();
    QPainter p(this);
    // An opaque window has the image blended over its backdrop. A translucent one takes the
    // image's pixels with their alpha in place of what the window held, so that repeated paints do
    // not add up.
    if (FOpaque)
        p.fillRect(rect(), FBackdrop);
    else
        p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setOpacity(FLayeredAlpha / 255.0);
    p.drawImage(0, 0, FOutBitmap);
}

// ---- scrolling

void TCustomPopupForm::LineDown() {
    if (FTopIndex + FDisplayItemCnt < FMenu->Count()) {
        ++FTopIndex;
        DrawMenu();
    }
}

void TCustomPopupForm::LineUp() {
    if (FTopIndex > 0) {
        --FTopIndex;
        DrawMenu();
    }
}

void TCustomPopupForm::PageDown() {
    if (ATimer.isActive()) return;
    const int count = FMenu->Count();
    int a = FDisplayItemCnt;
    // The last step is shortened so that the last page stays full: with 10 items, 4 shown and the
    // top at 3, a becomes 3 and the new top is 6. Already at the end, a is 0 and StartPageScroll
    // returns at once.
    if (FTopIndex + 2 * FDisplayItemCnt >= count) a = count - FTopIndex - FDisplayItemCnt;
    FDirection = mdDown;
    StartPageScroll(a);
}

void TCustomPopupForm::PageUp() {
    if (ATimer.isActive()) return;
    // The direction must be set before StartPageScroll, which reads it to choose the range of
    // items.
    FDirection = mdUp;
    StartPageScroll(std::min(FDisplayItemCnt, FTopIndex));
}

// Renders the old and the new page as one tall strip and moves FTopIndex to its goal at once; the
// timer then only slides the view over the strip. Going down by 3 from top 3 with 4 of 10 items
// shown, the strip holds items 3 to 9.
void TCustomPopupForm::StartPageScroll(int a) {
    if (a <= 0) return;
    const int count = FMenu->Count();
    int first, last;
    if (FDirection == mdUp) {
        first = FTopIndex - a;
        last = FTopIndex + FDisplayItemCnt - 1;
    } else {
        first = FTopIndex;
        last = FTopIndex + FDisplayItemCnt + a - 1;
    }
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    int T = 0;
    for (int i = first; i <= last; ++i) T += FMenu->FItems.at(i)->Height() + FMenu->FItemSpace;
    // The last item has no gap below it.
    T -= FMenu->FItemSpace;
    FMenuBitmap = RenderItems(first, last - first + 1, FItemsWidth, std::max(T, 1));
    FAnimationStep = 0;
    FTopIndex += FDirection == mdUp ? -a : a;
    FScrollerStart = FScrollerY;
    FScrollerEnd = ElevatorAtPageEnd(FTopIndex, count, FDisplayItemCnt);
    ATimer.start(20);
}

void TCustomPopupForm::ATimerTimer() {
    const double e = pageslide::Eased(FAnimationStep, kPageSteps);
    ++FAnimationStep;
    // The strip's excess over the visible area is the whole distance to slide: a strip of 300 over
    // an area of 200 leaves 100.
    const int R = LogicalSize(FMenuBitmap).height() - FItemsHeight;
    const int offset = pageslide::StripOffset(FDirection, R, e);
    // The two images share their pixels until the painter opens FOutBitmap, which then gets a copy
    // of its own; FBitmap stays the clean background for the next step.
    FOutBitmap = FBitmap;
    QPainter p(&FOutBitmap);
    const qreal r = FMenuBitmap.devicePixelRatio();  // the strip's part, in its own pixels
    p.drawImage(QPointF(FItemsX, FItemsY), FMenuBitmap, QRectF(0, offset * r, FItemsWidth * r, FItemsHeight * r));
    if (FScrollerShow) {
        // Uses the same eased value as the strip, so both move together: from 20 to 60, a value of
        // 0.5 gives 40.
        FScrollerY = FScrollerStart + RoundEven(e * (FScrollerEnd - FScrollerStart));
        DrawPart(p, siScroller, psNormal);
        // The background holds the buttons in their normal look, so a pressed one has to be drawn
        // again at every step.
        if (FPressedItem == siUpBtn || FPressedItem == siDownBtn)
            DrawPart(p, FPressedItem, FMouseClicked ? psActive : psNormal);
    }
    p.end();
    UpdateLayered(255);
    if (pageslide::Done(FAnimationStep, kPageSteps)) {
        // The timer must stop before DrawMenu, because DrawScrollBarState returns at once while it
        // is active and the elevator would be missing from the final image.
        ATimer.stop();
        DrawMenu();
    }
}

void TCustomPopupForm::DragElevator(int Y) {
    if (DragTo(Y, FMenu->Count(), FDisplayItemCnt, FTopIndex)) DrawMenu();
}

// ---- input

void TCustomPopupForm::FormMouseDown(Qt::MouseButton button, int X, int Y) {
    if (button != Qt::LeftButton) return;
    FMouseClicked = true;
    if (OnPart(siUpBtn, X, Y)) {
        DrawScrollBarState(siUpBtn, true);
        FPressedItem = siUpBtn;
        PageUp();
    } else if (OnPart(siDownBtn, X, Y)) {
        DrawScrollBarState(siDownBtn, true);
        FPressedItem = siDownBtn;
        PageDown();
    }
    if (OnTrackAbove(X, Y))
        PageUp();
    else if (OnTrackBelow(X, Y))
        PageDown();
    if (OnPart(siScroller, X, Y)) {
        FScroll = true;
        FScrollerDelta = FScrollerY - Y;
        DrawScrollBarState(siScroller, true);
    }
    if (FItemX <= X && X <= FItemX + FMaxWidth && FItemY <= Y && Y <= FItemY + FMaxHeight) {
        ChooseItem(FMenu->ItemAtY(FTopIndex, Y));
    }
}

bool TCustomPopupForm::ChooseItem(int i) {
    TMenuItemEx *item = FMenu->GetItem(i);
    if (!item || !item->Enabled()) return false;
    if (item->Count() > 0) {
        OpenSubMenu(i);
        return true;
    }
    if (!item->OnClick) return false;
    FMenu->FItemIndex = i;
    HideOrClose();
    // A hidden sub-menu has lost the focus: it takes its parent along and keeps its place,
    // whether or not the window system reports the loss.
    if (FMenu->FIsSubMenu) FocusLost(nullptr);
    item->Click();
    return true;
}

// Each window keeps one sub-menu object and refills it for whichever item is opened. Settings are
// copied anew every time, so changes made to this menu in between reach it as well.
void TCustomPopupForm::OpenSubMenu(int index) {
    TMenuItemEx *item = FMenu->FItems.at(index);
    if (!FSubmenu)
        FSubmenu = new TPopupMenuEx(FMenu->FOwner);
    else
        FSubmenu->ClearItems();
    // Set before the sub-menu is shown, since showing it takes the activation away from this
    // window, and FocusLost would otherwise close it.
    FSubMenuShowed = true;
    TPopupMenuEx *s = FSubmenu;
    TPopupMenuEx *m = FMenu;
    s->FIsSubMenu = true;
    s->FPopupForm->FHideAction = haClose;
    s->FBorderWidth = m->FBorderWidth;
    s->FMaxHeight = m->FMaxHeight;
    s->FMaxWidth = m->FMaxWidth;
    s->FFont = m->FFont;
    s->FSelectedFont = m->FSelectedFont;
    s->FDisabledFont = m->FDisabledFont;
    s->FShortCutFont = m->FShortCutFont;
    s->FBorder->Assign(*m->FBorder);
    s->FItemBorder->Assign(*m->FItemBorder);
    s->FBackgroungImage = m->FBackgroungImage;
    s->FBorderImage = m->FBorderImage;
    s->FHorizontalAnchor = m->FHorizontalAnchor;
    s->FVerticalAnchor = m->FVerticalAnchor;
    // The skins are filled from the pictures rather than shared, because ShowMenu sets each
    // window's own pixel ratio in them.
    s->SetScrollBarUpImage(m->FPopupForm->UpSkin().Pictures());
    s->SetScrollBarDownImage(m->FPopupForm->DownSkin().Pictures());
    s->SetScrollBarBodyImage(m->FPopupForm->BodySkin().Pictures());
    s->SetScrollBarElevatorImage(m->FPopupForm->ElevatorSkin().Pictures());
    s->SetSubMenuImage(SkinPicture(*m->FSubMenuSkin));
    s->SetMenuItemImage(SkinPicture(*m->FMenuItemSkin));
    s->FMenuSeparatorImage = m->FMenuSeparatorImage;
    s->FScrollbarOverLap = m->FScrollbarOverLap;
    s->FHorizontalSpace = m->FHorizontalSpace;
    s->FVerticalSpace = m->FVerticalSpace;
    s->FItemSpace = m->FItemSpace;
    s->FImageList = item->SubImageList();
    s->FImageList2 = item->SubImageList2();
    s->FParentForm = this;
    s->FParentItem = item;
    // Returns to the scroll position that FocusLost stored in the item; ShowMenu clamps it in case
    // there are fewer items now.
    s->FPopupForm->FTopIndex = item->SubMenuTopItem();
    s->FPopupForm->FSelectedItem = -1;
    for (TMenuItemEx *child : item->Children()) s->Add(child);
    // Adds up the rows above the item, from the one at the top of the window, so the sub-menu
    // opens level with it. With the top at 2, index 4, rows of 20 and a space of 1, y is 42.
    int y = 0;
    for (int i = FTopIndex; i < index; ++i) y += FMenu->FItems.at(i)->Height() + FMenu->FItemSpace;
    s->Show(FMenu->Width() + x() + FMenu->FSubMenuDistance, this->y() + y);
}

void TCustomPopupForm::FormMouseMove(int X, int Y) {
    if (ATimer.isActive()) return;
    if (TMenuItemEx *hovered = FMenu->GetItem(FSelectedItem)) hovered->SetMouseOver(false);
    if (const TScrollerItem hot = FScroll ? siNone : PartAt(X, Y); hot != siNone)
        DrawScrollBarState(hot, true);
    else if (FScrollerChanged)
        DrawScrollBarState(siNone, true);

    if (FItemX <= X && X <= FItemX + FMaxWidth && FItemY <= Y && Y <= FItemY + FMaxHeight) {
        const int i = FMenu->ItemAtY(FTopIndex, Y);
        if (i >= 0 && i != FSelectedItem) {
            if (TMenuItemEx *old = FMenu->GetItem(FSelectedItem)) old->SetMouseOver(false);
            TMenuItemEx *item = FMenu->FItems.at(i);
            item->SetMouseOver(true);
            DrawMenu();
            FSelectedItem = i;
            if (item->Enabled() && FMenuItemHint) FMenuItemHint->DoActivateHint(item->Hint());
            if (item->Enabled()) TgsAccessible::FocusChanged(item);
        }
    }
    if (FScroll) DragElevator(Y);
}

// The window holds the pointer, so the release arrives, and ends a drag, also when it happens
// outside the window.
void TCustomPopupForm::FormMouseUp() {
    FScroll = false;
    FPressedItem = siNone;
    FMouseClicked = false;
}

void TCustomPopupForm::FormMouseWheel(int delta) {
    // Only the sign counts: a delta of 120 and one of 240 both move the list by a single line.
    if (delta <= 0)
        LineDown();
    else
        LineUp();
}

void TCustomPopupForm::FormKeyDown(int key) {
    switch (key) {
        case Qt::Key_PageUp:
            PageUp();
            break;
        case Qt::Key_PageDown:
            PageDown();
            break;
        case Qt::Key_Down:
            MoveHover(+1);
            break;
        case Qt::Key_Up:
            MoveHover(-1);
            break;
        case Qt::Key_Right:
            // Only opens: an item without children is not clicked by an arrow.
            if (const TMenuItemEx *item = FMenu->GetItem(FSelectedItem); item && item->Count() > 0) OpenFromKeys();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const TMenuItemEx *item = FMenu->GetItem(FSelectedItem); item && item->Count() > 0)
                OpenFromKeys();
            else
                ChooseItem(FSelectedItem);
            break;
        case Qt::Key_Left:
            if (FMenu->FIsSubMenu) BackToParent();
            break;
        case Qt::Key_Escape:
            if (FMenu->FIsSubMenu && VisibleParentForm())
                BackToParent();
            else
                HideOrClose();
            break;
        default:
            break;
    }
}

namespace {
bool Selectable(const TMenuItemEx *item) {
    return item && item->Enabled() && !item->Separator();
}
}  // namespace

void TCustomPopupForm::MoveHover(int step) {
    if (ATimer.isActive()) return;
    const int count = FMenu->Count();
    int i = FSelectedItem;
    if (i < 0 || i >= count) i = step > 0 ? FTopIndex - 1 : FTopIndex + FDisplayItemCnt;
    for (i += step; i >= 0 && i < count; i += step)
        if (Selectable(FMenu->FItems.at(i))) break;
    if (i < 0 || i >= count) return;  // nothing further that way: the hover stays
    SetHover(i);
}

void TCustomPopupForm::SetHover(int i) {
    if (TMenuItemEx *old = FMenu->GetItem(FSelectedItem)) old->SetMouseOver(false);
    TMenuItemEx *item = FMenu->FItems.at(i);
    item->SetMouseOver(true);
    FSelectedItem = i;
    // Scrolled just far enough to show it.
    if (i < FTopIndex)
        FTopIndex = i;
    else if (FDisplayItemCnt > 0 && i >= FTopIndex + FDisplayItemCnt)
        FTopIndex = i - FDisplayItemCnt + 1;
    DrawMenu();
    if (FMenuItemHint) FMenuItemHint->DoActivateHint(item->Hint());
    TgsAccessible::FocusChanged(item);
}

void TCustomPopupForm::OpenFromKeys() {
    if (!ChooseItem(FSelectedItem) || !FSubmenu) return;
    // Opened from the keys, the sub-menu starts on its first item and takes the keys.
    TCustomPopupForm *sub = FSubmenu->FPopupForm;
    sub->MoveHover(+1);
    sub->GrabPointer();
}

void TCustomPopupForm::BackToParent() {
    TCustomPopupForm *parentForm = FMenu->FParentForm;
    FocusLost(parentForm);  // this menu goes, keeping its place; the parent stays
    if (parentForm && parentForm->isVisible()) {
        parentForm->GrabPointer();
        if (TMenuItemEx *item = parentForm->FMenu->GetItem(parentForm->FSelectedItem))
            TgsAccessible::FocusChanged(item);
    }
}

// Closes this menu unless the focus went to one of its own child widgets or to the sub-menu it has
// just opened. A sub-menu also closes its parent, except when the parent is what received the
// focus, and stores its scroll position in the parent's item for the next time.
void TCustomPopupForm::FocusLost(QWidget *newFocus) {
    const bool toChild = newFocus && newFocus != this && isAncestorOf(newFocus);
    if (!toChild && !FSubMenuShowed) HideOrClose();
    if (FMenu->FIsSubMenu) {
        TCustomPopupForm *parentForm = FMenu->FParentForm;
        if (parentForm && newFocus != parentForm) parentForm->HideOrClose();
        if (parentForm)  // this menu is gone: the parent may close on its own again
            parentForm->FSubMenuShowed = false;
        if (FMenu->FParentItem) FMenu->FParentItem->SetSubMenuTopItem(FTopIndex);
    }
    // The flag excuses only the one loss that opening a sub-menu causes; the next one closes this
    // menu.
    FSubMenuShowed = false;
    if (TMenuItemEx *hovered = FMenu->GetItem(FSelectedItem)) hovered->SetMouseOver(false);
}

// ---- Qt events

bool TCustomPopupForm::event(QEvent *e) {
    switch (e->type()) {
        case QEvent::WindowDeactivate:
            // The newly active window is known only once activation has settled.
            // Hidden windows count too: hiding a focused sub-menu must still close its parent.
            QTimer::singleShot(0, this, [this] {
                // Tested again because the window may have become active once more in the
                // meantime. Null is passed on when no window of this application is active.
                if (!isActiveWindow()) FocusLost(QApplication::activeWindow());
            });
            break;
        case QEvent::Move:
        case QEvent::Show:
            // Stay above every other window, without taking the focus.
            KeepOnTop(this);
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void TCustomPopupForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    FormShow();
    GrabPointer();
}

void TCustomPopupForm::hideEvent(QHideEvent *event) {
    if (QWidget::mouseGrabber() == this) releaseMouse();
    if (QWidget::keyboardGrabber() == this) releaseKeyboard();
    // However the menu goes (an item's click, the focus elsewhere, Hide), its hint goes with
    // it, also one still waiting for its pause.
    if (FMenuItemHint) FMenuItemHint->HideHintNow();
    QWidget::hideEvent(event);
    // A closed sub-menu hands the pointer back to the menu it came from.
    if (TCustomPopupForm *parentForm = VisibleParentForm()) parentForm->GrabPointer();
}

void TCustomPopupForm::GrabPointer() {
    // The tray host may keep the focus, so losing it cannot be what closes the menu: the
    // window holds the pointer and sees the press that lands elsewhere.
    // The keys come here too (arrows, Enter, Escape), whichever window has the focus.
    grabMouse();
    grabKeyboard();
    // On X11 the window may not be mapped yet when shown; hold the pointer again once it is.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && QWidget::mouseGrabber() == this) grabMouse();
        if (isVisible() && QWidget::keyboardGrabber() == this) grabKeyboard();
    });
}

// Null for a menu that is not a sub-menu and for a parent already hidden, so the pointer is never
// handed to a window that cannot be seen.
TCustomPopupForm *TCustomPopupForm::VisibleParentForm() const {
    TCustomPopupForm *parentForm = FMenu->FIsSubMenu ? FMenu->FParentForm.data() : nullptr;
    return parentForm && parentForm->isVisible() ? parentForm : nullptr;
}

void TCustomPopupForm::PressOutside(Qt::MouseButton button, QPoint global) {
    TCustomPopupForm *parentForm = VisibleParentForm();
    if (parentForm && QRect(parentForm->pos(), parentForm->size()).contains(global)) {
        // As if the parent had taken the focus: this menu goes, the parent stays and takes the press.
        FocusLost(parentForm);
        const QPoint local = global - parentForm->pos();
        parentForm->FormMouseDown(button, local.x(), local.y());
        return;
    }
    FocusLost(nullptr);  // this menu goes, and the one it came from
    PassPressOn(button, global);
}

void TCustomPopupForm::PassPressOn(Qt::MouseButton button, QPoint global) {
    // Asked once the menus are hidden, so that none of them is what lies under the pointer.
    QWidget *target = QApplication::widgetAt(global);
    if (!target || qobject_cast<TCustomPopupForm *>(target->window())) return;
    // On the widget the menu belongs to (a combo box's own list) the press only closes the
    // menu, as a press on a combo box closes its open list: passed on, it would open it again.
    if (QWidget *owner = parentWidget(); owner && (owner == target || owner->isAncestorOf(target))) return;
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, local, QPointF(global), button,
                                                        button, QGuiApplication::keyboardModifiers()));
    FPassedTo = target;
    FPassedButton = button;
    // The release comes to this window, hidden now: it is taken from the window itself, before
    // the toolkit drops it.
    if (QWindow *w = windowHandle()) w->installEventFilter(this);
}

bool TCustomPopupForm::eventFilter(QObject *watched, QEvent *e) {
    if (e->type() == QEvent::MouseButtonPress && watched == windowHandle()) FPassedTo = nullptr;
    if (e->type() != QEvent::MouseButtonRelease || watched != windowHandle() || !FPassedTo) return false;
    auto *release = static_cast<QMouseEvent *>(e);
    if (release->button() != FPassedButton) return false;
    // Posted, so that it comes after the press it ends.
    const QPointF global = release->globalPosition();
    QCoreApplication::postEvent(
        FPassedTo, new QMouseEvent(QEvent::MouseButtonRelease, FPassedTo->mapFromGlobal(global), global, FPassedButton,
                                   release->buttons(), release->modifiers()));
    FPassedTo = nullptr;
    return false;
}

void TCustomPopupForm::mousePressEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    // With the pointer held, presses beyond the window arrive here too, with coordinates outside
    // rect().
    if (!rect().contains(p)) {
        PressOutside(event->button(), event->globalPosition().toPoint());
        return;
    }
    FormMouseDown(event->button(), p.x(), p.y());
}

void TCustomPopupForm::mouseMoveEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    // A drag of the elevator goes on outside the window, so it is not diverted to the parent.
    if (!rect().contains(p) && !FScroll) {
        // Held pointer over the menu this one came from: that menu follows it (hover, hints).
        const QPoint global = event->globalPosition().toPoint();
        if (TCustomPopupForm *parentForm = VisibleParentForm();
            parentForm && QRect(parentForm->pos(), parentForm->size()).contains(global))
            parentForm->FormMouseMove(global.x() - parentForm->x(), global.y() - parentForm->y());
        return;
    }
    FormMouseMove(p.x(), p.y());
}

void TCustomPopupForm::mouseReleaseEvent(QMouseEvent *) {
    FormMouseUp();
}

void TCustomPopupForm::wheelEvent(QWheelEvent *event) {
    FormMouseWheel(event->angleDelta().y());
    event->accept();
}

// The base class is not called, so the event stays accepted and keys other than the two page keys
// have no effect.
void TCustomPopupForm::keyPressEvent(QKeyEvent *event) {
    FormKeyDown(event->key());
}
