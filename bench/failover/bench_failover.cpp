// Failover benchmark: browser-like traffic (4 connections, a request every 100 ms each)
// through the program's relay and the active farm proxy; the proxy goes black-hole and the
// time to the first request answered through the next entry is measured, with the failover
// watch (its default time limits), beside the automatic-switch timer at its shortest setting
// (1 minute; the proxy dies half-way between two ticks, the timer's mean case; the watch off).
// Everything on 127.0.0.1. Last line: the ratios.
// Usage: bench_failover [ROUNDS]   (default 3 rounds of the watch)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/FailoverWatch.h"
#include "core/ProxySession.h"
#include "relay/ProxyServer.h"
#include "support/LoopbackServers.h"
#include "support/ProxyFarm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requests through the relay: 4 a tick, one tick every 100 ms, each on a thread of its own (a
// request to a black hole holds its connection, as in a browser, without holding the others).
class TTraffic {
public:
    TTraffic(int relayPort, std::string url) : FPort(relayPort), FUrl(std::move(url)) {
        FTicker = std::thread([this] {
            while (!FStop) {
                for (int i = 0; i < 4; ++i) {
                    ++FLive;
                    std::thread([this] {
                        const auto sent = Clock::now();
                        const bool ok = Ask();
                        if (ok) {
                            const long long s = sent.time_since_epoch().count();
                            const long long at = Clock::now().time_since_epoch().count();
                            if (s >= FFrom.load()) {
                                long long cur = FFirst.load();
                                while ((cur == 0 || at < cur) && !FFirst.compare_exchange_weak(cur, at)) {
                                }
                            }
                            ++FAnswered;
                        } else {
                            ++FFailed;
                        }
                        --FLive;
                    }).detach();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TTraffic() {
        FStop = true;
        FTicker.join();
        while (FLive > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // From now on, the first answered request sent after this moment is noted.
    void MarkFrom(Clock::time_point t) {
        FFirst = 0;
        FFrom = t.time_since_epoch().count();
    }
    // Seconds from the mark to that answer; < 0 while none came.
    double Recovered(Clock::time_point from) const {
        const long long at = FFirst.load();
        if (!at) return -1;
        return std::chrono::duration<double>(Clock::time_point(Clock::duration(at)) - from).count();
    }
    int Answered() const { return FAnswered; }
    int Failed() const { return FFailed; }

private:
    bool Ask() const {
        const int fd = loopback::ConnectTo(FPort);
        if (fd < 0) return false;
        const std::string authority = FUrl.substr(7, FUrl.find('/', 7) - 7);
        loopback::SendAll(fd, "GET " + FUrl + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
        std::string head, body, extra;
        const bool ok = loopback::ReadMessage(fd, head, body, extra, 10000);
        loopback::CloseFd(fd);
        return ok && head.rfind("HTTP/1.1 200", 0) == 0;
    }
    int FPort;
    std::string FUrl;
    std::atomic<bool> FStop{false};
    std::atomic<int> FLive{0}, FAnswered{0}, FFailed{0};
    std::atomic<long long> FFrom{0}, FFirst{0};
    std::thread FTicker;
};

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

struct TOutcome {
    double Seconds = -1;
    int Answered = 0, Failed = 0;
    QString From, To;
};

// One failure: a session offering six farm proxies, the best active, traffic, then black hole.
TOutcome Run(farm::TProxyFarm &f, bool watch, int limitSeconds) {
    TProxySession session;
    TProgramConfig &c = session.Config();
    c.SetKeepHistory(false);
    std::vector<int> ports;
    for (int i = 0; i < 6; ++i) {
        ports.push_back(f.Add(farm::fkElite));
        c.ProxyListUser().Add({}, {}, 5 - i * 0.5, "127.0.0.1", ports.back());
    }
    c.SetActiveProxyServer(QStringLiteral("127.0.0.1:%1").arg(ports[0]));
    c.SetEnabled(true);
    c.SetAutoChangeProxy(!watch);
    c.SetAutoChangeInterval(1);
    TFailoverWatch w(session);
    TCheckPages pages;
    pages.Live.append({QString::fromStdString(f.HttpUrl("/alive")), QString(farm::kAliveKeyword)});
    w.SetPages(pages);
    w.SetEnabled(watch);
    session.SetProgramProxyPort(0);
    session.ReBuildProxyMenu();
    session.SetMainMenuReady(true);
    session.SetupActiveProxy();
    session.ApplyTimerSettings();
    const auto timerStart = Clock::now();
    TOutcome r;
    r.From = session.ActiveProxy()->AsString();
    {
        TTraffic traffic(session.Relay().Bindings().front().Port, f.HttpUrl("/plain"));
        // Warm up; for the timer, the death falls half-way between two ticks.
        const int warm = watch ? 2000 : 30000;
        Pump(warm - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - timerStart).count()));
        const auto died = Clock::now();
        traffic.MarkFrom(died);
        f.SetKind(ports[0], farm::fkBlackHole);
        while (traffic.Recovered(died) < 0 && std::chrono::duration<double>(Clock::now() - died).count() < limitSeconds)
            Pump(20);
        r.Seconds = traffic.Recovered(died);
        r.Answered = traffic.Answered();
        r.Failed = traffic.Failed();
        r.To = session.ActiveProxy() ? session.ActiveProxy()->AsString() : QStringLiteral("direct");
        session.Close();
        session.StopRelay();  // the hanging requests end
    }
    return r;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    farm::TProxyFarm f(VT_FARM_TLS_DIR);
    if (!f.Ok()) {
        std::fprintf(stderr, "bench_failover: %s\n", f.Error().c_str());
        return 2;
    }
    std::printf("failover bench: 4 connections, a request every 100 ms each; the active proxy goes black-hole\n");
    std::printf("%-26s %10s %9s %7s  %s\n", "how", "seconds", "answered", "failed", "switch");
    std::vector<double> watched;
    int rc = 0;
    for (int i = 0; i < rounds; ++i) {
        const TOutcome r = Run(f, true, 30);
        std::printf("%-26s %10.2f %9d %7d  %s -> %s\n", "failover watch", r.Seconds, r.Answered, r.Failed,
                    qPrintable(r.From), qPrintable(r.To));
        if (r.Seconds < 0) rc = 1;
        watched.push_back(r.Seconds < 0 ? 30 : r.Seconds);
    }
    const TOutcome t = Run(f, false, 150);
    std::printf("%-26s %10.2f %9d %7d  %s -> %s\n", "auto switch, 1 min timer", t.Seconds, t.Answered, t.Failed,
                qPrintable(t.From), qPrintable(t.To));
    const double w = Median(watched), timer = t.Seconds < 0 ? 150 : t.Seconds;
    std::printf("(watch: median of %d; the timer's figure is one failure half-way between its ticks)\n", rounds);
    std::printf("RATIO watch/timer: failover_s=%.3f  watch_median_s=%.2f target_s=5 %s\n", w / timer, w,
                w < 5 ? "met" : "missed");
    return rc;
}
