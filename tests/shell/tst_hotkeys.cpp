// Global hot keys on a real X server (run through with_xvfb.sh), pressed with xdotool, which
// types through XTest as a keyboard would. A second connection of the test's own plays the
// other program: it grabs a combination first, or owns the focused window.
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <cstdio>
#include <map>

#include "core/HotKey.h"
#include "shell/MainFormCode.h"
#include "shell/WarningMessage.h"
#include "shell/linux/X11HotKeys.h"

namespace {

// Listed in the order the main form registers them. The letters are upper case, as the key-code
// lookups take them; the presses add 32 for xdotool's lower-case names, so 'M' (77) becomes 'm'
// (109).
const char Keys[] = "MSDERPC";

// xdotool's key names: "ctrl+shift+m".
void Press(const QString &keys) {
    // A failed check returns from Press only, so the caller runs on, though the test is still
    // marked as failed. Waiting for xdotool runs no event loop here: handlers get their turn in
    // the caller's next qWait.
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("5"), keys});
    QVERIFY2(p.waitForFinished(10000), "xdotool did not end");
    QCOMPARE(p.exitCode(), 0);
}

// Another X client.
struct TOtherClient {
    // X keeps grabs per connection, so the server treats this one as a separate program. C must
    // stay declared before Root, whose initialiser reads it.
    xcb_connection_t *C = xcb_connect(nullptr, nullptr);
    xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
    ~TOtherClient() { xcb_disconnect(C); }
    // The reply comes only after the server has handled every earlier request of this connection,
    // so events those requests caused have arrived by then too.
    void Sync() { free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr)); }
    // Key codes of the presses it received since the last call.
    std::vector<uint8_t> Presses() {
        std::vector<uint8_t> out;
        Sync();
        while (xcb_generic_event_t *e = xcb_poll_for_event(C)) {
            // The top bit only marks events sent by another client through SendEvent; it is masked
            // off before the type is compared.
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS)
                out.push_back(reinterpret_cast<xcb_key_press_event_t *>(e)->detail);
            free(e);
        }
        return out;
    }
};

}  // namespace

class TestHotKeys : public QObject {
    Q_OBJECT

    std::unique_ptr<TQNHotkey> FHotkey;
    // Borrowed from FHotkey, which takes the backend over. It dangles once cleanup() has run,
    // until the next MakeHotkey().
    TX11HotKeys *FBackend = nullptr;
    std::map<QChar, int> FCalls;
    int FOtherSenders = 0;

    // The main form's seven combinations, each counting its presses.
    void MakeHotkey() {
        auto backend = TX11HotKeys::Create();
        QVERIFY(backend);
        // Taken before the move below, which leaves the local pointer empty.
        FBackend = backend.get();
        FHotkey = std::make_unique<TQNHotkey>(std::move(backend));
        FCalls.clear();
        FOtherSenders = 0;
        for (const char *k = Keys; *k; ++k) {
            TShortCutData *s = FHotkey->ShortCuts().Add();
            s->SetShortCut(QLatin1Char(char(*k + 32)));  // stored upper-case
            s->SetShiftKey(true);
            s->SetControlKey(true);
            // The letter is captured by value, so each handler counts under its own key of FCalls.
            s->OnShortCut = [this, key = QLatin1Char(*k)](TQNHotkey *sender) {
                ++FCalls[key];
                if (sender != FHotkey.get()) ++FOtherSenders;
            };
        }
    }
    // Presses Ctrl+Shift+key and waits for the handler; true when it was called once.
    bool PressAndCount(char key, int expected) {
        // The expected number is the total since MakeHotkey(), not the calls of this press: after
        // one counted press, passing 1 again checks that nothing more came. The wait ends at or
        // above the total and the last comparison is exact, so 2 calls where 1 is expected give
        // false. With 0 there is nothing to wait for but the fixed 100 ms.
        Press(QStringLiteral("ctrl+shift+%1").arg(QLatin1Char(char(key + 32))));
        if (expected > 0) (void)QTest::qWaitFor([&] { return FCalls[QLatin1Char(key)] >= expected; }, 5000);
        // Presses queued behind it would arrive now.
        QTest::qWait(100);
        return FCalls[QLatin1Char(key)] == expected;
    }

private Q_SLOTS:
    void cleanup() { FHotkey.reset(); }

