/*
 * Creates the Windows hot-key backend; an exception from its constructor becomes null, with its
 * text in why.
 */
#include "shell/DesktopHotKeys.h"

#include <exception>

#include "platform/windows/WinHotKeys.h"

std::unique_ptr<platform::THotKeys> CreateDesktopHotKeys(QString &why) {
    try {
        return std::make_unique<platform::win::TWinHotKeys>();
    } catch (const std::exception &e) {
        why = QString::fromLocal8Bit(e.what());
        return nullptr;
    }
}
