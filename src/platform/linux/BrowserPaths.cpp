#include "platform/BrowserPaths.h"

#include <algorithm>
#include <cstdlib>

#include "platform/UserFolders.h"
#include "platform/linux/Executables.h"

namespace platform {

std::vector<std::string> FirefoxProfileRoots() {
    const std::string home = HomeFolder();
    const std::string snap = home + "/snap/firefox/common", flatpak = home + "/.var/app/org.mozilla.firefox";
    // Firefox keeps new homes in the configuration folder (Firefox ESR on Debian does), older
    // ones in ~/.mozilla; a snap and a flatpak have both kinds inside their own homes.
    std::vector<std::string> roots = {
        ConfigHomeFolder() + "/mozilla/firefox", home + "/.mozilla/firefox",    snap + "/.mozilla/firefox",
        snap + "/.config/mozilla/firefox",       flatpak + "/.mozilla/firefox", flatpak + "/config/mozilla/firefox"};
    // $XDG_CONFIG_HOME may be ~/.config itself, or lie inside a home listed below it.
    std::vector<std::string> unique;
    for (auto &r : roots)
        if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(std::move(r));
    return unique;
}

bool FirefoxInstalled() {
    for (const char *name : {"firefox", "firefox-esr"})
        if (!linux_backend::ProgramOnPath(name).empty()) return true;
    for (const std::string &p :
         {std::string("/usr/lib/firefox/firefox"), std::string("/usr/lib/firefox-esr/firefox-esr"),
          std::string("/usr/lib64/firefox/firefox"), std::string("/opt/firefox/firefox"),
          std::string("/snap/bin/firefox"), std::string("/var/lib/snapd/snap/bin/firefox"),
          std::string("/var/lib/flatpak/exports/bin/org.mozilla.firefox"),
          DataHomeFolder() + "/flatpak/exports/bin/org.mozilla.firefox"})
        if (linux_backend::IsProgramFile(p)) return true;
    return false;
}

namespace {

std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string ChromiumSystemStore() {
    // As Chromium's own desktop detection: the first entry of XDG_CURRENT_DESKTOP it knows
    // decides (names compared exactly); XFCE and LXQt are known and get no store.
    const std::string current = Env("XDG_CURRENT_DESKTOP");
    size_t pos = 0;
    while (pos <= current.size()) {
        size_t end = current.find(':', pos);
        if (end == std::string::npos) end = current.size();
        const std::string name = current.substr(pos, end - pos);
        pos = end + 1;
        if (name == "Unity" || name == "Deepin" || name == "GNOME" || name == "X-Cinnamon" || name == "Pantheon" ||
            name == "UKUI")
            return "IE";
        if (name == "KDE") return "KDE";
        if (name == "XFCE" || name == "LXQt") return "";
    }
    // Then the older variables.
    const std::string session = Env("DESKTOP_SESSION");
    if (session == "deepin" || session == "gnome" || session == "mate" || session == "ukui") return "IE";
    if (session == "kde4" || session == "kde-plasma" || session == "kde") return "KDE";
    if (session.find("xfce") != std::string::npos || session == "xubuntu") return "";
    if (std::getenv("GNOME_DESKTOP_SESSION_ID")) return "IE";
    if (std::getenv("KDE_FULL_SESSION")) return "KDE";
    return "";
}

std::string DesktopName() {
    const std::string current = Env("XDG_CURRENT_DESKTOP");
    return current.empty() ? Env("DESKTOP_SESSION") : current;
}

std::string OperaPrefsPath() {
    return HomeFolder() + "/.opera/operaprefs.ini";
}

bool OperaInstalled() {
    // "opera" on the PATH (the packages link /usr/bin/opera, snap adds /snap/bin/opera).
    if (!linux_backend::ProgramOnPath("opera").empty()) return true;
    // Where the packages put it when the PATH does not say: the Debian and RPM packages'
    // own folders, snap's and flatpak's launchers (system-wide and the user's own).
    for (const std::string &p :
         {std::string("/usr/bin/opera"), std::string("/usr/lib/x86_64-linux-gnu/opera/opera"),
          std::string("/usr/lib64/opera/opera"), std::string("/snap/bin/opera"),
          std::string("/var/lib/snapd/snap/bin/opera"), std::string("/var/lib/flatpak/exports/bin/com.opera.Opera"),
          DataHomeFolder() + "/flatpak/exports/bin/com.opera.Opera"})
        if (linux_backend::IsProgramFile(p)) return true;
    return false;
}

}  // namespace platform
