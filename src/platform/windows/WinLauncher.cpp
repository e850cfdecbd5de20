// The launcher on Windows: shell links on the desktop and in the Startup folder.
#include <windows.h>
// (windows.h first: the other system headers need it)

#include <knownfolders.h>

#include "platform/ProgramLauncher.h"
#include "platform/UserFolders.h"
#include "platform/windows/WinKnownFolder.h"
#include "platform/windows/WinShellLink.h"
#include "platform/windows/WinText.h"

namespace platform {

namespace {

bool Fail(std::string *error, const std::string &what) {
    if (error) *error = what;
    return false;
}

// A link written beside its place and moved over it, so no half-written link is ever seen.
bool WriteLink(const std::string &path, const TProgramLauncher &launcher, std::string *error) {
    const std::string temp = path + ".tmp";
    if (!win::CreateShortcut(temp, launcher.Program, launcher.Folder, error)) return false;
    if (!MoveFileExW(win::Wide(temp).c_str(), win::Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        DeleteFileW(win::Wide(temp).c_str());
        return Fail(error, "cannot write '" + path + "': " + win::ErrorText(code));
    }
    return true;
}

}  // namespace

std::string ProgramLauncherPath(const TProgramLauncher &launcher) {
    return win::DesktopFolder() + "\\" + launcher.Name + ".lnk";
}

bool CreateProgramLauncher(const TProgramLauncher &launcher, std::string *error) {
    if (win::DesktopFolder().empty()) return Fail(error, "the shell names no desktop folder");
    return WriteLink(ProgramLauncherPath(launcher), launcher, error);
}

std::string AutostartPath(const TProgramLauncher &launcher) {
    const std::string folder = win::KnownFolder(FOLDERID_Startup);
    return folder.empty() ? std::string() : folder + "\\" + launcher.Name + ".lnk";
}

bool AutostartEnabled(const TProgramLauncher &launcher) {
    const std::string path = AutostartPath(launcher);
    return !path.empty() && FileExists(path);
}

bool SetAutostart(const TProgramLauncher &launcher, bool on, std::string *error) {
    const std::string path = AutostartPath(launcher);
    if (path.empty()) return Fail(error, "the shell names no Startup folder");
    if (on) return WriteLink(path, launcher, error);
    if (DeleteFileW(win::Wide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return Fail(error, "cannot remove '" + path + "': " + win::ErrorText(GetLastError()));
}

}  // namespace platform
