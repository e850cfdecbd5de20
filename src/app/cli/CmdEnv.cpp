// vantrell-cli env / exec: terminal programs through the running program's relay.
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Cli.h"
#include "core/ControlSocket.h"

namespace {

struct TProxyEnv {
    std::vector<std::pair<std::string, std::string>> Vars;
};

// A pattern of the never-list as no_proxy writes it, if it can: domains as they are, "*.x"
// as ".x". Other wildcards and fragments have no no_proxy form; the relay still applies them.
bool NoProxyForm(const std::string &pattern, std::string &out) {
    std::string p = pattern;
    if (p.rfind("*.", 0) == 0) p = p.substr(1);
    if (p.empty() || p.find('*') != std::string::npos) return false;
    const std::string name = p.front() == '.' ? p.substr(1) : p;
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    // a fragment (no dot inside) is matched anywhere by the relay, as a whole name by no_proxy
    if (p.front() != '.' && name.find('.') == std::string::npos) return false;
    for (char c : p)
        if (static_cast<unsigned char>(c) <= ' ' || c == ',') return false;
    out = p;
    return true;
}

// Asks the running program for its relay's port and never-list.
int ProxyEnvironment(const char *cmd, TProxyEnv &env) {
    QByteArray text;
    const int rc = cli::AskProgram(control::EncodeRequest(QStringLiteral("status")), 30000, text);
    if (rc != 0) {
        std::cerr << "vantrell-cli: " << cmd << ": " << text.toStdString() << "\n";
        return rc;
    }
    const QJsonObject status = QJsonDocument::fromJson(text).object();
    const int port = status.value(QStringLiteral("port")).toInt();
    if (port <= 0 || port > 65535 || status.value(QStringLiteral("relay")).toString() != QLatin1String("on")) {
        std::cerr << "vantrell-cli: " << cmd << ": the program's relay is not listening\n";
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::string noProxy = "localhost,127.0.0.1,::1";
    for (const auto &v : status.value(QStringLiteral("direct")).toArray()) {
        std::string form;
        if (NoProxyForm(v.toString().toStdString(), form)) noProxy += "," + form;
    }
    for (const char *name : {"http_proxy", "https_proxy"}) env.Vars.emplace_back(name, "http://" + address);
    // Programs that speak SOCKS hand names to the relay unresolved.
    env.Vars.emplace_back("all_proxy", "socks5h://" + address);
    env.Vars.emplace_back("no_proxy", noProxy);
    const size_t lower = env.Vars.size();
    for (size_t i = 0; i < lower; ++i) {
        std::string upper = env.Vars[i].first;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        env.Vars.emplace_back(upper, env.Vars[i].second);
    }
    return 0;
}

std::string PosixQuoted(const std::string &v) {
    std::string out = "'";
    for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string FishQuoted(const std::string &v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

int RunEnv(const cli::TArgs &args) {
    cli::TCliArgs a(args, {}, {"fish"});
    if (!a.Ok()) return cli::UsageError("env", a.Error());
    if (!a.Positional().empty()) return cli::UsageError("env", "unexpected argument '" + a.Positional().front() + "'");
    TProxyEnv env;
    if (int rc = ProxyEnvironment("env", env)) return rc;
    for (const auto &[name, value] : env.Vars) {
        if (a.Flag("fish"))
            std::cout << "set -gx " << name << " " << FishQuoted(value) << ";\n";
        else
            std::cout << "export " << name << "=" << PosixQuoted(value) << ";\n";
    }
    return 0;
}

int RunExec(const cli::TArgs &args) {
    // Everything after "--" (or the first word that is not an option) is the command, as it stands.
    size_t at = 0;
    if (at < args.size() && args[at] == "--") ++at;
    if (at >= args.size()) return cli::UsageError("exec", "no command to run");
    if (at == 0 && args[0].rfind("--", 0) == 0) return cli::UsageError("exec", "unknown option " + args[0]);
    TProxyEnv env;
    if (int rc = ProxyEnvironment("exec", env)) return rc;
    for (const auto &[name, value] : env.Vars) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv;
    for (size_t i = at; i < args.size(); ++i) argv.push_back(const_cast<char *>(args[i].c_str()));
    argv.push_back(nullptr);
    std::cout.flush();
    ::execvp(argv[0], argv.data());
    const int err = errno;
    std::cerr << "vantrell-cli: exec: cannot run '" << args[at] << "': " << std::strerror(err) << "\n";
    return err == ENOENT ? 127 : 126;
}

}  // namespace

VT_CLI_COMMAND("env", "env [--fish]",
               "print the proxy variables for the running program's relay, in shell syntax (exit 4 when none runs)",
               RunEnv,
               "Prints http_proxy, https_proxy (http://127.0.0.1:PORT), all_proxy (socks5h://127.0.0.1:PORT),\n"
               "no_proxy (loopback and the never-through-a-proxy list) and their upper-case forms.\n"
               "Use it as: eval \"$(vantrell-cli env)\"   or in fish: vantrell-cli env --fish | source\n");
VT_CLI_COMMAND("exec", "exec -- COMMAND [ARGS...]",
               "run a program with the proxy variables of the running program's relay (exit 4 when none runs)", RunExec,
               "The command's exit status is exec's; 127 when it cannot be found. The variables are those\n"
               "that 'vantrell-cli env' prints.\n");
