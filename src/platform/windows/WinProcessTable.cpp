// The process table through Tool Help snapshots and process handles.
#include <windows.h>
// (windows.h first: the other system headers need it)

#include <tlhelp32.h>

#include <vector>

#include "platform/ProcessTable.h"
#include "platform/windows/WinText.h"

namespace platform {

namespace {

using win::SystemError;
using win::THandle;

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Creation time in 100 ns units since 1601; 0 when it cannot be read.
uint64_t StartTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

uint64_t StartTimeOf(uint32_t pid) {
    THandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    return h ? StartTimeOf(h.Get()) : 0;
}

// A handle on the process only while it is still the one the record describes: an ID the
// system gave to a newer process is never acted on. `access` includes SYNCHRONIZE.
HANDLE OpenSame(const TProcessRecord &p, DWORD access) {
    HANDLE h = OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.ProcessID);
    if (!h) return nullptr;
    // Gone (a handle on an ended process still opens while someone holds one) or replaced.
    if ((p.StartTime && StartTimeOf(h) != p.StartTime) || WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return h;
}

bool IsWow64(HANDLE process, bool &wow64) {
    BOOL value = FALSE;
    if (!IsWow64Process(process, &value)) return false;
    wow64 = value != FALSE;
    return true;
}

struct TCloseRequest {
    DWORD ProcessID;
    int Posted = 0;
};

BOOL CALLBACK PostClose(HWND window, LPARAM param) {
    auto *request = reinterpret_cast<TCloseRequest *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == request->ProcessID && PostMessageW(window, WM_CLOSE, 0, 0)) ++request->Posted;
    return TRUE;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is
// empty or holds blanks or quotes; backslashes doubled only before a quote.
std::wstring QuoteArgument(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

class TWinProcessTable : public TProcessTable {
public:
    std::vector<TProcessRecord> Snapshot() override {
        THandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) throw SystemError("cannot take a process snapshot");
        std::vector<TProcessRecord> out;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
            TProcessRecord r;
            r.ExeFile = Trim(win::Utf8(std::wstring(entry.szExeFile)));
            r.ParentProcessID = entry.th32ParentProcessID;
            r.ProcessID = entry.th32ProcessID;
            r.StartTime = StartTimeOf(r.ProcessID);
            out.push_back(std::move(r));
            entry.dwSize = sizeof entry;
        }
        return out;
    }

    std::string FullPath(uint32_t pid) override {
        THandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!h) throw SystemError("cannot open process " + std::to_string(pid));
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            DWORD size = static_cast<DWORD>(buffer.size());
            if (QueryFullProcessImageNameW(h.Get(), 0, buffer.data(), &size))
                return Trim(win::Utf8(buffer.data(), size));
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768)
                throw SystemError("cannot read the executable of process " + std::to_string(pid));
            buffer.resize(buffer.size() * 2);
        }
    }

    bool IsAccessible(uint32_t pid) override {
        THandle h(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
        return bool(h);
    }

    bool Is64Bits(uint32_t pid) override {
        THandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!h) throw SystemError("cannot open process " + std::to_string(pid));
        // Only a 32-bit build on 64-bit Windows meets processes it cannot handle: native
        // 64-bit ones. Our own 64-bit build handles every process.
        bool selfWow64 = false, otherWow64 = false;
        if (!IsWow64(GetCurrentProcess(), selfWow64) || !selfWow64) return false;
        if (!IsWow64(h.Get(), otherWow64)) return false;
        return !otherWow64;
    }

    bool Terminate(const TProcessRecord &p) override {
        THandle h(OpenSame(p, PROCESS_TERMINATE | SYNCHRONIZE));
        if (!h) return false;
        if (!TerminateProcess(h.Get(), 0)) return false;
        // Ended means gone: the caller writes the browser's files next.
        WaitForSingleObject(h.Get(), 5000);
        return true;
    }

    bool Close(const TProcessRecord &p, unsigned waitMs) override {
        THandle h(OpenSame(p, PROCESS_TERMINATE | SYNCHRONIZE));
        if (!h) return false;
        TCloseRequest request{p.ProcessID};
        EnumWindows(PostClose, reinterpret_cast<LPARAM>(&request));
        return WaitForSingleObject(h.Get(), waitMs) == WAIT_OBJECT_0;
    }

    uint32_t CurrentProcessId() override { return GetCurrentProcessId(); }
};

}  // namespace

std::shared_ptr<TProcessTable> SystemProcessTable() {
    return std::make_shared<TWinProcessTable>();
}

bool StartDetachedProgram(const std::string &path, const std::vector<std::string> &arguments, std::string *error) {
    if (path.empty()) {
        if (error) *error = "no program given";
        return false;
    }
    // The program is named by lpApplicationName, so its path is never split at blanks; one
    // named without a folder is looked up as the system would (the PATH, ".exe" added). The
    // command line repeats the name first, as programs expect, and quotes every argument
    // the way the C runtime takes it apart again.
    std::wstring program = win::Wide(path);
    if (path.find_first_of("\\/:") == std::string::npos) {
        std::vector<wchar_t> found(MAX_PATH);
        DWORD n =
            SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (n >= found.size()) {
            found.resize(n + 1);
            n = SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
        }
        if (n == 0 || n >= found.size()) {
            if (error) *error = "cannot start '" + path + "': not found on the PATH";
            return false;
        }
        program.assign(found.data(), n);
    }
    std::wstring commandLine = QuoteArgument(win::Wide(path));
    for (const auto &a : arguments) commandLine += L" " + QuoteArgument(win::Wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info)) {
        if (error) *error = "cannot start '" + path + "': " + win::ErrorText(GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace platform
