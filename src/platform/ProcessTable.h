#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The operating system's process table, as the process monitor needs it.
namespace platform {

// A package sandbox a program runs in. Such a program is started again through the
// package's own runner ("snap run NAME", "flatpak run APP-ID"): the executable path it has
// inside its sandbox does not exist, or does not work, outside it.
struct TSandbox {
    enum TKind { skNone, skSnap, skFlatpak };
    TKind Kind = skNone;
    std::string App;  // the snap's name or the flatpak application ID
    bool operator==(const TSandbox &) const = default;
};

struct TProcessRecord {
    std::string ExeFile;  // executable file name, no folder
    uint32_t ParentProcessID = 0;
    uint32_t ProcessID = 0;
    // When the process started, in the system's own units; with the ID it names one
    // process, so an ID reused after a refresh is never mistaken for the old process.
    uint64_t StartTime = 0;
    TSandbox Sandbox;
};

class TProcessTable {
public:
    virtual ~TProcessTable() = default;

    // Every running process, in the system's order. Throws std::system_error.
    virtual std::vector<TProcessRecord> Snapshot() = 0;
    // Full path of the executable. Throws std::system_error when the process cannot be
    // inspected.
    virtual std::string FullPath(uint32_t processId) = 0;
    // Whether the process can be inspected (its executable read).
    virtual bool IsAccessible(uint32_t processId) = 0;
    // Whether it is a native 64-bit process that a 32-bit build of ours could not handle.
    // Throws std::system_error when the process cannot be inspected.
    virtual bool Is64Bits(uint32_t processId) = 0;
    // Ends the process at once. False when it is gone, was replaced, or may not be ended.
    virtual bool Terminate(const TProcessRecord &process) = 0;
    // Asks the process to end and waits up to `waitMs` for it; true if it ended.
    virtual bool Close(const TProcessRecord &process, unsigned waitMs) = 0;
    // The arguments the process was started with, the program's own name first; empty when
    // they cannot be read (then it is started again from its path alone).
    virtual std::vector<std::string> CommandLine(const TProcessRecord &) { return {}; }
    virtual uint32_t CurrentProcessId() = 0;
};

// The real process table of this machine.
std::shared_ptr<TProcessTable> SystemProcessTable();

// The sandbox of a process, from what the process table shows of it: a snap runs from
// /snap/NAME/REVISION/ (or /var/lib/snapd/snap/...); a flatpak names its application in the
// .flatpak-info file at the root of its sandbox (`flatpakInfo`) and in its control group
// ("app-flatpak-ID-N.scope" in `cgroup`, the text of /proc/PID/cgroup). Names that the
// package manager would not accept (or could take for an option) give no sandbox.
TSandbox SandboxOf(const std::string &exePath, const std::string &flatpakInfo, const std::string &cgroup);

// What starts the program at `fullPath` again: the path itself, or the sandbox's runner
// with its arguments. The first element is the program, the rest its arguments.
std::vector<std::string> StartCommand(const std::string &fullPath, const TSandbox &sandbox);

// Starts `program` with `arguments` in a session and process group of its own, without
// waiting for it. A program named without a folder is looked up on the PATH. No argument is
// ever split at blanks and no shell is involved.
bool StartDetachedProgram(const std::string &program, const std::vector<std::string> &arguments,
                          std::string *error = nullptr);

}  // namespace platform
