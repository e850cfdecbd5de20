/*
 * Asks the session bus whether the tray's host draws menus, and sends notifications over D-Bus
 * without blocking on the reply. Each kind has at most one call in flight; its reply brings the id
 * that the next notice of that kind replaces, and sends the one waiting in Next. A failed call is
 * reported through Unanswered.
 */
#include "shell/DesktopTray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QHash>

#include "core/Launcher.h"

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

bool TrayHostDrawsMenus() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    // Bounds the blocking Get below to two seconds; an error or a timeout then reads as false.
    watcher.setTimeout(2000);
    const QDBusReply<QDBusVariant> host =
        watcher.call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierWatcher"),
                     QStringLiteral("IsStatusNotifierHostRegistered"));
    return host.isValid() && host.value().variant().toBool();
}

struct TDesktopNotifications::TPrivate {
    struct TNotice {
        QString Title, Text;
        int TimeoutMs = 0;
    };
    QHash<QString, uint> LastId;  // by kind: the notice a new one of that kind replaces
    // A kind whose notice is on its way to the service: the newest one asked for meanwhile
    // follows once the service has said which notice it replaces.
    QHash<QString, bool> Sending;
    QHash<QString, TNotice> Next;
};

TDesktopNotifications::TDesktopNotifications(QObject *parent) : QObject(parent), d(new TPrivate) {}

TDesktopNotifications::~TDesktopNotifications() {
    delete d;
}

void TDesktopNotifications::Notify(const QString &kind, const QString &title, const QString &text, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so that a handler runs from the event loop and not inside the caller's Notify.
        QMetaObject::invokeMethod(
            this, [this, title, text] { Q_EMIT Unanswered(title, text); }, Qt::QueuedConnection);
        return;
    }
    if (d->Sending.value(kind)) {
        // While A is in flight, B and then C leave only C here; A's reply sends C in A's place.
        d->Next.insert(kind, {title, text, timeoutMs});
        return;
    }
    d->Sending.insert(kind, true);
    const QString id = QString::fromLatin1(kVantrellAppId);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), id);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("Notify"));
    // An id of 0 replaces nothing and asks the service for a new notice.
    call << QStringLiteral("Vantrell") << d->LastId.value(kind, 0u) << id << title << text << QStringList() << hints
         << timeoutMs;
    // No reply within 5000 ms arrives as an error. The watcher is a child of this object and goes
    // with it.
    auto *watch = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, kind, title, text] {
        watch->deleteLater();
        // Cleared before the Notify below, which would otherwise put its notice back in Next with
        // no reply due to send it.
        d->Sending.remove(kind);
        const QDBusPendingReply<uint> reply = *watch;
        if (reply.isError()) {
            d->LastId.remove(kind);
            d->Next.remove(kind);
            Q_EMIT Unanswered(title, text);
            return;
        }
        d->LastId.insert(kind, reply.value());
        if (d->Next.contains(kind)) {
            const TPrivate::TNotice next = d->Next.take(kind);
            Notify(kind, next.Title, next.Text, next.TimeoutMs);
        }
    });
}
