#include <windows.h>
// (windows.h first: the other system headers need it)

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/BrowserPaths.h"
#include "platform/UserFolders.h"
#include "platform/windows/WinText.h"

namespace platform {

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t *path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        out = win::Utf8(std::wstring(path));
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::vector<std::string> FirefoxProfileRoots() {
    const std::string firefox = ConfigHomeFolder() + "\\Mozilla\\Firefox";
    // profiles.ini lives in the first; the profile folders themselves in the second.
    return {firefox, firefox + "\\Profiles"};
}

std::string OperaPrefsPath() {
    return ConfigHomeFolder() + "\\Opera\\Opera\\operaprefs.ini";
}

bool OperaInstalled() {
    // Opera's installer puts its launcher in an "Opera" folder of the user's programs (the
    // default) or of the machine's.
    for (REFKNOWNFOLDERID id : {FOLDERID_UserProgramFiles, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        const std::string folder = KnownFolder(id);
        if (folder.empty()) continue;
        for (const char *exe : {"\\Opera\\launcher.exe", "\\Opera\\opera.exe"})
            if (FileExists(folder + exe)) return true;
    }
    return false;
}

}  // namespace platform
