#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "Cli.h"
#include "platform/StopRequests.h"
#include "relay/ProxyServer.h"

namespace {

// "host:port" or "[v6]:port" with a port in range; false when it is not one.
bool SplitHostPort(const std::string &text, std::string &host, int &port, bool allowZero) {
    size_t colon;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        // In "[::1]:8080" the closing bracket is at 4, so the colon must be at 5. The colons
        // inside the brackets are never taken for the port's.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // Without brackets exactly one colon is allowed: in "::1:8080" the port could not be told
        // from the address.
        if (colon == std::string::npos || text.find(':') != colon) return false;
    }
    // The brackets stay part of the host, so "[::1]:8080" gives "[::1]".
    host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    // Five digits at most keep stoi from overflowing: the largest value is 99999. A number such as
    // 70000 passes here and is refused by the range check below.
    if (host.empty() || digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    port = std::stoi(digits);
    // host and port may already be changed when this is false, so callers must not use them then.
    return port <= 65535 && (allowZero || port > 0);
}

// The relay is never an open proxy: it listens on loopback addresses only. The name is
// resolved here, once, and the relay binds the address found, so what was checked is what
// is used. Returns false (with the reason in why) unless every address is a loopback one.
bool LoopbackListenAddress(const std::string &host, std::string &address, std::string &why) {
    std::vector<std::string> addresses;
    try {
        addresses = relay::net::ResolveAddresses(host);
    } catch (const std::exception &e) {
        why = e.what();
        return false;
    }
    if (addresses.empty()) {
        why = "'" + host + "' has no address";
        return false;
    }
    for (const auto &a : addresses) {
        if (!relay::net::IsLoopbackAddress(a)) {
            // For a name, the address that failed is added in parentheses; for a plain address it
            // would only repeat the host.
            why = "--listen must be a loopback address (127.0.0.1), not '" + host + "'" +
                  (a == host ? std::string() : " (" + a + ")");
            return false;
        }
    }
    address = addresses.front();
    return true;
}

// USER:PASS for the relay's --NAME credentials: from --NAME, from the first line of the file
// --NAME-file names, or from the environment variable env. Returns false with the reason in why.
bool Credentials(const cli::TCliArgs &a, const std::string &name, const char *env, std::string &out, std::string &why) {
    // An option wins over the environment variable, which is looked at only when neither option is
    // given. An empty variable counts as unset. With no source at all, out is empty and the result
    // is true, as credentials are optional.
    auto plain = a.Value(name);
    auto file = a.Value(name + "-file");
    if (plain && file) {
        why = "give either --" + name + " or --" + name + "-file";
        return false;
    }
    std::string source = "--" + name;
    if (file) {
        source += "-file's first line";
        std::ifstream in(*file, std::ios::binary);
        std::string line;
        if (!in || !std::getline(in, line)) {
            why = "cannot read --" + name + "-file '" + *file + "'";
            return false;
        }
        // The file is opened in binary mode, so a line ending in CR LF keeps its CR, which would
        // otherwise become the last character of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out = line;
    } else if (plain) {
        out = *plain;
    } else if (const char *v = std::getenv(env); v && *v) {
        out = v;
        source = env;
    } else {
        out.clear();
        return true;
    }
    // Only the colon is required. The message names the source and leaves out the value, so a
    // mistyped password does not end up on the screen.
    if (out.find(':') == std::string::npos) {
        why = source + " must be USER:PASS";
        return false;
    }
    return true;
}

int RunRelay(const cli::TArgs &args) {
    const char *cmd = "relay";
    cli::TCliArgs a(args,
                    {"listen", "gateway", "gateway-auth", "gateway-auth-file", "local", "local-auth", "local-auth-file",
                     "gateway-hosts", "direct-hosts"},
                    {"verbose"});
    if (!a.Ok()) return cli::UsageError(cmd, a.Error());
    if (!a.Positional().empty()) return cli::UsageError(cmd, "unexpected argument '" + a.Positional().front() + "'");
    auto listen = a.Value("listen");
    if (!listen) return cli::UsageError(cmd, "--listen ADDR:PORT is required");
    std::string listenHost;
    int listenPort = 0;
    if (!SplitHostPort(*listen, listenHost, listenPort, true))
        return cli::UsageError(cmd, "--listen wants ADDR:PORT, not '" + *listen + "'");
    std::string listenAddress, why;
    if (!LoopbackListenAddress(listenHost, listenAddress, why)) return cli::UsageError(cmd, why);
    std::string h;
    int p = 0;
    for (const char *opt : {"gateway", "local"}) {
        auto v = a.Value(opt);
        if (v && !SplitHostPort(*v, h, p, false))
            return cli::UsageError(cmd, std::string("--") + opt + " wants HOST:PORT, not '" + *v + "'");
    }
    std::string gatewayAuth, localAuth;
    if (!Credentials(a, "gateway-auth", "VANTRELL_GATEWAY_AUTH", gatewayAuth, why) ||
        !Credentials(a, "local-auth", "VANTRELL_LOCAL_AUTH", localAuth, why))
        return cli::UsageError(cmd, why);

    relay::TProxyServer server;
    server.Bindings().push_back({listenAddress, listenPort});
    std::vector<std::string> hosts;
    if (auto v = a.Value("gateway-hosts")) {
        hosts = relay::THostPatterns::Split(*v);
    } else if (a.Value("gateway")) {
        hosts.push_back(".");  // every host name with a dot goes through the gateway
    }
    server.SetGatewayHosts(hosts);
    server.SetDirectHosts(relay::THostPatterns::Split(a.Value("direct-hosts").value_or("")));
    server.SetGatewayProxy(a.Value("gateway").value_or(""));
    server.SetGatewayProxyUserPass(gatewayAuth);
    server.SetLocalProxy(a.Value("local").value_or(""));
    server.SetLocalProxyUserPass(localAuth);
    std::mutex logLock;
    if (a.Flag("verbose")) {
        server.SetOnDebugData([&logLock](const std::string &text) {
            std::lock_guard<std::mutex> g(logLock);
            std::cerr << text << std::endl;
        });
    }
    server.OnException = [&](relay::TServerContext &, const std::exception &e) {
        if (!a.Flag("verbose")) return;
        std::lock_guard<std::mutex> g(logLock);
        std::cerr << "connection ended: " << e.what() << std::endl;
    };

    platform::InstallStopRequests();
    relay::net::RaiseFileLimit();
    try {
        server.SetActive(true);
    } catch (const std::exception &e) {
        std::cerr << "vantrell-cli: " << e.what() << "\n";
        return 1;
    }
    std::cout << "listening on " << listenHost << ":" << server.Bindings().front().Port << std::endl;
    platform::WaitForStopRequest();
    server.SetActive(false);
    return 0;
}

}  // namespace

