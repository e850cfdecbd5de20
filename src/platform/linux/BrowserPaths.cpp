#include "platform/BrowserPaths.h"

#include "platform/UserFolders.h"
#include "platform/linux/Executables.h"

namespace platform {

std::vector<std::string> FirefoxProfileRoots() {
    const std::string home = HomeFolder();
    return {home + "/.mozilla/firefox",                                // distribution package
            home + "/snap/firefox/common/.mozilla/firefox",            // snap
            home + "/.var/app/org.mozilla.firefox/.mozilla/firefox"};  // flatpak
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
