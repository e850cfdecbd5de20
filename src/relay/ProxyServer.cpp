#include "relay/ProxyServer.h"

#include <utility>

namespace relay {

namespace {

// Reads take what has arrived in blocks of this size; one block per direction per context.
constexpr size_t BufferSize = 64 * 1024;
// A read that fills its block marks a bulk transfer: that direction's block grows to this
// size for the rest of the connection. A download then costs a sixteenth of the system calls
// and wake-ups; on loopback the relay spent about 0.3 ms of CPU per MB through a TLS tunnel,
// against 0.4 with 256 KiB blocks and 0.5 with 64 KiB ones. Only connections that move bulk
// data pay for the larger block.
constexpr size_t BulkBufferSize = 1024 * 1024;
// Reads that fill their block are followed by another read in the same cycle, up to this
// many bytes, before the other direction is looked at again.
constexpr size_t MaxBytesPerCycle = 4 * BulkBufferSize;
constexpr int CycleWaitMs = 1000;
constexpr int FirstRequestWaitMs = 1000;
constexpr size_t MaxHandshakeReply = 64 * 1024;
const char *const ConnectionEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void AppendLower(std::string &out, const char *data, size_t len) {
    size_t at = out.size();
    out.append(data, len);
    for (size_t i = at; i < out.size(); ++i) out[i] = Lower(out[i]);
}

// Delphi-style StrToInt: an optional sign and decimal digits that fit 32 bits.
int StrToInt(std::string_view text) {
    auto fail = [&]() -> int { throw EConvertError("'" + std::string(text) + "' is not a valid integer value"); };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || text.size() - i > 10) return fail();
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return fail();
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return fail();
    return static_cast<int>(v);
}

// Splits "host:port" or "[v6]:port": returns the position of the separating colon.
size_t PortColon(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close != std::string_view::npos) return text.find(':', close);
    }
    return text.find(':');
}

void ParseProxyText(const std::string &text, std::string &host, int &port) {
    size_t colon = PortColon(text);
    if (colon == std::string::npos) {
        host.clear();
        port = 0;
        return;
    }
    host = text.substr(0, colon);
    port = StrToInt(std::string_view(text).substr(colon + 1));
}

// Reports show heads as they pass; credentials in them are not for any log: authorization
// lines are cut short, and the relay's own credentials are hidden wherever they appear (a
// proxy or server may echo them back in its answer, in any form of text).
std::string Redacted(std::string_view text, std::initializer_list<std::string_view> secrets) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find("\r\n", pos);
        size_t end = eol == std::string_view::npos ? text.size() : eol + 2;
        std::string_view line = text.substr(pos, end - pos);
        bool secret = false;
        for (std::string_view name : {std::string_view("proxy-authorization:"), std::string_view("authorization:")}) {
            if (line.size() >= name.size()) {
                bool same = true;
                for (size_t i = 0; i < name.size() && same; ++i) same = Lower(line[i]) == name[i];
                if (same) {
                    out.append(line.substr(0, name.size()));
                    out.append(" <hidden>");
                    if (eol != std::string_view::npos) out.append("\r\n");
                    secret = true;
                }
            }
            if (secret) break;
        }
        if (!secret) out.append(line);
        pos = end;
    }
    for (std::string_view hidden : secrets) {
        if (hidden.empty()) continue;
        for (size_t at = out.find(hidden); at != std::string::npos; at = out.find(hidden, at + 8))
            out.replace(at, hidden.size(), "<hidden>");
    }
    return out;
}

// A report's text with the credentials of the routing in force hidden.
std::string RedactedFor(const std::shared_ptr<const TRouting> &routing, std::string_view text) {
    if (!routing) return Redacted(text, {});
    return Redacted(text, {routing->GatewayUserPass, routing->LocalUserPass});
}

// Reads what has arrived on `from` into block and hands every read to deliver. While reads
// fill the block (more is waiting) and `more` allows, reads again in the same cycle, up to
// MaxBytesPerCycle; a full read grows the block to BulkBufferSize first. Returns false when
// `from` has ended its sending; throws net::EConnectionReset when it was reset.
template <class TMore, class TDeliver>
bool Drain(net::TSocket from, std::unique_ptr<char[]> &block, size_t &size, TMore &&more, TDeliver &&deliver) {
    size_t moved = 0;
    for (;;) {
        long n = net::Receive(from, block.get(), size);
        if (n == 0) return false;
        if (n < 0) return true;
        deliver(block.get(), static_cast<size_t>(n));
        moved += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < size) return true;  // drained what had arrived
        if (size < BulkBufferSize) {
            block.reset(new char[BulkBufferSize]);
            size = BulkBufferSize;
        }
        if (!more() || moved >= MaxBytesPerCycle) return true;
    }
}

