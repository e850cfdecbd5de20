#include "Docs.h"

#include <algorithm>
#include <sstream>

#include "BuildInfo.h"

namespace cli {

namespace {

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string StripBrackets(std::string w) {
    while (!w.empty() && w.front() == '[') w.erase(w.begin());
    while (!w.empty() && w.back() == ']') w.pop_back();
    return w;
}

bool IsWord(const std::string &w) {
    if (w.empty() || w.front() < 'a' || w.front() > 'z') return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

bool IsPlaceholder(const std::string &w) {
    return !w.empty() && w.front() >= 'A' && w.front() <= 'Z';
}

bool NamesFile(const std::string &placeholder) {
    for (const char *f : {"FILE", "PATH", "SRC", "DST"})
        if (placeholder.find(f) != std::string::npos) return true;
    return false;
}

// Texts for roff: backslashes doubled, minus signs as such, no line taken for a request.
std::string Roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    std::string fixed;
    for (const auto &line : Split(out, '\n')) {
        if (!line.empty() && (line.front() == '.' || line.front() == '\'')) fixed += "\\&";
        fixed += line + "\n";
    }
    return fixed;
}

std::string FishQuoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string ZshDescription(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '[' || c == ']' || c == ':')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string Joined(const std::vector<std::string> &words) {
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string AllCommandNames() {
    std::vector<std::string> names;
    for (const auto &c : Commands()) names.push_back(c.Name);
    return Joined(names);
}

std::string Bash() {
    std::ostringstream s;
    s << "# bash completion for vantrell-cli (vantrell-cli completion bash)\n"
         "_vantrell_cli() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local cmd='' at=0 i\n"
         "    COMPREPLY=()\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in\n"
         "            --config) ((i++)) ;;\n"
         "            -*) ;;\n"
         "            *) cmd=${COMP_WORDS[i]}; at=$i; break ;;\n"
         "        esac\n"
         "    done\n"
         "    if [[ -z $cmd ]]; then\n"
         "        if [[ $prev == --config ]]; then\n"
         "            compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "        else\n"
         "            COMPREPLY=($(compgen -W '--config --help --version "
      << AllCommandNames()
      << "' -- \"$cur\"))\n"
         "        fi\n"
         "        return\n"
         "    fi\n"
         "    local opts='' files='' subs=''\n"
         "    case $cmd in\n";
    for (const auto &c : Commands()) {
        const auto syntax = ParseSyntax(c);
        std::vector<std::string> names{"--help"}, fileValues, otherValues;
        for (const auto &o : syntax.Options) {
            names.push_back(o.Name);
            if (!o.Value.empty()) (o.TakesFile() ? fileValues : otherValues).push_back(o.Name);
        }
        s << "        " << c.Name << ")\n";
        if (!fileValues.empty() || !otherValues.empty()) {
            s << "            case $prev in\n";
            if (!fileValues.empty()) {
                std::string alts;
                for (const auto &n : fileValues) alts += (alts.empty() ? "" : "|") + n;
                s << "                " << alts
                  << ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
            }
            if (!otherValues.empty()) {
                std::string alts;
                for (const auto &n : otherValues) alts += (alts.empty() ? "" : "|") + n;
                s << "                " << alts << ") return ;;\n";
            }
            s << "            esac\n";
        }
        s << "            opts='" << Joined(names) << "' subs='" << Joined(syntax.Subcommands)
          << "' files=" << (syntax.Files ? "1" : "") << " ;;\n";
    }
    s << "        *) return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "    elif [[ -n $subs ]] && ((COMP_CWORD == at + 1)); then\n"
         "        COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\"))\n"
         "    elif [[ -n $files ]]; then\n"
         "        compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -F _vantrell_cli vantrell-cli\n";
    return s.str();
}

std::string Zsh() {
    std::ostringstream s;
    s << "#compdef vantrell-cli\n"
         "# zsh completion for vantrell-cli (vantrell-cli completion zsh)\n"
         "_vantrell_cli() {\n"
         "    local curcontext=$curcontext state line\n"
         "    local -a commands\n"
         "    commands=(\n";
    for (const auto &c : Commands()) s << "        '" << c.Name << ":" << ZshDescription(c.Summary) << "'\n";
    s << "    )\n"
         "    _arguments -C \\\n"
         "        '--config=[use this settings file instead of the usual config.cfg]:settings file:_files' \\\n"
         "        '(- *)--help[show the help]' '(- *)--version[show the version]' \\\n"
         "        '1:command:->command' '*::argument:->argument'\n"
         "    case $state in\n"
         "        command) _describe -t commands 'vantrell-cli command' commands ;;\n"
         "        argument)\n"
         "            case $words[1] in\n";
    for (const auto &c : Commands()) {
        const auto syntax = ParseSyntax(c);
        s << "                " << c.Name << ") _arguments '--help[show the usage]'";
        for (const auto &o : syntax.Options) {
            if (o.Value.empty())
                s << " '*" << o.Name << "'";
            else
                s << " '*" << o.Name << "=:" << ZshDescription(o.Value) << ":" << (o.TakesFile() ? "_files" : "")
                  << "'";
        }
        if (!syntax.Subcommands.empty()) s << " '1:subcommand:(" << Joined(syntax.Subcommands) << ")'";
        if (syntax.Files) s << " '*:file:_files'";
        s << " ;;\n";
    }
    s << "            esac ;;\n"
         "    esac\n"
         "}\n"
         "_vantrell_cli \"$@\"\n";
    return s.str();
}

std::string Fish() {
    std::ostringstream s;
    s << "# fish completion for vantrell-cli (vantrell-cli completion fish)\n"
         "complete -c vantrell-cli -f\n"
         "complete -c vantrell-cli -n __fish_use_subcommand -l config -r -F -d 'use this settings file'\n"
         "complete -c vantrell-cli -n __fish_use_subcommand -l help -d 'show the help'\n"
         "complete -c vantrell-cli -n __fish_use_subcommand -l version -d 'show the version'\n";
    for (const auto &c : Commands())
        s << "complete -c vantrell-cli -n __fish_use_subcommand -a " << c.Name << " -d " << FishQuoted(c.Summary)
          << "\n";
    for (const auto &c : Commands()) {
        const auto syntax = ParseSyntax(c);
        const std::string in = "'__fish_seen_subcommand_from " + c.Name + "'";
        for (const auto &o : syntax.Options) {
            s << "complete -c vantrell-cli -n " << in << " -l " << o.Name.substr(2);
            if (!o.Value.empty()) s << (o.TakesFile() ? " -r -F" : " -x");
            s << "\n";
        }
        if (!syntax.Subcommands.empty()) {
            const std::string subs = Joined(syntax.Subcommands);
            s << "complete -c vantrell-cli -n '__fish_seen_subcommand_from " << c.Name
              << "; and not __fish_seen_subcommand_from " << subs << "' -a " << FishQuoted(subs) << "\n";
        }
        if (syntax.Files) s << "complete -c vantrell-cli -n " << in << " -F\n";
    }
    return s.str();
}

}  // namespace

bool TOptionSyntax::TakesFile() const {
    return NamesFile(Value);
}

TCommandSyntax ParseSyntax(const TCommand &command) {
    TCommandSyntax out;
    auto addOption = [&out](const std::string &name, const std::string &value) {
        for (auto &o : out.Options)
            if (o.Name == name) {
                if (o.Value.empty()) o.Value = value;
                return;
            }
        out.Options.push_back({name, value});
    };
    for (const auto &line : Split(command.Usage, '\n')) {
        const auto words = Words(line);
        bool leading = true;  // still among the words that choose a sub-command
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string raw = words[i], w = StripBrackets(raw);
            if (w == "|" || w.empty()) continue;
            if (w.rfind("--", 0) == 0) {
                leading = false;
                const std::string name = w.substr(0, w.find('='));
                std::string value;
                if (raw.back() != ']' && i + 1 < words.size() && words[i + 1].front() != '[' &&
                    IsPlaceholder(words[i + 1]))
                    value = StripBrackets(words[++i]);
                addOption(name, value);
                continue;
            }
            const auto alternatives = Split(w, '|');
            if (leading && std::all_of(alternatives.begin(), alternatives.end(), IsWord)) {
                for (const auto &a : alternatives)
                    if (std::find(out.Subcommands.begin(), out.Subcommands.end(), a) == out.Subcommands.end())
                        out.Subcommands.push_back(a);
                continue;
            }
            leading = false;
            if (NamesFile(w)) out.Files = true;
        }
    }
    return out;
}

std::string CompletionScript(const std::string &shell) {
    if (shell == "bash") return Bash();
    if (shell == "zsh") return Zsh();
    if (shell == "fish") return Fish();
    return {};
}

std::string ManPage() {
    std::ostringstream s;
    s << ".TH VANTRELL-CLI 1 \"\" \"Vantrell " VT_VERSION_TEXT
         "\" \"User Commands\"\n"
         ".SH NAME\n"
         "vantrell\\-cli \\- command\\-line companion of Vantrell\n"
         ".SH SYNOPSIS\n"
         ".B vantrell\\-cli\n"
         "[\\fB\\-\\-config\\fR \\fIPATH\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR...]\n"
         ".br\n"
         ".B vantrell\\-cli\n"
         "\\fICOMMAND\\fR \\fB\\-\\-help\\fR\n"
         ".SH DESCRIPTION\n"
         ".B vantrell\\-cli\n"
         "reads and checks proxy lists, looks up countries, shows and repairs the settings file, runs the local "
         "relay, takes the browsers' proxy settings over and puts them back, and controls the running tray "
         "program\n"
         ".BR vantrell (1).\n"
         ".SH OPTIONS\n"
         ".TP\n"
         "\\fB\\-\\-config\\fR \\fIPATH\\fR\n"
         "Use this settings file instead of the usual config.cfg.\n"
         ".TP\n"
         "\\fB\\-\\-help\\fR, \\fB\\-h\\fR\n"
         "Show the commands and their usage.\n"
         ".TP\n"
         "\\fB\\-\\-version\\fR\n"
         "Show the version.\n"
         ".SH COMMANDS\n";
    for (const auto &c : Commands()) {
        s << ".SS " << Roff(c.Name) << Roff(c.Summary) << ".PP\n.nf\n";
        for (const auto &line : Split(c.Usage, '\n')) s << Roff("vantrell-cli " + line);
        s << ".fi\n";
        if (!c.Notes.empty()) s << ".PP\n" << Roff(c.Notes);
    }
    s << ".SH EXIT STATUS\n"
         "0 on success, 1 when the work failed, 2 for bad arguments; the commands above name their own.\n"
         ".SH FILES\n"
         ".TP\n"
         ".I ~/.config/vantrell/config.cfg\n"
         "The settings (or config.cfg beside a program that is not installed, when that folder is writable).\n"
         ".TP\n"
         ".I ~/.config/vantrell/registry.conf\n"
         "The record of every browser setting a takeover changed.\n"
         ".SH SEE ALSO\n"
         ".BR vantrell (1),\n"
         ".BR vantrell\\-service (1)\n";
    return s.str();
}

}  // namespace cli
