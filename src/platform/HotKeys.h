#pragma once

#include <functional>
#include <utility>

namespace platform {

// System-wide key combinations: each is registered under an identifier of the caller's
// choosing, and a press of one reaches the handler with that identifier on the thread that
// created the backend (the user-interface thread). Windows: RegisterHotKey on a message-only
// window; Linux: key grabs on the X11 root window, or the desktop portal's global shortcuts.
class THotKeys {
public:
    // Modifier bits, numbered as RegisterHotKey numbers them.
    enum TModifier : unsigned { hmAlt = 1, hmControl = 2, hmShift = 4, hmWin = 8 };
    using THandler = std::function<void(int id)>;

    THotKeys() = default;
    virtual ~THotKeys() = default;
    THotKeys(const THotKeys &) = delete;
    THotKeys &operator=(const THotKeys &) = delete;

    void SetHandler(THandler handler) { FHandler = std::move(handler); }

    // `virtualKey` is a Windows virtual-key code ('A'..'Z', '0'..'9', VK_F1, ...). False when the
    // system refuses the combination (another program holds it, or the key is unknown here);
    // the other combinations are not affected.
    virtual bool Register(int id, unsigned modifiers, unsigned virtualKey) = 0;
    virtual bool Unregister(int id) = 0;
    virtual void UnregisterAll() = 0;

protected:
    THandler FHandler;
};

}  // namespace platform
