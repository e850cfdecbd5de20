// vantrell-service: the product's web service. Serves the type page that checkers ask how a
// proxy shows them ("the judge"), the proxy list, the update check, the country/port
// catalogue and the FAQ page; reads public proxy lists into its store.
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QRegularExpression>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Answers.h"
#include "BuildInfo.h"
#include "Checker.h"
#include "Dnsbl.h"
#include "Faq.h"
#include "Fetch.h"
#include "Judge.h"
#include "RateLimit.h"
#include "ServiceServer.h"
#include "Store.h"
#include "Worker.h"
#include "core/ServiceApi.h"
#include "platform/StopRequests.h"
#include "proxytest/CheckHttp.h"

using namespace service;

namespace {

const char *kUsage =
    "usage: vantrell-service [OPTIONS]                      serve (the default)\n"
    "       vantrell-service import [--database DB] [--database-password-file FILE] FILE|URL...\n"
    "       vantrell-service release MAJOR.MINOR.BUILD --link URL --message LANG=TEXT... [--database DB]\n"
    "                                [--database-password-file FILE]\n"
    "\n"
    "serving:\n"
    "  --listen ADDR:PORT       address to serve on (default 127.0.0.1:8765; port 0 picks one)\n"
    "  --role web|worker|all    answer requests, read sources, or both (default all)\n"
    "  --database DB            postgresql://USER@HOST[:PORT]/NAME, sqlite:PATH or PATH\n"
    "                           (default $XDG_DATA_HOME/vantrell/service.sqlite); a PostgreSQL password\n"
    "                           comes from PGPASSWORD, ~/.pgpass or --database-password-file (one in\n"
    "                           the address shows in the process list)\n"
    "  --database-password-file FILE  the PostgreSQL password, on the file's first line\n"
    "  --sources FILE           public proxy list addresses, one a line, read every --fetch-interval\n"
    "  --fetch-interval MIN     minutes between readings of the sources (default 60)\n"
    "  --judge-url URL          the judge as the proxies reach it, for the checker's anonymity test\n"
    "                           (default: this service's when it listens on a public address)\n"
    "  --pages FILE             the checker's pages (as vantrell-cli check --pages; default built in)\n"
    "  --check-interval MIN     minutes between checks of a proxy (default 10)\n"
    "  --check-threads N        proxies checked at once, 1 to 10000 (default 64)\n"
    "  --check-timeout SEC      read time-out of a check (default 10; the speed test twice that)\n"
    "  --ca-file FILE           certificates the HTTPS check trusts besides the system's\n"
    "  --no-check               store and serve, but check nothing\n"
    "  --max-lines N            most proxies in one list answer (default 1000)\n"
    "  --refresh SEC            seconds between readings of the store for answers (default 10)\n"
    "  --rate N  --burst N      requests a second per address for lists, update, catalogue and\n"
    "                           FAQ (default 10, bursts of 30; --rate 0: no limit); past it 429\n"
    "  --public-url URL         where users reach this service, for the FAQ links of error answers\n"
    "                           (default http://LISTEN/)\n"
    "  --trusted-proxy ADDR     a reverse proxy in front of the service whose X-Forwarded-For\n"
    "                           is believed (repeatable)\n"
    "  --botnet-file FILE       addresses known as bot-net members, one a line\n"
    "  --dnsbl ZONE             a DNS block list asked about proxy addresses (repeatable)\n"
    "  --dns-server ADDR[:PORT] name server for the block lists (default: the system's)\n"
    "  --threads N              threads serving connections (default: one per core, at least 2)\n"
    "  --max-per-address N      connections open at once from one address (default 64; 0: no cap;\n"
    "                           --trusted-proxy addresses have none)\n"
    "  --head-timeout SEC       seconds for a request head, counted from the connection's start or\n"
    "                           its last answer (default 10)\n";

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

bool SmallNumber(const std::string &v, int min, int max, int &out) {
    if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(v);
    return out >= min && out <= max;
}

// Reports what is wrong with a --database value.
bool ValidDatabase(const std::string &text) {
    const TExpected<TDatabaseSpec> parsed = TDatabaseSpec::Parse(QString::fromStdString(text));
    if (parsed) return true;
    std::cerr << "vantrell-service: " << parsed.Reason().toStdString() << "\n";
    return false;
}

double UnixNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Opens the store named on the command line (or the default) and brings its schema up to date.
// A PostgreSQL password comes from --database-password-file (its first line), or else from
// libpq's own PGPASSWORD or ~/.pgpass; one written into --database shows in the process list.
std::unique_ptr<TStore> OpenStore(const std::string &database, const std::string &passwordFile,
                                  const char *connection) {
    TDatabaseSpec spec = TDatabaseSpec::DefaultSqlite();
    if (!database.empty()) {
        auto parsed = TDatabaseSpec::Parse(QString::fromStdString(database));
        if (!parsed) {
            std::cerr << "vantrell-service: " << parsed.Reason().toStdString() << "\n";
            return nullptr;
        }
        spec = *parsed;
    }
    if (!spec.Password.isEmpty())
        std::cerr << "vantrell-service: warning: a password in --database shows in the process list; give it in "
                     "PGPASSWORD, ~/.pgpass or --database-password-file instead\n";
    if (!passwordFile.empty()) {
        QFile f(QString::fromStdString(passwordFile));
        if (!f.open(QIODevice::ReadOnly)) {
            std::cerr << "vantrell-service: cannot read " << passwordFile << ": " << f.errorString().toStdString()
                      << "\n";
            return nullptr;
        }
        QByteArray line = f.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) {
            std::cerr << "vantrell-service: " << passwordFile << " holds no password on its first line\n";
            return nullptr;
        }
        spec.Password = QString::fromUtf8(line);
    }
    auto store = std::make_unique<TStore>(spec, connection);
    TResult opened = store->Open();
    if (opened) opened = store->Migrate();
    if (!opened) {
        std::cerr << "vantrell-service: " << opened.Reason().toStdString() << "\n";
        return nullptr;
    }
    return store;
}

