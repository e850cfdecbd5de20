#include <windows.h>
// (windows.h first: the other system headers need it)

#include <knownfolders.h>

#include "platform/BrowserPaths.h"
#include "platform/UserFolders.h"
#include "platform/windows/WinKnownFolder.h"

namespace platform {

std::vector<std::string> FirefoxProfileRoots() {
    const std::string firefox = ConfigHomeFolder() + "\\Mozilla\\Firefox";
    // profiles.ini lives in the first; the profile folders themselves in the second.
    return {firefox, firefox + "\\Profiles"};
}

bool FirefoxInstalled() {
    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_UserProgramFiles}) {
        const std::string folder = win::KnownFolder(id);
        if (!folder.empty() && FileExists(folder + "\\Mozilla Firefox\\firefox.exe")) return true;
    }
    return false;
}

std::string ChromiumSystemStore() {
    return "IE";  // Chromium reads the Internet settings on every Windows desktop
}

std::string DesktopName() {
    return "Windows";
}

std::string OperaPrefsPath() {
    return ConfigHomeFolder() + "\\Opera\\Opera\\operaprefs.ini";
}

bool OperaInstalled() {
    // Opera's installer puts its launcher in an "Opera" folder of the user's programs (the
    // default) or of the machine's.
    for (REFKNOWNFOLDERID id : {FOLDERID_UserProgramFiles, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        const std::string folder = win::KnownFolder(id);
        if (folder.empty()) continue;
        for (const char *exe : {"\\Opera\\launcher.exe", "\\Opera\\opera.exe"})
            if (FileExists(folder + exe)) return true;
    }
    return false;
}

}  // namespace platform
