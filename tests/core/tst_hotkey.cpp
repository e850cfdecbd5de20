// The hot-key list and its dispatch, over a backend that records what the system was asked
// and refuses the combinations it is told another program holds.
#include <QtTest>
#include <set>

#include "core/HotKey.h"

namespace {

// Stands in for the system's hot-key table. Register refuses by virtual key alone, whatever the
// modifiers, and the granted and released requests are kept in call order for the tests to
// compare.
struct TRecordingHotKeys : platform::THotKeys {
    std::set<unsigned> Held;  // virtual keys another program holds
    std::vector<std::tuple<int, unsigned, unsigned>> Registered;
    std::vector<int> Unregistered;
    bool Register(int id, unsigned modifiers, unsigned vk) override {
        if (Held.count(vk)) return false;
        Registered.emplace_back(id, modifiers, vk);
        return true;
    }
    bool Unregister(int id) override {
        Unregistered.push_back(id);
        return true;
    }
    void UnregisterAll() override {}
    // Plays the system reporting a pressed key: it calls the handler held by the base class
    // directly, so one must be in place first.
    void Press(int id) { FHandler(id); }
};

}  // namespace

class TestHotKey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shortCutIsStoredUpperCase_data() {
        QTest::addColumn<QChar>("set");
        QTest::addColumn<QChar>("stored");
        QTest::newRow("m") << QChar('m') << QChar('M');
        QTest::newRow("a") << QChar('a') << QChar('A');
        QTest::newRow("z") << QChar('z') << QChar('Z');
        QTest::newRow("M") << QChar('M') << QChar('M');
        QTest::newRow("1") << QChar('1') << QChar('1');
        // Only a to z are raised: { comes right after z in ASCII and stays as it is, and so does
        // the small a umlaut.
        QTest::newRow("{") << QChar('{') << QChar('{');
        QTest::newRow("umlaut") << QChar(0xe4) << QChar(0xe4);
    }
    void shortCutIsStoredUpperCase() {
        QFETCH(QChar, set);
        QFETCH(QChar, stored);
        TShortCutData d;
        d.SetShortCut(set);
        QCOMPARE(d.ShortCut(), stored);
    }

    void identifiersAndNames() {
        TShortCutCollection list;
        TShortCutData *a = list.Add();
        TShortCutData *b = list.Add();
        QVERIFY(a->Id() > 100000);
        QCOMPARE(b->Id(), a->Id() + 1);
        QCOMPARE(a->DisplayName(), QStringLiteral("Unnamed"));
        a->SetName(QStringLiteral("Switch"));
        QCOMPARE(a->DisplayName(), QStringLiteral("Switch"));
        // A copy is a new item with its own identifier.
        TShortCutCollection copy;
        copy.Assign(list);
        QCOMPARE(copy.Items(0)->Name(), QStringLiteral("Switch"));
        // Identifiers run on across lists: a and b took n and n + 1, so the copied first item gets
        // n + 2 and not the number of its source.
        QCOMPARE(copy.Items(0)->Id(), b->Id() + 1);
    }

    void activateSkipsRefusedAndDispatchesById() {
        auto backend = std::make_unique<TRecordingHotKeys>();
        // The plain pointer is taken before the move. From then on hk owns the backend, so os is
        // valid only while hk lives.
        TRecordingHotKeys *os = backend.get();
        os->Held = {'S'};
        TQNHotkey hk(std::move(backend));
        QStringList calls;
        const TQNHotkey *senderSeen = nullptr;
        const struct {
            char Key;
            bool Alt, Ctrl, Shift, Win;
        } rows[] = {{'m', false, true, true, false}, {'S', true, false, false, false}, {'1', true, true, true, true}};
        for (const auto &r : rows) {
            TShortCutData *s = hk.ShortCuts().Add();
            s->SetShortCut(QLatin1Char(r.Key));
            s->SetAltKey(r.Alt);
            s->SetControlKey(r.Ctrl);
            s->SetShiftKey(r.Shift);
            s->SetWinKey(r.Win);
            // key is copied so that each handler keeps its own letter after the loop; calls and
            // senderSeen are shared by reference.
            s->OnShortCut = [&, key = r.Key](TQNHotkey *sender) {
                calls << QString(QLatin1Char(key));
                senderSeen = sender;
            };
        }
        QCOMPARE(hk.Activate(), 2);
        const int m = hk.ShortCuts().Items(0)->Id(), one = hk.ShortCuts().Items(2)->Id();
        QCOMPARE(os->Registered.size(), size_t(2));
        // The modifiers add up as bits: control 2 and shift 4 give 6, and with alt 1 and Win 8 all
        // four give 15. The refused S lies between the two granted items, which is why they are
        // items 0 and 2.
        QCOMPARE(os->Registered[0], std::make_tuple(m, 2u | 4u, unsigned('M')));
        QCOMPARE(os->Registered[1], std::make_tuple(one, 15u, unsigned('1')));

        os->Press(one);
        os->Press(m);
        os->Press(-m);  // the system's own identifiers are negative
        // Item identifiers lie above 100000, so this one matches none.
        os->Press(12345);
        QCOMPARE(calls, QStringList({"1", "m"}));
        QCOMPARE(senderSeen, &hk);
        // An item without a handler is passed over.
        hk.ShortCuts().Items(0)->OnShortCut = nullptr;
        os->Press(m);
        QCOMPARE(calls.size(), 2);

        hk.Deactivate();
        // Three, not two: Deactivate asks for the refused item as well.
        QCOMPARE(os->Unregistered.size(), size_t(3));
    }

    void withoutBackendNothingIsRegistered() {
        // A null backend is accepted: the list can still be filled, and Activate reports 0 instead
        // of failing.
        TQNHotkey hk(nullptr);
        hk.ShortCuts().Add()->SetShortCut(QLatin1Char('m'));
        QVERIFY(!hk.HasBackend());
        QCOMPARE(hk.Activate(), 0);
        hk.Deactivate();
    }
};

QTEST_GUILESS_MAIN(TestHotKey)
#include "tst_hotkey.moc"