// What a SOCKS client is told when the way to its destination failed.
TSocksReply SocksReplyFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const net::EConnectTimedOut &) {
        return srTtlExpired;
    } catch (const net::EConnectRefused &) {
        return srConnectionRefused;
    } catch (const net::ESocketError &) {
        return srHostUnreachable;
    } catch (...) {
    }
    return srGeneralFailure;
}

// Reads a proxy's answer to a CONNECT: up to and including its blank line (bytes after it go
// to rest), until the deadline, a stop, the proxy's end or a reset. late runs once when the
// answer has not begun within lateMs.
template <class TLate>
std::string ReadProxyAnswer(net::TSocket s, std::chrono::steady_clock::time_point deadline,
                            const std::atomic<bool> *stop, int lateMs, TLate &&late, std::string *rest) {
    using Clock = std::chrono::steady_clock;
    const auto lateAt = Clock::now() + std::chrono::milliseconds(lateMs);
    bool lateDone = lateMs <= 0;
    std::string reply;
    char buf[4096];
    for (;;) {
        const auto now = Clock::now();
        if (!lateDone && reply.empty() && now >= lateAt) {
            lateDone = true;
            late();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0 || (stop && stop->load())) break;
        bool ready = false, none = false;
        if (!net::WaitReadable(s, net::InvalidSocket, left < 100 ? static_cast<int>(left) : 100, ready, none)) continue;
        long n = 0;
        try {
            n = net::Receive(s, buf, sizeof buf);
        } catch (const net::EConnectionReset &) {
            break;  // a refusal like any other: the answer so far is all there is
        }
        if (n == 0) break;  // the proxy hung up mid-answer
        if (n > 0) reply.append(buf, static_cast<size_t>(n));
        size_t end = reply.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (rest) {
                rest->assign(reply, end + 4);
                reply.resize(end + 4);
            }
            break;
        }
        if (reply.size() > MaxHandshakeReply) break;
    }
    return reply;
}

// A proxy's answer that grants a tunnel: "HTTP/1.x 2xx".
bool IsSuccessAnswer(std::string_view answer) {
    return answer.size() >= 12 && answer.compare(0, 7, "HTTP/1.") == 0 && answer[8] == ' ' && answer[9] == '2';
}

}  // namespace

