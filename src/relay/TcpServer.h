#pragma once

#include <pthread.h>

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/Socket.h"

// Our small TCP server: a list of bindings, an on/off switch, one thread per accepted
// connection, four hooks for the class built on it and a context object per connection.
namespace relay {

class TTcpServer;

// The state of one accepted connection; touched only by its own thread, except Abort,
// which the server calls from the thread that switches it off.
class TServerContext {
public:
    explicit TServerContext(net::TSocket connection);
    virtual ~TServerContext();
    TServerContext(const TServerContext &) = delete;
    TServerContext &operator=(const TServerContext &) = delete;

    net::TSocket Connection() const { return FConnection; }
    // Wakes the connection's thread out of any wait or write so that it ends soon.
    virtual void Abort();

private:
    net::TSocket FConnection;
};

struct TBinding {
    std::string IP;
    int Port = 0;  // 0 picks a free port; after switching on it holds the real one
};

class TTcpServer {
public:
    TTcpServer();
    // A class built on this one must switch it off in its own destructor, while its hooks
    // still exist.
    virtual ~TTcpServer();
    TTcpServer(const TTcpServer &) = delete;
    TTcpServer &operator=(const TTcpServer &) = delete;

    std::vector<TBinding> &Bindings() { return FBindings; }
    const std::vector<TBinding> &Bindings() const { return FBindings; }

    bool Active() const { return FActive; }
    // On: listen on every binding (throws ESocketError and stays off if one fails).
    // Off: stop listening, shut every connection down and wait for all their threads.
    void SetActive(bool value);

    // Set while switching off; long waits inside connection threads watch it.
    const std::atomic<bool> &Stopping() const { return FStopping; }
    size_t ConnectionCount() const;

    // Events of the framework. OnContextCreated runs on the connection's thread after the
    // context-created hook; OnDisconnect is raised by the disconnect hook; OnException
    // receives the error that ended a connection. All may run on several threads at once.
    std::function<void(TServerContext &)> OnContextCreated;
    std::function<void(TServerContext &)> OnDisconnect;
    std::function<void(TServerContext &, const std::exception &)> OnException;

protected:
    virtual std::unique_ptr<TServerContext> CreateContext(net::TSocket connection);
    // Runs on the switching thread as the server goes on, before it listens.
    virtual void DoActivate() {}
    virtual void DoContextCreated(TServerContext &) {}
    virtual void DoConnect(TServerContext &) {}
    // One execute cycle; true to be called again, false to end the connection.
    virtual bool DoExecute(TServerContext &context) = 0;
    virtual void DoDisconnect(TServerContext &context);

private:
    struct TConnection;
    void ListenLoop();
    void RunConnection(TConnection *conn);
    void StartConnection(net::TSocket s);
    void Reap(bool all);
    void Wake();
    static void *ThreadMain(void *arg);
    static void *ListenMain(void *arg);

    std::vector<TBinding> FBindings;
    std::vector<net::TSocket> FListeners;
    std::unique_ptr<net::TWakeUp> FWake;
    bool FActive = false;
    std::atomic<bool> FStopping{false};
    bool FListenerStarted = false;
    pthread_t FListener{};
    mutable std::mutex FLock;
    std::list<TConnection *> FConnections;
    std::atomic<unsigned> FLive{0};  // connection threads not yet finished
};

}  // namespace relay
