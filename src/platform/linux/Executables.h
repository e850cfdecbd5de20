#pragma once

#include <string>

// Finding programs the way a shell would, for the Linux backend's own use.
namespace platform::linux_backend {

// Whether `path` is a regular file we may run.
bool IsProgramFile(const std::string &path);

// The first program file called `name` in a folder of the PATH (the shell's default PATH when
// it is unset); empty when there is none. Relative PATH entries are skipped: they would
// depend on our working folder.
std::string ProgramOnPath(const std::string &name);

}  // namespace platform::linux_backend
