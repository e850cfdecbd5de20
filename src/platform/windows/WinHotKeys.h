#pragma once

#include <windows.h>

#include <vector>

#include "platform/HotKeys.h"

namespace platform::win {

// System-wide key combinations (RegisterHotKey) on a hidden message-only window of the
// thread that creates this object. The presses arrive as WM_HOTKEY through that thread's
// message loop (the user-interface thread's, under Qt too) and go to the handler with the
// combination's identifier.
class TWinHotKeys : public THotKeys {
public:
    // Throws std::system_error when the window cannot be created.
    explicit TWinHotKeys(THandler handler = {});
    ~TWinHotKeys() override;

    // False when the system refuses (another program or window holds the combination); the
    // reason is then in GetLastError().
    bool Register(int id, unsigned modifiers, unsigned virtualKey) override;
    bool Unregister(int id) override;
    void UnregisterAll() override;

    HWND Window() const { return FWindow; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND FWindow = nullptr;
    std::vector<int> FRegistered;
};

}  // namespace platform::win
