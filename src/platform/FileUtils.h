#pragma once

#include <string>
#include <string_view>
#include <vector>

// File helpers every part of the program shares. Paths are UTF-8.
namespace platform {

// Reads a whole file. On failure returns false and, when `error` is given, says why.
bool ReadWholeFile(const std::string &path, std::string &out, std::string *error = nullptr);

// How WriteFileAtomically chooses the permission bits of the file it writes.
enum class TFileModeRule {
    fmKeepExisting,  // an existing file keeps its bits; a new one gets the mode, masked by the umask
    fmExact,         // the file gets exactly the mode, whatever it had (for secrets)
};

// Writes `data` to `path` so that a crash or a full disk never leaves a half-written file:
// a temporary file in the same folder (`path` + ".XXXXXX") is written, flushed to disk and
// renamed over the old one. The temporary file has its final permission bits before the
// first byte goes in, so a secret is never readable by others, not even for a moment.
bool WriteFileAtomically(const std::string &path, std::string_view data, std::string *error = nullptr,
                         unsigned newFileMode = 0666, TFileModeRule rule = TFileModeRule::fmKeepExisting);

// Removes the temporary files a killed WriteFileAtomically of `path` left beside it, unless
// some process still holds them open (a write in progress). Gives the paths removed.
std::vector<std::string> RemoveLeftoverTempFiles(const std::string &path);

// Removes the files in `folder` named `prefix` followed by six letters or digits (the
// temporary files of other writers, such as GIO's ".goutputstream-XXXXXX") that no
// process holds open. Gives the paths removed.
std::vector<std::string> RemoveLeftoverFiles(const std::string &folder, const std::string &prefix);

}  // namespace platform
