#pragma once

#include <windows.h>
// (windows.h first: the other system headers need it)

#include <shtypes.h>

#include <string>

namespace platform::win {

// A folder of the shell's known-folder table (FOLDERID_...); empty when the system has none.
std::string KnownFolder(REFKNOWNFOLDERID id);

}  // namespace platform::win