VT_CLI_COMMAND("relay",
               "relay --listen ADDR:PORT [--gateway HOST:PORT] [--gateway-auth-file FILE | --gateway-auth USER:PASS] "
               "[--local HOST:PORT] [--local-auth-file FILE | --local-auth USER:PASS] "
               "[--gateway-hosts PATTERN[,PATTERN...]] [--direct-hosts PATTERN[,PATTERN...]] [--verbose]",
               "run the local relay (HTTP, SOCKS5 and SOCKS4a on one port) until SIGINT or SIGTERM", RunRelay,
               "ADDR must be a loopback address, or a name that resolves to loopback addresses only.\n"
               "Host patterns: 'name.tld' or '.name.tld' (that name and every name under it), '*' wildcards\n"
               "('*.bank.example', 'mail.*'), anything else a fragment found anywhere in the name ('.' = every\n"
               "name with a dot). --gateway-hosts: only these go through the gateway (default '.');\n"
               "--direct-hosts: these never do.\n"
               "Credentials: --gateway-auth and --local-auth are visible to every user of this machine\n"
               "(in the process list); prefer --gateway-auth-file / --local-auth-file (USER:PASS on the\n"
               "file's first line) or the environment variables VANTRELL_GATEWAY_AUTH and VANTRELL_LOCAL_AUTH.\n"
               "--verbose prints every request and answer to stderr, with credentials hidden.\n");
