#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/HotKeys.h"

struct xcb_connection_t;

// Global key combinations on an X server: passive key grabs on every root window, made on Qt's
// own connection and read back through Qt's native event filter on the user-interface thread.
// Each combination is grabbed also with NumLock and CapsLock on (and both), since X matches the
// lock modifiers exactly and a grab without them silently stops working once a lock is on.
class TX11HotKeys : public QObject, public platform::THotKeys, public QAbstractNativeEventFilter {
public:
    // Null when the application is not connected to an X server.
    static std::unique_ptr<TX11HotKeys> Create();
    ~TX11HotKeys() override;

    bool Register(int id, unsigned modifiers, unsigned virtualKey) override;
    bool Unregister(int id) override;
    void UnregisterAll() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // The X key code that types a Windows virtual-key code on this keyboard; 0 when none does.
    uint8_t KeyCodeOf(unsigned virtualKey) const;

private:
    explicit TX11HotKeys(xcb_connection_t *connection);
    struct TGrab {
        int Id;
        uint8_t KeyCode;
        uint16_t Modifiers;
    };
    std::vector<uint16_t> LockVariants() const;
    void Ungrab(uint8_t keyCode, uint16_t modifiers);
    uint16_t FindNumLockMask() const;

    xcb_connection_t *FConnection;
    std::vector<uint32_t> FRoots;
    uint16_t FNumLock = 0;
    std::vector<TGrab> FGrabs;
};
