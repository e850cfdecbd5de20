/*
 * Combines a frame skin, an icon, a fading button and a QLineEdit into one edit control. Changed()
 * divides the width among them and stores the text area in FEditRect; Paint() draws around it and,
 * when the native edit is not shown, draws the text as well. Paint() also records where the icon
 * and button landed, and the mouse handlers test against those places, so hit testing follows the
 * last paint. Font, colours and alignment are handed to the native edit, with colour and alignment
 * also kept here for the drawn text.
 */
#include "skin/gsEdit.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <utility>

#include "skin/gsAccessible.h"
#include "skin/gsSkinFunctions.h"

namespace {

// Integer division would always drop the half: 5 gives 2 here and 7 gives 4, where v / 2 gives 2
// and 3.
int RoundHalf(int v) {
    return int(std::nearbyint(v / 2.0));  // ties to even
}

}  // namespace

// The skin, button and margin callbacks lead to Changed() or update(), and Changed() uses all of
// these objects. FCreated stays false until they exist, so earlier calls return at once, and the
// closing Changed() does the first layout.
TgsEdit::TgsEdit(QWidget *AOwner) : QWidget(AOwner) {
    TgsAccessible::Install();
    // Without tracking, moves arrive only while a mouse button is held, and the fade button would
    // not notice the pointer passing over it.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    FInternalEdit = new QLineEdit(this);
    FInternalEdit->setFrame(false);
    FContainerSkin = std::make_unique<TgsSkinData>([this] { Changed(); });
    FContainerSkin->SetStates(1);
    FButton = std::make_unique<TgsFadeEffect>([this] { update(); });
    FButton->SetSteps(5);
    FButton->SetDelay(20);
    FButton->Skin().SetStates(3);
    // OnButtonClick is looked up at the click, so it may be assigned after construction, as the
    // combo box does.
    FButton->OnClick = [this] {
        if (OnButtonClick) OnButtonClick();
    };
    FIconMargin = std::make_unique<TgsBorder>([this] { Changed(); });
    SetFontColor(FFontColor);
    SetColor(FColor);
    connect(FInternalEdit, &QLineEdit::textChanged, this, [this] {
        update();
        if (OnChange) OnChange();
    });
    FCreated = true;
    Changed();
}

TgsEdit::~TgsEdit() = default;

// Icon and button take opposite sides, so setting one moves the other. Anything but alRight puts
// the icon on the right.
void TgsEdit::SetButtonAlign(TgsAlign v) {
    FButtonAlign = v;
    FIconAlign = v == alRight ? alLeft : alRight;
    Changed();
}

void TgsEdit::SetIconAlign(TgsAlign v) {
    FIconAlign = v;
    FButtonAlign = v == alRight ? alLeft : alRight;
    Changed();
}

// The main picture and each variant for dense screens are converted alike, since Paint() may
// choose any of them for its canvas.
void TgsEdit::SetIcon(const TgsPicture &v) {
    FIcon = TgsPicture(TgsSkinFunctions::ToPremultiplied(v.Image()));
    for (const QImage &variant : v.Variants()) FIcon.AddVariant(TgsSkinFunctions::ToPremultiplied(variant));
    Changed();
}

void TgsEdit::SetEditable(bool v) {
    FEditable = v;
    UpdateNativeVisibility();
    update();
}

void TgsEdit::SetFont(const QFont &v) {
    FInternalEdit->setFont(v);
    update();
}

void TgsEdit::SetFontColor(const QColor &v) {
    FFontColor = v;
    // The colour is the enabled text's; disabled, the native edit writes the toolkit's grey,
    // as the control does when it draws the text itself.
    QPalette pal = FInternalEdit->palette();
    pal.setColor(QPalette::Active, QPalette::Text, v);
    pal.setColor(QPalette::Inactive, QPalette::Text, v);
    pal.setColor(QPalette::Disabled, QPalette::Text, TgsSkinFunctions::GrayText());
    FInternalEdit->setPalette(pal);
    update();
}

