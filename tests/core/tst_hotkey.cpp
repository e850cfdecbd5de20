// The hot-key list and its dispatch, over a backend that records what the system was asked
// and refuses the combinations it is told another program holds.
#include <QtTest>
#include <set>

#include "core/HotKey.h"
#include "platform/RegistryStore.h"

namespace {

// Records what a TQNHotkey asks of the system and plays key presses back through the installed
// handler, so registering, refusal and dispatch can be compared without grabbing real keys. A test
// moves the recorder into the TQNHotkey and reaches it afterwards through a raw pointer. The
// remaining tests need no recorder: they turn texts into combinations and back, and carry choices
// through the registry store into newly built lists.
struct TRecordingHotKeys : platform::THotKeys {
    std::set<unsigned> Held;  // virtual keys another program holds
    std::vector<std::tuple<int, unsigned, unsigned>> Registered;
    std::vector<int> Unregistered;
    bool Register(int id, unsigned modifiers, unsigned vk) override {
        // Only the key counts, whatever the modifiers. A refused combination leaves no entry, so
        // Registered lists accepted ones alone.
        if (Held.count(vk)) return false;
        Registered.emplace_back(id, modifiers, vk);
        return true;
    }
    bool Unregister(int id) override {
        // Identifiers are noted without a look at Registered, so ones that were never registered
        // show up too.
        Unregistered.push_back(id);
        return true;
    }
    // Leaves no trace, so the entries in Unregistered come from single Unregister calls.
    void UnregisterAll() override {}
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
        // The brace comes right after z in ASCII, so this row and the one for z mark the upper end
        // of the range that is converted.
        QTest::newRow("{") << QChar('{') << QChar('{');
        // A letter outside a to z keeps its case, although Unicode has a capital for it.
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
        // Identifiers are not counted per list: with a at n and b at n + 1, the first copied item
        // gets n + 2.
        copy.Assign(list);
        QCOMPARE(copy.Items(0)->Name(), QStringLiteral("Switch"));
        QCOMPARE(copy.Items(0)->Id(), b->Id() + 1);
    }

    void activateSkipsRefusedAndDispatchesById() {
        auto backend = std::make_unique<TRecordingHotKeys>();
        // Taken before the move, which empties backend. From then on hk owns the recorder, and os
        // is valid only as long as hk lives.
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
            // The key is copied because r ends with each round of the loop; calls and senderSeen
            // are held by reference and must outlive the presses. The handler notes the key as
            // written in the row, so the first item reports "m" although its stored key is "M".
            s->OnShortCut = [&, key = r.Key](TQNHotkey *sender) {
                calls << QString(QLatin1Char(key));
                senderSeen = sender;
            };
        }
        // Activate returns how many were registered: three items less the held S. One refusal does
        // not stop the items after it.
        QCOMPARE(hk.Activate(), 2);
        QCOMPARE(hk.Refused().size(), size_t(1));
        QCOMPARE(hk.Refused()[0], hk.ShortCuts().Items(1));
        const int m = hk.ShortCuts().Items(0)->Id(), one = hk.ShortCuts().Items(2)->Id();
        QCOMPARE(os->Registered.size(), size_t(2));
        // Ctrl and Shift give 2 | 4 = 6; all four modifiers give 15, so Alt and Win make up the
        // other 9. The key is passed as its upper-case code.
        QCOMPARE(os->Registered[0], std::make_tuple(m, 2u | 4u, unsigned('M')));
        QCOMPARE(os->Registered[1], std::make_tuple(one, 15u, unsigned('1')));

        // Pressed against the order of the list, so the calls show that the identifier picks the
        // item, not its position.
        os->Press(one);
        os->Press(m);
        os->Press(-m);  // the system's own identifiers are negative
        // Item identifiers lie above 100000, so this one belongs to no item and must be ignored.
        os->Press(12345);
        QCOMPARE(calls, QStringList({"1", "m"}));
        QCOMPARE(senderSeen, &hk);
        // An item without a handler is passed over.
        hk.ShortCuts().Items(0)->OnShortCut = nullptr;
        os->Press(m);
        QCOMPARE(calls.size(), 2);

