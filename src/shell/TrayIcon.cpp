#include "shell/TrayIcon.h"

#include <QCursor>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <iostream>

#include "core/Launcher.h"
#include "shell/BalloonWindow.h"
#include "shell/DesktopTray.h"
#include "skin/gsResources.h"

namespace {

constexpr int kFrameMs = 100;
// A D-Bus host re-reads the whole picture on each change.
constexpr int kHostDrawnFrameMs = 500;

}  // namespace

TTrayIcon::TTrayIcon(bool noTray, QObject *parent) : QObject(parent), FNoTray(noTray) {
    if (!noTray) {
        FHostDrawsMenus = TrayHostDrawsMenus();
        FNotifications = new TDesktopNotifications(this);
        connect(FNotifications, &TDesktopNotifications::Unanswered, this, &TTrayIcon::ShowOwnBalloon);
    }
    FGlobeTimer.setInterval(FHostDrawsMenus ? kHostDrawnFrameMs : kFrameMs);
    connect(&FGlobeTimer, &QTimer::timeout, this, &TTrayIcon::NextGlobeFrame);
    FBalloonWait.setInterval(kBalloonWaitStepMs);
    connect(&FBalloonWait, &QTimer::timeout, this, &TTrayIcon::ShowPendingBalloon);
    FBalloonShown.setSingleShot(true);
    FBalloonShown.setInterval(kBalloonMs);
    connect(&FBalloonShown, &QTimer::timeout, this, &TTrayIcon::Update);
}

TTrayIcon::~TTrayIcon() {
    FBalloon.reset();
    if (FTray) FTray->hide();
}

void TTrayIcon::Show() {
    if (FNoTray) {
        if (!FNoTraySaid) {
            FNoTraySaid = true;
            std::cerr << "vantrell: no system tray is available; running without an icon (control it with "
                         "'vantrell-cli ctl')"
                      << std::endl;
        }
        return;
    }
    if (FTray || FHidden) return;
    // Installed, the globes are in the icon theme by name: a host that draws the icon from D-Bus
    // is given the names, steady, and one that draws monochrome icons takes their -symbolic
    // variants.
    const QString onName = QString::fromLatin1(kVantrellAppId) + QStringLiteral("-on");
    const QString offName = QString::fromLatin1(kVantrellAppId) + QStringLiteral("-off");
    if (FHostDrawsMenus && QIcon::hasThemeIcon(onName) && QIcon::hasThemeIcon(offName)) {
        FThemedOn = QIcon::fromTheme(onName);
        FGlobeStopped = QIcon::fromTheme(offName);
    } else {
        FGlobeStopped = QIcon(QPixmap::fromImage(TgsResources::Picture(QStringLiteral("globe-stopped"), 2.0)));
    }
    for (int i = 0; i < 20; ++i)
        FRotatingGlobe.emplace_back(
            QPixmap::fromImage(TgsResources::Picture(QStringLiteral("globe-%1").arg(i, 2, 10, QLatin1Char('0')), 2.0)));
    FTray = new QSystemTrayIcon(this);
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) Q_EMIT Clicked();
        // A host that draws the menu shows it itself.
        if (r == QSystemTrayIcon::Context && !(FHostDrawsMenus && FHostMenu)) Q_EMIT MenuRequested(QCursor::pos());
    });
    // A balloon clicked away gives the tool tip back at once.
    connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] {
        FBalloonShown.stop();
        Update();
    });
    if (FHostDrawsMenus && FHostMenu) FTray->setContextMenu(FHostMenu);
    ShowStatus(FEnabled);
    FTray->show();
    ShowPendingBalloon();  // one asked for during start-up
}

void TTrayIcon::SetHostMenu(QMenu *menu) {
    FHostMenu = menu;
    if (FTray && FHostDrawsMenus) FTray->setContextMenu(menu);
}

