#pragma once

#include <string>

// Where the running program lives, and whether a folder takes new files (the settings stay
// beside the program when they can: portable use). Paths are UTF-8.
namespace platform {

// The folder of the running program's own file, without a trailing separator; empty when
// the system does not say.
std::string ProgramFolder();

// True when the current user can create files in `folder`.
bool FolderWritable(const std::string &folder);

}  // namespace platform