        hk.Deactivate();
        // Three, though two were registered: the count follows the items in the list, the refused
        // one included.
        QCOMPARE(os->Unregistered.size(), size_t(3));
    }

    // A combination turned off is not registered, and is not counted as refused.
    void disabledItemsAreNotRegistered() {
        auto backend = std::make_unique<TRecordingHotKeys>();
        TRecordingHotKeys *os = backend.get();
        TQNHotkey hk(std::move(backend));
        for (char key : {'C', 'P'}) {
            TShortCutData *s = hk.ShortCuts().Add();
            s->SetShortCut(QLatin1Char(key));
            s->SetControlKey(true);
        }
        hk.ShortCuts().Items(0)->SetEnabled(false);
        QCOMPARE(hk.Activate(), 1);
        QCOMPARE(os->Registered.size(), size_t(1));
        QCOMPARE(std::get<2>(os->Registered[0]), unsigned('P'));
        QVERIFY(hk.Refused().empty());
        // A new item starts out enabled, as the registered P shows, so the false seen here must
        // have come through Assign.
        TShortCutData copy;
        copy.Assign(*hk.ShortCuts().Items(0));
        QVERIFY(!copy.Enabled());
    }

    void shortCutTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");  // empty: refused
        QTest::newRow("menu order") << "Shift+Ctrl+C"
                                    << "Shift+Ctrl+C";
        QTest::newRow("any order, any case") << "ctrl+SHIFT+m"
                                             << "Shift+Ctrl+M";
        // Whatever the order in the text, the modifiers are written as Shift, Ctrl, Alt, Win, and
        // the key last.
        QTest::newRow("all four") << "Win+Alt+Ctrl+Shift+1"
                                  << "Shift+Ctrl+Alt+Win+1";
        QTest::newRow("function key") << "Alt+F5"
                                      << "Alt+F5";
        QTest::newRow("F24") << "Ctrl+F24"
                             << "Ctrl+F24";
        QTest::newRow("named key") << "Ctrl+Alt+home"
                                   << "Ctrl+Alt+Home";
        QTest::newRow("keypad") << "Ctrl+Num7"
                                << "Ctrl+Num7";
        // Reading accepts a bare key; it is the loading of stored choices that turns one down.
        QTest::newRow("no modifier") << "P"
                                     << "P";
        // Function keys end at F24, the row accepted above.
        QTest::newRow("F25") << "Ctrl+F25"
                             << "";
        QTest::newRow("two keys") << "Ctrl+A+B"
                                  << "";
        QTest::newRow("modifier twice") << "Ctrl+Ctrl+A"
                                        << "";
        QTest::newRow("unknown key") << "Ctrl+ä"
                                     << "";
        QTest::newRow("modifier only") << "Ctrl+"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void shortCutTexts() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        TShortCutData d;
        // Starting from Alt+Q makes both results visible: a refused text must leave exactly that,
        // and an accepted one must clear Alt, so "P" is written as "P" and not "Alt+P".
        d.SetShortCut(QLatin1Char('Q'));
        d.SetAltKey(true);
        QCOMPARE(ReadShortCutText(text, d), !written.isEmpty());
        QCOMPARE(ShortCutText(d), written.isEmpty() ? QStringLiteral("Alt+Q") : written);  // unchanged when refused
    }

    void typingIsLeftAlone() {
        TShortCutData d;
        QVERIFY(ReadShortCutText(QStringLiteral("Shift+F5"), d));
        // Shift alone is not enough to keep a combination clear of typing, even with a function
        // key; Ctrl, Alt or Win is needed.
        QVERIFY(!ShortCutLeavesTyping(d));
        for (const char *t : {"Ctrl+F5", "Alt+X", "Win+Shift+X"}) {
            QVERIFY(ReadShortCutText(QString::fromLatin1(t), d));
            QVERIFY2(ShortCutLeavesTyping(d), t);
        }
    }

    // The choices live in the program's registry key: defaults until written, then what was
    // written; a damaged or unusable stored text keeps the item's own keys.
    void choicesStoredBesideTheSettings() {
        // Adds two items with the keys Shift+Ctrl+M and Shift+Ctrl+C, taken from the first letters
        // of their names. The blank at the end of "Check " is there to be dropped in the registry
        // names below.
        auto seven = [](TShortCutCollection &list) {
            for (const char *n : {"ManageProxy", "Check "}) {
                TShortCutData *s = list.Add();
                s->SetName(QString::fromLatin1(n));
                s->SetShortCut(QLatin1Char(n[0]));
                s->SetControlKey(true);
                s->SetShiftKey(true);
            }
        };
        const std::unique_ptr<platform::TRegistryStore> store = platform::OpenUserRegistry();
        TShortCutCollection list;
        seven(list);
        // The last argument is the on or off state for items that have nothing stored; here it
        // turns both off, and the next call turns them on again.
        LoadHotKeyChoices(*store, list, false);
        QVERIFY(!list.Items(0)->Enabled() && !list.Items(1)->Enabled());
        QVERIFY(!store->KeyExists("\\Software\\VTL\\"));  // reading creates nothing
        LoadHotKeyChoices(*store, list, true);
        QVERIFY(list.Items(0)->Enabled() && list.Items(1)->Enabled());

        list.Items(1)->SetEnabled(false);
        QVERIFY(ReadShortCutText(QStringLiteral("Alt+F9"), *list.Items(0)));
        SaveHotKeyChoices(*store, list);
        const auto key = store->OpenKey("\\Software\\VTL\\", false);
        // This item was only switched off, yet its keys are written too, under the name without
        // its trailing blank.
        QCOMPARE(key->ReadString("HotKey_Check"), std::string("Shift+Ctrl+C"));
        QCOMPARE(key->ReadInteger("HotKeyOn_Check"), 0);
        QCOMPARE(key->ReadString("HotKey_ManageProxy"), std::string("Alt+F9"));

        TShortCutCollection again;
        seven(again);
        // The default is on, but the stored 0 wins for the second item, while the first has its
        // changed keys back.
        LoadHotKeyChoices(*store, again, true);
        QCOMPARE(ShortCutText(*again.Items(0)), QStringLiteral("Alt+F9"));
        QVERIFY(again.Items(0)->Enabled());
        QVERIFY(!again.Items(1)->Enabled());

        // These replace the values just saved, so the third list meets damaged texts where the
        // second met good ones.
        key->WriteString("HotKey_ManageProxy", "Ctrl+Nonsense");
        key->WriteString("HotKey_Check", "C");      // would take a plain letter from every program
        key->WriteString("HotKeyOn_Check", "yes");  // not a number: the default
        TShortCutCollection third;
        seven(third);
        LoadHotKeyChoices(*store, third, true);
        // The item falls back on the keys it was built with, not on the Alt+F9 stored earlier.
        QCOMPARE(ShortCutText(*third.Items(0)), QStringLiteral("Shift+Ctrl+M"));
        QCOMPARE(ShortCutText(*third.Items(1)), QStringLiteral("Shift+Ctrl+C"));
        QVERIFY(third.Items(1)->Enabled());
    }

    void withoutBackendNothingIsRegistered() {
        // A null backend is allowed: items can still be added, Activate reports 0 instead of
        // failing, and Deactivate may follow.
        TQNHotkey hk(nullptr);
        hk.ShortCuts().Add()->SetShortCut(QLatin1Char('m'));
        QVERIFY(!hk.HasBackend());
        QCOMPARE(hk.Activate(), 0);
        hk.Deactivate();
    }
};

QTEST_GUILESS_MAIN(TestHotKey)
#include "tst_hotkey.moc"
