#include "platform/BrowserPaths.h"
#include "platform/UserFolders.h"

namespace platform {

std::vector<std::string> FirefoxProfileRoots() {
    const std::string firefox = ConfigHomeFolder() + "\\Mozilla\\Firefox";
    // profiles.ini lives in the first; the profile folders themselves in the second.
    return {firefox, firefox + "\\Profiles"};
}

std::string OperaPrefsPath() {
    return ConfigHomeFolder() + "\\Opera\\Opera\\operaprefs.ini";
}

}  // namespace platform
