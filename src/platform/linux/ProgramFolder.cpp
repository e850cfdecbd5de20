/*
 * Finds the running executable's folder through /proc/self/exe and tells whether a folder can be
 * written to.
 */
#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // readlink cuts a long target without an error, so a full buffer may hold only a part and
        // is doubled for another try.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool FolderWritable(const std::string &folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace platform
