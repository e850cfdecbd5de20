/*
 * Registers global hot keys with the desktop portal over D-Bus and passes their presses to the
 * handler. Register only records a trigger in FKeys and schedules Bind. The first Bind asks for a
 * session and stops; SessionCreated stores its handle and calls Bind again, which then sends the
 * combinations. Both portal calls go through CallWithRequest, whose outcome arrives later in a
 * slot, so the work depends on a running event loop. FKeys decides which presses still count,
 * whatever the portal has bound.
 */
#include "shell/linux/PortalHotKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>
#include <iostream>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One entry of BindShortcuts' a(sa{sv}).
struct TPortalShortcut {
    QString Id;
    QVariantMap Properties;
};

// The order of the fields is the wire format (sa{sv}), so this operator and the reading one below
// must change together.
QDBusArgument &operator<<(QDBusArgument &a, const TPortalShortcut &s) {
    a.beginStructure();
    a << s.Id << s.Properties;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, TPortalShortcut &s) {
    a.beginStructure();
    a >> s.Id >> s.Properties;
    a.endStructure();
    return a;
}

// Key names in the portal's trigger format (X keysym names) for the virtual-key codes.
QString KeyName(unsigned vk) {
    if (vk >= 'A' && vk <= 'Z') return QString(QChar(char16_t(vk + 32)));
    if (vk >= '0' && vk <= '9') return QString(QChar(char16_t(vk)));
    // Virtual keys 0x70 to 0x87 are F1 to F24: 0x7b gives 0x7b - 0x70 + 1 = 12, so "F12".
    if (vk >= 0x70 && vk <= 0x87) return QStringLiteral("F%1").arg(vk - 0x70 + 1);
    switch (vk) {
        case 0x08:
            return QStringLiteral("BackSpace");
        case 0x09:
            return QStringLiteral("Tab");
        case 0x0d:
            return QStringLiteral("Return");
        case 0x1b:
            return QStringLiteral("Escape");
        case 0x20:
            return QStringLiteral("space");
        case 0x21:
            return QStringLiteral("Page_Up");
        case 0x22:
            return QStringLiteral("Page_Down");
        case 0x23:
            return QStringLiteral("End");
        case 0x24:
            return QStringLiteral("Home");
        case 0x25:
            return QStringLiteral("Left");
        case 0x26:
            return QStringLiteral("Up");
        case 0x27:
            return QStringLiteral("Right");
        case 0x28:
            return QStringLiteral("Down");
        case 0x2d:
            return QStringLiteral("Insert");
        case 0x2e:
            return QStringLiteral("Delete");
        default:
            return {};
    }
}

// Bind sends this text as the shortcut's name and Activated compares against it, so both must
// build it here.
QString ShortcutId(int id) {
    return QStringLiteral("vantrell-%1").arg(id);
}

}  // namespace

Q_DECLARE_METATYPE(TPortalShortcut)

std::unique_ptr<TPortalHotKeys> TPortalHotKeys::Create() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    // The portal says which interfaces it offers by their "version" property.
    QDBusMessage get = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << ShortcutsInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage) return nullptr;
    // Qt D-Bus learns its own types (the object path of Activated) only on first use.
    QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusObjectPath>());
    // Without these registrations Qt D-Bus could not marshal the list that Bind sends or read the
    // one ShortcutsBound receives.
    qDBusRegisterMetaType<TPortalShortcut>();
    qDBusRegisterMetaType<QList<TPortalShortcut>>();
    return std::unique_ptr<TPortalHotKeys>(new TPortalHotKeys());
}

TPortalHotKeys::TPortalHotKeys() {
    // The slot is matched by its text at run time. Changing Activated's parameters without
    // changing this string still compiles, but presses would no longer arrive.
    QDBusConnection::sessionBus().connect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"),
                                          this, SLOT(Activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

TPortalHotKeys::~TPortalHotKeys() {
    CloseSession();
}

// An empty result means that KeyName does not know the key, and Register then refuses it. Alt and
// Win with virtual key 0x7b give "ALT+LOGO+F12".
QString TPortalHotKeys::Trigger(unsigned modifiers, unsigned virtualKey) {
    const QString key = KeyName(virtualKey);
    if (key.isEmpty()) return {};
    QString t;
    if (modifiers & hmControl) t += QStringLiteral("CTRL+");
    if (modifiers & hmAlt) t += QStringLiteral("ALT+");
    if (modifiers & hmShift) t += QStringLiteral("SHIFT+");
    if (modifiers & hmWin) t += QStringLiteral("LOGO+");
    return t + key;
}

// True means the combination was recorded, not that the desktop bound it; a later refusal appears
// only on standard error. Registering an id again replaces its trigger.
bool TPortalHotKeys::Register(int id, unsigned modifiers, unsigned virtualKey) {
    const QString trigger = Trigger(modifiers, virtualKey);
    if (trigger.isEmpty()) return false;
    FKeys[id] = trigger;
    ScheduleBind();
    return true;
}

bool TPortalHotKeys::Unregister(int id) {
    if (!FKeys.erase(id)) return false;
    // The portal has no way to unbind one combination: presses of it are ignored from now on,
    // and the session goes when the last one does.
    if (FKeys.empty()) CloseSession();
    return true;
}

void TPortalHotKeys::UnregisterAll() {
    FKeys.clear();
    CloseSession();
}

void TPortalHotKeys::ScheduleBind() {
    if (FBindScheduled) return;
    FBindScheduled = true;
    // With `this` as context, the pending call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        FBindScheduled = false;
        Bind();
    });
}

