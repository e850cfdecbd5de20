#pragma once

#include <string>
#include <vector>

// Where browsers keep the files whose proxy settings we change.
namespace platform {

// Folders that may hold Firefox's profiles.ini and profiles, most usual first.
std::vector<std::string> FirefoxProfileRoots();

// Opera's preferences file (which may not exist).
std::string OperaPrefsPath();

}  // namespace platform
