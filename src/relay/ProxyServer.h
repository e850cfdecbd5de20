#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "relay/HostPatterns.h"
#include "relay/HttpFraming.h"
#include "relay/Socket.h"
#include "relay/Socks.h"
#include "relay/TcpServer.h"

// The local relay: a small HTTP proxy on 127.0.0.1 that sends each browser request
// directly, through the gateway proxy, through the user's local proxy, or through a tunnel
// across the local proxy to the gateway.
namespace relay {

// A number that is not one (a port such as "80x").
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the relay's own making, such as a refused tunnel handshake.
class ERelayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TPsDebugData = std::function<void(const std::string &)>;

// Standard Base64 (RFC 4648) of the bytes of text.
std::string Base64Encode(std::string_view text);

class TProxyServer;

// How the relay's connections through the gateway went since the gateway was set (or the
// counts were reset). One connection or request adds to one count at a time.
struct TGatewayOutcomes {
    std::string Gateway;    // "host:port" the counts belong to
    uint64_t Refused = 0;   // the connect was refused or found no way (also a failed tunnel across the local proxy)
    uint64_t TimedOut = 0;  // the connect timed out, or no answer began within the answer time-out
    uint64_t Reset = 0;     // the gateway closed or reset the connection before answering
    uint64_t ConnectRefused = 0;  // the gateway answered a CONNECT with anything but success
    uint64_t Answered = 0;        // the gateway answered
    uint64_t Failures() const { return Refused + TimedOut + Reset + ConnectRefused; }
};

// Where the relay sends what the browsers ask for: the gateway and its credentials, the local
// proxy and its credentials, and the two host lists. The relay holds one snapshot that is
// never changed once published; a new routing replaces it whole (TProxyServer::SetRouting),
// and each request and each SOCKS connection takes the snapshot current when it picks its
// route.
class TRouting {
public:
    std::string GatewayHost;  // empty: no gateway
    int GatewayPort = 0;
    std::string GatewayUserPass;  // Base64 of "user:password"; empty: no authorization
    std::string LocalHost;        // empty: no local proxy
    int LocalPort = 0;
    std::string LocalUserPass;

    std::string GatewayProxy() const;
    // "host:port"; no colon clears host and port; a port that is not a number throws
    // EConvertError after the host was taken over. "[v6]:port" splits at the bracket.
    void SetGatewayProxy(const std::string &text);
    void SetGatewayProxyUserPass(const std::string &userColonPass);
    std::string LocalProxy() const;
    void SetLocalProxy(const std::string &text);
    void SetLocalProxyUserPass(const std::string &userColonPass);
    // Host patterns (see THostPatterns) whose requests go through the gateway; "." = every
    // name with a dot.
    const std::vector<std::string> &GatewayHosts() const { return FGatewayHosts; }
    void SetGatewayHosts(const std::vector<std::string> &hosts);
    // Host patterns that never go through the gateway, whatever GatewayHosts says.
    const std::vector<std::string> &DirectHosts() const { return FDirectHosts; }
    void SetDirectHosts(const std::vector<std::string> &hosts);
    bool IsGatewayHost(std::string_view host) const;

private:
    std::vector<std::string> FGatewayHosts, FDirectHosts;
    THostPatterns FGatewayPatterns, FDirectPatterns;
};

// The counts behind TGatewayOutcomes: one set per gateway, shared by the routings that name it.
struct TOutcomeCounts {
    enum TOutcome { goRefused, goTimedOut, goReset, goConnectRefused, goAnswered, goCount };
    std::atomic<uint64_t> N[goCount] = {};
};

// The outbound connection of one browser connection.
class TTcpClient {
public:
    ~TTcpClient() { Disconnect(); }
    bool Connected() const { return FSocket != net::InvalidSocket; }
    net::TSocket Socket() const { return FSocket; }
    void Connect(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *stop);
    void Disconnect();
    // Wakes a thread blocked on this connection; called from the switching-off thread.
    void Shutdown();

private:
    friend class TPairedConnectionContext;
    net::TSocket FSocket = net::InvalidSocket;
    std::mutex FLock;  // guards FSocket against Shutdown from another thread
};

// The state of one browser connection and its outbound connection.
class TPairedConnectionContext : public TServerContext {
public:
    explicit TPairedConnectionContext(net::TSocket connection);
    ~TPairedConnectionContext() override;

    int ConnectTimeOut() const { return fConnectTimeOut; }
    void SetConnectTimeOut(int ms) { fConnectTimeOut = ms; }
    TProxyServer *Server() const { return fServer; }
    void SetServer(TProxyServer *server) { fServer = server; }

    // Makes the outbound connection lead to the destination the route chose: reconnects
    // when it changed and, with a proxy hop, asks the hop for a tunnel to the destination.
    void OutboundConnect();
    void Abort() override;

private:
    friend class TProxyServer;

    TTcpClient fOutbound;
    int fConnectTimeOut = 30000;
    std::unique_ptr<char[]> fNetData;  // the chunk in hand, browser side
    size_t FNetSize = 0;               // its block size; grows for bulk transfers
    std::string fProxyHost;
    int fProxyPort = 0;
    std::string fProxyUserPass;
    std::string fDestinationHost;
    int fDestinationPort = 0;
    std::string fCurrentDestinationHost;
    int fCurrentDestinationPort = 0;
    std::string fCurrentProxyHost;  // the hop the outbound connection was made across
    int fCurrentProxyPort = 0;
    bool fDirectTunnel = false;
    TProxyServer *fServer = nullptr;
    // The routing the last route was chosen by, and the counts of its gateway.
    std::shared_ptr<const TRouting> FRouting;
    std::shared_ptr<TOutcomeCounts> FCounts;

