/*
 * Keeps a checked state, shows it as a box picture with a caption, and fades the box from one
 * picture to the next. Changed() sizes the skins and puts the state's resting picture in
 * FTargetImage; the pointer and key handlers save the old target in FSourceImage and start FTimer.
 * While the timer runs, BoxImage() blends the two, otherwise it returns the target as it is.
 * Positions are worked out afresh in each paint, so the alignment setters need no more than a
 * repaint.
 */
#include "skin/gsCheckBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "skin/gsAccessible.h"

// Both skins report back to Changed(), which uses the two of them. The first calls on them stand
// in the body, when both members exist.
TgsCheckBox::TgsCheckBox(QWidget *parent)
    : QWidget(parent), FContainerSkin([this] { Changed(); }), FCheckBoxSkin([this] { Changed(); }) {
    TgsAccessible::Install();
    setFocusPolicy(Qt::TabFocus);
    FContainerSkin.SetStates(1);
    FCheckBoxSkin.SetStates(4);
    FTimer.setInterval(FDelay);
    connect(&FTimer, &QTimer::timeout, this, &TgsCheckBox::Tick);
}

// An equal value returns before the signal, so a handler that sets the same state again cannot
// loop. OnChange goes out last, when Checked() and the target picture already show the new state.
void TgsCheckBox::SetChecked(bool checked) {
    if (checked == FChecked) return;
    FChecked = checked;
    Changed();
    Q_EMIT OnChange();
}

void TgsCheckBox::SetCaption(const QString &caption) {
    FCaption = caption;
    Changed();
}

void TgsCheckBox::SetCaptionAlign(TCheckBoxCaptionAlign align) {
    FCaptionAlign = align;
    update();
}

void TgsCheckBox::SetCheckBoxAlign(TCheckBoxAlign align) {
    FCheckBoxAlign = align;
    update();
}

void TgsCheckBox::SetFontColor(const QColor &color) {
    FFontColor = color;
    update();
}

// The upper limit also keeps the count within the uint8_t that BoxImage() casts it to.
void TgsCheckBox::SetSteps(int steps) {
    FSteps = std::clamp(steps, 1, 30);
}

void TgsCheckBox::SetDelay(int delay) {
    FDelay = std::clamp(delay, 10, 1000);
    FTimer.setInterval(FDelay);
}

// Picks the resting picture even with the pointer over the box; the hover pictures come from
// enterEvent(). A running timer is not stopped, so a fade under way goes on from FSourceImage to
// the new target.
void TgsCheckBox::Changed() {
    FContainerSkin.SetDevicePixelRatio(devicePixelRatioF());
    FCheckBoxSkin.SetDevicePixelRatio(devicePixelRatioF());
    FContainerSkin.SetWidthHeight(width(), height());
    FCheckBoxSkin.SetWidthHeight(0, 0);
    if (!isEnabled())
        FTargetImage = FCheckBoxSkin.DisabledImage();
    else
        FTargetImage = FChecked ? FCheckBoxSkin.ActiveImage() : FCheckBoxSkin.NormalImage();
    update();
}

// A fade that interrupts another starts at the mirrored step, so one turned back early has little
// left to run: with 5 steps, step 2 becomes 5 - 2 + 1 = 4. With the timer at rest the step is
// already 0, because Tick() clears it at the end.
void TgsCheckBox::StartTimer() {
    if (FTimer.isActive()) FCurrentStep = FSteps - FCurrentStep + 1;
    FTimer.start();
}

// The old target becomes the source even in mid-fade, so this must come before the target is
// replaced.
void TgsCheckBox::StartFade(const QImage &image, bool reversed) {
    FSourceImage = FTargetImage;
    FTargetImage = image;
    FReversed = reversed;
    StartTimer();
}

// With 5 steps and a delay of 20 ms, ticks 1 to 5 show the fade frames and the sixth stops the
// timer, about 120 ms after the start. From then on BoxImage() returns the plain target.
void TgsCheckBox::Tick() {
    ++FCurrentStep;
    if (FCurrentStep > FSteps) {
        FCurrentStep = 0;
        FTimer.stop();
    }
    update();
}

// The clamp covers a step below 0, which StartTimer() can produce when SetSteps() lowered the
// count during a fade: at step 5 with the count now 2, it gives 2 - 5 + 1 = -2.
QImage TgsCheckBox::BoxImage() const {
    if (!FTimer.isActive()) return FTargetImage;
    return TgsSkinFunctions::PrepareFadeStep(FSourceImage, FTargetImage, static_cast<uint8_t>(FSteps),
                                             static_cast<uint8_t>(std::clamp(FCurrentStep, 0, 255)), FReversed);
}

