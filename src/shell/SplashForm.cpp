#include "shell/SplashForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "skin/gsLayeredWindow.h"
#include "skin/gsResources.h"

TSplashWindow::TSplashWindow(QWidget *parent)
    // A tool window: no taskbar button, not in the task switcher.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    gsLayeredWindow1 = new TgsLayeredWindow(this);
    gsLayeredWindow1->Skin().LoadPicture(TgsResources::PicturePath(QStringLiteral("WINDOW_FRAME")));
    gsLayeredWindow1->Skin().Border().SetAll(24);
    gsLayeredWindow1->Skin().Margin().SetAll(10);
    gsLayeredWindow1->SetCanResize(false);
    resize(695, 117);

    Image1 = new QLabel(this);
    Image1->setGeometry(32, 32, 631, 62);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    QPixmap banner = QPixmap::fromImage(TgsResources::Picture(QStringLiteral("banner"), devicePixelRatioF()));
    Image1->setPixmap(banner);

    gsLayeredWindow1->Changed();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TSplashWindow::~TSplashWindow() = default;

// The class declared with Q_OBJECT in the header, compiled here so it never depends on a
// target-wide list of generated files.
#include "moc_SplashForm.cpp"
