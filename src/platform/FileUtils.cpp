#include "FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
void SetError(std::string *error, const std::string &what, const std::string &path) {
    if (error) *error = what + " '" + path + "': " + std::strerror(errno);
}
}  // namespace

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
    buffer << in.rdbuf();
    if (in.bad()) {
        SetError(error, "cannot read", path);
        return false;
    }
    out = std::move(buffer).str();
    return true;
}

#ifdef _WIN32

bool WriteFileAtomically(const std::string &path, std::string_view data, std::string *error, unsigned) {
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
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), written = 0;
        ok = WriteFile(h, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        if (error) *error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

#else

bool WriteFileAtomically(const std::string &path, std::string_view data, std::string *error, unsigned newFileMode) {
    std::string dir = ".";
    if (auto slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);

    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        SetError(error, "cannot create a temporary file for", path);
        return false;
    }
    auto fail = [&](const char *what) {
        int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        SetError(error, what, path);
        return false;
    };

    struct stat old {};
    mode_t mode;
    if (stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = static_cast<mode_t>(newFileMode) & ~mask;
    }
    if (fchmod(fd, mode) != 0) return fail("cannot set permissions of");

    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) return fail("cannot flush");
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
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

#endif

}  // namespace platform