// The side margin sets the distance from the edge, while top and bottom shift the box from the
// middle by their full difference: height 20, box 16, margins 2 and 1 give y = 2 + 2 - 1 = 3.
QPoint TgsCheckBox::BoxPosition() const {
    const TgsBorder &bm = FCheckBoxSkin.Margin();
    const int boxW = FCheckBoxSkin.Width(), boxH = FCheckBoxSkin.Height();
    const int x = FCheckBoxAlign == cbaLeft ? bm.Left() : width() - boxW - bm.Right();
    const int y = (height() - boxH) / 2 + bm.Top() - bm.Bottom();
    return QPoint(x, y);
}

// Example: width 200, text 60, box 16 with side margins of 2, container side margins of 4. With
// the box on the left, b is 24 and the caption starts at 24, 80 or 136 for left, centre and right.
// With the box on the right, r is 116 and the starts are 4, 60 and 116.
QPoint TgsCheckBox::CaptionPosition() const {
    const TgsBorder &bm = FCheckBoxSkin.Margin();
    const TgsBorder &cm = FContainerSkin.Margin();
    const int boxW = FCheckBoxSkin.Width();
    const int textW = TgsSkinFunctions::TextWidth(font(), FCaption);
    const int w = width();
    int x = 0;
    if (FCheckBoxAlign == cbaLeft) {
        const int b = bm.Left() + boxW + bm.Right() + cm.Left();
        switch (FCaptionAlign) {
            case cbcaLeft:
                x = b;
                break;
            case cbcaCenter:
                x = b + (w - b - textW - cm.Right()) / 2;
                break;
            case cbcaRight:
                x = w - textW - cm.Right();
                break;
        }
    } else {
        const int r = w - textW - cm.Right() - bm.Left() - boxW - bm.Right();
        switch (FCaptionAlign) {
            case cbcaLeft:
                x = cm.Left();
                break;
            case cbcaRight:
                x = r;
                break;
            case cbcaCenter:
                x = r - (r - cm.Left()) / 2;
                break;
        }
    }
    const int y = (height() - TgsSkinFunctions::TextHeight(font(), FCaption)) / 2 + 2 * cm.Top() - 2 * cm.Bottom();
    return QPoint(x, y);
}

void TgsCheckBox::paintEvent(QPaintEvent *) {
    // A widget sized while hidden gets its resize event only when shown; render() may come first.
    // The same when the box has moved to a screen of another density.
    if (FContainerSkin.Width() != width() || FContainerSkin.Height() != height() ||
        !TgsSkinFunctions::SameRatio(FContainerSkin.DevicePixelRatio(), devicePixelRatioF()))
        Changed();
    QPainter painter(this);
    if (!FContainerSkin.NormalImage().isNull())
        TgsSkinFunctions::DrawImage(painter, QPoint(0, 0), FContainerSkin.NormalImage());
    const QImage box = BoxImage();
    if (!box.isNull()) TgsSkinFunctions::DrawImage(painter, BoxPosition(), box);
    // Drawn ahead of the return for an empty caption, so a box without text shows its focus too.
    if (hasFocus()) TgsSkinFunctions::DrawFocusMark(painter, rect().adjusted(1, 1, -1, -1), FFontColor);
    if (FCaption.isEmpty()) return;
    const QPoint at = CaptionPosition();
    TgsSkinFunctions::TextOut(painter, font(), isEnabled() ? FFontColor : TgsSkinFunctions::GrayText(), at.x(), at.y(),
                              FCaption);
}

void TgsCheckBox::resizeEvent(QResizeEvent *) {
    Changed();
}

// RegionImage() is the checked box under the pointer, OverImage() the unchecked one.
void TgsCheckBox::enterEvent(QEnterEvent *) {
    if (!isEnabled()) return;
    StartFade(FChecked ? FCheckBoxSkin.RegionImage() : FCheckBoxSkin.OverImage(), false);
}

void TgsCheckBox::leaveEvent(QEvent *) {
    if (!isEnabled()) return;
    StartFade(FChecked ? FCheckBoxSkin.ActiveImage() : FCheckBoxSkin.NormalImage(), true);
}

void TgsCheckBox::mousePressEvent(QMouseEvent *event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    // Saved first, because SetChecked() overwrites FTargetImage through Changed(). OnChange
    // handlers run inside that call, before the fade starts.
    FSourceImage = FTargetImage;
    SetChecked(!FChecked);  // sets the new state's plain image as the target
    FReversed = false;
    StartTimer();
}

void TgsCheckBox::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) Changed();
    QWidget::changeEvent(event);
}

// Space with a modifier goes on to the base class. Plain Space is accepted even when disabled, so
// it does not travel to the parent.
void TgsCheckBox::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Space && !event->modifiers()) {
        if (isEnabled()) {
            FSourceImage = FTargetImage;
            SetChecked(!FChecked);
            FReversed = false;
            StartTimer();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TgsCheckBox::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
}

void TgsCheckBox::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}
