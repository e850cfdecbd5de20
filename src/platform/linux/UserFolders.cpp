#include "platform/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

std::string HomeFolder() {
    if (const char *home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string ConfigHomeFolder() {
    // The base-directory rules ignore a relative value.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    return HomeFolder() + "/.config";
}

std::string DataHomeFolder() {
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    return HomeFolder() + "/.local/share";
}

std::string VantrellConfigFolder() {
    return ConfigHomeFolder() + "/vantrell";
}

bool FolderExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EnsureFolder(const std::string &path, unsigned mode) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    // Creates parents first: "/a/b" gives "/a" at position 2 and "/a/b" at the end. Starting at 1
    // skips the leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes back for a plain file, so this last test decides.
    return FolderExists(path);
}

namespace {

// `path` as a folder that only this user may enter: made with mode 0700, or found as a real
// folder (not a link) of this user's, closed to others when it was open.
bool PrivateFolder(const std::string &path, std::string &why) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = path + " cannot be made";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = path + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        why = path + " is open to other users and cannot be closed";
        return false;
    }
    return true;
}

}  // namespace

std::string RuntimeFolder(std::string *why) {
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && FolderExists(xdg)) return xdg;
    const char *tmp = std::getenv("TMPDIR");
    const std::string temp = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string first, second;
    const std::string own = temp + "/vantrell-" + std::to_string(geteuid());
    if (PrivateFolder(own, first)) return own;
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const std::string cacheHome = cache && cache[0] == '/' ? cache : HomeFolder() + "/.cache";
    const std::string fallback = cacheHome + "/vantrell-run";
    if (EnsureFolder(cacheHome, 0700) && PrivateFolder(fallback, second)) return fallback;
    if (second.empty()) second = cacheHome + " cannot be made";
    if (why) *why = first + "; " + second;
    return {};
}

}  // namespace platform
