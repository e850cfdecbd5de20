/*
 * Puts a frameless QPlainTextEdit inside a skin-drawn frame. Construction, resizing, colour, font
 * and enabled changes and the skin's own reports all lead to Changed(), which sizes the skin, fits
 * the editor inside its margins and asks for a repaint. Painting draws just the skin image, since
 * the editor is a child widget that paints itself.
 */
#include "skin/gsMemo.h"

#include <QPainter>

#include "skin/gsAccessible.h"
#include "skin/gsSkinFunctions.h"

TgsMemo::TgsMemo(QWidget *AOwner) : QWidget(AOwner) {
    TgsAccessible::Install();
    setAttribute(Qt::WA_TranslucentBackground);
    FInternalMemo = new QPlainTextEdit(this);
    FInternalMemo->setFrameShape(QFrame::NoFrame);
    FContainerSkin = std::make_unique<TgsSkinData>([this] { Changed(); });
    FContainerSkin->SetStates(1);
    // Disabled, the lines are written in the toolkit's grey.
    QPalette pal = FInternalMemo->palette();
    pal.setColor(QPalette::Disabled, QPalette::Text, TgsSkinFunctions::GrayText());
    FInternalMemo->setPalette(pal);
    SetColor(FColor);
    FCreated = true;
    Changed();
}

TgsMemo::~TgsMemo() = default;

QStringList TgsMemo::Lines() const {
    const QString text = FInternalMemo->toPlainText();
    // Splitting an empty string would give one empty line, so an empty memo is answered as no
    // lines.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TgsMemo::SetLines(const QStringList &v) {
    FInternalMemo->setPlainText(v.join(QLatin1Char('\n')));
}

void TgsMemo::SetColor(const QColor &v) {
    FColor = v;
    // Starting from the editor's current palette keeps the disabled text colour set in the
    // constructor.
    QPalette pal = FInternalMemo->palette();
    pal.setColor(QPalette::Base, v);
    FInternalMemo->setPalette(pal);
    Changed();
}

void TgsMemo::SetFont(const QFont &v) {
    FInternalMemo->setFont(v);
    Changed();
}

void TgsMemo::Changed() {
    if (FInChanged || !FCreated) return;
    FInChanged = true;
    FContainerSkin->SetDevicePixelRatio(devicePixelRatioF());
    FContainerSkin->SetWidthHeight(width(), height());
    const TgsBorder &c = FContainerSkin->Margin();
    // Margins wider than the control give size 0: width 10 with margins of 8 and 8 comes to -6,
    // raised to 0.
    FInternalMemo->setGeometry(c.Left(), c.Top(), std::max(0, width() - c.Left() - c.Right()),
                               std::max(0, height() - c.Top() - c.Bottom()));
    FInChanged = false;
    update();
}

void TgsMemo::paintEvent(QPaintEvent *) {
    // Moved to a screen of another density: the skin follows.
    if (!TgsSkinFunctions::SameRatio(FContainerSkin->DevicePixelRatio(), devicePixelRatioF())) Changed();
    QPainter p(this);
    TgsSkinFunctions::DrawImage(p, QPoint(0, 0), FContainerSkin->NormalImage());
}

void TgsMemo::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    Changed();
}

void TgsMemo::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) Changed();
}
