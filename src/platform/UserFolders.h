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

// The folder of the running program's control socket and lock: $XDG_RUNTIME_DIR when it is
// set and a folder; else a folder of the user's own in the temporary folder ("vantrell-UID"),
// made with mode 0700. A folder there that is not the user's own (another user made it first,
// or it is a link) is never used, and one of the user's that others may enter is closed to
// 0700; failing that, a folder in the user's cache folder is taken the same way. Empty, with
// the reason in `why`, when no folder is safe.
std::string RuntimeFolder(std::string *why = nullptr);

// Creates `path` and any missing parents; true when it exists as a folder afterwards.
bool EnsureFolder(const std::string &path, unsigned mode = 0700);

bool FileExists(const std::string &path);
bool FolderExists(const std::string &path);

}  // namespace platform
