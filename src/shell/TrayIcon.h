#pragma once

// The program's tray icon: the globe (turning every 100 ms while proxying is on, grey while
// it is off), its tool tip, and the balloons. Without a tray (headless, or a desktop with no
// tray host) balloons go to stderr and nothing turns.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class QSystemTrayIcon;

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
    // Whether the icon exists (shown once).
    bool Exists() const { return FTray != nullptr; }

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

    bool FNoTray = false;
    bool FNoTraySaid = false;
    bool FEnabled = false;
    bool FHidden = false;
    QSystemTrayIcon *FTray = nullptr;
    QString FToolTip;
    QTimer FGlobeTimer;
    int FGlobeFrame = 0;
    std::vector<QIcon> FRotatingGlobe;
    QIcon FGlobeStopped;
    static constexpr int kBalloonMs = 10000;
    static constexpr int kBalloonWaitMs = 3000;  // the longest a balloon waits for the icon's place
    static constexpr int kBalloonWaitStepMs = 50;
    QString FBalloonTitle, FBalloonText;
    bool FBalloonPending = false;
    int FBalloonWaitSteps = 0;
    QTimer FBalloonWait;   // looks for the icon's place while a balloon waits
    QTimer FBalloonShown;  // runs while a balloon is on screen
};
