#include "platform/linux/Executables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::linux_backend {

bool IsProgramFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string ProgramOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    for (;;) {
        const size_t colon = dirs.find(':', pos);
        const std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (!dir.empty() && dir[0] == '/' && IsProgramFile(dir + "/" + name)) return dir + "/" + name;
        if (colon == std::string::npos) return {};
        pos = colon + 1;
    }
}

}  // namespace platform::linux_backend