std::string Base64Encode(std::string_view text) {
    static const char *const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                     static_cast<unsigned char>(text[i + 2]);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    if (i + 1 == text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// ---- outbound client ------------------------------------------------------------------

void TTcpClient::Connect(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *stop) {
    Disconnect();
    net::TSocket s = net::Connect(host, port, timeoutMs, stop);
    std::lock_guard<std::mutex> g(FLock);
    FSocket = s;
}

void TTcpClient::Disconnect() {
    std::lock_guard<std::mutex> g(FLock);
    net::Close(FSocket);
    FSocket = net::InvalidSocket;
}

void TTcpClient::Shutdown() {
    std::lock_guard<std::mutex> g(FLock);
    net::Shutdown(FSocket);
}

// ---- per-connection context -----------------------------------------------------------

TPairedConnectionContext::TPairedConnectionContext(net::TSocket connection)
    : TServerContext(connection),
      fNetData(new char[BufferSize]),
      FNetSize(BufferSize),
      FAccepted(std::chrono::steady_clock::now()) {}

TPairedConnectionContext::~TPairedConnectionContext() = default;

void TPairedConnectionContext::Abort() {
    TServerContext::Abort();
    fOutbound.Shutdown();
}

void TPairedConnectionContext::OutboundConnect() {
    // A new routing may put another hop before the same destination: that is a new route too.
    if (fDestinationHost == fCurrentDestinationHost && fDestinationPort == fCurrentDestinationPort &&
        fProxyHost == fCurrentProxyHost && fProxyPort == fCurrentProxyPort)
        return;
    fOutbound.Disconnect();
    FOutboundEnded = false;
    FAwaiting = false;
    const bool hop = !fProxyHost.empty();
    const std::string &targetHost = hop ? fProxyHost : fDestinationHost;
    const int targetPort = hop ? fProxyPort : fDestinationPort;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(fConnectTimeOut);
    const std::atomic<bool> *stop = fServer ? &fServer->Stopping() : nullptr;
    bool connected = false;
    try {
        fOutbound.Connect(targetHost, targetPort, fConnectTimeOut, stop);
        connected = true;
        if (hop) {
            if (fServer) fServer->DoDebugData("TRYING TO CREATE TUNNEL CONNECTION");
            std::string request =
                "CONNECT " + fDestinationHost + ":" + std::to_string(fDestinationPort) + " HTTP/1.1\r\n";
            if (!fProxyUserPass.empty()) request += "Proxy-Authorization: Basic " + fProxyUserPass + "\r\n";
            request += "\r\n";
            net::SendAll(fOutbound.Socket(), request);
            // Everything read here is the proxy's answer, also bytes after its blank line.
            std::string reply = ReadProxyAnswer(
                fOutbound.Socket(), deadline, stop, 0, [] {}, nullptr);
            for (char &ch : reply) ch = Lower(ch);
            if (reply.find("200 connection established") == std::string::npos) {
                // A SOCKS client cannot read an HTTP answer; it gets its own failure reply.
                if (!reply.empty() && !FSocks) net::SendAll(Connection(), reply);
                throw ERelayError("Cannot create tunnel conection. Wong user name or password for local proxy server!");
            }
            if (fServer) fServer->DoDebugData("REPLY FROM LOCAL PROXY FOR TUNNEL CONNECTION");
        }
    } catch (...) {
        auto error = std::current_exception();
        fOutbound.Disconnect();
        if (fServer && FGatewayRoute && !(stop && stop->load())) {
            // Only the gateway's share of the route counts: a local proxy that cannot be
            // reached is not the gateway's failure, a tunnel it could not open to it is.
            try {
                std::rethrow_exception(error);
            } catch (const net::EConnectTimedOut &) {
                if (!hop) fServer->CountOutcome(*this, TOutcomeCounts::goTimedOut);
            } catch (const net::EConnectRefused &) {
                if (!hop) fServer->CountOutcome(*this, TOutcomeCounts::goRefused);
            } catch (const ERelayError &) {
                fServer->CountOutcome(*this, TOutcomeCounts::goRefused);
            } catch (...) {
                if (connected || !hop) fServer->CountOutcome(*this, TOutcomeCounts::goRefused);
            }
        }
        if (FSocks) {
            try {
                net::SendAll(Connection(), FSocksShake.Answer(SocksReplyFor(error)));
            } catch (...) {
            }
        }
        net::Shutdown(Connection());
        throw;
    }
    fCurrentDestinationHost = fDestinationHost;
    fCurrentDestinationPort = fDestinationPort;
    fCurrentProxyHost = fProxyHost;
    fCurrentProxyPort = fProxyPort;
}

// ---- the relay ------------------------------------------------------------------------

// ---- routing --------------------------------------------------------------------------

std::string TRouting::GatewayProxy() const {
    return GatewayHost + ":" + std::to_string(GatewayPort);
}

void TRouting::SetGatewayProxy(const std::string &text) {
    ParseProxyText(text, GatewayHost, GatewayPort);
}

void TRouting::SetGatewayProxyUserPass(const std::string &userColonPass) {
    GatewayUserPass = Base64Encode(userColonPass);
}

std::string TRouting::LocalProxy() const {
    return LocalHost + ":" + std::to_string(LocalPort);
}

void TRouting::SetLocalProxy(const std::string &text) {
    ParseProxyText(text, LocalHost, LocalPort);
}

void TRouting::SetLocalProxyUserPass(const std::string &userColonPass) {
    LocalUserPass = Base64Encode(userColonPass);
}

void TRouting::SetGatewayHosts(const std::vector<std::string> &hosts) {
    FGatewayHosts = hosts;
    FGatewayPatterns.Assign(FGatewayHosts);
}

void TRouting::SetDirectHosts(const std::vector<std::string> &hosts) {
    FDirectHosts = hosts;
    FDirectPatterns.Assign(FDirectHosts);
}

bool TRouting::IsGatewayHost(std::string_view host) const {
    return FGatewayPatterns.Matches(host) && !FDirectPatterns.Matches(host);
}

// ---- the relay ------------------------------------------------------------------------

TProxyServer::TProxyServer()
    : FRouting(std::make_shared<const TRouting>()), FCounts(std::make_shared<TOutcomeCounts>()) {
    FCurrentCounts = FCounts.get();
}

TProxyServer::~TProxyServer() {
    SetActive(false);
}

std::shared_ptr<const TRouting> TProxyServer::Routing() const {
    std::lock_guard<std::mutex> g(FRoutingLock);
    return FRouting;
}

void TProxyServer::SetRouting(TRouting routing) {
    auto next = std::make_shared<const TRouting>(std::move(routing));
    std::shared_ptr<const TRouting> before;  // let go of outside the lock
    std::lock_guard<std::mutex> g(FRoutingLock);
    if (next->GatewayProxy() != FRouting->GatewayProxy()) {
        // Connections still open through the old gateway count for it alone.
        FCounts = std::make_shared<TOutcomeCounts>();
        FCurrentCounts = FCounts.get();
    }
    before = std::exchange(FRouting, std::move(next));
}

template <class TEdit>
void TProxyServer::EditRouting(TEdit &&edit) {
    TRouting routing = *Routing();
    try {
        edit(routing);
    } catch (...) {
        SetRouting(std::move(routing));  // what was taken over before the error stays
        throw;
    }
    SetRouting(std::move(routing));
}

void TProxyServer::SetGatewayProxy(const std::string &text) {
    EditRouting([&](TRouting &r) { r.SetGatewayProxy(text); });
}

void TProxyServer::SetGatewayProxyUserPass(const std::string &userColonPass) {
    EditRouting([&](TRouting &r) { r.SetGatewayProxyUserPass(userColonPass); });
}

void TProxyServer::SetLocalProxy(const std::string &text) {
    EditRouting([&](TRouting &r) { r.SetLocalProxy(text); });
}

void TProxyServer::SetLocalProxyUserPass(const std::string &userColonPass) {
    EditRouting([&](TRouting &r) { r.SetLocalProxyUserPass(userColonPass); });
}

void TProxyServer::SetGatewayHosts(const std::vector<std::string> &hosts) {
    EditRouting([&](TRouting &r) { r.SetGatewayHosts(hosts); });
}

void TProxyServer::SetDirectHosts(const std::vector<std::string> &hosts) {
    EditRouting([&](TRouting &r) { r.SetDirectHosts(hosts); });
}

TGatewayOutcomes TProxyServer::GatewayOutcomes() const {
    std::shared_ptr<const TRouting> routing;
    std::shared_ptr<TOutcomeCounts> counts;
    {
        std::lock_guard<std::mutex> g(FRoutingLock);
        routing = FRouting;
        counts = FCounts;
    }
    TGatewayOutcomes o;
    o.Gateway = routing->GatewayProxy();
    o.Refused = counts->N[TOutcomeCounts::goRefused].load(std::memory_order_relaxed);
    o.TimedOut = counts->N[TOutcomeCounts::goTimedOut].load(std::memory_order_relaxed);
    o.Reset = counts->N[TOutcomeCounts::goReset].load(std::memory_order_relaxed);
    o.ConnectRefused = counts->N[TOutcomeCounts::goConnectRefused].load(std::memory_order_relaxed);
    o.Answered = counts->N[TOutcomeCounts::goAnswered].load(std::memory_order_relaxed);
    return o;
}

void TProxyServer::ResetGatewayOutcomes() {
    std::lock_guard<std::mutex> g(FRoutingLock);
    for (auto &n : FCounts->N) n.store(0, std::memory_order_relaxed);
}

void TProxyServer::CountOutcome(TPairedConnectionContext &c, TOutcome outcome) {
    if (!c.FCounts) return;
    c.FCounts->N[outcome].fetch_add(1, std::memory_order_relaxed);
    // A failure of a gateway that is no longer the current one is nobody's concern.
    if (outcome != TOutcomeCounts::goAnswered && OnGatewayFailure && c.FCounts.get() == FCurrentCounts.load())
        OnGatewayFailure();
}

void TProxyServer::DoDebugData(const std::string &text) const {
    if (fDebugData) fDebugData(text);
}

bool TProxyServer::ParseRequestHead(std::string_view chunk, std::string &host, std::string &method, int &port) {
    std::string lower;
    return ParseHead(chunk, lower, host, method, port);
}

bool TProxyServer::ParseHead(std::string_view chunk, std::string &lower, std::string &host, std::string &method,
                             int &port) {
    host.clear();
    size_t blank = chunk.find("\r\n\r\n");
    if (blank == std::string_view::npos) return false;
    lower.clear();
    AppendLower(lower, chunk.data(), blank + 2);
    size_t eol = lower.find("\r\n");
    std::string_view requestLine = std::string_view(lower).substr(0, eol);
    size_t space = lower.find(' ');
    method = space == std::string::npos ? std::string() : lower.substr(0, space);
    if (method == "connect") {
        // The authority is the request target; a request line without a second space has none.
        size_t second = space < requestLine.size() ? requestLine.find(' ', space + 1) : std::string_view::npos;
        if (second == std::string_view::npos) return false;
        host = lower.substr(space + 1, second - space - 1);
        port = 443;
    } else {
        bool found = false;
        std::string_view value = HeaderValue(lower, "host", found);
        if (!found) return false;
        host.assign(value);
        port = 80;
    }
    size_t colon = PortColon(host);
    if (colon != std::string::npos) {
        port = StrToInt(std::string_view(host).substr(colon + 1));
        host.resize(colon);
    }
    return true;
}

bool TProxyServer::IsGatewayHost(std::string_view host) const {
    return Routing()->IsGatewayHost(host);
}

void TProxyServer::AddProxyAuthorization(std::string &chunk, const std::string &credentials) {
    size_t blank = chunk.find("\r\n\r\n");
    if (blank == std::string::npos) return;
    chunk.insert(blank, "\r\nProxy-Authorization: Basic " + credentials);
}

void TProxyServer::MakeRelativeRequest(std::string &chunk) {
    // Only the request target changes; header lines and the body pass as they came.
    size_t eol = chunk.find("\r\n");
    if (eol == std::string::npos) return;
    size_t space = chunk.find(' ');
    if (space == std::string::npos || space > eol) return;
    size_t target = space + 1;
    if (chunk.compare(target, 7, "http://") != 0) return;
    size_t authority = target + 7;
    size_t slash = chunk.find('/', authority);
    size_t end = chunk.find(' ', authority);
    if (end == std::string::npos || end > eol) end = eol;
    if (slash != std::string::npos && slash < end) {
        chunk.erase(target, slash - target);
    } else {
        chunk.replace(target, end - target, "/");  // "http://host" alone asks for the root
    }
}

std::unique_ptr<TServerContext> TProxyServer::CreateContext(net::TSocket connection) {
    return std::make_unique<TPairedConnectionContext>(connection);
}

void TProxyServer::DoContextCreated(TServerContext &context) {
    static_cast<TPairedConnectionContext &>(context).SetServer(this);
}

void TProxyServer::DoDisconnect(TServerContext &context) {
    TTcpServer::DoDisconnect(context);
    auto &c = static_cast<TPairedConnectionContext &>(context);
    if (c.FReset) {
        // One side was reset: the other side learns it the same way, never as a clean end
        // (a cut download must not look complete).
        net::ResetOnClose(c.Connection());
        net::ResetOnClose(c.fOutbound.Socket());
    }
    if (c.fOutbound.Connected()) c.fOutbound.Disconnect();
}

bool TProxyServer::DoExecute(TServerContext &context) {
    auto &c = static_cast<TPairedConnectionContext &>(context);
    try {
        return Cycle(c);
    } catch (const net::EConnectionReset &) {
        c.FReset = true;
        throw;
    }
}

// Each direction ends on its own: an orderly end read from one side ends our sending to the
// other side, and the other direction goes on until it ends too. The connection is over when
// both have ended.
bool TProxyServer::Cycle(TPairedConnectionContext &c) {
    const bool outbound = c.fOutbound.Connected();
    int wait = CycleWaitMs;
    if (!outbound) {
        // Before the first request has been routed only what is left of the first-request wait
        // is waited for. Once it has passed, bytes that did arrive are still read: a thread
        // that starts late (a busy machine, many connections at once) must not drop them.
        auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - c.FAccepted)
                .count();
        wait = spent >= FirstRequestWaitMs ? 0 : static_cast<int>(FirstRequestWaitMs - spent);
    }
    if (c.FAwaiting && !c.FLateCounted) {
        // Wake when a late answer is due to be counted.
        auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                       c.FSentAt + std::chrono::milliseconds(FAnswerTimeOut) - std::chrono::steady_clock::now())
                       .count();
        if (due <= 0) {
            c.FLateCounted = true;
            CountOutcome(c, TOutcomeCounts::goTimedOut);
        } else if (due < wait) {
            wait = static_cast<int>(due);
        }
    }
    const net::TSocket browser = c.FBrowserEnded ? net::InvalidSocket : c.Connection();
    const net::TSocket out = outbound && !c.FOutboundEnded ? c.fOutbound.Socket() : net::InvalidSocket;
    bool rb = false, ro = false;
    const bool readable = net::WaitReadable(browser, out, wait, rb, ro);
    if (readable) {
        // Outside bytes first: a reply that arrived must reach the browser before a new
        // request can close the connection it came on.
        if (ro) OutsideData(c);
        if (rb) {
            // In tunnel mode reads go on while they fill the block; outside it one read a
            // cycle, since a request in it may re-route the connection.
            const bool open = Drain(
                browser, c.fNetData, c.FNetSize, [&] { return c.fDirectTunnel && !c.FBrowserEnded; },
                [&](const char *data, size_t len) { BrowserData(c, data, len); });
            if (!open) c.FBrowserEnded = true;
            if (c.FBrowserEnded && c.fOutbound.Connected()) net::ShutdownSend(c.fOutbound.Socket());
        }
    }
    if (!c.fOutbound.Connected()) {
        // No request has led anywhere yet: only a first head still being assembled may wait,
        // while the first-request wait lasts or while its bytes keep arriving.
        return !c.FBrowserEnded && c.FHeadsSeen == 0 &&
               (readable ||
                std::chrono::steady_clock::now() - c.FAccepted < std::chrono::milliseconds(FirstRequestWaitMs));
    }
    return !(c.FBrowserEnded && c.FOutboundEnded);
}

