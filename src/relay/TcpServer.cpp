#include "relay/TcpServer.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace relay {

namespace {
// Connection threads keep little on their stacks (buffers live in the context), so a small
// stack lets a thousand connections cost a quarter of a gigabyte of address space, not eight.
constexpr size_t ConnectionStackSize = 256 * 1024;

// With more connection threads than this per core, a thread that wakes for a chunk no longer
// preempts the thread or program that is running (Linux SCHED_BATCH): each sleeps again
// soon, and with dozens of them preempting each other and the programs they exchange bytes
// with, context switches doubled and the slowest requests waited three times the median.
// Fewer connections keep the normal policy, which wakes them at once.
#ifdef SCHED_BATCH
constexpr unsigned CrowdedThreadsPerCore = 2;

unsigned CrowdedConnections() {
    static const unsigned n = [] {
        unsigned cores = std::thread::hardware_concurrency();
        return (cores ? cores : 1) * CrowdedThreadsPerCore;
    }();
    return n;
}
#endif

// Gives the calling connection thread the policy that suits the number of connections.
void MatchPolicyToCrowd(unsigned live, bool &batch) {
#ifdef SCHED_BATCH
    const bool crowded = live > CrowdedConnections();
    if (crowded == batch) return;
    batch = crowded;
    sched_param param{};
    pthread_setschedparam(pthread_self(), crowded ? SCHED_BATCH : SCHED_OTHER, &param);
#else
    (void)live;
    (void)batch;
#endif
}
}  // namespace

struct TTcpServer::TConnection {
    TTcpServer *Server = nullptr;
    std::unique_ptr<TServerContext> Context;
    TServerContext *Live = nullptr;  // cleared under the lock when the thread is done with it
    pthread_t Thread{};
    bool Done = false;
};

TServerContext::TServerContext(net::TSocket connection) : FConnection(connection) {}

TServerContext::~TServerContext() {
    net::Close(FConnection);
}

void TServerContext::Abort() {
    net::Shutdown(FConnection);
}

TTcpServer::TTcpServer() = default;

TTcpServer::~TTcpServer() {
    // Hooks of the derived class are gone by now; it must have switched off already.
    if (FActive) SetActive(false);
}

size_t TTcpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> g(FLock);
    size_t n = 0;
    for (auto *c : FConnections)
        if (!c->Done) ++n;
    return n;
}

std::unique_ptr<TServerContext> TTcpServer::CreateContext(net::TSocket connection) {
    return std::make_unique<TServerContext>(connection);
}

void TTcpServer::DoDisconnect(TServerContext &context) {
    if (OnDisconnect) OnDisconnect(context);
}

void TTcpServer::SetActive(bool value) {
    if (value == FActive) return;
    if (value) {
        net::PrepareProcess();
        DoActivate();
        FStopping = false;
        try {
            for (auto &b : FBindings) {
                int actual = 0;
                FListeners.push_back(net::Listen(b.IP, b.Port, actual));
                b.Port = actual;
            }
            FWake = std::make_unique<net::TWakeUp>();
            if (pthread_create(&FListener, nullptr, &TTcpServer::ListenMain, this) != 0)
                throw net::ESocketError("cannot start the listening thread");
            FListenerStarted = true;
        } catch (...) {
            for (auto s : FListeners) net::Close(s);
            FListeners.clear();
            FWake.reset();
            throw;
        }
        FActive = true;
        return;
    }
    FStopping = true;
    Wake();
    if (FListenerStarted) {
        pthread_join(FListener, nullptr);
        FListenerStarted = false;
    }
    for (auto s : FListeners) net::Close(s);
    FListeners.clear();
    {
        std::lock_guard<std::mutex> g(FLock);
        for (auto *c : FConnections)
            if (c->Live) c->Live->Abort();
    }
    Reap(true);
    FWake.reset();
    FActive = false;
}

void TTcpServer::Wake() {
    if (FWake) FWake->Signal();
}

void *TTcpServer::ListenMain(void *arg) {
    static_cast<TTcpServer *>(arg)->ListenLoop();
    return nullptr;
}

void TTcpServer::ListenLoop() {
    std::vector<net::TSocket> sockets = FListeners;
    sockets.push_back(FWake->Handle());
    std::vector<bool> ready;
    int backoff = -1;
    while (!FStopping) {
        try {
            net::WaitAnyReadable(sockets, backoff, ready);
        } catch (const net::ESocketError &) {
            break;
        }
        backoff = -1;
        if (ready.back()) FWake->Drain();
        Reap(false);
        if (FStopping) break;
        for (size_t i = 0; i + 1 < sockets.size(); ++i) {
            if (!ready[i]) continue;
            // Take everything pending: a burst of browsers should not wait a poll round each.
            for (int k = 0; k < 256; ++k) {
                net::TSocket s;
                try {
                    s = net::Accept(sockets[i]);
                } catch (const net::ESocketError &) {
                    backoff = 50;  // out of descriptors: let connections end before trying again
                    break;
                }
                if (s == net::InvalidSocket) break;
                StartConnection(s);
            }
        }
    }
}

void TTcpServer::StartConnection(net::TSocket s) {
    auto *conn = new TConnection;
    conn->Server = this;
    try {
        conn->Context = CreateContext(s);
    } catch (...) {
        net::Close(s);
        delete conn;
        return;
    }
    conn->Live = conn->Context.get();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, ConnectionStackSize);
    std::lock_guard<std::mutex> g(FLock);
    FLive.fetch_add(1, std::memory_order_relaxed);
    if (pthread_create(&conn->Thread, &attr, &TTcpServer::ThreadMain, conn) != 0) {
        FLive.fetch_sub(1, std::memory_order_relaxed);
        delete conn;  // closes the socket with the context
    } else {
        FConnections.push_back(conn);
    }
    pthread_attr_destroy(&attr);
}

void *TTcpServer::ThreadMain(void *arg) {
    auto *conn = static_cast<TConnection *>(arg);
    // The list entry is made under the lock that pthread_create ran under, so wait for it
    // before the thread can finish and mark itself done.
    { std::lock_guard<std::mutex> g(conn->Server->FLock); }
    conn->Server->RunConnection(conn);
    return nullptr;
}

void TTcpServer::RunConnection(TConnection *conn) {
    TServerContext &ctx = *conn->Context;
    try {
        DoContextCreated(ctx);
        if (OnContextCreated) OnContextCreated(ctx);
        DoConnect(ctx);
        bool batch = false;
        for (;;) {
            MatchPolicyToCrowd(FLive.load(std::memory_order_relaxed), batch);
            if (FStopping.load(std::memory_order_relaxed) || !DoExecute(ctx)) break;
        }
    } catch (const std::exception &e) {
        if (OnException) {
            try {
                OnException(ctx, e);
            } catch (...) {
            }
        }
    } catch (...) {
    }
    try {
        DoDisconnect(ctx);
    } catch (...) {
    }
    std::unique_ptr<TServerContext> dead;
    {
        std::lock_guard<std::mutex> g(FLock);
        conn->Live = nullptr;
        dead = std::move(conn->Context);
        conn->Done = true;
    }
    dead.reset();  // closes the browser connection
    FLive.fetch_sub(1, std::memory_order_relaxed);
    Wake();
}

void TTcpServer::Reap(bool all) {
    std::vector<TConnection *> ending;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if (all || (*it)->Done) {
                ending.push_back(*it);
                it = FConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto *c : ending) {
        pthread_join(c->Thread, nullptr);
        delete c;
    }
}

}  // namespace relay
