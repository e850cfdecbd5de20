// Global hot key latency: from the key event (an XTest key press sent on a connection of its
// own, as a keyboard's would arrive) to the handler of Ctrl+Shift+M, beside a plain Qt widget
// that has the focus and receives the same key in its keyPressEvent, in the same run. Prints a
// table, then the ratio. Runs on an X server (bench/hotkey.sh starts Xvfb).
//
// Usage: bench_hotkey [rounds]

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/HotKey.h"
#include "shell/linux/X11HotKeys.h"

namespace {

QElapsedTimer Clock;
qint64 Arrived = -1;

// A widget that notes when Ctrl+Shift+M reaches it.
class TPeer : public QWidget {
protected:
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_M && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))
            Arrived = Clock.nsecsElapsed();
    }
};

uint8_t KeyCode(xcb_connection_t *c, uint32_t sym) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto *r =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr);
    const xcb_keysym_t *map = xcb_get_keyboard_mapping_keysyms(r);
    uint8_t found = 0;
    for (int k = 0; k < count && !found; ++k)
        if (map[k * r->keysyms_per_keycode] == sym) found = uint8_t(setup->min_keycode + k);
    free(r);
    return found;
}

// The typist: another client pressing Ctrl+Shift+M through XTest.
struct TTypist {
    xcb_connection_t *C = xcb_connect(nullptr, nullptr);
    xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
    uint8_t Ctrl = KeyCode(C, 0xffe3), Shift = KeyCode(C, 0xffe1), M = KeyCode(C, 'm');
    void Key(uint8_t type, uint8_t code) { xcb_test_fake_input(C, type, code, XCB_CURRENT_TIME, Root, 0, 0, 0); }
    // Returns the moment the M press left.
    qint64 Type() {
        Key(XCB_KEY_PRESS, Ctrl);
        Key(XCB_KEY_PRESS, Shift);
        free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));  // modifiers are down
        const qint64 sent = Clock.nsecsElapsed();
        Key(XCB_KEY_PRESS, M);
        xcb_flush(C);
        return sent;
    }
    void Release() {
        Key(XCB_KEY_RELEASE, M);
        Key(XCB_KEY_RELEASE, Shift);
        Key(XCB_KEY_RELEASE, Ctrl);
        free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
    }
};

struct TStats {
    double Median, P95, Max;
    int Missed;
};

TStats Measure(TTypist &typist, int rounds) {
    std::vector<double> ms;
    int missed = 0;
    for (int i = 0; i < rounds; ++i) {
        Arrived = -1;
        const qint64 sent = typist.Type();
        QElapsedTimer wait;
        wait.start();
        while (Arrived < 0 && wait.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        typist.Release();
        if (Arrived < 0)
            ++missed;
        else
            ms.push_back(double(Arrived - sent) / 1e6);
        // Let the releases drain before the next press.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {0, 0, 0, missed};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back(), missed};
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    Clock.start();
    TTypist typist;
    if (!typist.Ctrl || !typist.Shift || !typist.M) {
        std::fprintf(stderr, "bench_hotkey: the keyboard has no Ctrl, Shift or M\n");
        return 1;
    }

    auto backend = TX11HotKeys::Create();
    if (!backend) {
        std::fprintf(stderr, "bench_hotkey: not on an X server\n");
        return 1;
    }
    TQNHotkey hotkey(std::move(backend));
    TShortCutData *item = hotkey.ShortCuts().Add();
    item->SetShortCut(QLatin1Char('M'));
    item->SetControlKey(true);
    item->SetShiftKey(true);
    item->OnShortCut = [](TQNHotkey *) { Arrived = Clock.nsecsElapsed(); };
    if (hotkey.Activate() != 1) {
        std::fprintf(stderr, "bench_hotkey: Ctrl+Shift+M could not be registered\n");
        return 1;
    }
    const TStats ours = Measure(typist, rounds);
    hotkey.Deactivate();

    TPeer peer;
    peer.resize(200, 100);
    peer.show();
    peer.activateWindow();
    peer.setFocus();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const TStats qt = Measure(typist, rounds);

    std::printf("%-34s %10s %10s %10s %7s\n", "key event -> handler (ms)", "median", "p95", "max", "missed");
    std::printf("%-34s %10.3f %10.3f %10.3f %7d\n", "global hot key (X11 grab)", ours.Median, ours.P95, ours.Max,
                ours.Missed);
    std::printf("%-34s %10.3f %10.3f %10.3f %7d\n", "Qt widget keyPressEvent (focused)", qt.Median, qt.P95, qt.Max,
                qt.Missed);
    std::printf("rounds %d; target: under 20 ms\n", rounds);
    std::printf("ratio hotkey/qt-widget median: %.2f\n", qt.Median > 0 ? ours.Median / qt.Median : 0.0);
    return ours.Missed || qt.Missed ? 1 : 0;
}
