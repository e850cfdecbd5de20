#include "platform/BrowserPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/UserFolders.h"

namespace platform {

namespace {

bool IsProgram(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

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
    if (const char *path = std::getenv("PATH")) {
        const std::string dirs = path;
        size_t pos = 0;
        for (;;) {
            const size_t colon = dirs.find(':', pos);
            const std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
            if (!dir.empty() && dir[0] == '/' && IsProgram(dir + "/opera")) return true;
            if (colon == std::string::npos) break;
            pos = colon + 1;
        }
    }
    // Where the packages put it when the PATH does not say: the Debian and RPM packages'
    // own folders, snap's and flatpak's launchers (system-wide and the user's own).
    std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    if (data.empty() || data[0] != '/') data = HomeFolder() + "/.local/share";
    for (const std::string &p :
         {std::string("/usr/bin/opera"), std::string("/usr/lib/x86_64-linux-gnu/opera/opera"),
          std::string("/usr/lib64/opera/opera"), std::string("/snap/bin/opera"),
          std::string("/var/lib/snapd/snap/bin/opera"), std::string("/var/lib/flatpak/exports/bin/com.opera.Opera"),
          data + "/flatpak/exports/bin/com.opera.Opera"})
        if (IsProgram(p)) return true;
    return false;
}

}  // namespace platform
