// vantrell-cli check: checks every entry of a proxy list with the checker's engine.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "Cli.h"
#include "common/MyExceptions.h"
#include "common/ProxyList.h"
#include "core/Result.h"
#include "platform/StopRequests.h"
#include "proxytest/CheckPages.h"
#include "proxytest/Dnsbl.h"
#include "proxytest/ProxyTest.h"

namespace {

TExpected<QByteArray> ReadAll(const std::string &Path) {
    QFile file;
    const bool ok = Path == "-" ? file.open(stdin, QIODevice::ReadOnly)
                                : (file.setFileName(QString::fromStdString(Path)), file.open(QIODevice::ReadOnly));
    if (!ok) return TExpected<QByteArray>::Failed(file.errorString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return TExpected<QByteArray>::Failed(file.errorString());
    return data;
}

// Seconds as given ("10", "0.5") to milliseconds; false for anything else.
bool Seconds(const std::string &Text, int &Ms) {
    bool ok = false;
    const double s = QString::fromStdString(Text).toDouble(&ok);
    // Written as !(s > 0) so that NaN, which compares false with everything, is refused along with
    // zero and negative numbers. The upper limit is one hour.
    if (!ok || !(s > 0) || s > 3600) return false;
    // Rounds to the nearest millisecond: "0.5" gives 500. "0.0004" gives int(0.9), which is 0, and
    // the check below refuses it.
    Ms = int(s * 1000 + 0.5);
    return Ms > 0;
}

// A state that is neither true nor false prints as "-" here and as null in Json, so an unanswered
// question is not mistaken for a "No".
const char *YesNo(TTriState t) {
    return t == tsTrue ? "Yes" : t == tsFalse ? "No" : "-";
}
const char *Json(TTriState t) {
    return t == tsTrue ? "true" : t == tsFalse ? "false" : "null";
}

// Up to 15 significant digits without trailing zeros, so 0.1 prints as 0.1 and not with binary
// rounding noise.
std::string Number(double v) {
    return QString::number(v, 'g', 15).toStdString();
}

// Every entry's rank against the spread of the complete entries' measurements, as the
// checker window ranks its rows.
void RankAll(TProxyCollection &List) {
    // The starting values lie outside the expected measurements, so the first one replaces both
    // ends. A maximum still at -1 afterwards means nothing was measured.
    double minSpeed = 1e16, minPing = 1e16, maxSpeed = -1, maxPing = -1;
    for (int i = 0; i < List.Count(); ++i) {
        const TProxtData *e = List.Items(i);
        if (!e->DataCompleat()) continue;
        // A negative speed or ping stands for no measurement and must not widen the spread.
        if (e->Speed() >= 0) {
            minSpeed = std::min(minSpeed, e->Speed());
            maxSpeed = std::max(maxSpeed, e->Speed());
        }
        if (e->Ping() >= 0) {
            minPing = std::min(minPing, e->Ping());
            maxPing = std::max(maxPing, e->Ping());
        }
    }
    // How much speed one rank point is worth when the spread is cut into 50 points: speeds from
    // 100 to 600 give (600 - 100) / 50 = 10. One measured entry, or all equal, gives 0, which
    // MakeRank also receives when nothing was measured. Ping works the same way with 30 points.
    const double speedPerPoint = maxSpeed == -1 ? 0 : (maxSpeed - minSpeed) / 50;
    const double pingPerPoint = maxPing == -1 ? 0 : (maxPing - minPing) / 30;
    for (int i = 0; i < List.Count(); ++i)
        List.Items(i)->MakeRank(50, 30, speedPerPoint, pingPerPoint, minSpeed, minPing);
}

// Writes one line per entry, either a JSON object or tab-separated columns, in list order. Entries
// without a verdict are printed too.
void Print(const TProxyCollection &List, bool AsJson) {
    std::string out;
    for (int i = 0; i < List.Count(); ++i) {
        const TProxtData *e = List.Items(i);
        std::string proxy = e->AsString().toStdString();
        // Control characters, quotes and backslashes become '?', so the proxy text can neither
        // break the JSON string nor add a tab or line break to the plain format.
        for (char &c : proxy)
            if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '\\') c = '?';
        if (AsJson) {
            out += "{\"proxy\":\"" + proxy + "\",\"alive\":" + Json(e->Alive()) +
                   ",\"transparent\":" + Json(e->Tranparent()) + ",\"anonymous\":" + Json(e->Anonymous()) +
                   ",\"elite\":" + Json(e->Elite()) + ",\"botnet\":" + Json(e->Botnet()) +
                   ",\"http_get\":" + Json(e->HttpGet()) + ",\"http_post\":" + Json(e->HttpPost()) +
                   ",\"https_get\":" + Json(e->HttpsGet()) + ",\"https_post\":" + Json(e->HttpsPost()) +
                   ",\"speed\":" + Number(e->Speed()) + ",\"ping\":" + Number(e->Ping()) +
                   ",\"tested\":" + (e->Tested() ? "true" : "false") + ",\"rank\":" + Number(e->Rank()) + "}\n";
        } else {
            const char *alive = e->Alive() == tsTrue ? "Alive" : e->Alive() == tsFalse ? "Dead" : "-";
            out += proxy + '\t' + alive + '\t' + e->TypeAsStringEng().toStdString() + '\t' + YesNo(e->Botnet()) + '\t' +
                   YesNo(e->HttpPost()) + '\t' + YesNo(e->HttpsPost()) + '\t' + e->SpeedAsString().toStdString() +
                   '\t' + e->PingAsString().toStdString() + '\t' + Number(e->Rank()) + '\n';
        }
        // Output is written in chunks of about 1 MiB, so a very long list does not have to be held
        // in memory as text.
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

int RunCheck(const cli::TArgs &args) {
    cli::TCliArgs a(args, {"tests", "threads", "timeout", "speed-timeout", "pages", "ca-file", "dns-server"}, {"json"});
    if (!a.Ok()) return cli::UsageError("check", a.Error());
    if (a.Positional().size() != 1) return cli::UsageError("check", "expected one FILE ('-' for standard input)");

    TTests tests{ttDeadOrAlive};
    bool anonymity = false, botnet = false;
    const std::string list = a.Value("tests").value_or("alive,anonymity,https,speed");
    for (const QString &t : QString::fromStdString(list).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = t.trimmed();
        if (name == QLatin1String("alive")) {
        } else if (name == QLatin1String("anonymity")) {
            anonymity = true;
        } else if (name == QLatin1String("botnet")) {
            botnet = true;
        } else if (name == QLatin1String("https")) {
            tests.Include(ttHttps);
        } else if (name == QLatin1String("speed")) {
            tests.Include(ttSpeed);
        } else {
            return cli::UsageError(
                "check", "unknown test '" + name.toStdString() + "' (alive, anonymity, botnet, https, speed)");
        }
    }
    // The bot-net question rides on the anonymity request, as in the checker window.
    if (anonymity) tests.Include(botnet ? ttTest1 : ttTest1NoBootnet);

    int threads = 8;
    if (auto v = a.Value("threads")) {
        bool ok = false;
        threads = QString::fromStdString(*v).toInt(&ok);
        if (!ok || threads < 0 || threads > TQNProxyTest::kMaxChecks)
            return cli::UsageError(
                "check", "--threads needs 0 to " + std::to_string(TQNProxyTest::kMaxChecks) + " (checks at once)");
    }
    int timeout = 10000, speedTimeout = 20000;
    if (auto v = a.Value("timeout"); v && !Seconds(*v, timeout))
        return cli::UsageError("check", "--timeout needs a number of seconds");
    if (auto v = a.Value("speed-timeout"); v && !Seconds(*v, speedTimeout))
        return cli::UsageError("check", "--speed-timeout needs a number of seconds");
    if (auto v = a.Value("dns-server"); v && !TDnsblClient::ValidServer(*v))
        return cli::UsageError("check", "--dns-server needs ADDR or ADDR:PORT (IPv4)");

    TCheckPages pages;
    if (auto path = a.Value("pages")) {
        const TExpected<QByteArray> text = ReadAll(*path);
        if (!text) {
            std::cerr << "vantrell-cli: check: " << *path << ": " << text.Reason().toStdString() << "\n";
            return 2;
        }
        if (TResult read = pages.Parse(*text); !read) {
            std::cerr << "vantrell-cli: check: " << *path << ": " << read.Reason().toStdString() << "\n";
            return 2;
        }
    } else {
        pages = TCheckPages::BuiltIn();
    }
    const auto need = [&](bool Asked, bool Have, const char *Kind) {
        if (Asked && !Have) std::cerr << "vantrell-cli: check: the pages list has no '" << Kind << "' page\n";
        return !Asked || Have;
    };
    if (!need(true, !pages.Live.isEmpty(), "live") ||
        !need(anonymity, !pages.Judges.isEmpty() || !pages.Echo.isEmpty(), "judge' or 'echo") ||
        !need(tests.Contains(ttHttps), !pages.Https.isEmpty(), "https") ||
        !need(tests.Contains(ttSpeed), !pages.Speed.isEmpty(), "speed"))
        return 2;

    std::shared_ptr<TTrustStore> trust;
    if (auto path = a.Value("ca-file")) {
        trust = std::make_shared<TTrustStore>();
        if (TResult added = trust->AddFile(QString::fromStdString(*path)); !added) {
            std::cerr << "vantrell-cli: check: " << *path << ": " << added.Reason().toStdString() << "\n";
            return 2;
        }
    }

    const TExpected<QByteArray> read = ReadAll(a.Positional()[0]);
    if (!read) {
        std::cerr << "vantrell-cli: check: " << a.Positional()[0] << ": " << read.Reason().toStdString() << "\n";
        return 2;
    }
    const QByteArray &input = *read;

    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "vantrell-cli";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    TProxyCollection entries;
    entries.SetNoDuplicates(true);
    try {
        entries.ParseText(QByteArrayView(input), nullptr);
    } catch (const Exception &e) {
        std::cerr << "vantrell-cli: check: " << e.what() << " (checking the entries read before it)\n";
    }

    TQNProxyTest test;
    pages.ApplyTo(test);
    if (auto v = a.Value("dns-server")) test.SetDnsServers(QString::fromStdString(*v));
    test.SetTrustStore(trust);
    for (int i = 0; i < entries.Count(); ++i) test.AddProxyServer(entries.Items(i));

    const bool progress = isatty(STDERR_FILENO);
    int done = 0, alive = 0, failedStarts = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto drawProgress = [&](bool Final) {
        if (!progress) return;
        const int total = entries.Count();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const int width = 30;
        const int filled = total ? int(double(done) / total * width) : width;
        std::fprintf(stderr, "\r[%s%s] %d/%d  alive %d  %.1f checks/s\033[K", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), '.').c_str(), done, total, alive,
                     seconds > 0 ? done / seconds : 0.0);
        if (Final) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    };
    test.SetOnProxyTest([&](QObject *, TProxtData *proxy, TChackAction action) {
        if (action == caError && !proxy) ++failedStarts;
        if (action == caDone && proxy) {
            ++done;
            if (proxy->Alive() == tsTrue) ++alive;
        }
    });
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { drawProgress(false); });
    if (progress) ticker.start(200);

