// Global hot keys through the desktop portal's GlobalShortcuts interface, on a session bus of
// the test's own (dbus-run-session). A second bus connection of the test plays the portal: it
// answers CreateSession and BindShortcuts through Request objects, and sends Activated as a
// desktop does when a bound combination is pressed. It runs on a thread of its own, since the
// program asks the portal with blocking calls.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QtTest>
#include <mutex>

#include "shell/linux/PortalHotKeys.h"

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Shortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class TFakePortal : public QDBusVirtualObject {
public:
    QDBusConnection Bus;
    std::mutex Lock;  // over the fields below
    bool Offers = true;
    QString Session;
    QStringList Bound;  // "id=trigger" of the last BindShortcuts
    int Closed = 0;

    explicit TFakePortal(QDBusConnection bus) : Bus(std::move(bus)) {}
    QStringList BoundNow() {
        std::lock_guard g(Lock);
        return Bound;
    }
    int ClosedNow() {
        std::lock_guard g(Lock);
        return Closed;
    }
    QString SessionNow() {
        std::lock_guard g(Lock);
        return Session;
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &m, const QDBusConnection &) override {
        const QList<QVariant> a = m.arguments();
        std::lock_guard g(Lock);
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") && m.member() == QLatin1String("Get")) {
            if (!Offers || a.value(0).toString() != Shortcuts)
                Bus.send(m.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
            else
                Bus.send(m.createReply(QVariant::fromValue(QDBusVariant(1u))));
            return true;
        }
        if (m.interface() == QLatin1String("org.freedesktop.portal.Session") && m.member() == QLatin1String("Close")) {
            ++Closed;
            Bus.send(m.createReply());
            return true;
        }
        if (m.interface() != Shortcuts) return false;
        const QVariantMap options = qdbus_cast<QVariantMap>(a.last());
        QString sender = m.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request =
            Path + QStringLiteral("/request/") + sender + QLatin1Char('/') + options.value("handle_token").toString();
        QVariantMap results;
        if (m.member() == QLatin1String("CreateSession")) {
            Session = Path + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                      options.value("session_handle_token").toString();
            results.insert(QStringLiteral("session_handle"), Session);
        } else if (m.member() == QLatin1String("BindShortcuts")) {
            if (qdbus_cast<QDBusObjectPath>(a.at(0)).path() != Session) return false;
            Bound.clear();
            const QDBusArgument list = a.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap props;
                list.beginStructure();
                list >> id >> props;
                list.endStructure();
                Bound << id + QLatin1Char('=') + props.value("preferred_trigger").toString();
            }
            list.endArray();
        } else {
            return false;
        }
        Bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), "Response");
        response << 0u << results;
        Bus.send(response);
        return true;
    }

    void Press(const QString &id, const QString &session) {
        QDBusMessage s = QDBusMessage::createSignal(Path, Shortcuts, QStringLiteral("Activated"));
        s << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        Bus.send(s);
    }
};

}  // namespace

class TestPortalHotKeys : public QObject {
    Q_OBJECT

    TFakePortal *FPortal = nullptr;
    QThread FThread;
    QObject FContext;  // lives on FThread

private Q_SLOTS:
    void initTestCase() {
        FContext.moveToThread(&FThread);
        FThread.start();
        bool ok = false;
        QMetaObject::invokeMethod(
            &FContext,
            [this, &ok] {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
                FPortal = new TFakePortal(bus);
                ok = bus.isConnected() &&
                     bus.registerVirtualObject(Path, FPortal, QDBusConnection::VirtualObjectRegisterOption::SubPath) &&
                     bus.registerService(Service);
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(ok);
    }
    void cleanupTestCase() {
        QMetaObject::invokeMethod(
            &FContext,
            [this] {
                QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
                delete FPortal;
                FContext.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        FThread.quit();
        FThread.wait();
    }

    void triggers_data() {
        QTest::addColumn<unsigned>("modifiers");
        QTest::addColumn<unsigned>("key");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("Ctrl+Shift+M") << 6u << unsigned('M') << "CTRL+SHIFT+m";
        QTest::newRow("all four, F5") << 15u << 0x74u << "CTRL+ALT+SHIFT+LOGO+F5";
        QTest::newRow("digit") << 1u << unsigned('7') << "ALT+7";
        QTest::newRow("unknown key") << 6u << 0xffu << "";
    }
    void triggers() {
        QFETCH(unsigned, modifiers);
        QFETCH(unsigned, key);
        QFETCH(QString, trigger);
        QCOMPARE(TPortalHotKeys::Trigger(modifiers, key), trigger);
    }

    void bindsAllAndDispatchesActivations() {
        auto hk = TPortalHotKeys::Create();
        QVERIFY(hk);
        std::vector<int> pressed;
        hk->SetHandler([&](int id) { pressed.push_back(id); });
        QVERIFY(hk->Register(100001, 6, 'M'));
        QVERIFY(hk->Register(100002, 6, 'S'));
        QVERIFY(!hk->Register(100003, 6, 0xff));
        QTRY_COMPARE(FPortal->BoundNow(),
                     QStringList({"vantrell-100001=CTRL+SHIFT+m", "vantrell-100002=CTRL+SHIFT+s"}));
        QTRY_COMPARE(hk->BoundCount(), 0);  // the fake answers without a list

        FPortal->Press(QStringLiteral("vantrell-100002"), FPortal->SessionNow());
        FPortal->Press(QStringLiteral("vantrell-100002"), Path + QStringLiteral("/session/other"));  // not ours
        FPortal->Press(QStringLiteral("vantrell-999"), FPortal->SessionNow());
        QTRY_COMPARE(pressed, std::vector<int>({100002}));

        // An unregistered combination is ignored; the last one closes the session.
        QVERIFY(hk->Unregister(100002));
        FPortal->Press(QStringLiteral("vantrell-100002"), FPortal->SessionNow());
        FPortal->Press(QStringLiteral("vantrell-100001"), FPortal->SessionNow());
        QTRY_COMPARE(pressed, std::vector<int>({100002, 100001}));
        const int closed = FPortal->ClosedNow();
        hk->UnregisterAll();
        QTRY_COMPARE(FPortal->ClosedNow(), closed + 1);
    }

    void noPortalNoBackend() {
        {
            std::lock_guard g(FPortal->Lock);
            FPortal->Offers = false;
        }
        QVERIFY(!TPortalHotKeys::Create());
        std::lock_guard g(FPortal->Lock);
        FPortal->Offers = true;
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fputs("skipped: no session bus (run under dbus-run-session)\n", stderr);
        return 77;
    }
    QGuiApplication app(argc, argv);
    TestPortalHotKeys t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_portalhotkeys.moc"
