#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <map>
#include <memory>

#include "platform/HotKeys.h"

// Global key combinations through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// the way a Wayland session offers them: the program asks for its combinations and the desktop
// binds them (it may ask the user, or bind other keys); presses arrive as the portal's
// Activated signal on the session bus. The portal binds all combinations of a session at once,
// so registrations are collected and bound together on the next turn of the event loop.
class TPortalHotKeys : public QObject, public platform::THotKeys {
    Q_OBJECT

public:
    // Null when the session bus has no portal that offers global shortcuts.
    static std::unique_ptr<TPortalHotKeys> Create();
    ~TPortalHotKeys() override;

    bool Register(int id, unsigned modifiers, unsigned virtualKey) override;
    bool Unregister(int id) override;
    void UnregisterAll() override;

    // The portal's trigger text of a combination ("CTRL+SHIFT+m"); empty for an unknown key.
    static QString Trigger(unsigned modifiers, unsigned virtualKey);
    // The combinations the portal bound in its last answer (for the user's information).
    int BoundCount() const { return FBound; }

private Q_SLOTS:
    void SessionCreated(uint response, const QVariantMap &results);
    void ShortcutsBound(uint response, const QVariantMap &results);
    void Activated(const QDBusObjectPath &session, const QString &shortcut, qulonglong timestamp,
                   const QVariantMap &options);

private:
    TPortalHotKeys();
    void ScheduleBind();
    void Bind();
    void CloseSession();
    // Calls a portal method that answers through a Request object; `slot` gets its Response.
    bool CallWithRequest(const QString &method, QList<QVariant> args, QVariantMap options, const char *slot);

    std::map<int, QString> FKeys;  // identifier -> trigger
    QString FSession;
    bool FCreating = false;
    bool FBindScheduled = false;
    int FBound = 0;
    int FTokens = 0;
};
