#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "common/ProxyList.h"
#include "proxytest/CheckPages.h"

class TProxySession;
class TQNProxyTest;
class TTrustStore;

// Keeps browsing going when the active proxy dies. The relay reports each failure of a
// connection through the gateway (refused, timed out, reset before an answer, CONNECT
// refused); then, and every few minutes while traffic flows, the active entry gets the
// checker's liveness test. An entry that fails it is marked dead and the best offered entry
// that passes (rank, then ping; never one that failed in this run) becomes active the way a
// choice from the menu does; with none alive proxying goes direct, with a notice. Nothing is
// checked while proxying is off or the watch is switched off, and an idle relay costs no check.
class TFailoverWatch : public QObject {
    Q_OBJECT

public:
    explicit TFailoverWatch(TProxySession &session, QObject *parent = nullptr);
    ~TFailoverWatch() override;

    // The setting "Switch when the proxy stops answering".
    void SetEnabled(bool on);
    bool Enabled() const { return FEnabled; }
    // The checker's pages: the "live" ones for the liveness test and, when the gateway
    // refused CONNECT, the "https" ones (through a tunnel, with `trust`; null: the system's).
    void SetPages(const TCheckPages &pages) { FPages = pages; }
    void SetTrustStore(std::shared_ptr<const TTrustStore> trust) { FTrust = std::move(trust); }
    // The liveness test's time limit per entry, and how many entries are tested at once.
    void SetCheckTimeOut(int ms) { FCheckTimeOut = ms; }
    // The look at the active entry while traffic flows and nothing failed.
    void SetIdleInterval(int ms);
    // The least time between two checks that failures start.
    void SetQuietTime(int ms) { FQuietMs = ms; }

    bool Checking() const { return FTest != nullptr; }
    int ChecksRun() const { return FChecksRun; }

    // Entries tested at once: the active one and the best candidates.
    static constexpr int Batch = 8;

Q_SIGNALS:
    // A check has ended (the active entry answered, or the switch or the direct route
    // followed).
    void CheckEnded();
    // The active entry failed: `to` is now active, or empty when proxying went direct.
    void FailedOver(const QString &from, const QString &to);

private:
    struct TLink;
    void Suspect();
    void IdleTick();
    bool MayCheck() const;
    void StartCheck(bool withCandidates);
    void RunBatch();
    void BatchEnded();
    void Finish();
    std::vector<const TProxtData *> Candidates() const;
    TProxtData *FindOffered(const QString &text) const;

    TProxySession &FSession;
    std::shared_ptr<TLink> FLink;
    bool FEnabled = true;
    TCheckPages FPages;
    std::shared_ptr<const TTrustStore> FTrust;
    int FCheckTimeOut = 2500;
    int FQuietMs = 5000;
    QTimer FIdle;
    QElapsedTimer FLastCheck;
    unsigned long long FTrafficSeen = 0;  // the relay's outcomes at the last look
    int FChecksRun = 0;

    // The check in progress.
    std::unique_ptr<TQNProxyTest> FTest;
    TProxyCollection FCopies;  // the entries under test, copied (lists may change meanwhile)
    QString FActiveText;       // the active entry when the check began
    bool FActiveDead = false;
    bool FWithCandidates = false;
    bool FTunnels = false;  // the check asks for tunnels too (CONNECT was refused)
    unsigned long long FConnectRefusedSeen = 0;
    std::vector<QString> FQueue;  // candidates not tested yet, best first
    QSet<QString> FFailed;        // entries that failed in this run
};