int Import(int argc, char **argv) {
    std::string database, passwordFile;
    std::vector<std::string> inputs;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--database") {
            if (i + 1 >= argc || !ValidDatabase(argv[i + 1])) return UsageError("--database wants a value");
            database = argv[++i];
        } else if (a == "--database-password-file") {
            if (i + 1 >= argc || !*argv[i + 1]) return UsageError("--database-password-file wants a file");
            passwordFile = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return UsageError("unknown argument " + a);
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return UsageError("import wants at least one FILE or URL");
    QCoreApplication app(argc, argv);
    auto store = OpenStore(database, passwordFile, "import");
    if (!store) return 1;
    int failures = 0;
    for (const auto &input : inputs) {
        std::string body;
        if (IsWebAddress(input)) {
            TExpected<std::string> fetched = FetchUrl(input);
            if (!fetched) {
                std::cerr << "vantrell-service: " << fetched.Reason().toStdString() << "\n";
                ++failures;
                continue;
            }
            body = std::move(*fetched);
        } else {
            QFile f(QString::fromStdString(input));
            if (!f.open(QIODevice::ReadOnly)) {
                std::cerr << "vantrell-service: cannot read " << input << ": " << f.errorString().toStdString() << "\n";
                ++failures;
                continue;
            }
            body = f.readAll().toStdString();
        }
        std::vector<TNewProxy> found = ReadProxies(body);
        TExpected<int> added = store->AddProxies(found, UnixNow());
        if (!added) {
            std::cerr << "vantrell-service: storing " << input << ": " << added.Reason().toStdString() << "\n";
            ++failures;
            continue;
        }
        std::cout << input << ": " << found.size() << " proxies, " << *added << " new\n";
    }
    return failures ? 1 : 0;
}

int Release(int argc, char **argv) {
    std::string database, passwordFile, version, link;
    TRelease release;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--database") {
            if (!value(database) || !ValidDatabase(database)) return UsageError("--database wants a value");
        } else if (a == "--database-password-file") {
            if (!value(passwordFile) || passwordFile.empty())
                return UsageError("--database-password-file wants a file");
        } else if (a == "--link") {
            if (!value(link)) return UsageError("--link wants a URL");
        } else if (a == "--message") {
            if (!value(v)) return UsageError("--message wants LANG=TEXT");
            size_t eq = v.find('=');
            std::string lang = eq == std::string::npos ? "" : v.substr(0, eq);
            std::string text = eq == std::string::npos ? "" : v.substr(eq + 1);
            if (std::find(Languages().begin(), Languages().end(), lang) == Languages().end())
                return UsageError(
                    "--message wants LANG=TEXT with LANG one of english, russian, ukrainian, french, "
                    "spanish, german, slovak");
            if (text.empty() || text.find_first_of("|\r\n") != std::string::npos)
                return UsageError("a release message is one line without \"|\"");
            release.Messages[QString::fromStdString(lang)] = QString::fromStdString(text);
        } else if (version.empty() && a.rfind("--", 0) != 0) {
            version = a;
        } else {
            return UsageError("unknown argument " + a);
        }
    }
    QRegularExpression form("^(\\d{1,6})\\.(\\d{1,6})\\.(\\d{1,6})$");
    auto m = form.match(QString::fromStdString(version));
    if (!m.hasMatch()) return UsageError("release wants a version MAJOR.MINOR.BUILD");
    if (!IsWebAddress(link) || link.find_first_of("| \r\n") != std::string::npos)
        return UsageError("--link wants an http or https address");
    if (!release.Messages.count("english")) return UsageError("release wants at least --message english=TEXT");
    release.Major = m.captured(1).toInt();
    release.Minor = m.captured(2).toInt();
    release.Build = m.captured(3).toInt();
    release.Link = QString::fromStdString(link);
    QCoreApplication app(argc, argv);
    auto store = OpenStore(database, passwordFile, "release");
    if (!store) return 1;
    if (TResult r = store->AddRelease(release, UnixNow()); !r) {
        std::cerr << "vantrell-service: " << r.Reason().toStdString() << "\n";
        return 1;
    }
    std::cout << "published " << version << "\n";
    return 0;
}

