// vantrell-service: the product's web service. Serves the type page that checkers ask how a
// proxy shows them ("the judge").
#include <QCoreApplication>
#include <QMetaObject>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BuildInfo.h"
#include "Dnsbl.h"
#include "Judge.h"
#include "ServiceServer.h"

using namespace service;

namespace {

const char *kUsage =
    "usage: vantrell-service [--listen ADDR:PORT] [--trusted-proxy ADDR]... [--botnet-file FILE]\n"
    "                        [--dnsbl ZONE]... [--dns-server ADDR[:PORT]] [--threads N]\n"
    "\n"
    "  --listen ADDR:PORT      address to serve on (default 127.0.0.1:8765; port 0 picks one)\n"
    "  --trusted-proxy ADDR    a reverse proxy in front of the service whose X-Forwarded-For\n"
    "                          is believed (repeatable)\n"
    "  --botnet-file FILE      addresses known as bot-net members, one a line\n"
    "  --dnsbl ZONE            a DNS block list asked about proxy addresses (repeatable)\n"
    "  --dns-server ADDR[:PORT] name server for the block lists (default: the system's)\n"
    "  --threads N             connections served at once (default 128)\n";

int UsageError(const std::string &message) {
    std::cerr << "vantrell-service: " << message << "\n" << kUsage;
    return 2;
}

bool ParseListen(const std::string &text, TListenOptions &out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!CanonicalAddress(host)) return false;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    int p = std::stoi(port);
    if (p > 65535) return false;
    out.Host = host;
    out.Port = p;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    TListenOptions listen;
    std::vector<std::string> trusted, zones;
    std::string botnetFile, dnsServer;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "vantrell-service " << VT_VERSION_TEXT << "\n";
            return 0;
        } else if (a == "--listen") {
            if (!value(v) || !ParseListen(v, listen)) return UsageError("--listen wants ADDR:PORT");
        } else if (a == "--trusted-proxy") {
            if (!value(v) || !CanonicalAddress(v)) return UsageError("--trusted-proxy wants an address");
            trusted.push_back(v);
        } else if (a == "--botnet-file") {
            if (!value(botnetFile) || botnetFile.empty()) return UsageError("--botnet-file wants a file");
        } else if (a == "--dnsbl") {
            if (!value(v) || !TDnsbl::ValidZone(v)) return UsageError("--dnsbl wants a zone name");
            zones.push_back(v);
        } else if (a == "--dns-server") {
            if (!value(dnsServer) || !TDnsbl::ValidServer(dnsServer))
                return UsageError("--dns-server wants ADDR or ADDR:PORT");
        } else if (a == "--threads") {
            if (!value(v) || v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(v) < 1)
                return UsageError("--threads wants a number from 1 to 9999");
            listen.Threads = std::stoi(v);
        } else {
            return UsageError("unknown argument " + a);
        }
    }

    auto judge = std::make_shared<TJudge>();
    for (const auto &t : trusted) judge->AddTrustedProxy(t);
    if (!botnetFile.empty()) {
        std::string error;
        if (!judge->LoadBotnetFile(botnetFile, error)) {
            std::cerr << "vantrell-service: " << error << "\n";
            return 2;
        }
    }
    if (!zones.empty())
        judge->SetDnsbl(
            std::make_shared<TDnsbl>(zones, dnsServer, std::chrono::milliseconds(1500), std::chrono::minutes(10)));

    // Signals are taken by one thread with sigwait, so no handler runs inside the server's
    // threads; they are blocked before any other thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    TServiceServer server(judge);
    std::string error;
    int port = server.Bind(listen, error);
    if (port < 0) {
        std::cerr << "vantrell-service: " << error << "\n";
        return 1;
    }
    std::string shownHost = listen.Host.find(':') != std::string::npos ? "[" + listen.Host + "]" : listen.Host;
    std::printf("listening on %s:%d\n", shownHost.c_str(), port);
    std::fflush(stdout);

    std::thread serving([&] { server.Serve(); });
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.Stop();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    serving.join();
    waiter.join();
    return 0;
}
