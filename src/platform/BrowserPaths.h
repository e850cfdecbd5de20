#pragma once

#include <string>
#include <vector>

// Where browsers keep the files whose proxy settings we change.
namespace platform {

// Folders that may hold Firefox's profiles.ini and profiles, most usual first.
std::vector<std::string> FirefoxProfileRoots();

// Whether a Firefox is installed (a package, a snap or a flatpak).
bool FirefoxInstalled();

// The old Opera's preferences file (which may not exist).
std::string OperaPrefsPath();

// Whether today's Opera is installed: built on Chromium, it follows the system's proxy
// setting (the desktop's on Linux, WinINet on Windows) and not operaprefs.ini.
bool OperaInstalled();

// The system store (its Suffix()) that browsers built on Chromium read their proxy setting
// from in this session; "" when they read none (they then use only the proxy variables of
// their environment). On Linux Chromium chooses by the desktop it finds named: GNOME's
// store on GNOME and the desktops it treats alike, KDE's on KDE, none elsewhere.
std::string ChromiumSystemStore();

// The desktop's name as the session gives it ("" when it gives none).
std::string DesktopName();

}  // namespace platform