// A password written into a PostgreSQL address is blotted out of the process's own
// arguments (what the process list shows), once a copy is kept for use.
std::vector<char *> KeepArguments(int argc, char **argv, std::vector<std::string> &copies) {
    copies.assign(argv, argv + argc);
    std::vector<char *> out;
    for (auto &c : copies) out.push_back(c.data());
    out.push_back(nullptr);
    QRegularExpression secret("^postgres(?:ql)?://[^:/@]*:([^@]*)@");
    for (int i = 1; i < argc; ++i) {
        auto m = secret.match(QString::fromLocal8Bit(argv[i]));
        if (!m.hasMatch()) continue;
        const size_t at = std::strchr(argv[i] + std::strlen("postgres://"), ':') - argv[i] + 1;
        for (size_t k = at; argv[i][k] && argv[i][k] != '@'; ++k) argv[i][k] = 'x';
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> copies;
    std::vector<char *> kept = KeepArguments(argc, argv, copies);
    argv = kept.data();
    if (argc > 1 && !std::strcmp(argv[1], "import")) return Import(argc, argv);
    if (argc > 1 && !std::strcmp(argv[1], "release")) return Release(argc, argv);

    TListenOptions listen;
    std::vector<std::string> trusted, zones;
    std::string botnetFile, dnsServer, database, passwordFile, sourcesFile, publicUrl, judgeUrl, pagesFile,
        role = "all";
    std::string caFile;
    bool noCheck = false;
    TWorkerOptions work;
    int rate = 10, burst = 30;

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
            if (!value(v) || !SmallNumber(v, 1, 256, listen.Threads))
                return UsageError("--threads wants a number from 1 to 256");
        } else if (a == "--max-per-address") {
            if (!value(v) || !SmallNumber(v, 0, 100000, listen.MaxPerAddress))
                return UsageError("--max-per-address wants a number (0: no cap)");
        } else if (a == "--head-timeout") {
            if (!value(v) || !SmallNumber(v, 1, 3600, listen.HeadSeconds))
                return UsageError("--head-timeout wants seconds from 1 to 3600");
        } else if (a == "--database") {
            if (!value(database) || !ValidDatabase(database)) return UsageError("--database wants a value");
        } else if (a == "--database-password-file") {
            if (!value(passwordFile) || passwordFile.empty())
                return UsageError("--database-password-file wants a file");
        } else if (a == "--role") {
            if (!value(role) || (role != "web" && role != "worker" && role != "all"))
                return UsageError("--role wants web, worker or all");
        } else if (a == "--sources") {
            if (!value(sourcesFile) || sourcesFile.empty()) return UsageError("--sources wants a file");
        } else if (a == "--fetch-interval") {
            if (!value(v) || !SmallNumber(v, 1, 100000, work.FetchMinutes))
                return UsageError("--fetch-interval wants minutes (1 or more)");
        } else if (a == "--max-lines") {
            if (!value(v) || !SmallNumber(v, 1, 1000000, work.MaxLines))
                return UsageError("--max-lines wants a number (1 or more)");
        } else if (a == "--judge-url") {
            if (!value(judgeUrl) || !IsWebAddress(judgeUrl)) return UsageError("--judge-url wants an http address");
        } else if (a == "--pages") {
            if (!value(pagesFile) || pagesFile.empty()) return UsageError("--pages wants a file");
        } else if (a == "--check-interval") {
            if (!value(v) || !SmallNumber(v, 1, 100000, work.Checker.IntervalMinutes))
                return UsageError("--check-interval wants minutes (1 or more)");
        } else if (a == "--check-threads") {
            if (!value(v) || !SmallNumber(v, 1, 10000, work.Checker.Threads))
                return UsageError("--check-threads wants a number from 1 to 10000");
        } else if (a == "--check-timeout") {
            int seconds = 0;
            if (!value(v) || !SmallNumber(v, 1, 600, seconds)) return UsageError("--check-timeout wants seconds");
            work.Checker.TimeoutMs = seconds * 1000;
            work.Checker.SpeedTimeoutMs = seconds * 2000;
        } else if (a == "--ca-file") {
            if (!value(caFile) || caFile.empty()) return UsageError("--ca-file wants a file");
        } else if (a == "--no-check") {
            noCheck = true;
        } else if (a == "--refresh") {
            if (!value(v) || !SmallNumber(v, 1, 3600, work.RefreshSeconds))
                return UsageError("--refresh wants seconds from 1 to 3600");
        } else if (a == "--rate") {
            if (!value(v) || !SmallNumber(v, 0, 1000000, rate)) return UsageError("--rate wants a number");
        } else if (a == "--burst") {
            if (!value(v) || !SmallNumber(v, 1, 1000000, burst)) return UsageError("--burst wants a number");
        } else if (a == "--public-url") {
            if (!value(publicUrl) || !IsWebAddress(publicUrl) || publicUrl.find_first_of("| \r\n") != std::string::npos)
                return UsageError("--public-url wants an http or https address");
        } else {
            return UsageError("unknown argument " + a);
        }
    }
    work.Web = role != "worker";
    work.Worker = role != "web";
    if (!sourcesFile.empty()) {
        if (TResult read = ReadSources(sourcesFile, work.Sources); !read) {
            std::cerr << "vantrell-service: " << read.Reason().toStdString() << "\n";
            return 2;
        }
    }

    work.Check = work.Worker && !noCheck;
    // A pages file replaces the built-in pages: mixed with them, a farm of test proxies or a
    // closed network would be sent to pages it cannot reach.
    if (pagesFile.empty()) {
        work.Checker.Pages = TCheckPages::BuiltIn();
    } else {
        QFile f(QString::fromStdString(pagesFile));
        TResult read =
            f.open(QIODevice::ReadOnly) ? work.Checker.Pages.Parse(f.readAll()) : TResult::Failed(f.errorString());
        if (!read) {
            std::cerr << "vantrell-service: " << pagesFile << ": " << read.Reason().toStdString() << "\n";
            return 2;
        }
        if (work.Checker.Pages.Live.isEmpty()) {
            std::cerr << "vantrell-service: " << pagesFile << ": no 'live' page\n";
            return 2;
        }
    }

    if (!caFile.empty()) {
        auto trust = std::make_shared<TTrustStore>();
        if (TResult added = trust->AddFile(QString::fromStdString(caFile)); !added) {
            std::cerr << "vantrell-service: " << caFile << ": " << added.Reason().toStdString() << "\n";
            return 2;
        }
        work.Checker.Trust = trust;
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

    // SIGINT, SIGTERM and SIGHUP end the service in order (the waiter below).
    platform::InstallStopRequests();
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    auto store = OpenStore(database, passwordFile, "service");
    if (!store) return 1;

    std::string shownHost = listen.Host.find(':') != std::string::npos ? "[" + listen.Host + "]" : listen.Host;
    auto holder = std::make_shared<TSnapshotHolder>();
    std::unique_ptr<TServiceServer> server;
    if (work.Web) {
        server = std::make_unique<TServiceServer>(
            TServiceParts{judge, holder, std::make_shared<TFaq>(), std::make_shared<TRateLimit>(rate, burst)});
        std::string error;
        int port = server->Bind(listen, error);
        if (port < 0) {
            std::cerr << "vantrell-service: " << error << "\n";
            return 1;
        }
        work.PublicUrl = QString::fromStdString(
            publicUrl.empty() ? "http://" + shownHost + ":" + std::to_string(port) + "/" : publicUrl);
        if (!work.PublicUrl.endsWith('/')) work.PublicUrl += '/';
        std::printf("listening on %s:%d\n", shownHost.c_str(), port);
        std::fflush(stdout);
        // The proxies under test must reach the judge: this service's own address only
        // when it is not a loopback one.
        if (judgeUrl.empty() && listen.Host != "127.0.0.1" && listen.Host != "::1") {
            // Over plain HTTP: through an https address the proxy would only see a tunnel.
            judgeUrl = work.PublicUrl.toStdString() + std::string(serviceapi::EngineJudgePath.substr(1));
            if (judgeUrl.rfind("https://", 0) == 0) judgeUrl.replace(0, 5, "http");
        }
    }
    work.Checker.JudgeUrl = QString::fromStdString(judgeUrl);
    if (work.Check && judgeUrl.empty())
        std::cerr << "vantrell-service: no --judge-url that proxies can reach: checks leave out the anonymity "
                     "test\n";

    TWorker worker(*store, holder, work);
    worker.Start();

    std::atomic<bool> serveFailed{false};
    std::thread serving([&] {
        std::string error;
        if (!server || server->Serve(error)) return;
        std::fprintf(stderr, "vantrell-service: %s\n", error.c_str());
        serveFailed = true;
        ::kill(::getpid(), SIGTERM);  // ends the run as a stop signal does
    });
    std::thread waiter([&] {
        platform::WaitForStopRequest();
        if (server) server->Stop();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    serving.join();
    waiter.join();
    return serveFailed ? 1 : 0;
}