    // X matches a grab against the exact modifier state, and lock keys are part of that state.
    // Ctrl+Shift+M with NumLock on is therefore a different combination to the server, hence a row
    // for each mix of the two locks.
    void pressCallsItsHandlerOnce_data() {
        QTest::addColumn<QString>("locks");
        QTest::newRow("no lock key") << QString();
        QTest::newRow("NumLock on") << QStringLiteral("Num_Lock");
        QTest::newRow("CapsLock on") << QStringLiteral("Caps_Lock");
        QTest::newRow("both on") << QStringLiteral("Num_Lock Caps_Lock");
    }
    void pressCallsItsHandlerOnce() {
        QFETCH(QString, locks);
        MakeHotkey();
        QCOMPARE(FHotkey->Activate(), 7);
        // Without SkipEmptyParts the row with no lock key would yield one empty name, and xdotool
        // would be run with it.
        const QStringList lockKeys = locks.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &k : lockKeys) Press(k);
        // The result is kept and checked only after the locks are off again: a QVERIFY here would
        // return early and leave them on for the tests that follow.
        const bool once = PressAndCount('M', 1);
        for (const QString &k : lockKeys) Press(k);  // off again
        QVERIFY(once);
        QCOMPARE(FCalls.size(), size_t(1));
        QCOMPARE(FOtherSenders, 0);
        // Another modifier set is another combination.
        Press(QStringLiteral("ctrl+m"));
        Press(QStringLiteral("ctrl+alt+shift+m"));
        QTest::qWait(150);
        QCOMPARE(FCalls[QLatin1Char('M')], 1);
    }

    void heldByAnotherProgramFailsAlone() {
        TOtherClient other;
        MakeHotkey();
        const uint8_t s = FBackend->KeyCodeOf('S');
        QVERIFY(s != 0);
        // The checked request waits for the server's answer, so the grab is in place before
        // Activate() tries the same combination. A null error means it was granted.
        xcb_generic_error_t *e = xcb_request_check(
            other.C, xcb_grab_key_checked(other.C, 1, other.Root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, s,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!e);
        // Seven combinations less the one already held: a refusal must not stop the others from
        // being grabbed.
        QCOMPARE(FHotkey->Activate(), 6);
        QVERIFY(PressAndCount('S', 0));
        const std::vector<uint8_t> got = other.Presses();
        QVERIFY(std::find(got.begin(), got.end(), s) != got.end());  // the other program has it
        for (const char *k = Keys; *k; ++k)
            if (*k != 'S') QVERIFY2(PressAndCount(*k, 1), qPrintable(QStringLiteral("Ctrl+Shift+%1").arg(*k)));
    }

    void deactivateGivesTheKeyBack() {
        TOtherClient other;
        MakeHotkey();
        const uint8_t m = FBackend->KeyCodeOf('M');
        // The other program's window has the keyboard focus.
        const xcb_window_t w = xcb_generate_id(other.C);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(other.C, XCB_COPY_FROM_PARENT, w, other.Root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        // The window has to be viewable before it can take the focus, otherwise X answers with an
        // error; hence the order and the round trip between. The last Presses() discards whatever
        // came in during the setup.
        xcb_map_window(other.C, w);
        other.Sync();
        xcb_set_input_focus(other.C, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        other.Sync();
        other.Presses();

        QCOMPARE(FHotkey->Activate(), 7);
        QVERIFY(PressAndCount('M', 1));
        // A grabbed press goes to the grabbing client alone, so the focused window must not have
        // seen M.
        std::vector<uint8_t> got = other.Presses();
        QVERIFY(std::find(got.begin(), got.end(), m) == got.end());

        FHotkey->Deactivate();
        QVERIFY(PressAndCount('M', 1));  // not called again
        got = other.Presses();
        QVERIFY(std::find(got.begin(), got.end(), m) != got.end());
    }

    // The main form's seven combinations are off until the user turns them on: another
    // program's focused window (a terminal's copy) keeps Ctrl+Shift+C, and nothing is grabbed.
    // Turned on they are the form's; one another program holds is named once, on stderr here.
    void mainFormCombinations() {
        TMainForm::TOptions o;
        o.ConfigFile = QDir::temp().filePath(QStringLiteral("config.cfg"));
        o.Headless = true;
        TMainForm form(o);
        SetWarningMessageHeadless(true);
        TOtherClient other;
        const xcb_window_t w = xcb_generate_id(other.C);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(other.C, XCB_COPY_FROM_PARENT, w, other.Root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(other.C, w);
        other.Sync();
        xcb_set_input_focus(other.C, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        other.Sync();
        other.Presses();

        form.ActivateHotKeys();
        TQNHotkey *h = form.QNHotkey();
        QVERIFY(h && h->HasBackend());
        QStringList got;
        for (int i = 0; i < h->ShortCuts().Count(); ++i) {
            const TShortCutData *s = h->ShortCuts().Items(i);
            QCOMPARE(s->Modifiers(), unsigned(platform::THotKeys::hmControl | platform::THotKeys::hmShift));
            QVERIFY(!s->Enabled());
            got << s->Name() + QLatin1Char('=') + s->ShortCut();
        }
        // The space in "Check =C" belongs to the name, and the comparison is exact.
        QCOMPARE(got, QStringList({"ManageProxy=M", "Switch=S", "DeleteProxy=D", "enableProxy=E", "LoadProxy=R",
                                   "Preference=P", "Check =C"}));
        const uint8_t c = TX11HotKeys::Create()->KeyCodeOf('C');
        Press(QStringLiteral("ctrl+shift+c"));
        QTest::qWait(100);
        const std::vector<uint8_t> typed = other.Presses();
        QVERIFY(std::find(typed.begin(), typed.end(), c) != typed.end());  // the focused window has it

        // Returns true when the server grants the combination, which it refuses while a different
        // client holds it. A granted grab stays with the other client until ungrab().
        auto grab = [&](char key) {
            const uint8_t code = TX11HotKeys::Create()->KeyCodeOf(unsigned(key));
            xcb_generic_error_t *e = xcb_request_check(
                other.C, xcb_grab_key_checked(other.C, 1, other.Root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, code,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            free(e);
            return e == nullptr;
        };
        auto ungrab = [&](char key) {
            const uint8_t code = TX11HotKeys::Create()->KeyCodeOf(unsigned(key));
            xcb_ungrab_key(other.C, code, other.Root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
            // The ungrab is sent unchecked; the round trip makes sure it has taken effect before
            // anyone else asks for the key.
            other.Sync();
        };
        for (const char *k = Keys; *k; ++k) {
            QVERIFY2(grab(*k), k);  // nothing of the form's
            // C stays grabbed, to be the one refused when the form turns its keys on.
            if (*k != 'C') ungrab(*k);
        }

        // Turned on with Ctrl+Shift+C held by the other program.
        TShortCutCollection chosen;
        chosen.Assign(h->ShortCuts());
        for (int i = 0; i < chosen.Count(); ++i) chosen.Items(i)->SetEnabled(true);
        QTemporaryFile log;
        QVERIFY(log.open());
        // Text already buffered has to reach the real stderr before descriptor 2 is pointed at the
        // log; the second flush likewise puts the form's text into the log before the descriptor
        // is restored. No check stands in between, since an early return would leave stderr
        // redirected.
        std::fflush(stderr);
        const int saved = dup(2);
        dup2(log.handle(), 2);
        const QString first = form.ApplyHotKeyChoices(chosen);
        const QString second = form.ApplyHotKeyChoices(chosen);  // nothing new to name
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        QCOMPARE(h->Refused().size(), size_t(1));
        QCOMPARE(first, QString());
        QCOMPARE(second, QString());
        // The duplicated descriptor shares its file offset with the log, so writing has moved it
        // to the end.
        log.seek(0);
        const QString said = QString::fromUtf8(log.readAll());
        // The log covers both calls, so a count of one also shows that the second named nothing
        // again.
        QVERIFY2(said.count(QStringLiteral("Shift+Ctrl+C")) == 1, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Another program holds the hot key Shift+Ctrl+C")), qPrintable(said));
        // C is left out because X lets a client repeat its own grab, so a success there would say
        // nothing about the form.
        for (const char *k = Keys; *k; ++k)
            if (*k != 'C') QVERIFY2(!grab(*k), k);  // the form's now
        form.DeactivateHotKeys();
        QVERIFY(grab('M'));
    }
};

// The platform is checked before QApplication exists, so a run without the xcb platform ends with
// status 77, the customary code for a skipped test, and never reaches for an X server.
int main(int argc, char **argv) {
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb")) {
        std::fputs("skipped: run through with_xvfb.sh\n", stderr);
        return 77;
    }
    QApplication app(argc, argv);
    TestHotKeys t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_hotkeys.moc"