void TProxyServer::OutsideData(TPairedConnectionContext &c) {
    const net::TSocket browser = c.Connection();
    const net::TSocket out = c.fOutbound.Socket();
    if (!c.FOutData) {
        c.FOutData.reset(new char[BufferSize]);
        c.FOutSize = BufferSize;
    }
    // Bytes from outside are never examined, so a download is read on while it lasts.
    bool open;
    try {
        open = Drain(
            out, c.FOutData, c.FOutSize, [] { return true; },
            [&](const char *data, size_t len) {
                if (c.FAwaiting) GatewayAnswered(c, data, len);
                net::SendAll(browser, data, len);
                if (fDebugData)
                    DoDebugData("OUTSIDE > USER\r\n" + RedactedFor(c.FRouting, std::string_view(data, len)));
            });
    } catch (const net::EConnectionReset &) {
        if (c.FAwaiting) {
            c.FAwaiting = false;
            CountOutcome(c, TOutcomeCounts::goReset);
        }
        throw;
    }
    if (!open) {
        if (c.FAwaiting) {
            c.FAwaiting = false;
            CountOutcome(c, TOutcomeCounts::goReset);
        }
        c.FOutboundEnded = true;
        net::ShutdownSend(browser);
    }
}

void TProxyServer::GatewayAnswered(TPairedConnectionContext &c, const char *data, size_t len) {
    c.FAwaiting = false;
    // A refused CONNECT is an answer that leaves every https page of the browser failing.
    if (c.FAwaitConnect && len >= 12 && !IsSuccessAnswer(std::string_view(data, len)))
        CountOutcome(c, TOutcomeCounts::goConnectRefused);
    else
        CountOutcome(c, TOutcomeCounts::goAnswered);
}

