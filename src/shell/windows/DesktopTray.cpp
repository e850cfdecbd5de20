#include "shell/DesktopTray.h"

#include <QMetaObject>

// The Windows shell draws the tray menu the program opens itself, and shows balloons.
bool TrayHostDrawsMenus() {
    return false;
}

struct TDesktopNotifications::TPrivate {};

TDesktopNotifications::TDesktopNotifications(QObject *parent) : QObject(parent), d(nullptr) {}

TDesktopNotifications::~TDesktopNotifications() = default;

void TDesktopNotifications::Notify(const QString &, const QString &title, const QString &text, int) {
    QMetaObject::invokeMethod(
        this, [this, title, text] { Q_EMIT Unanswered(title, text); }, Qt::QueuedConnection);
}
