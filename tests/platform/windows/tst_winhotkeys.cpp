// Global hot keys on a message-only window.
#include <windows.h>

#include <vector>

#include "WinTest.h"
#include "platform/windows/WinHotKeys.h"

using platform::win::TWinHotKeys;

namespace {

const unsigned CtrlShift = TWinHotKeys::hmControl | TWinHotKeys::hmShift;

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// What the system sends on a press; the test cannot press keys, so it posts the message.
void Press(HWND window, int id) {
    PostMessageW(window, WM_HOTKEY, static_cast<WPARAM>(id), MAKELPARAM(CtrlShift, 'M'));
    Pump();
}

void ASecondRegistrationIsRefusedWithoutHarmingTheFirst() {
    std::vector<int> pressed;
    TWinHotKeys first([&](int id) { pressed.push_back(id); });
    // The program's seven combinations, Ctrl+Shift with a letter each.
    int id = 100001;
    for (char key : {'M', 'S', 'D', 'E', 'R', 'P', 'C'}) WT_CHECK(first.Register(id++, CtrlShift, key));

    TWinHotKeys second([&](int id) { pressed.push_back(-id); });
    WT_CHECK(!second.Register(200001, CtrlShift, 'M'));
    WT_EQUAL(GetLastError(), DWORD(ERROR_HOTKEY_ALREADY_REGISTERED));
    WT_CHECK(second.Register(200002, CtrlShift | TWinHotKeys::hmAlt, 'M'));  // another combination

    // The first still holds Ctrl+Shift+M: the system refuses it again, and its presses reach
    // the first handler once each.
    WT_CHECK(!RegisterHotKey(nullptr, 300001, CtrlShift, 'M'));
    Press(first.Window(), 100001);
    Press(first.Window(), 100007);
    WT_CHECK((pressed == std::vector<int>{100001, 100007}));

    // Identifiers that are not ours, and the system's negative ones, call nothing.
    Press(first.Window(), 4242);
    Press(first.Window(), -1);
    WT_EQUAL(pressed.size(), size_t(2));

    // Released, the combination is free for others again; released twice is no error.
    WT_CHECK(first.Unregister(100001));
    WT_CHECK(!first.Unregister(100001));
    Press(first.Window(), 100001);
    WT_EQUAL(pressed.size(), size_t(2));
    WT_CHECK(second.Register(200001, CtrlShift, 'M'));
    Press(second.Window(), 200001);
    WT_CHECK((pressed.back() == -200001));
}

void DestroyingReleasesEveryCombination() {
    {
        TWinHotKeys keys([](int) {});
        WT_CHECK(keys.Register(1, CtrlShift, 'Q'));
        WT_CHECK(keys.Register(2, CtrlShift, 'W'));
    }
    TWinHotKeys again([](int) {});
    WT_CHECK(again.Register(1, CtrlShift, 'Q'));
    WT_CHECK(again.Register(2, CtrlShift, 'W'));
}

}  // namespace

int main(int argc, char **argv) {
    return wintest::Run(
        argc, argv,
        {{"ASecondRegistrationIsRefusedWithoutHarmingTheFirst", ASecondRegistrationIsRefusedWithoutHarmingTheFirst},
         {"DestroyingReleasesEveryCombination", DestroyingReleasesEveryCombination}});
}
