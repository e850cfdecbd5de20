#include <iostream>

#include "Cli.h"
#include "Docs.h"

namespace {

int RunCompletion(const cli::TArgs &argv) {
    cli::TCliArgs args(argv, {});
    if (!args.Ok()) return cli::UsageError("completion", args.Error());
    if (args.Positional().size() != 1) return cli::UsageError("completion", "name one shell");
    const std::string script = cli::CompletionScript(args.Positional()[0]);
    if (script.empty()) return cli::UsageError("completion", "unknown shell '" + args.Positional()[0] + "'");
    std::cout << script;
    return 0;
}

}  // namespace

VT_CLI_COMMAND("completion", "completion bash|zsh|fish", "print the shell completion script for vantrell-cli",
               RunCompletion,
               "bash: source <(vantrell-cli completion bash); zsh: put the output in a folder of $fpath as\n"
               "_vantrell-cli; fish: vantrell-cli completion fish | source. The package installs all three.\n");
