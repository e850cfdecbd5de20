/*
 * Finds the running program's folder by asking the system for the executable's path and cutting
 * off the file name, and tests whether a folder can be written to. Each platform has its own pair
 * of functions, and nothing is cached between calls.
 */
#include "platform/ProgramFolder.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <fstream>
#else
#include <unistd.h>

#include <vector>
#endif

namespace platform {

#ifdef _WIN32

std::string ProgramFolder() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut off and reported as the buffer's size, so it counts as a
    // failure.
    if (n == 0 || n >= buffer.size()) return std::string();
    buffer.resize(n);
    const std::u8string folder = std::filesystem::path(buffer).parent_path().u8string();
    return std::string(folder.begin(), folder.end());
}

bool FolderWritable(const std::string &folder) {
    // Probe with a real file: access control lists decide, not the attribute bits.
    const std::filesystem::path probe =
        std::filesystem::u8path(folder) / std::filesystem::path(L".vantrell-write-test");
    // CREATE_NEW never touches a file already there, and CloseHandle deletes the probe.
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

#else

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // readlink cuts a long path without saying so; a full buffer may be incomplete and is
        // doubled for another try.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            // "/opt/x/app" gives "/opt/x"; "/app" gives "/", not an empty string.
            return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool FolderWritable(const std::string &folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

#endif

}  // namespace platform
