/*
 * Builds the places below the user's home folder where browser settings may lie, by appending
 * fixed suffixes; nothing here checks that they exist.
 */
#include "platform/BrowserPaths.h"

#include "platform/UserFolders.h"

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

}  // namespace platform
