#pragma once

#include <string>
#include <vector>

// Where browsers keep the files whose proxy settings we change.
namespace platform {

// Folders that may hold Firefox's profiles.ini and profiles, most usual first.
std::vector<std::string> FirefoxProfileRoots();

// The old Opera's preferences file (which may not exist).
std::string OperaPrefsPath();

// Whether today's Opera is installed: built on Chromium, it follows the system's proxy
// setting (the desktop's on Linux, WinINet on Windows) and not operaprefs.ini.
bool OperaInstalled();

}  // namespace platform
