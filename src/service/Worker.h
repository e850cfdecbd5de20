#pragma once
// The service's background work on the main thread's event loop: reading the public lists
// of its sources every so many minutes (the transfers run on a thread of their own), checking
// the stored proxies, dropping proxies dead for a week, and, for instances that answer
// requests, reading the store into a fresh snapshot every few seconds.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Answers.h"
#include "Checker.h"
#include "ServiceServer.h"
#include "Store.h"

namespace service {

struct TWorkerOptions {
    bool Web = true;     // keeps the snapshot fresh
    bool Worker = true;  // fetches sources, prunes
    std::vector<std::string> Sources;
    int FetchMinutes = 60;
    int RefreshSeconds = 10;
    int MaxLines = 1000;
    QString PublicUrl;
    bool Check = false;  // runs the checker on the store's proxies
    TCheckerOptions Checker;
};

class TWorker : public QObject {
    Q_OBJECT
public:
    TWorker(TStore &store, std::shared_ptr<TSnapshotHolder> holder, TWorkerOptions options);
    ~TWorker() override;
    void Start();
    // Reads the store into a new snapshot now; false (keeping the old one) on a store error.
    bool Refresh();

private:
    void FetchSources();
    void Fetched(const std::vector<std::pair<std::string, std::string>> &bodies);
    void Prune();

    TStore &FStore;
    std::shared_ptr<TSnapshotHolder> FHolder;
    TWorkerOptions FOptions;
    QTimer FRefreshTimer, FFetchTimer, FPruneTimer;
    std::unique_ptr<TServiceChecker> FChecker;
    std::thread FFetching;
    std::atomic<bool> FBusy{false};
    double FNextFetch = -1;
};

}  // namespace service
