#pragma once

#include <string>

// Shell links (.lnk files) and the desktop folder.
namespace platform::win {

// The current user's desktop folder; empty when the shell cannot say.
std::string DesktopFolder();

// Writes a shortcut at `linkPath` to the program `target`, starting in `workingFolder`
// (no arguments, icon or description).
bool CreateShortcut(const std::string &linkPath, const std::string &target, const std::string &workingFolder,
                    std::string *error = nullptr);

// Reads a shortcut's target and working folder back.
bool ReadShortcut(const std::string &linkPath, std::string &target, std::string &workingFolder,
                  std::string *error = nullptr);

}  // namespace platform::win
