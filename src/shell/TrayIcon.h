#pragma once

// The program's tray icon: the globe (turning every 100 ms while proxying is on, grey while
// it is off), its tool tip, and the balloons. Without a tray (headless, or a desktop with no
// tray host) balloons go to stderr and nothing turns.
//
// A tray host that draws the icon itself over D-Bus (StatusNotifierItem) re-reads the picture
// on every change: there the globe turns at most twice a second (an installed program gives
// such a host the themed globes by name, steady, so the host may take their monochrome
// -symbolic variants), and the host draws the menu
// given to SetHostMenu. Balloons go to the desktop's notification service, and become the
// tray's own balloons only where no such service answers.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class TBalloonWindow;
class TDesktopNotifications;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // `noTray`: there is no tray to show an icon in.
    explicit TTrayIcon(bool noTray, QObject *parent = nullptr);
    ~TTrayIcon() override;

    // The tool tip's text, asked for whenever the icon is updated.
    std::function<QString()> ToolTipText;

    // Shows the icon with the state last given, and a balloon asked for before; without a
    // tray, says so once on stderr.
    void Show();
    // Hides the icon and stops the animation and the balloons (the program closes).
    void Hide();
    bool NoTray() const { return FNoTray; }
    // The host draws the menu (HostMenu) instead of the program's skinned popup.
    bool HostDrawsMenus() const { return FHostDrawsMenus; }
    // The menu such a host shows on the icon's right button (not owned).
    void SetHostMenu(QMenu *menu);
    // Time between two pictures of the turning globe.
    int FrameIntervalMs() const { return FGlobeTimer.interval(); }
    // Whether the icon exists (shown once).
    bool Exists() const { return FTray != nullptr; }

    // The balloon shown where the host draws the icon and no notification service answers.
    TBalloonWindow *OwnBalloon() const { return FBalloon.get(); }

    // Proxying on (the globe turns) or off (the grey globe).
    void ShowStatus(bool enabled);
    bool Turning() const { return FGlobeTimer.isActive(); }
    // Updates the picture and the tool tip.
    void Update();
    QString ToolTip() const { return FToolTip; }

    // A balloon for 10 seconds (stderr without a tray). Until the tray host has given the icon
    // its place (and before the icon exists, during start-up) the latest balloon waits.
    void ShowBalloon(const QString &title, const QString &text);

Q_SIGNALS:
    // Left click.
    void Clicked();
    // Right button: the menu, at the pointer.
    void MenuRequested(const QPoint &pointer);

private:
    bool Placed() const;
    void ShowPendingBalloon();
    void NextGlobeFrame();

    void ShowOwnBalloon(const QString &title, const QString &text);

    bool FNoTray = false;
    bool FHostDrawsMenus = false;
    QMenu *FHostMenu = nullptr;
    TDesktopNotifications *FNotifications = nullptr;
    std::unique_ptr<TBalloonWindow> FBalloon;  // the own balloon where the host draws the icon
    bool FNoTraySaid = false;
    bool FEnabled = false;
    bool FHidden = false;
    QSystemTrayIcon *FTray = nullptr;
    QString FToolTip;
    QTimer FGlobeTimer;
    int FGlobeFrame = 0;
    std::vector<QIcon> FRotatingGlobe;
    QIcon FGlobeStopped;
    QIcon FThemedOn;  // the installed "on" globe by name, for D-Bus hosts (no turning then)
    static constexpr int kBalloonMs = 10000;
    static constexpr int kBalloonWaitMs = 3000;  // the longest a balloon waits for the icon's place
    static constexpr int kBalloonWaitStepMs = 50;
    QString FBalloonTitle, FBalloonText;
    bool FBalloonPending = false;
    int FBalloonWaitSteps = 0;
    QTimer FBalloonWait;   // looks for the icon's place while a balloon waits
    QTimer FBalloonShown;  // runs while a balloon is on screen
};
