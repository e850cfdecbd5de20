#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "relay/HttpFraming.h"
#include "relay/Socket.h"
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
    bool fDirectTunnel = false;
    TProxyServer *fServer = nullptr;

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
public:
    TProxyServer();
    ~TProxyServer() override;

    std::string GatewayProxy() const;
    // "host:port"; no colon clears host and port; a port that is not a number throws
    // EConvertError after the host was taken over. "[v6]:port" splits at the bracket.
    void SetGatewayProxy(const std::string &text);
    const std::string &GatewayProxyUserPass() const { return fGatewayProxyUserPass; }
    void SetGatewayProxyUserPass(const std::string &userColonPass);
    std::string LocalProxy() const;
    void SetLocalProxy(const std::string &text);
    const std::string &LocalProxyUserPass() const { return fLocalProxyUserPass; }
    void SetLocalProxyUserPass(const std::string &userColonPass);
    std::vector<std::string> &GatewayHosts() { return fGatewayHosts; }
    void SetGatewayHosts(const std::vector<std::string> &hosts) { fGatewayHosts = hosts; }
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
    bool Cycle(TPairedConnectionContext &c);
    void BrowserData(TPairedConnectionContext &c, const char *data, size_t len);
    void HandleHead(TPairedConnectionContext &c);
    void Forward(TPairedConnectionContext &c, const char *data, size_t len);
    void OutsideData(TPairedConnectionContext &c);

    std::string fGatewayProxyHost;
    int fGatewayProxyPort = 0;
    std::string fGatewayProxyUserPass;
    std::string fLocalProxyHost;
    int fLocalProxyPort = 0;
    std::string fLocalProxyUserPass;
    TPsDebugData fDebugData;
    std::vector<std::string> fGatewayHosts;
};

}  // namespace relay