// Kept twice: the palette colours the native edit, FColor fills the text area when Paint() writes
// the text.
void TgsEdit::SetColor(const QColor &v) {
    FColor = v;
    QPalette pal = FInternalEdit->palette();
    pal.setColor(QPalette::Base, v);
    FInternalEdit->setPalette(pal);
    update();
}

void TgsEdit::SetAligment(TAlignment v) {
    FAligment = v;
    FInternalEdit->setAlignment(v == taRightJustify ? Qt::AlignRight
                                : v == taCenter     ? Qt::AlignHCenter
                                                    : Qt::AlignLeft);
    update();
}

void TgsEdit::UpdateNativeVisibility() {
    // The native edit sits inside the control, so the control's own visibility carries over.
    FInternalEdit->setVisible(FEditable);
}

// FInChanged makes a call that comes back from the skins or the button during the layout return at
// once instead of recursing.
void TgsEdit::Changed() {
    if (FInChanged || !FCreated) return;
    FInChanged = true;
    FContainerSkin->SetDevicePixelRatio(devicePixelRatioF());
    FButton->Skin().SetDevicePixelRatio(devicePixelRatioF());
    FContainerSkin->SetWidthHeight(width(), height());
    TgsSkinData &button = FButton->Skin();
    const QSize natural = button.NaturalSize();
    if (!natural.isEmpty()) button.SetWidthHeight(natural.width(), natural.height());
    // Holds the icon's size at the origin; mousePressEvent() moves the point by FIconPoint before
    // testing it.
    FIconArea = QRect(0, 0, FIcon.Width(), FIcon.Height());
    FButton->SetEnabled(isEnabled());

    const TgsBorder &c = FContainerSkin->Margin();
    const TgsBorder &i = *FIconMargin;
    const TgsBorder &b = button.Margin();
    const int iw = FIcon.Width();
    // A button without a picture takes no width, yet its margins still count, as do those of a
    // missing icon.
    const int bw = natural.isEmpty() ? 0 : button.Width();
    const int top = c.Top();
    const int h = height() - c.Top() - c.Bottom();
    // Example: width 200, frame margins 4, icon 16 with margins 2 on the left, button 18 with
    // margins 1 on the right. The text gets 200 - 8 - 20 - 20 = 152 and starts at 4 + 20 = 24. It
    // ends at 176, so Paint() puts the button at 177.
    const int w = width() - c.Left() - c.Right() - iw - i.Left() - i.Right() - bw - b.Left() - b.Right();
    const int left = c.Left() + (FIconAlign == alRight ? bw + b.Left() + b.Right() : iw + i.Left() + i.Right());
    // A control smaller than its parts gets an empty text area instead of a negative size.
    FEditRect = QRect(left, top, std::max(w, 0), std::max(h, 0));
    FInternalEdit->setGeometry(FEditRect);
    UpdateNativeVisibility();
    FInChanged = false;
    update();
}

// Drops characters from the end until the text fits FEditRect, with no ellipsis; when not even one
// fits, the result is empty. Text() itself stays whole.
QString TgsEdit::DrawnText() const {
    QString text = Text();
    const QFont f = Font();
    while (!text.isEmpty() && TgsSkinFunctions::TextWidth(f, text) > FEditRect.width()) text.chop(1);
    return text;
}

