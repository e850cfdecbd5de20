#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "BuildInfo.h"
#include "Cli.h"
#include "Docs.h"

namespace {

void PrintHelp(std::ostream &out) {
    out << "vantrell-cli " << VT_VERSION_TEXT << " - command-line companion of Vantrell\n\n"
        << "usage: vantrell-cli [--config PATH] COMMAND [ARGS...]\n"
        << "       vantrell-cli COMMAND --help\n\n"
        << "global options:\n"
        << "  --config PATH   use this settings file instead of the usual config.cfg\n"
        << "  --help, -h      show this help\n"
        << "  --version       show the version\n"
        << "  --man           print the manual page (roff)\n\n"
        << "commands:\n";
    for (const auto &c : cli::Commands()) {
        out << "  " << c.Name;
        if (c.Name.size() < 12)
            out << std::string(12 - c.Name.size(), ' ');
        else
            out << "  ";
        out << c.Summary << "\n";
        size_t start = 0;
        while (start < c.Usage.size()) {
            size_t end = c.Usage.find('\n', start);
            if (end == std::string::npos) end = c.Usage.size();
            out << "      vantrell-cli " << c.Usage.substr(start, end - start) << "\n";
            start = end + 1;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    int i = 1;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h") || !std::strcmp(a, "help")) {
            PrintHelp(std::cout);
            return 0;
        }
        if (!std::strcmp(a, "--version")) {
            std::cout << "vantrell-cli " << VT_VERSION_TEXT << "\n";
            return 0;
        }
        if (!std::strcmp(a, "--man")) {
            std::cout << cli::ManPage();
            return 0;
        }
        if (!std::strcmp(a, "--config") || !std::strncmp(a, "--config=", 9)) {
            if (a[8] == '=') {
                cli::SetConfigPathOverride(a + 9);
            } else if (i + 1 < argc) {
                cli::SetConfigPathOverride(argv[++i]);
            } else {
                std::cerr << "vantrell-cli: option --config needs a value\n";
                return 2;
            }
            continue;
        }
        break;
    }
    if (i >= argc) {
        PrintHelp(std::cerr);
        return 2;
    }
    std::string name = argv[i];
    cli::TArgs args(argv + i + 1, argv + argc);
    for (const auto &c : cli::Commands()) {
        if (c.Name != name) continue;
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            cli::PrintUsage(c, std::cout);
            return 0;
        }
        // Commands report what they expect to go wrong; anything else still ends in words.
        try {
            return c.Run(args);
        } catch (const std::bad_alloc &) {
            std::cerr << "vantrell-cli: " << name << ": not enough memory\n";
        } catch (const std::exception &e) {
            std::cerr << "vantrell-cli: " << name << ": " << e.what() << "\n";
        }
        return 1;
    }
    std::cerr << "vantrell-cli: unknown command '" << name << "'\n\n";
    PrintHelp(std::cerr);
    return 2;
}
