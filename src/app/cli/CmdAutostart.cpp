#include <iostream>

#include "Cli.h"
#include "core/Launcher.h"
#include "platform/ProgramFolder.h"
#include "platform/UserFolders.h"

namespace {

int RunAutostart(const cli::TArgs &argv) {
    cli::TCliArgs args(argv, {});
    if (!args.Ok()) return cli::UsageError("autostart", args.Error());
    const auto &pos = args.Positional();
    if (pos.size() != 1 || (pos[0] != "on" && pos[0] != "off" && pos[0] != "status"))
        return cli::UsageError("autostart", "say on, off or status");
    // The tray program beside this one is what the session starts.
    const auto launcher = VantrellLauncher(platform::ProgramFolder());
    if (pos[0] == "status") {
        const bool on = platform::AutostartEnabled(launcher);
        std::cout << (on ? "on\t" + platform::AutostartPath(launcher) : std::string("off")) << "\n";
        return 0;
    }
    if (pos[0] == "on" && !platform::FileExists(launcher.Program)) {
        std::cerr << "vantrell-cli: autostart: no tray program at " << launcher.Program << "\n";
        return 1;
    }
    std::string error;
    if (!platform::SetAutostart(launcher, pos[0] == "on", &error)) {
        std::cerr << "vantrell-cli: autostart: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

VT_CLI_COMMAND("autostart", "autostart on|off|status",
               "start the tray program with the desktop session, or not; status prints on (with the entry's path) "
               "or off",
               RunAutostart);
