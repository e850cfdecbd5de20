// vt-proxyfarm: the fake proxy farm as a program, for benchmarks and by-hand runs.
//   vt-proxyfarm --tls-dir DIR [--outbound ADDR] [--slow-rate BYTES/S] [--list FILE] KIND:COUNT[:DELAYMS]...
// Prints "pages HTTP-BASE HTTPS-BASE", one "127.0.0.1:PORT<TAB>KIND" line per proxy (to FILE with
// --list), then "ready"; serves until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "support/ProxyFarm.h"

int main(int argc, char **argv) {
    std::string tlsDir = VT_FARM_TLS_DIR, outbound = "127.0.0.2", listFile;
    long long slowRate = 64 << 10;
    struct TGroup {
        farm::TKind Kind;
        int Count, Delay;
    };
    std::vector<TGroup> groups;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--tls-dir" && value) {
            tlsDir = argv[++i];
        } else if (a == "--outbound" && value) {
            outbound = argv[++i];
        } else if (a == "--slow-rate" && value) {
            slowRate = std::atoll(argv[++i]);
        } else if (a == "--list" && value) {
            listFile = argv[++i];
        } else {
            const size_t c1 = a.find(':');
            const size_t c2 = c1 == std::string::npos ? c1 : a.find(':', c1 + 1);
            farm::TKind kind;
            if (c1 == std::string::npos || !farm::KindFromName(a.substr(0, c1), kind)) {
                std::cerr << "vt-proxyfarm: bad argument '" << a << "' (KIND:COUNT[:DELAYMS])\n";
                return 2;
            }
            groups.push_back(
                {kind, std::atoi(a.c_str() + c1 + 1), c2 == std::string::npos ? 0 : std::atoi(a.c_str() + c2 + 1)});
        }
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Signals are taken by sigwait below, so every thread of the farm blocks them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    farm::TProxyFarm f(tlsDir, outbound);
    if (!f.Ok()) {
        std::cerr << "vt-proxyfarm: " << f.Error() << "\n";
        return 1;
    }
    f.SetSlowRate(slowRate);
    std::ofstream list;
    if (!listFile.empty()) list.open(listFile);
    std::ostream &out = listFile.empty() ? std::cout : list;
    std::cout << "pages " << f.HttpUrl("") << " " << f.HttpsUrl("") << "\n";
    for (const TGroup &g : groups)
        for (int n = 0; n < g.Count; ++n) {
            const int port = f.Add(g.Kind, g.Delay);
            if (!port) {
                std::cerr << "vt-proxyfarm: out of ports or file descriptors\n";
                return 1;
            }
            out << "127.0.0.1:" << port << "\t" << farm::KindName(g.Kind) << "\n";
        }
    out.flush();
    if (list.is_open()) list.close();
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
