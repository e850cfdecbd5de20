#pragma once

#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QByteArray;

// The command-line companion's plumbing. A command is a function over its own arguments
// (everything after the command's name) that returns the process's exit status; it
// registers itself with VT_CLI_COMMAND from its own file.
namespace cli {

using TArgs = std::vector<std::string>;
using TRunFunc = int (*)(const TArgs &args);

struct TCommand {
    std::string Name;     // "relay", "browsers", "config" ...
    std::string Usage;    // one or more lines, each a full synopsis without the program name
    std::string Summary;  // one line for the command list
    TRunFunc Run = nullptr;
    std::string Notes = {};  // printed after the usage lines, as it stands
};

void RegisterCommand(TCommand command);
const std::vector<TCommand> &Commands();

void PrintUsage(const TCommand &command, std::ostream &out);

// Prints "error: MESSAGE" and the command's usage to stderr; returns the usage exit status 2.
int UsageError(const std::string &command, const std::string &message);

// No tray program runs (nothing listens on its control socket): the exit status for it.
constexpr int ExitNotRunning = 4;

// Sends one request line (and body) to the running tray program over its control socket and
// waits at most waitMs (-1: no limit) for its answer line. Returns 0 with the result in text,
// 1 with the program's or the socket's reason, ExitNotRunning when no program runs.
// Defined with the ctl command (Qt Network).
int AskProgram(const QByteArray &request, int waitMs, QByteArray &text);

// The settings file named by the global --config option, if any.
const std::optional<std::string> &ConfigPathOverride();
void SetConfigPathOverride(std::string path);

// A small option parser: "--name value", "--name=value", flags, "--" ends options, and a
// lone "-" is a positional (standard input).
class TCliArgs {
public:
    TCliArgs(const TArgs &args, std::set<std::string> valueOptions, std::set<std::string> flagOptions = {});

    bool Ok() const { return FError.empty(); }
    const std::string &Error() const { return FError; }
    std::optional<std::string> Value(const std::string &name) const;
    // Every value of an option given more than once, in order.
    std::vector<std::string> Values(const std::string &name) const;
    bool Flag(const std::string &name) const;
    const std::vector<std::string> &Positional() const { return FPositional; }

private:
    std::vector<std::pair<std::string, std::string>> FValues;
    std::set<std::string> FFlags;
    std::vector<std::string> FPositional;
    std::string FError;
};

struct TRegistrar {
    explicit TRegistrar(TCommand command) { RegisterCommand(std::move(command)); }
};

}  // namespace cli

#define VT_CLI_CONCAT2(a, b) a##b
#define VT_CLI_CONCAT(a, b) VT_CLI_CONCAT2(a, b)
// VT_CLI_COMMAND("name", "usage lines", "summary", RunFunction);
#define VT_CLI_COMMAND(...)                                                   \
    static const ::cli::TRegistrar VT_CLI_CONCAT(vtCliRegistrar_, __LINE__) { \
        ::cli::TCommand {                                                     \
            __VA_ARGS__                                                       \
        }                                                                     \
    }