void TProxyServer::BrowserData(TPairedConnectionContext &c, const char *data, size_t len) {
    size_t pos = 0;
    if (!c.fDirectTunnel && len > 0 &&
        (c.FSocks || (c.FHeadsSeen == 0 && c.FHead.empty() && TSocksHandshake::Starts(data[0])))) {
        c.FSocks = true;
        pos = SocksData(c, data, len);
        if (!c.fDirectTunnel) return;  // the handshake goes on with the next bytes
    }
    while (pos < len) {
        if (!c.FFraming.InHead()) {
            size_t body = c.FFraming.Consume(data + pos, len - pos);
            if (body) Forward(c, data + pos, body);
            pos += body;
            continue;
        }
        if (c.FOutboundEnded) {
            // Another request, but the browser's side has been ended: no answer could reach
            // it. Read nothing more; the connection ends as the outbound one has.
            c.FBrowserEnded = true;
            return;
        }
        std::string_view rest(data + pos, len - pos);
        if (c.FHead.empty()) {
            size_t end = FindHeadEnd(rest);
            if (end == std::string_view::npos) {
                if (rest.size() > MaxHeadSize) throw EFramingError("request head too large");
                c.FHead.assign(rest);
                return;
            }
            if (end > MaxHeadSize) throw EFramingError("request head too large");
            c.FHead.assign(rest.substr(0, end));
            pos += end;
        } else {
            size_t had = c.FHead.size();
            c.FHead.append(rest.substr(0, std::min(rest.size(), MaxHeadSize + 1 - std::min(had, MaxHeadSize))));
            size_t end = FindHeadEnd(c.FHead, had >= 3 ? had - 3 : 0);
            if (end == std::string::npos) {
                if (c.FHead.size() > MaxHeadSize) throw EFramingError("request head too large");
                return;
            }
            if (end > MaxHeadSize) throw EFramingError("request head too large");
            c.FHead.resize(end);
            pos += end - had;
        }
        HandleHead(c);
        c.FHead.clear();
    }
}