    // A SOCKS client: its handshake, then a tunnel.
    bool FSocks = false;
    TSocksHandshake FSocksShake;
    // Accounting of the gateway's answers.
    bool FGatewayRoute = false;  // the outbound connection leads to the gateway
    bool FAwaiting = false;      // a request went to the gateway and no answer has begun yet
    bool FAwaitConnect = false;  // that request is a CONNECT
    bool FLateCounted = false;   // its late answer has been counted
    std::chrono::steady_clock::time_point FSentAt;

    // Request assembly and framing on the browser side.
    std::string FHead;
    std::string FLowerHead;
    TRequestFraming FFraming;
    unsigned FHeadsSeen = 0;
    bool FRouteViaProxy = false;  // the last route goes through a proxy, which answers CONNECT
    bool FBrowserEnded = false;   // the browser ended its sending in order
    bool FOutboundEnded = false;  // so did the outbound connection
    bool FReset = false;          // a side was reset: both are closed with a reset
    std::chrono::steady_clock::time_point FAccepted;
    std::unique_ptr<char[]> FOutData;  // the chunk in hand, outside side
    size_t FOutSize = 0;
};

class TProxyServer : public TTcpServer {
    friend class TPairedConnectionContext;

public:
    TProxyServer();
    ~TProxyServer() override;

    // The routing now in force; new requests take it, open connections keep the outbound
    // connection they have until a request of theirs needs another route.
    std::shared_ptr<const TRouting> Routing() const;
    // Replaces the routing whole; safe from any thread, also while the relay is on. A change
    // of gateway starts its outcome counts from zero.
    void SetRouting(TRouting routing);

    // Edits of one part of the routing (each publishes a new routing; from one thread only).
    std::string GatewayProxy() const { return Routing()->GatewayProxy(); }
    void SetGatewayProxy(const std::string &text);
    std::string GatewayProxyUserPass() const { return Routing()->GatewayUserPass; }
    void SetGatewayProxyUserPass(const std::string &userColonPass);
    std::string LocalProxy() const { return Routing()->LocalProxy(); }
    void SetLocalProxy(const std::string &text);
    std::string LocalProxyUserPass() const { return Routing()->LocalUserPass; }
    void SetLocalProxyUserPass(const std::string &userColonPass);
    std::vector<std::string> GatewayHosts() const { return Routing()->GatewayHosts(); }
    void SetGatewayHosts(const std::vector<std::string> &hosts);
    std::vector<std::string> DirectHosts() const { return Routing()->DirectHosts(); }
    void SetDirectHosts(const std::vector<std::string> &hosts);

    // The outcomes of the connections through the current gateway; safe from any thread.
    TGatewayOutcomes GatewayOutcomes() const;
    void ResetGatewayOutcomes();
    // Called on a connection thread (possibly several at once) after each failure is counted;
    // set it while the relay is off.
    std::function<void()> OnGatewayFailure;
    // A gateway that has not begun to answer a request within this many milliseconds counts
    // one time-out for it (the connection goes on waiting). Set while the relay is off.
    int AnswerTimeOut() const { return FAnswerTimeOut; }
    void SetAnswerTimeOut(int ms) { FAnswerTimeOut = ms; }
    const TPsDebugData &OnDebugData() const { return fDebugData; }
    void SetOnDebugData(TPsDebugData callback) { fDebugData = std::move(callback); }

    // The inner operations, public so that they can be checked one by one.
    // Finds method, host and port of the request whose head starts chunk. Throws
    // EConvertError for a port that is not a number.
    static bool ParseRequestHead(std::string_view chunk, std::string &host, std::string &method, int &port);
    bool IsGatewayHost(std::string_view host) const;
    static void AddProxyAuthorization(std::string &chunk, const std::string &credentials);
    static void MakeRelativeRequest(std::string &chunk);
    void DoDebugData(const std::string &text) const;

protected:
    std::unique_ptr<TServerContext> CreateContext(net::TSocket connection) override;
    void DoContextCreated(TServerContext &context) override;
    bool DoExecute(TServerContext &context) override;
    void DoDisconnect(TServerContext &context) override;

private:
    static bool ParseHead(std::string_view chunk, std::string &lower, std::string &host, std::string &method,
                          int &port);
    enum TRoute { rtLocalGateway, rtLocal, rtGateway, rtDirect };
    TRoute ChooseRoute(TPairedConnectionContext &c, const std::string &host, int port);
    bool Cycle(TPairedConnectionContext &c);
    size_t SocksData(TPairedConnectionContext &c, const char *data, size_t len);
    void SocksConnect(TPairedConnectionContext &c);
    using TOutcome = TOutcomeCounts::TOutcome;
    void CountOutcome(TPairedConnectionContext &c, TOutcome outcome);
    template <class TEdit>
    void EditRouting(TEdit &&edit);
    void GatewayAnswered(TPairedConnectionContext &c, const char *data, size_t len);
    void BrowserData(TPairedConnectionContext &c, const char *data, size_t len);
    void HandleHead(TPairedConnectionContext &c);
    void Forward(TPairedConnectionContext &c, const char *data, size_t len);
    void OutsideData(TPairedConnectionContext &c);

    TPsDebugData fDebugData;
    mutable std::mutex FRoutingLock;  // guards the two pointers below (not what they point at)
    std::shared_ptr<const TRouting> FRouting;
    std::shared_ptr<TOutcomeCounts> FCounts;
    std::atomic<const TOutcomeCounts *> FCurrentCounts{nullptr};  // FCounts, for a look without the lock
    int FAnswerTimeOut = 1500;
};

}  // namespace relay
