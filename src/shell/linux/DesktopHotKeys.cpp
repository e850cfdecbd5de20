#include "shell/DesktopHotKeys.h"

#include <QGuiApplication>

#include "shell/linux/X11HotKeys.h"

std::unique_ptr<platform::THotKeys> CreateDesktopHotKeys(QString &why) {
    if (auto x11 = TX11HotKeys::Create()) return x11;
    why = QStringLiteral("the display (%1) offers no global keys").arg(QGuiApplication::platformName());
    return nullptr;
}
