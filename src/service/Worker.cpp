#include "Worker.h"

#include <QDateTime>
#include <QMetaObject>
#include <cstdio>

#include "Fetch.h"

namespace service {

namespace {
double UnixNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
constexpr double kDay = 86400;
}  // namespace

TWorker::TWorker(TStore &store, std::shared_ptr<TSnapshotHolder> holder, TWorkerOptions options)
    : FStore(store), FHolder(std::move(holder)), FOptions(std::move(options)) {}

TWorker::~TWorker() {
    if (FFetching.joinable()) FFetching.join();
}

void TWorker::Start() {
    if (FOptions.Web) {
        Refresh();
        connect(&FRefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
        FRefreshTimer.start(FOptions.RefreshSeconds * 1000);
    }
    if (FOptions.Worker) {
        connect(&FPruneTimer, &QTimer::timeout, this, [this] { Prune(); });
        FPruneTimer.start(3600 * 1000);
        Prune();
        if (FOptions.Check) {
            FChecker = std::make_unique<TServiceChecker>(FStore, FOptions.Checker);
            connect(FChecker.get(), &TServiceChecker::Checked, this, [this](int) {
                if (FOptions.Web) Refresh();
            });
            FChecker->Start();
        }
        if (!FOptions.Sources.empty()) {
            connect(&FFetchTimer, &QTimer::timeout, this, [this] { FetchSources(); });
            FFetchTimer.start(FOptions.FetchMinutes * 60 * 1000);
            FetchSources();
        }
    }
}

bool TWorker::Refresh() {
    std::vector<TProxyRow> rows;
    if (TResult r = FStore.LoadRows(rows); !r) {
        std::fprintf(stderr, "vantrell-service: reading the store: %s\n", qPrintable(r.Reason()));
        return false;
    }
    TServiceState state;
    state.Sources = int(FOptions.Sources.size());
    state.NextCheck = FChecker ? FChecker->NextRound() : FNextFetch;
    state.PublicUrl = FOptions.PublicUrl;
    FHolder->Set(std::make_shared<TSnapshot>(rows, FStore.LatestRelease(), state, UnixNow(), FOptions.MaxLines));
    return true;
}

void TWorker::FetchSources() {
    FNextFetch = UnixNow() + FOptions.FetchMinutes * 60.0;
    if (FBusy.exchange(true)) return;  // the last round is still running
    if (FFetching.joinable()) FFetching.join();
    FFetching = std::thread([this, urls = FOptions.Sources] {
        std::vector<std::pair<std::string, std::string>> bodies;
        for (const auto &url : urls) {
            if (TExpected<std::string> body = FetchUrl(url))
                bodies.emplace_back(url, std::move(*body));
            else
                std::fprintf(stderr, "vantrell-service: source %s\n", qPrintable(body.Reason()));
        }
        QMetaObject::invokeMethod(
            this, [this, bodies = std::move(bodies)] { Fetched(bodies); }, Qt::QueuedConnection);
    });
}

void TWorker::Fetched(const std::vector<std::pair<std::string, std::string>> &bodies) {
    for (const auto &[url, body] : bodies) {
        std::vector<TNewProxy> found = ReadProxies(body);
        TExpected<int> added = FStore.AddProxies(found, UnixNow());
        if (!added)
            std::fprintf(stderr, "vantrell-service: storing proxies of %s: %s\n", url.c_str(),
                         qPrintable(added.Reason()));
        else
            std::fprintf(stderr, "vantrell-service: %s: %zu proxies, %d new\n", url.c_str(), found.size(), *added);
    }
    FBusy = false;
    if (FOptions.Web) Refresh();
}

void TWorker::Prune() {
    double now = UnixNow();
    int dropped = FStore.Prune(now - 7 * kDay, now - 30 * kDay);
    if (dropped > 0) std::fprintf(stderr, "vantrell-service: dropped %d proxies dead for a week\n", dropped);
}

}  // namespace service
