#pragma once

#include <windows.h>

#include <string>
#include <system_error>

// UTF-8 (our strings) to and from UTF-16 (the wide Win32 calls), and the system's errors.
namespace platform::win {

std::wstring Wide(const std::string &utf8);
std::string Utf8(const wchar_t *text, size_t length);
inline std::string Utf8(const std::wstring &text) {
    return Utf8(text.data(), text.size());
}

// The system's message for an error code, in English where the system has it.
std::string ErrorText(DWORD code);

// std::system_error for the code (GetLastError() by default) with "what: message".
std::system_error SystemError(const std::string &what, DWORD code = GetLastError());

// A kernel handle closed when it goes out of scope.
class THandle {
public:
    THandle() = default;
    explicit THandle(HANDLE h) : FHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~THandle() {
        if (FHandle) CloseHandle(FHandle);
    }
    THandle(const THandle &) = delete;
    THandle &operator=(const THandle &) = delete;
    HANDLE Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

private:
    HANDLE FHandle = nullptr;
};

}  // namespace platform::win
