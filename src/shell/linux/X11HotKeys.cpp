#include "shell/linux/X11HotKeys.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>

namespace {

// X keysyms of the Windows virtual-key codes the program can use.
uint32_t KeySymOf(unsigned vk) {
    if (vk >= 'A' && vk <= 'Z') return vk + 32;  // the lower-case letter's keysym
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= 0x70 && vk <= 0x87) return 0xffbe + (vk - 0x70);  // F1..F24
    if (vk >= 0x60 && vk <= 0x69) return 0xffb0 + (vk - 0x60);  // numeric keypad 0..9
    if (vk >= 0x25 && vk <= 0x28) return 0xff51 + (vk - 0x25);  // left, up, right, down
    switch (vk) {
        case 0x08:
            return 0xff08;  // backspace
        case 0x09:
            return 0xff09;  // tab
        case 0x0d:
            return 0xff0d;  // return
        case 0x1b:
            return 0xff1b;  // escape
        case 0x20:
            return 0x0020;  // space
        case 0x21:
            return 0xff55;  // page up
        case 0x22:
            return 0xff56;  // page down
        case 0x23:
            return 0xff57;  // end
        case 0x24:
            return 0xff50;  // home
        case 0x2d:
            return 0xff63;  // insert
        case 0x2e:
            return 0xffff;  // delete
        case 0x13:
            return 0xff13;  // pause
        default:
            return 0;
    }
}

constexpr uint32_t NumLockKeySym = 0xff7f;

// The modifier bits a combination asks for (Alt 1, Ctrl 2, Shift 4, Windows 8) as X's.
uint16_t XModifiers(unsigned m) {
    using platform::THotKeys;
    uint16_t x = 0;
    if (m & THotKeys::hmAlt) x |= XCB_MOD_MASK_1;
    if (m & THotKeys::hmControl) x |= XCB_MOD_MASK_CONTROL;
    if (m & THotKeys::hmShift) x |= XCB_MOD_MASK_SHIFT;
    if (m & THotKeys::hmWin) x |= XCB_MOD_MASK_4;
    return x;
}

// The first key code whose keysyms include one of `syms`; 0 when none does.
uint8_t FindKeyCode(xcb_connection_t *c, std::initializer_list<uint32_t> syms) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t *reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t *map = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    uint8_t found = 0;
    for (int k = 0; k < count && !found; ++k)
        for (int col = 0; col < per && !found; ++col)
            if (std::find(syms.begin(), syms.end(), map[k * per + col]) != syms.end()) found = uint8_t(first + k);
    std::free(reply);
    return found;
}

}  // namespace

std::unique_ptr<TX11HotKeys> TX11HotKeys::Create() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    return std::unique_ptr<TX11HotKeys>(new TX11HotKeys(x11->connection()));
}

TX11HotKeys::TX11HotKeys(xcb_connection_t *connection) : FConnection(connection) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(FConnection)); it.rem; xcb_screen_next(&it))
        FRoots.push_back(it.data->root);
    FNumLock = FindNumLockMask();
    qGuiApp->installNativeEventFilter(this);
}

TX11HotKeys::~TX11HotKeys() {
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
    UnregisterAll();
}

uint16_t TX11HotKeys::FindNumLockMask() const {
    const uint8_t numLock = FindKeyCode(FConnection, {NumLockKeySym});
    uint16_t mask = 0;
    xcb_get_modifier_mapping_reply_t *reply =
        xcb_get_modifier_mapping_reply(FConnection, xcb_get_modifier_mapping(FConnection), nullptr);
    if (!reply) return XCB_MOD_MASK_2;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8 && !mask && numLock; ++mod)
        for (int i = 0; i < per; ++i)
            if (codes[mod * per + i] == numLock) mask = uint16_t(1u << mod);
    std::free(reply);
    return mask ? mask : uint16_t(XCB_MOD_MASK_2);  // where the keyboard has no NumLock, the usual one
}

uint8_t TX11HotKeys::KeyCodeOf(unsigned virtualKey) const {
    const uint32_t sym = KeySymOf(virtualKey);
    if (!sym) return 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z') return FindKeyCode(FConnection, {sym, sym - 32});
    return FindKeyCode(FConnection, {sym});
}

std::vector<uint16_t> TX11HotKeys::LockVariants() const {
    return {0, XCB_MOD_MASK_LOCK, FNumLock, uint16_t(FNumLock | XCB_MOD_MASK_LOCK)};
}

bool TX11HotKeys::Register(int id, unsigned modifiers, unsigned virtualKey) {
    const uint8_t key = KeyCodeOf(virtualKey);
    if (!key) return false;
    const uint16_t mods = XModifiers(modifiers);
    // All requests first, then their answers: one round trip for the lot. A grab another
    // client holds fails with BadAccess for this request alone.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint32_t root : FRoots)
        for (uint16_t lock : LockVariants())
            cookies.push_back(xcb_grab_key_checked(FConnection, 1, root, uint16_t(mods | lock), key,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    for (const xcb_void_cookie_t &c : cookies)
        if (xcb_generic_error_t *e = xcb_request_check(FConnection, c)) {
            ok = false;
            std::free(e);
        }
    if (!ok) {
        // Half a combination would work only with some lock keys: give back what was taken,
        // unless another of our identifiers holds the same combination.
        const bool shared = std::any_of(FGrabs.begin(), FGrabs.end(),
                                        [&](const TGrab &g) { return g.KeyCode == key && g.Modifiers == mods; });
        if (!shared) Ungrab(key, mods);
        return false;
    }
    FGrabs.push_back({id, key, mods});
    return true;
}

void TX11HotKeys::Ungrab(uint8_t keyCode, uint16_t modifiers) {
    // Ungrabbing releases only this client's own grabs, never another program's.
    for (uint32_t root : FRoots)
        for (uint16_t lock : LockVariants()) xcb_ungrab_key(FConnection, keyCode, root, uint16_t(modifiers | lock));
    xcb_flush(FConnection);
}

bool TX11HotKeys::Unregister(int id) {
    const auto it = std::find_if(FGrabs.begin(), FGrabs.end(), [id](const TGrab &g) { return g.Id == id; });
    if (it == FGrabs.end()) return false;
    const TGrab g = *it;
    FGrabs.erase(it);
    const bool shared = std::any_of(FGrabs.begin(), FGrabs.end(), [&](const TGrab &o) {
        return o.KeyCode == g.KeyCode && o.Modifiers == g.Modifiers;
    });
    if (!shared) Ungrab(g.KeyCode, g.Modifiers);
    return true;
}

void TX11HotKeys::UnregisterAll() {
    while (!FGrabs.empty()) Unregister(FGrabs.back().Id);
}

bool TX11HotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    if (std::find(FRoots.begin(), FRoots.end(), press->event) == FRoots.end()) return false;
    const uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                              XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    const uint16_t state = press->state & relevant & uint16_t(~FNumLock);
    bool ours = false;
    for (const TGrab &g : FGrabs) {
        if (g.KeyCode != press->detail || g.Modifiers != state) continue;
        ours = true;
        // Handled after the event filter returns: a handler may open a modal window.
        const int id = g.Id;
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (FHandler) FHandler(id);
            },
            Qt::QueuedConnection);
    }
    return ours;
}