void TProxyServer::HandleHead(TPairedConnectionContext &c) {
    std::string host, method;
    int port = 0;
    const bool found = ParseHead(c.FHead, c.FLowerHead, host, method, port);
    const bool isConnect = method == "connect";
    if (!isConnect) c.FFraming.StartBody(c.FLowerHead);
    ++c.FHeadsSeen;
    if (found) {
        const TRoute route = ChooseRoute(c, host, port);
        const TRouting &rt = *c.FRouting;
        switch (route) {
            case rtLocalGateway:
                if (!rt.GatewayUserPass.empty()) AddProxyAuthorization(c.FHead, rt.GatewayUserPass);
                break;
            case rtLocal:
                if (!rt.LocalUserPass.empty()) AddProxyAuthorization(c.FHead, rt.LocalUserPass);
                break;
            case rtGateway:
                if (!rt.GatewayUserPass.empty()) AddProxyAuthorization(c.FHead, rt.GatewayUserPass);
                break;
            case rtDirect:
                MakeRelativeRequest(c.FHead);
                break;
        }
    }
    if (fDebugData) DoDebugData("TRYING TO ESTABLISH OUTGOING CONNECTION");
    c.OutboundConnect();
    if (c.fOutbound.Connected()) {
        if (!isConnect || c.FRouteViaProxy) {
            net::SendAll(c.fOutbound.Socket(), c.FHead);
            if (c.FGatewayRoute && !c.FAwaiting) {
                c.FAwaiting = true;
                c.FAwaitConnect = isConnect;
                c.FLateCounted = false;
                c.FSentAt = std::chrono::steady_clock::now();
            }
        } else {
            net::SendAll(c.Connection(), ConnectionEstablished);
        }
        if (isConnect) {
            c.fDirectTunnel = true;
            c.FFraming.EnterTunnel();
        }
    }
    if (fDebugData) DoDebugData("USER > OUTSIDE \r\n" + RedactedFor(c.FRouting, c.FHead));
}

