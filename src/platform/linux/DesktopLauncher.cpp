// The launcher on freedesktop desktops: desktop entries in the data and autostart folders.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/FileUtils.h"
#include "platform/ProgramLauncher.h"
#include "platform/UserFolders.h"

namespace platform {

namespace {

// A value of a desktop entry's key: backslashes and line ends escaped.
std::string EntryValue(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// The Exec key's program: quoted with the characters the quoting reserves escaped, "%"
// doubled (a field code otherwise), then escaped as every value is.
std::string ExecValue(const std::string &program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return EntryValue(quoted + "\"");
}

std::string EntryText(const TProgramLauncher &l, bool autostart) {
    std::ostringstream s;
    s << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << EntryValue(l.Name) << "\n"
      << "Comment=" << EntryValue(l.Comment) << "\n"
      << "Exec=" << ExecValue(l.Program) << "\n";
    if (!l.Folder.empty()) s << "Path=" << EntryValue(l.Folder) << "\n";
    s << "Icon=" << EntryValue(l.Id) << "\n"
      << "Terminal=false\n"
      << "Categories=" << EntryValue(l.Categories) << "\n"
      << "StartupWMClass=" << EntryValue(l.Name) << "\n";
    if (autostart) s << "X-GNOME-Autostart-enabled=true\n";
    return s.str();
}

// XDG_DESKTOP_DIR of user-dirs.dirs: empty when the user keeps no desktop folder of the
// system's own (none named, one that does not exist, or the home folder itself).
std::string UserDesktopFolder() {
    std::string text;
    if (!ReadWholeFile(ConfigHomeFolder() + "/user-dirs.dirs", text)) return {};
    const std::string home = HomeFolder();
    std::string dir;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string v = line.substr(key.size());
        while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        if (v.compare(0, 5, "$HOME") == 0)
            v = home + v.substr(5);
        else if (v.empty() || v.front() != '/')
            continue;
        dir = v;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string homeTrimmed = home;
    while (homeTrimmed.size() > 1 && homeTrimmed.back() == '/') homeTrimmed.pop_back();
    if (dir.empty() || dir == homeTrimmed || !FolderExists(dir)) return {};
    return dir;
}

bool Fail(std::string *error, const std::string &what) {
    if (error) *error = what;
    return false;
}

}  // namespace

std::string ProgramLauncherPath(const TProgramLauncher &launcher) {
    return DataHomeFolder() + "/applications/" + launcher.Id + ".desktop";
}

bool CreateProgramLauncher(const TProgramLauncher &launcher, std::string *error) {
    const std::string data = DataHomeFolder();
    for (const auto &[size, png] : launcher.Icons) {
        const std::string dir = data + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        if (!EnsureFolder(dir, 0755) || !WriteFileAtomically(dir + "/" + launcher.Id + ".png", png, error, 0644))
            return Fail(error, "cannot write the icon in " + dir);
    }
    const std::string entry = EntryText(launcher, false);
    const std::string menu = ProgramLauncherPath(launcher);
    if (!EnsureFolder(data + "/applications", 0755)) return Fail(error, "cannot create " + data + "/applications");
    std::string why;
    if (!WriteFileAtomically(menu, entry, &why, 0644)) return Fail(error, "cannot write " + menu + ": " + why);
    // File managers start a desktop launcher only when it may be run.
    const std::string desktop = UserDesktopFolder();
    if (!desktop.empty()) {
        const std::string path = desktop + "/" + launcher.Id + ".desktop";
        if (!WriteFileAtomically(path, entry, &why, 0755)) return Fail(error, "cannot write " + path + ": " + why);
    }
    return true;
}

std::string AutostartPath(const TProgramLauncher &launcher) {
    return ConfigHomeFolder() + "/autostart/" + launcher.Id + ".desktop";
}

bool AutostartEnabled(const TProgramLauncher &launcher) {
    std::string text;
    if (!ReadWholeFile(AutostartPath(launcher), text)) return false;
    // An entry that a session's settings switched off stays on disk.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    return true;
}

bool SetAutostart(const TProgramLauncher &launcher, bool on, std::string *error) {
    const std::string path = AutostartPath(launcher);
    if (!on) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        return Fail(error, "cannot remove " + path + ": " + std::strerror(errno));
    }
    const std::string folder = ConfigHomeFolder() + "/autostart";
    if (!EnsureFolder(folder, 0755)) return Fail(error, "cannot create " + folder);
    std::string why;
    if (!WriteFileAtomically(path, EntryText(launcher, true), &why, 0644, TFileModeRule::fmExact))
        return Fail(error, "cannot write " + path + ": " + why);
    return true;
}

}  // namespace platform
