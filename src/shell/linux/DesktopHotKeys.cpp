#include "shell/DesktopHotKeys.h"

#include <QGuiApplication>

#include "shell/linux/PortalHotKeys.h"
#include "shell/linux/X11HotKeys.h"

std::unique_ptr<platform::THotKeys> CreateDesktopHotKeys(QString &why) {
    if (auto x11 = TX11HotKeys::Create()) return x11;
    // Wayland (and any other session): the desktop portal, where it offers global shortcuts.
    if (auto portal = TPortalHotKeys::Create()) return portal;
    why = QStringLiteral("the display (%1) offers no global keys, and no desktop portal offers global shortcuts")
              .arg(QGuiApplication::platformName());
    return nullptr;
}
