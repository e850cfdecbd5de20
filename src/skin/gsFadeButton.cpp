/*
 * Draws a push button and turns mouse and keyboard input into clicks. Pointer events go to
 * FEffect, which fades the background images and calls Changed() for each new frame; the caption
 * is painted over them. Clicks are judged here, by the widget's rectangle and FPressed, while the
 * effect tests the skin's region. Changed() must have run for the current size and pixel ratio
 * before the image is drawn.
 */
#include "skin/gsFadeButton.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "skin/gsAccessible.h"

TgsFadeButton::TgsFadeButton(QWidget *parent) : QWidget(parent), FEffect([this] { Changed(); }) {
    TgsAccessible::Install();
    // The keyboard reaches it with Tab; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, moves arrive only while a mouse button is held, and mere pointing would
    // not start the fade to the over image.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

void TgsFadeButton::SetCaption(const QString &caption) {
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

void TgsFadeButton::SetFontColor(const QColor &color) {
    FFontColor = color;
    update();
}

// Re-entered through FEffect: a skin change reported from here leads to FEffect.Changed(), its
// callback and this method again. Setting a size or ratio the skin already has must therefore
// report nothing, or the calls would never end.
void TgsFadeButton::Changed() {
    FEffect.Skin().SetDevicePixelRatio(devicePixelRatioF());
    FEffect.Skin().SetWidthHeight(width(), height());
    update();
}

QString TgsFadeButton::VisibleCaption() const {
    const TgsBorder &m = Skin().Margin();
    const int room = width() - m.Left() - m.Right();
    if (room <= 0) return QString();
    QString text = FCaption;
    while (!text.isEmpty() && TgsSkinFunctions::TextWidth(font(), text) > room) text.chop(1);
    return text;
}

QPoint TgsFadeButton::CaptionPosition() const {
    const TgsBorder &m = Skin().Margin();
    const QString text = VisibleCaption();
    // Centres the text between the side margins. Width 100, margins 10 and 20, text 40 wide: (100
    // - 40 - 10 - 20) / 2 + 10 = 25.
    const int x = (width() - TgsSkinFunctions::TextWidth(font(), text) - m.Left() - m.Right()) / 2 + m.Left();
    const int y = (height() - TgsSkinFunctions::TextHeight(font(), text)) / 2 + m.Top();
    return QPoint(x, y);
}

// Changed() ends in update(), so it is called only on a mismatch; called on every paint, it would
// request the next one without end.
void TgsFadeButton::paintEvent(QPaintEvent *) {
    // A widget sized while hidden gets its resize event only when shown; render() may come first.
    // The same when the button has moved to a screen of another density.
    if (Skin().Width() != width() || Skin().Height() != height() ||
        !TgsSkinFunctions::SameRatio(Skin().DevicePixelRatio(), devicePixelRatioF()))
        Changed();
    QPainter painter(this);
    if (!FEffect.Image().isNull()) TgsSkinFunctions::DrawImage(painter, QPoint(0, 0), FEffect.Image());
    const QString text = VisibleCaption();
    if (text.isEmpty()) return;
    const QPoint at = CaptionPosition();
    if (hasFocus()) TgsSkinFunctions::DrawFocusMark(painter, rect().adjusted(3, 3, -3, -3), FFontColor);
    TgsSkinFunctions::TextOut(painter, font(), isEnabled() ? FFontColor : TgsSkinFunctions::GrayText(), at.x(), at.y(),
                              text);
}

void TgsFadeButton::resizeEvent(QResizeEvent *) {
    Changed();
}

void TgsFadeButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) FPressed = true;
    const QPoint p = event->position().toPoint();
    FEffect.MouseDown(event->button(), p.x(), p.y());
}

void TgsFadeButton::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    const bool click = event->button() == Qt::LeftButton && FPressed && rect().contains(p);
    if (event->button() == Qt::LeftButton) FPressed = false;
    FEffect.MouseUp(event->button(), p.x(), p.y());
    if (click) Q_EMIT OnClick();
}

void TgsFadeButton::mouseMoveEvent(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
    FEffect.MouseMove(p.x(), p.y());
}

void TgsFadeButton::leaveEvent(QEvent *) {
    // A leave event has no position; (-1, -1) stands for a point outside the button, so an entered
    // effect fades back to the normal image.
    FEffect.MouseMove(-1, -1);
}

void TgsFadeButton::hideEvent(QHideEvent *event) {
    FPressed = false;
    FEffect.Reset();
    QWidget::hideEvent(event);
}

void TgsFadeButton::changeEvent(QEvent *event) {
    if (event->type() == QEvent::EnabledChange) {
        // The effect swaps its image and calls back into Changed(), which repaints, so no update()
        // is needed here.
        FEffect.SetEnabled(isEnabled());
    } else if (event->type() == QEvent::FontChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void TgsFadeButton::keyPressEvent(QKeyEvent *event) {
    const int k = event->key();
    if ((k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) && !event->modifiers()) {
        if (isEnabled()) Q_EMIT OnClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TgsFadeButton::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
}

void TgsFadeButton::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}
