/*
 * Draws a skinned frame with a caption tab and turns a left click on the caption into a signal.
 * Changed() measures the caption and sizes both skins; the position methods then work out the tab,
 * clickable area and text from those sizes and margins whenever they are called. Painting and the
 * mouse handlers share these methods, and the mouse handlers also share the last pointer position
 * and the pressed flag.
 */
#include "skin/gsPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "skin/gsAccessible.h"

TgsPanel::TgsPanel(QWidget *parent)
    : QWidget(parent), FCaptionSkin([this] { Changed(); }), FContainerSkin([this] { Changed(); }) {
    TgsAccessible::Install();
    FCaptionSkin.SetStates(1);
    FContainerSkin.SetStates(1);
    // Without tracking, Qt sends move events only while a button is held, and the cursor would not
    // change on hovering.
    setMouseTracking(true);
}

void TgsPanel::SetCaption(const QString &caption) {
    FCaption = caption;
    Changed();
}

void TgsPanel::SetCaptionWidth(int width) {
    // A negative width becomes 0, which means fit to the caption.
    FCaptionWidth = std::max(width, 0);
    Changed();
}

void TgsPanel::SetCaptionTextAlign(TCaptionTextAlign align) {
    FCaptionTextAlign = align;
    Changed();
}

void TgsPanel::SetCaptionAling(TCaptionAlign align) {
    FCaptionAling = align;
    Changed();
}

void TgsPanel::SetFontColor(const QColor &color) {
    FFontColor = color;
    update();
}

void TgsPanel::Changed() {
    // Sizing a skin calls back here; the outer call finishes the job.
    if (FInChanged) return;
    FInChanged = true;
    FCaptionSkin.SetDevicePixelRatio(devicePixelRatioF());
    FContainerSkin.SetDevicePixelRatio(devicePixelRatioF());
    const TgsBorder &tm = FCaptionSkin.Margin();
    int tabW = 0, tabH = 0;
    if (!FCaption.isEmpty()) {
        // Text 60 wide with side margins of 10 and 10 gives a tab 80 wide.
        tabW =
            FCaptionWidth > 0 ? FCaptionWidth : TgsSkinFunctions::TextWidth(font(), FCaption) + tm.Left() + tm.Right();
        tabH = TgsSkinFunctions::TextHeight(font(), FCaption) + tm.Top() + tm.Bottom();
    }
    FCaptionSkin.SetWidthHeight(tabW, tabH);  // 0 x 0: the tab picture's own size
    // The tab must be sized first, as its height is used here: a tab 24 high in a panel 100 high
    // leaves the container 88.
    FContainerSkin.SetWidthHeight(width(), height() - FCaptionSkin.Height() / 2);
    FInChanged = false;
    update();
}

QPoint TgsPanel::TabPosition() const {
    const TgsBorder &cm = FContainerSkin.Margin();
    const int tabW = FCaptionSkin.Width();
    int x = cm.Left();
    // In a panel 200 wide with side margins of 10, a tab 80 wide starts at 10 (left), 110 (right)
    // or 60 (centre).
    if (FCaptionAling == caRight)
        x = width() - tabW - cm.Right();
    else if (FCaptionAling == caCenter)
        x = cm.Left() + (width() - tabW - cm.Left() - cm.Right()) / 2;
    return QPoint(x, cm.Top());
}

// The margins can give this area a size even without a caption, so MouseAt and the press handler
// test for an empty caption first.
QRect TgsPanel::CaptionArea() const {
    const TgsBorder &tm = FCaptionSkin.Margin();
    return QRect(TabPosition(), QSize(TgsSkinFunctions::TextWidth(font(), FCaption) + tm.Left(),
                                      TgsSkinFunctions::TextHeight(font(), FCaption) + tm.Top()));
}

QPoint TgsPanel::CaptionPosition() const {
    const TgsBorder &tm = FCaptionSkin.Margin();
    const TgsBorder &cm = FContainerSkin.Margin();
    const QPoint tab = TabPosition();
    const int tabW = FCaptionSkin.Width();
    const int textW = TgsSkinFunctions::TextWidth(font(), FCaption);
    int x = tab.x() + tm.Left();
    // For a tab at 60, 120 wide, with side margins of 10 and text 40 wide, the text starts at 70
    // (left), 130 (right) or 100 (centre).
    if (FCaptionTextAlign == ctaRight)
        x = tab.x() + tabW - textW - tm.Right();
    else if (FCaptionTextAlign == ctaCenter)
        x = tab.x() + tm.Left() + (tabW - tm.Left() - tm.Right() - textW) / 2;
    return QPoint(x, tm.Top() + cm.Top());
}

void TgsPanel::paintEvent(QPaintEvent *) {
    // A widget sized while hidden gets its resize event only when shown; render() may come first.
    // The same when the panel has moved to a screen of another density.
    if (FContainerSkin.Width() != width() ||
        !TgsSkinFunctions::SameRatio(FContainerSkin.DevicePixelRatio(), devicePixelRatioF()))
        Changed();
    QPainter painter(this);
    // The container goes first so that the tab covers its top edge; the offset is the half tab
    // height that Changed() took off the container.
    if (!FContainerSkin.NormalImage().isNull())
        TgsSkinFunctions::DrawImage(painter, QPoint(0, FCaptionSkin.Height() / 2), FContainerSkin.NormalImage());
    if (!FCaptionSkin.NormalImage().isNull())
        TgsSkinFunctions::DrawImage(painter, TabPosition(), FCaptionSkin.NormalImage());
    if (FCaption.isEmpty()) return;
    const QPoint at = CaptionPosition();
    TgsSkinFunctions::TextOut(painter, font(), FFontColor, at.x(), at.y(), FCaption);
}

void TgsPanel::resizeEvent(QResizeEvent *) {
    Changed();
}

void TgsPanel::MouseAt(const QPoint &p) {
    FMouse = p;
    if (!FCaption.isEmpty() && CaptionArea().contains(p))
        setCursor(FCaptionCursor);
    else
        unsetCursor();
}

void TgsPanel::mouseMoveEvent(QMouseEvent *event) {
    MouseAt(event->position().toPoint());
}

void TgsPanel::leaveEvent(QEvent *) {
    MouseAt(QPoint(-1, -1));
}

void TgsPanel::mousePressEvent(QMouseEvent *event) {
    MouseAt(event->position().toPoint());
    FPressedOnCaption = event->button() == Qt::LeftButton && !FCaption.isEmpty() && CaptionArea().contains(FMouse);
    if (!FPressedOnCaption) event->ignore();  // let the window below use it (dragging)
}

void TgsPanel::mouseReleaseEvent(QMouseEvent *event) {
    MouseAt(event->position().toPoint());
    // A click needs both press and release of the left button on the caption. Releasing any button
    // clears the flag, so sliding off before letting go cancels it.
    const bool click = FPressedOnCaption && event->button() == Qt::LeftButton && CaptionArea().contains(FMouse);
    FPressedOnCaption = false;
    if (click) Q_EMIT OnCaptionClick();
}

void TgsPanel::changeEvent(QEvent *event) {
    // The tab is measured with the panel's font, so a new font means a new layout.
    if (event->type() == QEvent::FontChange) Changed();
    QWidget::changeEvent(event);
}
