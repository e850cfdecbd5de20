#pragma once

#include <windows.h>

#include <functional>
#include <vector>

namespace platform::win {

// System-wide key combinations (RegisterHotKey) on a hidden message-only window of the
// thread that creates this object. The presses arrive as WM_HOTKEY through that thread's
// message loop (the user-interface thread's, under Qt too) and go to the handler with the
// combination's identifier.
class TWinHotKeys {
public:
    // Modifier bits as the system numbers them.
    enum TModifier : unsigned { hmAlt = 1, hmControl = 2, hmShift = 4, hmWin = 8 };
    using THandler = std::function<void(int id)>;

    // Throws std::system_error when the window cannot be created.
    explicit TWinHotKeys(THandler handler);
    ~TWinHotKeys();
    TWinHotKeys(const TWinHotKeys &) = delete;
    TWinHotKeys &operator=(const TWinHotKeys &) = delete;

    // False when the system refuses (another program or window holds the combination); the
    // reason is then in GetLastError().
    bool Register(int id, unsigned modifiers, unsigned virtualKey);
    bool Unregister(int id);
    void UnregisterAll();

    HWND Window() const { return FWindow; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    THandler FHandler;
    HWND FWindow = nullptr;
    std::vector<int> FRegistered;
};

}  // namespace platform::win
