#pragma once

// What the desktop's tray and notification services offer the program.

#include <QObject>
#include <QString>

// True when the tray host draws the icon's menu itself from what the program publishes over
// D-Bus (a StatusNotifierItem host is registered on the session bus; on Wayland the only kind
// there is): the program then gives the host a plain menu instead of its skinned popup.
bool TrayHostDrawsMenus();

// Notices through the desktop's notification service (org.freedesktop.Notifications): each
// with the program's icon and desktop entry, a notice replacing the previous one of the same
// kind. A notice that no service answers is handed back through Unanswered, for the program's
// own balloon.
class TDesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotifications(QObject *parent = nullptr);
    ~TDesktopNotifications() override;

    void Notify(const QString &kind, const QString &title, const QString &text, int timeoutMs);

Q_SIGNALS:
    void Unanswered(const QString &title, const QString &text);

private:
    struct TPrivate;
    TPrivate *d;
};
