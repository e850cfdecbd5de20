/*
 * Reads whole files, replaces files in one step and clears away temporary files left by
 * interrupted writes. WriteFileAtomically fills a temporary file beside the target, flushes it and
 * renames it over the target, so a reader finds either the old content or the new. Outside Windows
 * the temporary name is the target's name, a dot and six characters, the pattern
 * RemoveLeftoverTempFiles looks for. The two must change together.
 */
#include "FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
// The text comes from errno, so this must run before another call can overwrite it.
void SetError(std::string *error, const std::string &what, const std::string &path) {
    if (error) *error = what + " '" + path + "': " + std::strerror(errno);
}
bool IsTempSuffix(std::string_view s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

#ifndef _WIN32
// Every file some process we can see holds open, by the path its descriptor names.
std::set<std::string> OpenFiles() {
    std::set<std::string> open;
    DIR *proc = opendir("/proc");
    if (!proc) return open;
    while (dirent *p = readdir(proc)) {
        // Only the numeric entries of /proc are processes.
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR *fds = opendir(fdDir.c_str());
        if (!fds) continue;
        while (dirent *f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char target[4096];
            ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target);
            // readlink adds no terminating zero, so the length is passed along. Sockets and pipes
            // give targets such as "socket:[123]", which the test for a leading slash drops.
            if (n > 0 && target[0] == '/') open.emplace(target, static_cast<size_t>(n));
        }
        closedir(fds);
    }
    closedir(proc);
    return open;
}
#endif

std::string PathText(const std::filesystem::path &p) {
#ifdef _WIN32
    // UTF-8 text matches what u8path expects when the name is turned back into a path.
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
#else
    return p.string();
#endif
}

// Removes the files of `folder` whose names are `prefix` and a six-character temporary suffix.
std::vector<std::string> RemoveTempNamed(const std::string &folder, const std::string &prefix) {
    std::vector<std::string> candidates, removed;
    std::error_code ec;
#ifdef _WIN32
    const std::filesystem::path dir = std::filesystem::u8path(folder);
#else
    const std::filesystem::path dir = folder;
#endif
    // Names are collected first and deleted later, so the folder does not change under the
    // iterator. An error ends the listing, and what was found so far is still handled.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = PathText(it->path().filename());
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            IsTempSuffix(std::string_view(name).substr(prefix.size())) && it->is_regular_file(ec))
            candidates.push_back(PathText(it->path()));
    }
    if (candidates.empty()) return removed;
#ifndef _WIN32
    // A file a running writer still has open is a write in progress, not a leftover.
    const std::set<std::string> open = OpenFiles();
    for (const auto &path : candidates) {
        char real[PATH_MAX];
        // Descriptor links name absolute, resolved paths, so a candidate such as
        // "./app.ini.k3Xz9Q" would not match without realpath.
        const std::string resolved = realpath(path.c_str(), real) ? std::string(real) : path;
        if (open.count(resolved) == 0 && unlink(path.c_str()) == 0) removed.push_back(path);
    }
#else
    // Windows refuses to delete a file that is open.
    for (const auto &path : candidates)
        if (DeleteFileW(std::filesystem::u8path(path).c_str())) removed.push_back(path);
#endif
    return removed;
}

}  // namespace

std::vector<std::string> RemoveLeftoverTempFiles(const std::string &path) {
    std::string folder = ".", name = path;
    // "conf/app.ini" splits into folder "conf" and name "app.ini", and "/app.ini" keeps "/" as its
    // folder. A path ending in a slash has no name and removes nothing.
    if (auto slash = path.find_last_of("/\\"); slash != std::string::npos) {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    if (name.empty()) return {};
    return RemoveTempNamed(folder, name + ".");
}

std::vector<std::string> RemoveLeftoverFiles(const std::string &folder, const std::string &prefix) {
    // The prefix is used as given, with no dot added. An empty one would match every regular file
    // named with exactly six letters or digits.
    return RemoveTempNamed(folder, prefix);
}

bool ReadWholeFile(const std::string &path, std::string &out, std::string *error) {
#ifdef _WIN32
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
#else
    std::ifstream in(path, std::ios::binary);
#endif
    if (!in) {
        SetError(error, "cannot open", path);
        return false;
    }
    std::ostringstream buffer;
    // Inserting an empty file sets the fail bit on buffer, not on in, so it reads as an empty
    // string with success.
    buffer << in.rdbuf();
    if (in.bad()) {
        SetError(error, "cannot read", path);
        return false;
    }
    // Assigned last, so a failed read leaves the caller's string as it was.
    out = std::move(buffer).str();
    return true;
}

#ifdef _WIN32

// The mode and its rule have no effect on Windows.
bool WriteFileAtomically(const std::string &path, std::string_view data, std::string *error, unsigned, TFileModeRule) {
    std::filesystem::path target = std::filesystem::u8path(path);
    std::filesystem::path temp = target;
    temp += L".tmp" + std::to_wstring(GetCurrentProcessId());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = "cannot create a temporary file for '" + path + "'";
        return false;
    }
    const char *p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (left > 0 && ok) {
        // WriteFile takes a 32-bit count, so data goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), written = 0;
        ok = WriteFile(h, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(h);
    // The handle was opened without sharing, so it must be closed before the file can be moved or
    // deleted.
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        if (error) *error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

#else

bool WriteFileAtomically(const std::string &path, std::string_view data, std::string *error, unsigned newFileMode,
                         TFileModeRule rule) {
    std::string dir = ".";
    // The folder is needed at the end, to flush the entry that the rename changed.
    if (auto slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);

    std::string temp = path + ".XXXXXX";
    // mkstemp writes the chosen characters over the X's, so temp holds the real name from here on.
    // It lies in the target's folder because rename cannot cross file systems.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        SetError(error, "cannot create a temporary file for", path);
        return false;
    }
    auto fail = [&](const char *what) {
        // close and unlink may change errno, so the original cause is put back before SetError
        // reads it.
        int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        SetError(error, what, path);
        return false;
    };

    // mkstemp created the file with mode 0600; it gets its final bits before any data.
    struct stat old {};
    mode_t mode;
    // fmExact ignores both the old file's bits and the umask. Otherwise an existing target keeps
    // its bits, and a new one gets newFileMode less the umask: 0666 with umask 022 gives 0644.
    if (rule == TFileModeRule::fmExact) {
        mode = static_cast<mode_t>(newFileMode) & 07777;
    } else if (stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so the second call restores it.
        mode_t mask = umask(0);
        umask(mask);
        mode = static_cast<mode_t>(newFileMode) & ~mask;
    }
    if (fchmod(fd, mode) != 0) return fail("cannot set permissions of");

    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was accepted; an
        // interrupted call is simply repeated.
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (fsync(fd) != 0) return fail("cannot flush");
    // fail is not used here, because it would close the descriptor a second time.
    if (close(fd) != 0) {
        unlink(temp.c_str());
        SetError(error, "cannot write", path);
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        SetError(error, "cannot replace", path);
        return false;
    }
    // Make the rename itself durable.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so a folder that cannot be opened or flushed does not
    // turn the result into a failure.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

#endif

}  // namespace platform
