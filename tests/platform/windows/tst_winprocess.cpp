// The process table on Tool Help and process handles, with children this test starts.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "WinTest.h"
#include "platform/FileUtils.h"
#include "platform/ProcessTable.h"
#include "platform/UserFolders.h"
#include "platform/windows/WinText.h"

using platform::TProcessRecord;

namespace {

// Set in the environment of a child that only writes its own path to the named file.
const wchar_t *const ReportVariable = L"VT_TEST_REPORT_PATH_TO";

std::wstring OwnPath() {
    wchar_t buffer[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
    return buffer;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    return s;
}

// This program again, in the role `mode`; the caller closes the handles.
PROCESS_INFORMATION StartChild(const wchar_t *mode) {
    std::wstring commandLine = L"\"" + OwnPath() + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    WT_CHECK(CreateProcessW(OwnPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info));
    CloseHandle(info.hThread);
    return info;
}

TProcessRecord Find(const std::vector<TProcessRecord> &all, uint32_t pid) {
    for (const auto &r : all)
        if (r.ProcessID == pid) return r;
    throw wintest::TFailure{"process " + std::to_string(pid) + " is not in the snapshot"};
}

bool Running(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

void ListsFindsAndEndsItsOwnChild() {
    auto table = platform::SystemProcessTable();
    PROCESS_INFORMATION child = StartChild(L"sleep");
    const auto all = table->Snapshot();
    const TProcessRecord record = Find(all, child.dwProcessId);
    WT_EQUAL(Lower(record.ExeFile), std::string("tst_winprocess.exe"));
    WT_EQUAL(record.ParentProcessID, uint32_t(GetCurrentProcessId()));
    WT_CHECK(record.StartTime != 0);
    WT_EQUAL(table->CurrentProcessId(), uint32_t(GetCurrentProcessId()));
    Find(all, table->CurrentProcessId());

    WT_EQUAL(Lower(table->FullPath(child.dwProcessId)), Lower(platform::win::Utf8(OwnPath())));
    WT_CHECK(table->IsAccessible(child.dwProcessId));
    WT_CHECK(!table->Is64Bits(child.dwProcessId));  // a 64-bit build handles every process

    // An ID whose start time differs names another process: it is left alone.
    TProcessRecord other = record;
    other.StartTime += 1;
    WT_CHECK(!table->Terminate(other));
    WT_CHECK(Running(child.hProcess));

    WT_CHECK(table->Terminate(record));
    WT_EQUAL(WaitForSingleObject(child.hProcess, 0), DWORD(WAIT_OBJECT_0));
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    WT_EQUAL(code, DWORD(0));
    WT_CHECK(!table->Terminate(record));  // gone
    CloseHandle(child.hProcess);

    WT_THROWS(std::system_error, table->FullPath(0x7ffffff0));
    WT_THROWS(std::system_error, table->Is64Bits(0x7ffffff0));
    WT_CHECK(!table->IsAccessible(0x7ffffff0));
}

bool HasWindow(DWORD pid) {
    struct TSearch {
        DWORD Pid;
        bool Found = false;
    } search{pid};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto *s = reinterpret_cast<TSearch *>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == s->Pid) s->Found = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The polite close: WM_CLOSE to the process's windows, then a bounded wait.
void CloseAsksTheWindowsAndWaits() {
    auto table = platform::SystemProcessTable();
    PROCESS_INFORMATION child = StartChild(L"window");
    // A new Wine process on a busy machine can take seconds to show its window.
    for (int i = 0; i < 2000 && !HasWindow(child.dwProcessId) && Running(child.hProcess); ++i) Sleep(10);
    DWORD code = 1;
    if (!Running(child.hProcess) && GetExitCodeProcess(child.hProcess, &code) && code == 4) {
        // Wine without a display driver for it: the child could not make a window at all.
        std::printf("NOTE   the child could not create a window here; only the windowless close is checked\n");
    } else if (!HasWindow(child.dwProcessId)) {
        // Wine at times puts a new process's windows where another process's enumeration
        // does not reach them; Windows always shows a user's windows to the user's programs.
        std::printf("NOTE   the child's window is not visible from here; only the windowless close is checked\n");
        TerminateProcess(child.hProcess, 0);
    } else {
        const TProcessRecord record = Find(table->Snapshot(), child.dwProcessId);
        WT_CHECK(table->Close(record, 5000));
        GetExitCodeProcess(child.hProcess, &code);
        WT_EQUAL(code, DWORD(7));  // it ended through its own window's close
    }
    CloseHandle(child.hProcess);

    // A process without windows does not end within the wait.
    PROCESS_INFORMATION sleeper = StartChild(L"sleep");
    const TProcessRecord quiet = Find(table->Snapshot(), sleeper.dwProcessId);
    WT_CHECK(!table->Close(quiet, 200));
    WT_CHECK(table->Terminate(quiet));
    CloseHandle(sleeper.hProcess);
}

// Browsers are started again from their full path, which often has blanks in it.
void StartsAProgramWhosePathHasBlanks() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::string folder = platform::win::Utf8(std::wstring(temp)) + "Program Files (x86)\\Mozilla Firefox";
    WT_CHECK(platform::EnsureFolder(folder));
    const std::string program = folder + "\\fire fox.exe", report = folder + "\\report.txt";
    DeleteFileW(platform::win::Wide(report).c_str());
    WT_CHECK(CopyFileW(OwnPath().c_str(), platform::win::Wide(program).c_str(), FALSE));

    SetEnvironmentVariableW(ReportVariable, platform::win::Wide(report).c_str());
    std::string error;
    // Each argument arrives whole: blanks, an empty one, quotes and backslashes.
    const bool started =
        platform::StartDetachedProgram(program, {"run", "a b", "", "say \"hi\"", "C:\\dir\\", "x\\\"y"}, &error);
    SetEnvironmentVariableW(ReportVariable, nullptr);
    WT_CHECK(started);
    for (int i = 0; i < 1000 && !platform::FileExists(report); ++i) Sleep(10);
    Sleep(100);
    std::string reported;
    WT_CHECK(platform::ReadWholeFile(report, reported));
    const std::string arguments = reported.substr(reported.find('\n') + 1);
    reported = reported.substr(0, reported.find('\n'));
    WT_EQUAL(Lower(reported), Lower(program));
    WT_EQUAL(arguments, std::string("[run]\n[a b]\n[]\n[say \"hi\"]\n[C:\\dir\\]\n[x\\\"y]\n"));

    WT_CHECK(!platform::StartDetachedProgram(folder + "\\missing.exe", {}, &error));
    WT_CHECK(error.find("missing.exe") != std::string::npos);
    WT_CHECK(!platform::StartDetachedProgram("vt-no-such-program", {}, &error));
    WT_CHECK(error.find("not found on the PATH") != std::string::npos);
    WT_CHECK(!platform::StartDetachedProgram("", {}, &error));
}

int ChildWithWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_DESTROY) PostQuitMessage(7);
        return DefWindowProcW(w, m, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VtTestChild";
    RegisterClassW(&wc);
    CreateWindowExW(0, wc.lpszClassName, L"child", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance,
                    nullptr);
    MSG msg;
    // Bounded: a child left behind ends by itself.
    SetTimer(nullptr, 0, 30000, nullptr);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) return 3;
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace

int main(int argc, char **argv) {
    if (const wchar_t *to = _wgetenv(ReportVariable)) {
        std::string text = platform::win::Utf8(OwnPath()) + "\n";
        for (int i = 1; i < argc; ++i) text += std::string("[") + argv[i] + "]\n";
        return platform::WriteFileAtomically(platform::win::Utf8(std::wstring(to)), text) ? 0 : 1;
    }
    if (argc > 1 && std::string(argv[1]) == "sleep") {
        Sleep(30000);
        return 3;
    }
    if (argc > 1 && std::string(argv[1]) == "window") return ChildWithWindow();
    return wintest::Run(argc, argv,
                        {{"ListsFindsAndEndsItsOwnChild", ListsFindsAndEndsItsOwnChild},
                         {"CloseAsksTheWindowsAndWaits", CloseAsksTheWindowsAndWaits},
                         {"StartsAProgramWhosePathHasBlanks", StartsAProgramWhosePathHasBlanks}});
}
