// The user's folders from the shell's known-folder table.
#include <windows.h>
// (windows.h first: the other system headers need it)

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/UserFolders.h"
#include "platform/windows/WinKnownFolder.h"
#include "platform/windows/WinText.h"

namespace platform {

std::string win::KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t *path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        out = win::Utf8(std::wstring(path));
    CoTaskMemFree(path);
    return out;
}

namespace {

DWORD Attributes(const std::string &path) {
    return GetFileAttributesW(win::Wide(path).c_str());
}

}  // namespace

std::string HomeFolder() {
    return win::KnownFolder(FOLDERID_Profile);
}

// The roaming application data folder (%APPDATA%), where browsers keep their profiles too.
std::string ConfigHomeFolder() {
    return win::KnownFolder(FOLDERID_RoamingAppData);
}

std::string DataHomeFolder() {
    return win::KnownFolder(FOLDERID_LocalAppData);
}

std::string VantrellConfigFolder() {
    return ConfigHomeFolder() + "\\Vantrell";
}

bool FolderExists(const std::string &path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string &path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool EnsureFolder(const std::string &path, unsigned mode) {
    (void)mode;  // the folder inherits the parent's access rules
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '\\' && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive, "C:"
        if (!CreateDirectoryW(win::Wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return FolderExists(path);
}

std::string RuntimeFolder(std::string *why) {
    // The user's own local application data: other users cannot enter it.
    const std::string folder = DataHomeFolder() + "\\Vantrell";
    if (EnsureFolder(folder)) return folder;
    if (why) *why = folder + " cannot be made";
    return {};
}

}  // namespace platform
