#pragma once

#include <string>
#include <vector>

#include "Cli.h"

// What the shell completions and the manual page know of each command, read from the
// command table's own usage lines, so they never fall behind the commands themselves.
namespace cli {

struct TOptionSyntax {
    std::string Name;   // "--listen"
    std::string Value;  // its placeholder ("ADDR:PORT"); empty for a flag
    bool TakesFile() const;
};

struct TCommandSyntax {
    std::vector<std::string> Subcommands;  // "status", "takeover", ...
    std::vector<TOptionSyntax> Options;    // each once, in order of first use
    bool Files = false;                    // a positional argument names a file
};

TCommandSyntax ParseSyntax(const TCommand &command);

// The completion script for "bash", "zsh" or "fish"; empty for another shell.
std::string CompletionScript(const std::string &shell);

// vantrell-cli(1) in roff.
std::string ManPage();

}  // namespace cli