bool TPortalHotKeys::CallWithRequest(const QString &method, QList<QVariant> args, QVariantMap options,
                                     const char *slot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = QStringLiteral("vantrell%1").arg(++FTokens);
    options.insert(QStringLiteral("handle_token"), token);
    // Listen on the request's path before asking, so the answer cannot come first.
    QString sender = bus.baseService().mid(1);
    // The portal derives the request path from the caller's bus name: ":1.42" becomes "1_42", so
    // with token "vantrell3" the path ends in "/request/1_42/vantrell3".
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    bus.connect(PortalService, request, RequestInterface, QStringLiteral("Response"), this, slot);
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, method);
    args << options;
    call.setArguments(args);
    // A normal reply says only that the request was taken; the user's or desktop's decision comes
    // with the Response signal. This call can block for up to 5 seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    bus.disconnect(PortalService, request, RequestInterface, QStringLiteral("Response"), this, slot);
    std::cerr << "vantrell: the desktop portal refused global hot keys: " << reply.errorMessage().toStdString()
              << std::endl;
    return false;
}

void TPortalHotKeys::Bind() {
    if (FKeys.empty()) return;
    if (FSession.isEmpty()) {
        if (FCreating) return;  // bound once the session is there
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), QStringLiteral("vantrell%1").arg(++FTokens));
        // If the call is refused, FCreating becomes false again, so the next registration can
        // retry.
        FCreating =
            CallWithRequest(QStringLiteral("CreateSession"), {}, options, SLOT(SessionCreated(uint, QVariantMap)));
        return;
    }
    QList<TPortalShortcut> list;
    for (const auto &[id, trigger] : FKeys) {
        QVariantMap p;
        p.insert(QStringLiteral("description"), QStringLiteral("Vantrell: %1").arg(trigger));
        p.insert(QStringLiteral("preferred_trigger"), trigger);
        list.push_back({ShortcutId(id), p});
    }
    CallWithRequest(QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(QDBusObjectPath(FSession)), QVariant::fromValue(list), QString()}, {},
                    SLOT(ShortcutsBound(uint, QVariantMap)));
}

void TPortalHotKeys::SessionCreated(uint response, const QVariantMap &results) {
    FCreating = false;
    if (response != 0) {
        std::cerr << "vantrell: the desktop portal gave no session for global hot keys" << std::endl;
        return;
    }
    FSession = results.value(QStringLiteral("session_handle")).toString();
    if (FSession.isEmpty()) FSession = results.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
    // All combinations may have been removed while the session was being created. CloseSession
    // could do nothing then, as FSession was still empty, so the unused session is closed here.
    if (FKeys.empty())
        CloseSession();
    else
        Bind();
}

void TPortalHotKeys::ShortcutsBound(uint response, const QVariantMap &results) {
    if (response != 0) {
        std::cerr << "vantrell: the global hot keys were not bound by the desktop" << std::endl;
        return;
    }
    const QDBusArgument a = results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
    QList<TPortalShortcut> bound;
    // A missing or differently typed "shortcuts" entry is not read, and the count becomes 0.
    if (a.currentType() == QDBusArgument::ArrayType) a >> bound;
    FBound = int(bound.size());
}

void TPortalHotKeys::Activated(const QDBusObjectPath &session, const QString &shortcut, qulonglong,
                               const QVariantMap &) {
    if (session.path() != FSession || !FHandler) return;
    // Only identifiers still in FKeys match, which is how a press of an unregistered combination
    // is ignored. Returning with the handler call also ends the loop, so a handler that registers
    // or unregisters keys cannot upset the iteration.
    for (const auto &[id, trigger] : FKeys)
        if (ShortcutId(id) == shortcut) return FHandler(id);
}

void TPortalHotKeys::CloseSession() {
    if (FSession.isEmpty()) return;
    // No answer is awaited, so the destructor is not held up by a slow portal. Clearing FSession
    // afterwards makes the next Bind ask for a new session.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(PortalService, FSession, SessionInterface, QStringLiteral("Close")),
        QDBus::NoBlock);
    FSession.clear();
    FBound = 0;
}
