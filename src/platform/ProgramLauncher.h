#pragma once

#include <string>
#include <utility>
#include <vector>

// The program's launcher for the user: a desktop entry where the desktop follows the
// freedesktop rules, a shell link (.lnk) on Windows. The first run puts one in the user's
// program menu (and on the desktop), and the session's autostart is the same launcher in the
// folder the desktop starts at log-in. Paths are UTF-8.
namespace platform {

struct TProgramLauncher {
    std::string Id;                       // reverse-DNS name ("org.vantrell.Vantrell"): the desktop entry's file name
    std::string Name;                     // shown name ("Vantrell"), also the shell link's file name
    std::string Comment;                  // one line on what the program does
    std::string Program;                  // the program's full path
    std::string Folder;                   // the folder it starts in
    std::string Categories = "Network;";  // the desktop entry's menu categories
    // The icon as PNG data by size in pixels, installed with a desktop entry written from a
    // build folder (a shell link shows the program's own icon).
    std::vector<std::pair<int, std::string>> Icons;
};

// True when the program in `programFolder` runs installed: a bin folder whose prefix holds
// share/vantrell (as `cmake --install` and the package put it). An installed program's
// launcher and icons come with the package; it writes none of its own.
bool RunsInstalled(const std::string &programFolder);

// Puts the launcher in the user's program menu, and on the desktop where the user keeps a
// desktop folder of the system's own (never one made for it). Files are written atomically.
bool CreateProgramLauncher(const TProgramLauncher &launcher, std::string *error = nullptr);

// The menu launcher's path (desktop entry or shell link), whether written or not.
std::string ProgramLauncherPath(const TProgramLauncher &launcher);

// The session's autostart entry for the launcher: its path, whether it is there, and
// writing or removing it, each in one step (a half-written entry is never seen).
std::string AutostartPath(const TProgramLauncher &launcher);
bool AutostartEnabled(const TProgramLauncher &launcher);
bool SetAutostart(const TProgramLauncher &launcher, bool on, std::string *error = nullptr);

}  // namespace platform
