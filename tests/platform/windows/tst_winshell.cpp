// The user's folders, the browsers' files under them, and the desktop shortcut.
#include <windows.h>

#include "WinTest.h"
#include "platform/BrowserPaths.h"
#include "platform/ProgramLauncher.h"
#include "platform/UserFolders.h"
#include "platform/windows/WinShellLink.h"
#include "platform/windows/WinText.h"

namespace {

// Runs the folder lookups and the shortcut code against the profile of the user who starts the
// tests, and compares the results with paths built from the configuration folder. What the tests
// write goes under "vt shell" in the temporary folder and stays there afterwards. Each test
// therefore creates the folders it needs, copes with leftovers of earlier runs, and does not need
// the other to have run first.
std::string TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash. It is cut off below, so callers can append
    // "\\vt shell" without doubling the separator.
    std::string t = platform::win::Utf8(std::wstring(temp));
    while (!t.empty() && t.back() == '\\') t.pop_back();
    return t;
}

void FoldersComeFromTheShell() {
    const std::string appData = platform::ConfigHomeFolder();
    WT_CHECK(!appData.empty());
    WT_CHECK(platform::FolderExists(appData));
    WT_CHECK(platform::FolderExists(platform::HomeFolder()));
    WT_CHECK(platform::FolderExists(platform::win::DesktopFolder()));
    WT_EQUAL(platform::VantrellConfigFolder(), appData + "\\Vantrell");
    const auto roots = platform::FirefoxProfileRoots();
    WT_CHECK(!roots.empty());
    WT_EQUAL(roots.front(), appData + "\\Mozilla\\Firefox");
    WT_EQUAL(platform::OperaPrefsPath(), appData + "\\Opera\\Opera\\operaprefs.ini");

    const std::string nested = TempFolder() + "\\vt shell\\a\\b";
    WT_CHECK(platform::EnsureFolder(nested));
    WT_CHECK(platform::FolderExists(nested));
    WT_CHECK(!platform::FileExists(nested));
    WT_CHECK(platform::EnsureFolder(nested));  // again: already there
}

void ShortcutIsWrittenAndReadBack() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string program = platform::win::Utf8(std::wstring(self));
    const std::string folder = program.substr(0, program.rfind('\\'));
    const std::string link = TempFolder() + "\\vt shell\\Vantrell.lnk";
    WT_CHECK(platform::EnsureFolder(TempFolder() + "\\vt shell"));
    // A link left by an earlier run would let the FileExists check pass without a new file. The
    // result is ignored because there may be nothing to delete.
    DeleteFileW(platform::win::Wide(link).c_str());

    std::string error;
    WT_CHECK(platform::win::CreateShortcut(link, program, folder, &error));
    WT_CHECK(platform::FileExists(link));
    std::string target, working;
    WT_CHECK(platform::win::ReadShortcut(link, target, working, &error));
    WT_EQUAL(target, program);
    WT_EQUAL(working, folder);

    // The parent folder is absent, so the call has to fail and explain itself in error.
    WT_CHECK(!platform::win::CreateShortcut(TempFolder() + "\\no such folder\\x.lnk", program, folder, &error));
    WT_CHECK(!error.empty());
    WT_CHECK(!platform::win::ReadShortcut(TempFolder() + "\\vt shell\\missing.lnk", target, working, &error));
}

// The launcher on the desktop, and the session's autostart as a link in the Startup folder
// (the Wine prefix is the run's own).
void LauncherOnTheDesktopAndInStartup() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    platform::TProgramLauncher l;
    l.Id = "org.example.Tool";
    l.Name = "Vt launcher test";
    l.Program = platform::win::Utf8(std::wstring(self));
    l.Folder = l.Program.substr(0, l.Program.rfind('\\'));
    std::string error, target, working;

    const std::string desktop = platform::ProgramLauncherPath(l);
    WT_EQUAL(desktop, platform::win::DesktopFolder() + "\\Vt launcher test.lnk");
    WT_CHECK(platform::CreateProgramLauncher(l, &error));
    WT_CHECK(platform::win::ReadShortcut(desktop, target, working, &error));
    WT_EQUAL(target, l.Program);
    WT_EQUAL(working, l.Folder);
    DeleteFileW(platform::win::Wide(desktop).c_str());

    const std::string startup = platform::AutostartPath(l);
    WT_CHECK(!startup.empty());
    WT_CHECK(!platform::AutostartEnabled(l));
    WT_CHECK(platform::SetAutostart(l, true, &error));
    WT_CHECK(platform::AutostartEnabled(l));
    WT_CHECK(platform::SetAutostart(l, true, &error));  // over the old one
    WT_CHECK(!platform::FileExists(startup + ".tmp"));
    WT_CHECK(platform::win::ReadShortcut(startup, target, working, &error));
    WT_EQUAL(target, l.Program);
    WT_CHECK(platform::SetAutostart(l, false, &error));
    WT_CHECK(!platform::AutostartEnabled(l));
    WT_CHECK(platform::SetAutostart(l, false, &error));
}

}  // namespace

int main(int argc, char **argv) {
    return wintest::Run(argc, argv,
                        {{"FoldersComeFromTheShell", FoldersComeFromTheShell},
                         {"ShortcutIsWrittenAndReadBack", ShortcutIsWrittenAndReadBack},
                         {"LauncherOnTheDesktopAndInStartup", LauncherOnTheDesktopAndInStartup}});
}
