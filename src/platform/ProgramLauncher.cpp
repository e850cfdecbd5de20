#include "platform/ProgramLauncher.h"

#include "platform/UserFolders.h"

namespace platform {

bool RunsInstalled(const std::string &programFolder) {
    std::string folder = programFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos || folder.substr(slash + 1) != "bin") return false;
    return FolderExists(folder.substr(0, slash + 1) + "share/vantrell");
}

}  // namespace platform
