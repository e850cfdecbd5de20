// The program's own folder, and whether a folder takes new files.
#include <windows.h>
// (windows.h first: the other system headers need it)

#include "platform/ProgramFolder.h"
#include "platform/windows/WinText.h"

namespace platform {

std::string ProgramFolder() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return std::string();
    buffer.resize(n);
    const std::size_t slash = buffer.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : win::Utf8(buffer.substr(0, slash));
}

bool FolderWritable(const std::string &folder) {
    // Probe with a real file: access control lists decide, not the attribute bits.
    const std::wstring probe = win::Wide(folder + "\\.vantrell-write-test");
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace platform
