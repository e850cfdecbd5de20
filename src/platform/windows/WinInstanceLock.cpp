#include <windows.h>

#include "platform/InstanceLock.h"
#include "platform/windows/WinText.h"

namespace platform {

TInstanceLock::~TInstanceLock() {
    Unlock();
}

bool TInstanceLock::TryLock(const std::string &path) {
    Unlock();
    // Opened without sharing: a second opener fails until this handle closes, which the
    // system does when the process ends.
    HANDLE h = CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FHandle = h;
    return true;
}

void TInstanceLock::Unlock() {
    if (!FHandle) return;
    CloseHandle(static_cast<HANDLE>(FHandle));
    FHandle = nullptr;
}

bool TInstanceLock::Locked() const {
    return FHandle != nullptr;
}

}  // namespace platform
