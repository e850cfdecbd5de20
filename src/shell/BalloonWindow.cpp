/*
 * Fills one frameless tooltip window with a title and a text and puts it at the top right of the
 * primary screen. ShowNotice sets both labels, places and shows the window and starts a one-shot
 * timer that hides it; a mouse press caught by the event filter hides it sooner. The same window
 * and labels serve each notice, so a new one replaces the one showing.
 */
#include "shell/BalloonWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsResources.h"
#include "skin/gsSkinData.h"

TBalloonWindow::TBalloonWindow()
    : QWidget(nullptr,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("balloon"));
    FLayered = new TgsLayeredWindow(this);
    FLayered->Skin().Border().SetAll(30);
    FLayered->Skin().Margin().SetAll(10);
    FLayered->SetCanResize(false);
    FLayered->Skin().LoadPicture(TgsResources::PicturePath(QStringLiteral("WINDOW_FRAME")));
    resize(380, 118);
    const QColor ink(0x23, 0x1F, 0x20);
    FTitle = new TgsLabel(this);
    FTitle->setGeometry(26, 22, 328, 22);
    FTitle->setFont(TgsResources::PixelFont(QStringLiteral("Helvetica"), 16, true));
    FTitle->SetFontColor(ink);
    FTitle->SetTransparent(true);
    FText = new TgsLabel(this);
    FText->setGeometry(26, 48, 328, 46);
    FText->setFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 14));
    FText->SetFontColor(ink);
    FText->SetTransparent(true);
    FText->SetJustify(true);  // wrapped to the width
    // A click anywhere on the balloon takes it away.
    for (TgsLabel *l : {FTitle, FText}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    FHide.setSingleShot(true);
    connect(&FHide, &QTimer::timeout, this, &QWidget::hide);
    FLayered->Changed();
    // Before the skin's own filter, which would start a drag.
    installEventFilter(this);
}

TBalloonWindow::~TBalloonWindow() = default;

void TBalloonWindow::ShowNotice(const QString &title, const QString &text, int ms) {
    FTitle->SetCaption(title);
    QString flat = text;
    // Line breaks become spaces, so only the label's own wrapping decides where lines end.
    FText->SetCaption(flat.replace(QLatin1Char('\n'), QLatin1Char(' ')));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last pixel inside the area: on a 1920-pixel-wide area starting at
        // 0, the 380-pixel window goes to 1919 - 380 - 4 = 1535.
        move(area.right() - width() - 4, area.top() + 4);
    }
    show();
    // Starting a running timer begins its time anew, so a replacing notice gets its full `ms`.
    FHide.start(ms);
}

QString TBalloonWindow::Title() const {
    return FTitle->Caption();
}

QString TBalloonWindow::Text() const {
    return FText->Caption();
}

bool TBalloonWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        hide();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
