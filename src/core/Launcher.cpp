#include "core/Launcher.h"

platform::TProgramLauncher VantrellLauncher(const std::string &programFolder) {
    platform::TProgramLauncher l;
    l.Id = kVantrellAppId;
    l.Name = "Vantrell";
    l.Comment = "Route your browsers through a proxy of your choice";
#ifdef _WIN32
    l.Program = programFolder + "\\vantrell.exe";
#else
    l.Program = programFolder + "/vantrell";
#endif
    l.Folder = programFolder;
    return l;
}
