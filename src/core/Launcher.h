#pragma once

#include <string>

#include "platform/ProgramLauncher.h"

// Vantrell's own launcher: its reverse-DNS id (the desktop entry, the icons, the Wayland
// application id and the notifications' desktop-entry hint all go by it), its name and the
// tray program's path in `programFolder` (the folder of vantrell or of vantrell-cli beside it).
inline constexpr const char *kVantrellAppId = "org.vantrell.Vantrell";

platform::TProgramLauncher VantrellLauncher(const std::string &programFolder);