void TTrayIcon::Hide() {
    FHidden = true;
    FGlobeTimer.stop();
    FBalloonWait.stop();
    FBalloonShown.stop();
    FBalloonPending = false;
    if (FBalloon) FBalloon->hide();
    if (FTray) FTray->hide();
}

void TTrayIcon::ShowStatus(bool enabled) {
    FEnabled = enabled;
    if (enabled) {
        // Only a tray icon turns; without one there is nothing to animate.
        if (FTray && !FHidden && FThemedOn.isNull() && !FGlobeTimer.isActive()) FGlobeTimer.start();
    } else {
        FGlobeTimer.stop();
        FGlobeFrame = 0;
    }
    Update();
}

void TTrayIcon::Update() {
    FToolTip = ToolTipText ? ToolTipText() : QStringLiteral("Vantrell");
    if (!FTray) return;
    if (FEnabled && !FThemedOn.isNull())
        FTray->setIcon(FThemedOn);
    else if (FEnabled && !FRotatingGlobe.empty())
        FTray->setIcon(FRotatingGlobe[size_t(FGlobeFrame) % FRotatingGlobe.size()]);
    else
        FTray->setIcon(FGlobeStopped);
    FTray->setToolTip(FBalloonShown.isActive() ? QString() : FToolTip);
}

void TTrayIcon::NextGlobeFrame() {
    if (!FTray || FRotatingGlobe.empty()) return;
    FGlobeFrame = (FGlobeFrame + 1) % int(FRotatingGlobe.size());
    FTray->setIcon(FRotatingGlobe[size_t(FGlobeFrame)]);
}

void TTrayIcon::ShowBalloon(const QString &title, const QString &text) {
    if (FNoTray) {
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QStringLiteral("; "));
        std::cerr << "vantrell: " << title.toStdString() << ": " << flat.toStdString() << std::endl;
        return;
    }
    if (FNotifications && !FHidden) {
        FNotifications->Notify(title, title, text, kBalloonMs);
        return;
    }
    ShowOwnBalloon(title, text);
}

void TTrayIcon::ShowOwnBalloon(const QString &title, const QString &text) {
    if (FHidden) return;
    // A balloon replaces the one before, so only the latest waits for the icon.
    FBalloonTitle = title;
    FBalloonText = text;
    FBalloonPending = true;
    FBalloonWaitSteps = 0;
    ShowPendingBalloon();
}

bool TTrayIcon::Placed() const {
    // An XEmbed icon's balloon is placed from the icon's place on the screen, which the tray host
    // gives it some time after the icon is shown; until then the icon stands at the origin. A
    // host that draws the icon itself (StatusNotifierItem) reports no place and shows its
    // notices where it likes.
    const QRect place = FTray->geometry();
    return place.isEmpty() || place.topLeft() != QPoint(0, 0);
}

void TTrayIcon::ShowPendingBalloon() {
    if (!FBalloonPending || FHidden) {
        FBalloonWait.stop();
        return;
    }
    if (!FTray) return;  // during start-up: the icon comes next and asks again
    // An icon that really sits at the origin shows its balloon after a short wait all the same.
    if (!Placed() && FBalloonWaitSteps++ < kBalloonWaitMs / kBalloonWaitStepMs) {
        if (!FBalloonWait.isActive()) FBalloonWait.start();
        return;
    }
    FBalloonWait.stop();
    FBalloonPending = false;
    // The icon's tool tip holds the same text: while the balloon shows, it is held back, so the
    // two never cover each other.
    FBalloonShown.start();
    QToolTip::hideText();
    Update();
    if (FHostDrawsMenus) {
        // The host's own notices would go to the same service that did not answer.
        if (!FBalloon) FBalloon = std::make_unique<TBalloonWindow>();
        FBalloon->ShowNotice(FBalloonTitle, FBalloonText, kBalloonMs);
        return;
    }
    FTray->showMessage(FBalloonTitle, FBalloonText, QSystemTrayIcon::Information, kBalloonMs);
}
