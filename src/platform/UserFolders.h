#pragma once

#include <string>

// Where the current user's files live. Paths are UTF-8, without a trailing separator.
namespace platform {

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// The per-user configuration folder ($XDG_CONFIG_HOME when absolute, else ~/.config).
std::string ConfigHomeFolder();

// The per-user data folder ($XDG_DATA_HOME when absolute, else ~/.local/share; on Windows
// the local application data folder).
std::string DataHomeFolder();

// Our own folder inside the configuration folder.
std::string VantrellConfigFolder();

// Creates `path` and any missing parents; true when it exists as a folder afterwards.
bool EnsureFolder(const std::string &path, unsigned mode = 0700);

bool FileExists(const std::string &path);
bool FolderExists(const std::string &path);

}  // namespace platform
