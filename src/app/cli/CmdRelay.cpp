#include <pthread.h>

#include <csignal>
#include <iostream>
#include <mutex>

#include "Cli.h"
#include "relay/ProxyServer.h"

namespace {

// "host:port" or "[v6]:port" with a port in range; false when it is not one.
bool SplitHostPort(const std::string &text, std::string &host, int &port, bool allowZero) {
    size_t colon;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) return false;
    }
    host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    if (host.empty() || digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    port = std::stoi(digits);
    return port <= 65535 && (allowZero || port > 0);
}

// The relay is never an open proxy: it listens on loopback addresses only.
bool IsLoopback(const std::string &host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

int RunRelay(const cli::TArgs &args) {
    const char *cmd = "relay";
    cli::TCliArgs a(args, {"listen", "gateway", "gateway-auth", "local", "local-auth", "gateway-hosts"}, {"verbose"});
    if (!a.Ok()) return cli::UsageError(cmd, a.Error());
    if (!a.Positional().empty()) return cli::UsageError(cmd, "unexpected argument '" + a.Positional().front() + "'");
    auto listen = a.Value("listen");
    if (!listen) return cli::UsageError(cmd, "--listen ADDR:PORT is required");
    std::string listenHost;
    int listenPort = 0;
    if (!SplitHostPort(*listen, listenHost, listenPort, true))
        return cli::UsageError(cmd, "--listen wants ADDR:PORT, not '" + *listen + "'");
    if (!IsLoopback(listenHost))
        return cli::UsageError(cmd, "--listen must be a loopback address (127.0.0.1), not '" + listenHost + "'");
    std::string h;
    int p = 0;
    for (const char *opt : {"gateway", "local"}) {
        auto v = a.Value(opt);
        if (v && !SplitHostPort(*v, h, p, false))
            return cli::UsageError(cmd, std::string("--") + opt + " wants HOST:PORT, not '" + *v + "'");
    }
    for (const char *opt : {"gateway-auth", "local-auth"}) {
        auto v = a.Value(opt);
        if (v && v->find(':') == std::string::npos)
            return cli::UsageError(cmd, std::string("--") + opt + " wants USER:PASS");
    }

    relay::TProxyServer server;
    server.Bindings().push_back({listenHost == "[::1]" ? "::1" : listenHost, listenPort});
    std::vector<std::string> hosts;
    if (auto v = a.Value("gateway-hosts")) {
        size_t start = 0;
        while (start <= v->size()) {
            size_t comma = v->find(',', start);
            std::string part = v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!part.empty()) hosts.push_back(part);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (a.Value("gateway")) {
        hosts.push_back(".");  // every host name with a dot goes through the gateway
    }
    server.SetGatewayHosts(hosts);
    server.SetGatewayProxy(a.Value("gateway").value_or(""));
    server.SetGatewayProxyUserPass(a.Value("gateway-auth").value_or(""));
    server.SetLocalProxy(a.Value("local").value_or(""));
    server.SetLocalProxyUserPass(a.Value("local-auth").value_or(""));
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

    // Every thread inherits the blocked signals; this one alone takes them, with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    relay::net::RaiseFileLimit();
    try {
        server.SetActive(true);
    } catch (const std::exception &e) {
        std::cerr << "vantrell-cli: " << e.what() << "\n";
        return 1;
    }
    std::cout << "listening on " << listenHost << ":" << server.Bindings().front().Port << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.SetActive(false);
    return 0;
}

}  // namespace

VT_CLI_COMMAND("relay",
               "relay --listen ADDR:PORT [--gateway HOST:PORT] [--gateway-auth USER:PASS] "
               "[--local HOST:PORT] [--local-auth USER:PASS] [--gateway-hosts TEXT[,TEXT...]] [--verbose]",
               "run the local relay in the foreground until SIGINT or SIGTERM", RunRelay);