void TgsEdit::Paint(QPainter &canvas) {
    const TgsBorder &c = FContainerSkin->Margin();
    const TgsBorder &i = *FIconMargin;
    const TgsSkinData &button = FButton->Skin();
    const TgsBorder &b = button.Margin();
    TgsSkinFunctions::DrawImage(canvas, QPoint(0, 0), FContainerSkin->NormalImage());
    const int editRight = FEditRect.x() + FEditRect.width();

    if (!FIcon.IsNull()) {
        const int x = (FIconAlign == alRight ? editRight : c.Left()) + i.Left();
        const int y = RoundHalf(height() - FIcon.Height()) + i.Top() - i.Bottom();
        FIconPoint = QPoint(x, y);
        // The ratio is the canvas's, not the control's, so painting into an image picks the
        // variant that suits that image.
        const qreal ratio = canvas.device() ? canvas.device()->devicePixelRatioF() : 1.0;
        TgsSkinFunctions::DrawImage(canvas, QPoint(x, y), FIcon.ForRatio(ratio));
    } else {
        FIconPoint = QPoint((FIconAlign == alRight ? editRight : c.Left()) + i.Left(), i.Top() - i.Bottom());
    }

    const QImage &frame = FButton->Image();
    // The frame's logical height (a dense screen's frame carries its ratio).
    const int bh = frame.isNull() ? button.Height()
                   : TgsSkinFunctions::SameRatio(frame.devicePixelRatio(), 1.0)
                       ? frame.height()
                       : qRound(frame.deviceIndependentSize().height());
    const int bx = (FButtonAlign == alRight ? editRight : c.Left()) + b.Left();
    const int by = RoundHalf(height() - bh) + b.Top() - b.Bottom();
    // The button needs its place for its own hit test, so it is set even when there is no frame to
    // draw.
    FButton->SetLeft(bx);
    FButton->SetTop(by);
    if (!frame.isNull() && !button.NaturalSize().isEmpty()) TgsSkinFunctions::DrawImage(canvas, QPoint(bx, by), frame);

    // From here on the control stands in for the native edit. With a text area at 24, 152 wide,
    // and text 50 wide, the text starts at 24, at 75 when centred and at 126 when right-aligned.
    if (NativeEditShown()) return;
    canvas.fillRect(FEditRect, FColor);
    const QString text = DrawnText();
    const QFont f = Font();
    const int tw = TgsSkinFunctions::TextWidth(f, text);
    int x = FEditRect.x();
    if (FAligment == taRightJustify)
        x = FEditRect.x() + FEditRect.width() - tw;
    else if (FAligment == taCenter)
        x = FEditRect.x() + (FEditRect.width() - tw) / 2;
    TgsSkinFunctions::TextOut(canvas, f, isEnabled() ? FFontColor : TgsSkinFunctions::GrayText(), x, FEditRect.y(),
                              text);
}

void TgsEdit::paintEvent(QPaintEvent *) {
    // Moved to a screen of another density: the skins follow.
    if (!TgsSkinFunctions::SameRatio(FContainerSkin->DevicePixelRatio(), devicePixelRatioF())) Changed();
    QPainter p(this);
    Paint(p);
}

void TgsEdit::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    Changed();
}

void TgsEdit::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    Changed();
}

// Changed() passes the new enabled state to the button and repaints, which also switches drawn
// text to or from grey.
void TgsEdit::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) Changed();
}

void TgsEdit::mousePressEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    FButton->SetEnabled(isEnabled());
    if (event->button() == Qt::LeftButton) FPressed = true;
    FButton->MouseDown(event->button(), p.x(), p.y());
    // The icon answers to the press, not the release. With the icon drawn at (6, 4), a press at
    // (10, 9) is tested as (4, 5) against its size.
    if (event->button() == Qt::LeftButton && !FIcon.IsNull() && FIconArea.contains(p - FIconPoint) && OnIconClick)
        OnIconClick();
}

void TgsEdit::mouseMoveEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    FButton->SetEnabled(isEnabled());
    FButton->MouseMove(p.x(), p.y());
}

void TgsEdit::mouseReleaseEvent(QMouseEvent *event) {
    // A left release counts only if its press came here too; one whose press went to another
    // window, such as an open list, is dropped. The exchange clears the mark for the next press.
    if (event->button() == Qt::LeftButton && !std::exchange(FPressed, false)) return;
    const QPoint p = event->position().toPoint();
    FButton->SetEnabled(isEnabled());
    FButton->MouseUp(event->button(), p.x(), p.y());
}

void TgsEdit::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    // No move event follows once the pointer is outside, so a point off the control tells the
    // button that it has left.
    FButton->MouseMove(-1, -1);
}
