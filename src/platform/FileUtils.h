#pragma once

#include <string>
#include <string_view>

// File helpers every part of the program shares. Paths are UTF-8.
namespace platform {

// Reads a whole file. On failure returns false and, when `error` is given, says why.
bool ReadWholeFile(const std::string &path, std::string &out, std::string *error = nullptr);

// Writes `data` to `path` so that a crash or a full disk never leaves a half-written file:
// a temporary file in the same folder is written, flushed to disk and renamed over the old
// one. An existing file keeps its permission bits; a new one gets `newFileMode` (on POSIX,
// still masked by the umask).
bool WriteFileAtomically(const std::string &path, std::string_view data, std::string *error = nullptr,
                         unsigned newFileMode = 0666);

}  // namespace platform
