#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The operating system's process table, as the process monitor needs it.
namespace platform {

struct TProcessRecord {
    std::string ExeFile;  // executable file name, no folder
    uint32_t ParentProcessID = 0;
    uint32_t ProcessID = 0;
    // When the process started, in the system's own units; with the ID it names one
    // process, so an ID reused after a refresh is never mistaken for the old process.
    uint64_t StartTime = 0;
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
    virtual uint32_t CurrentProcessId() = 0;
};

// The real process table of this machine.
std::shared_ptr<TProcessTable> SystemProcessTable();

// Starts the program at `path` with no arguments in a session and process group of its
// own, without waiting for it. The path is never split at blanks and no shell is involved.
bool StartDetachedProgram(const std::string &path, std::string *error = nullptr);

}  // namespace platform