TProxyServer::TRoute TProxyServer::ChooseRoute(TPairedConnectionContext &c, const std::string &host, int port) {
    {
        // The routing in force now decides this request's route; the connection keeps it (and
        // its gateway's counts) for as long as its outbound connection follows this route.
        std::lock_guard<std::mutex> g(FRoutingLock);
        c.FRouting = FRouting;
        c.FCounts = FCounts;
    }
    const TRouting &rt = *c.FRouting;
    const bool gateway = rt.IsGatewayHost(host);
    TRoute route;
    if (!rt.LocalHost.empty()) {
        if (gateway) {
            if (fDebugData) DoDebugData("REQUEST WILL BE TUNNELED VIA LOCAL&GATEWAY PROXY SERVER (" + host + ")");
            c.fDestinationHost = rt.GatewayHost;
            c.fDestinationPort = rt.GatewayPort;
            c.fProxyHost = rt.LocalHost;
            c.fProxyPort = rt.LocalPort;
            c.fProxyUserPass = rt.LocalUserPass;
            route = rtLocalGateway;
        } else {
            if (fDebugData) DoDebugData("REQUEST WILL BE TUNNELED VIA LOCAL PROXY SERVER (" + host + ")");
            c.fDestinationHost = rt.LocalHost;
            c.fDestinationPort = rt.LocalPort;
            c.fProxyHost.clear();
            c.fProxyPort = 0;
            c.fProxyUserPass.clear();
            route = rtLocal;
        }
        c.FRouteViaProxy = true;
    } else if (gateway) {
        if (fDebugData) DoDebugData("REQUEST WILL BE TUNNELED VIA GATEWAY PROXY SERVER (" + host + ")");
        c.fDestinationHost = rt.GatewayHost;
        c.fDestinationPort = rt.GatewayPort;
        c.FRouteViaProxy = true;
        route = rtGateway;
    } else {
        if (fDebugData) DoDebugData("REQUEST WILL BE SEND DIRECTLY (" + host + ")");
        c.fDestinationHost = host;
        c.fDestinationPort = port;
        c.FRouteViaProxy = false;
        route = rtDirect;
    }
    c.FGatewayRoute = route == rtGateway || route == rtLocalGateway;
    return route;
}

