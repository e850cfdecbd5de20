/*
 * Registers system-wide key combinations on a message-only window and passes their presses to a
 * handler. FRegistered holds the identifiers the system accepted; WindowProc checks it before
 * calling FHandler, and UnregisterAll walks it. The window's user data holds the object's address,
 * which is how the static WindowProc finds it. Windows ties a hot key to the thread of its window,
 * so registering has to happen on the creating thread.
 */
#include "platform/windows/WinHotKeys.h"

#include <algorithm>

#include "platform/windows/WinText.h"

namespace platform::win {

namespace {

const wchar_t *const WindowClass = L"VantrellHotKeys";

ATOM RegisterClassOnce() {
    // A class name can be registered only once per process, so all objects share this one result.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;  // replaced per window
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = WindowClass;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

}  // namespace

TWinHotKeys::TWinHotKeys(THandler handler) {
    FHandler = std::move(handler);
    if (!RegisterClassOnce()) throw SystemError("cannot register the hot-key window class");
    FWindow =
        CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!FWindow) throw SystemError("cannot create the hot-key window");
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Set after the user data, so WindowProc never runs without the object's address in place.
    SetWindowLongPtrW(FWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWinHotKeys::WindowProc));
}

TWinHotKeys::~TWinHotKeys() {
    // The combinations are released while their window still exists.
    UnregisterAll();
    DestroyWindow(FWindow);
}

bool TWinHotKeys::Register(int id, unsigned modifiers, unsigned virtualKey) {
    if (!RegisterHotKey(FWindow, id, modifiers, virtualKey)) return false;
    FRegistered.push_back(id);
    return true;
}

bool TWinHotKeys::Unregister(int id) {
    auto it = std::find(FRegistered.begin(), FRegistered.end(), id);
    if (it == FRegistered.end()) return false;
    // Forgotten before the system call, so its handler is no longer called even if that call
    // fails.
    FRegistered.erase(it);
    return UnregisterHotKey(FWindow, id) != FALSE;
}

void TWinHotKeys::UnregisterAll() {
    for (int id : FRegistered) UnregisterHotKey(FWindow, id);
    FRegistered.clear();
}

LRESULT CALLBACK TWinHotKeys::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HOTKEY) {
        auto *self = reinterpret_cast<TWinHotKeys *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const int id = static_cast<int>(wParam);
        // Only our own combinations: the system's own (negative) identifiers are not ours.
        if (self && id >= 0 && self->FHandler &&
            std::find(self->FRegistered.begin(), self->FRegistered.end(), id) != self->FRegistered.end())
            self->FHandler(id);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace platform::win
