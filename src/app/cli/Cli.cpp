/*
 * Keeps a sorted table of commands and splits a command's arguments into option values, flags and
 * positionals. The table is filled by registrars during static initialisation, so it lives in a
 * function-local static that exists from its first use. A command builds a TCliArgs, checks Ok(),
 * and hands Error() to UsageError, which finds the command in the table and has PrintUsage print
 * its synopsis.
 */
#include "Cli.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace cli {

namespace {
std::vector<TCommand> &Registry() {
    static std::vector<TCommand> commands;
    return commands;
}
std::optional<std::string> &ConfigOverride() {
    static std::optional<std::string> path;
    return path;
}
}  // namespace

void RegisterCommand(TCommand command) {
    auto &commands = Registry();
    // Inserting at the lower bound keeps the table sorted by name whatever order the registrars
    // run in. Nothing rejects a duplicate name; it lands in front of the earlier one.
    auto at = std::lower_bound(commands.begin(), commands.end(), command.Name,
                               [](const TCommand &c, const std::string &name) { return c.Name < name; });
    commands.insert(at, std::move(command));
}

const std::vector<TCommand> &Commands() {
    return Registry();
}

int UsageError(const std::string &command, const std::string &message) {
    std::cerr << "vantrell-cli: " << message << "\n";
    for (const auto &c : Registry())
        if (c.Name == command) PrintUsage(c, std::cerr);
    std::cerr.flush();
    return 2;
}

void PrintUsage(const TCommand &command, std::ostream &out) {
    out << "usage:\n";
    size_t start = 0;
    while (start < command.Usage.size()) {
        size_t end = command.Usage.find('\n', start);
        if (end == std::string::npos) end = command.Usage.size();
        out << "  vantrell-cli " << command.Usage.substr(start, end - start) << "\n";
        // On the last line end is the string's size, so start passes it and the loop stops. A
        // trailing newline adds no empty usage line.
        start = end + 1;
    }
    if (!command.Notes.empty()) out << "\n" << command.Notes;
}

const std::optional<std::string> &ConfigPathOverride() {
    return ConfigOverride();
}
void SetConfigPathOverride(std::string path) {
    ConfigOverride() = std::move(path);
}

TCliArgs::TCliArgs(const TArgs &args, std::set<std::string> valueOptions, std::set<std::string> flagOptions) {
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Anything that does not begin with two dashes is a positional, so "-x" is one too.
        if (optionsDone || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            FPositional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        std::string name = a.substr(2);
        std::optional<std::string> inlineValue;
        // Only the first '=' splits: "--name=a=b" gives the value "a=b".
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (valueOptions.count(name)) {
            if (inlineValue) {
                FValues.emplace_back(name, *inlineValue);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as it stands, even when it looks like an option
                // itself.
                FValues.emplace_back(name, args[++i]);
            } else {
                FError = "option --" + name + " needs a value";
                return;
            }
        } else if (flagOptions.count(name) && !inlineValue) {
            // A flag written with a value, such as "--json=1", falls through to the unknown option
            // error.
            FFlags.insert(name);
        } else {
            FError = "unknown option --" + name;
            return;
        }
    }
}

std::optional<std::string> TCliArgs::Value(const std::string &name) const {
    std::optional<std::string> last;
    for (const auto &[n, v] : FValues)
        if (n == name) last = v;
    return last;
}

std::vector<std::string> TCliArgs::Values(const std::string &name) const {
    std::vector<std::string> all;
    for (const auto &[n, v] : FValues)
        if (n == name) all.push_back(v);
    return all;
}

bool TCliArgs::Flag(const std::string &name) const {
    return FFlags.count(name) != 0;
}

}  // namespace cli