size_t TProxyServer::SocksData(TPairedConnectionContext &c, const char *data, size_t len) {
    size_t pos = 0;
    while (pos < len) {
        size_t used = 0;
        const auto step = c.FSocksShake.Feed(std::string_view(data + pos, len - pos), used);
        pos += used;
        switch (step) {
            case TSocksHandshake::ssNeedMore:
                return pos;
            case TSocksHandshake::ssReply:
                net::SendAll(c.Connection(), c.FSocksShake.Reply());
                break;
            case TSocksHandshake::ssFailed:
                net::SendAll(c.Connection(), c.FSocksShake.Reply());
                net::ShutdownSend(c.Connection());
                throw ERelayError("a SOCKS handshake the relay does not take");
            case TSocksHandshake::ssRequest:
                ++c.FHeadsSeen;
                SocksConnect(c);
                return pos;
        }
    }
    return pos;
}

void TProxyServer::SocksConnect(TPairedConnectionContext &c) {
    const std::string &host = c.FSocksShake.Host();
    const int port = c.FSocksShake.Port();
    const TRoute route = ChooseRoute(c, host, port);
    if (fDebugData) DoDebugData("TRYING TO ESTABLISH OUTGOING CONNECTION");
    c.OutboundConnect();  // on failure the client has had its reply
    std::string rest;
    if (route != rtDirect) {
        // The proxy on the route opens the tunnel and resolves the name itself.
        const std::string &credentials = route == rtLocal ? c.FRouting->LocalUserPass : c.FRouting->GatewayUserPass;
        std::string request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\nHost: " + host + ":" +
                              std::to_string(port) + "\r\n";
        if (!credentials.empty()) request += "Proxy-Authorization: Basic " + credentials + "\r\n";
        request += "\r\n";
        if (fDebugData) DoDebugData("USER > OUTSIDE \r\n" + Redacted(request, {credentials}));
        std::string answer;
        try {
            net::SendAll(c.fOutbound.Socket(), request);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.fConnectTimeOut);
            bool late = false;
            answer = ReadProxyAnswer(
                c.fOutbound.Socket(), deadline, &Stopping(), c.FGatewayRoute ? FAnswerTimeOut : 0,
                [&] {
                    late = true;
                    CountOutcome(c, TOutcomeCounts::goTimedOut);
                },
                &rest);
            if (c.FGatewayRoute) {
                if (IsSuccessAnswer(answer))
                    CountOutcome(c, TOutcomeCounts::goAnswered);
                else if (answer.find("\r\n\r\n") != std::string::npos)
                    CountOutcome(c, TOutcomeCounts::goConnectRefused);
                else if (!late && !Stopping())
                    CountOutcome(c, TOutcomeCounts::goReset);
            }
        } catch (const net::EConnectionReset &) {
            if (c.FGatewayRoute) CountOutcome(c, TOutcomeCounts::goReset);
        }
        if (!IsSuccessAnswer(answer)) {
            const bool answered = answer.find("\r\n\r\n") != std::string::npos;
            try {
                net::SendAll(c.Connection(), c.FSocksShake.Answer(answered ? srConnectionRefused : srGeneralFailure));
            } catch (...) {
            }
            net::ShutdownSend(c.Connection());
            throw ERelayError("the proxy opened no tunnel: " + answer.substr(0, answer.find("\r\n")));
        }
        if (fDebugData) DoDebugData("OUTSIDE > USER\r\n" + Redacted(answer, {credentials}));
    }
    net::SendAll(c.Connection(), c.FSocksShake.Answer(srSucceeded));
    if (!rest.empty()) net::SendAll(c.Connection(), rest);
    c.fDirectTunnel = true;
    c.FFraming.EnterTunnel();
}

void TProxyServer::Forward(TPairedConnectionContext &c, const char *data, size_t len) {
    if (c.fOutbound.Connected()) net::SendAll(c.fOutbound.Socket(), data, len);
    if (fDebugData) DoDebugData("USER > OUTSIDE \r\n" + RedactedFor(c.FRouting, std::string_view(data, len)));
}

}  // namespace relay