    // Ctrl+C: stop politely, and cut off whatever still runs 5 seconds later.
    platform::InstallStopRequests();
    platform::TakeStopRequests();  // one from before the check is not this check's
    QSocketNotifier signals(platform::StopRequestDescriptor(), QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, [&] {
        if (platform::TakeStopRequests()) test.StopTest(true, 5000);
    });

    bool ended = false;
    test.SetOnJobEnd([&](QObject *) {
        ended = true;
        loop.quit();
    });
    test.CheckProxyServer(tests, timeout, speedTimeout, threads);
    if (!ended) loop.exec();
    ticker.stop();
    drawProgress(true);
    signals.setEnabled(false);
    platform::RemoveStopRequests();

    if (anonymity && threads > 0 && failedStarts == threads) {
        QStringList judges = pages.Judges;
        for (const auto &[url, post] : pages.Echo) judges << url;
        std::cerr << "vantrell-cli: check: no judge answered (" << judges.join(QStringLiteral(", ")).toStdString()
                  << "); no worker could start\n";
        return 3;
    }
    RankAll(entries);
    Print(entries, a.Flag("json"));
    return 0;
}

}  // namespace

VT_CLI_COMMAND("check",
               "check [--tests LIST] [--threads N] [--timeout SEC] [--speed-timeout SEC] [--pages FILE] "
               "[--ca-file FILE] [--dns-server ADDR[:PORT]] [--json] FILE|-",
               "check every proxy of a list (alive, anonymity, botnet, https, speed) and print the verdicts", RunCheck);
