#include "ServiceServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Answers.h"
#include "Faq.h"
#include "Judge.h"
#include "RateLimit.h"
#include "core/ServiceApi.h"

namespace service {

namespace {

using TClock = std::chrono::steady_clock;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes "A", while an incomplete or wrong sequence such as "%4" or "%zz" is kept as it
// stands. A "+" is not turned into a space.
std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The query of the request address, decoded, in order. Read from the address itself so a
// form body can never stand in for a query value.
struct TQuery {
    std::vector<std::pair<std::string, std::string>> Items;

    // For "/x?a=1&&b#c" the items are a with "1" and b with an empty value: the fragment is cut
    // off and the empty item between the two "&" is skipped.
    explicit TQuery(std::string_view target) {
        size_t q = target.find('?');
        if (q == std::string_view::npos) return;
        std::string_view rest = target.substr(q + 1);
        if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
        while (!rest.empty()) {
            size_t amp = rest.find('&');
            std::string_view item = rest.substr(0, amp);
            if (!item.empty()) {
                // Splitting comes before decoding, so an encoded "%26" or "%3D" inside a value
                // does not break it apart.
                size_t eq = item.find('=');
                if (eq == std::string_view::npos)
                    Items.emplace_back(PercentDecode(item), std::string());
                else
                    Items.emplace_back(PercentDecode(item.substr(0, eq)), PercentDecode(item.substr(eq + 1)));
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }

    // The first of several equal keys wins. A key without a value gives an empty string, not
    // nothing, so Has is true for "showip=".
    std::optional<std::string> Get(std::string_view key) const {
        for (const auto &[k, v] : Items)
            if (k == key) return v;
        return std::nullopt;
    }
    bool Has(std::string_view key) const { return Get(key).has_value(); }
};

double UnixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string PeerOf(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr *sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text, sizeof text);
    return text;
}

std::string AddressText(const sockaddr *sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text, sizeof text);
    auto canonical = CanonicalAddress(text);
    return canonical ? *canonical : std::string(text);
}

// One answer, as the handlers make it.
struct TReply {
    int Status = 200;
    std::string Body;
    const char *Type = "text/plain; charset=utf-8";
};

TReply Refusal(int status, const std::string &reason) {
    return {status, reason + "\n"};
}

enum class TRoute { None, Judge, Index, Faq };

TRoute RouteOf(std::string_view path) {
    if (path == serviceapi::JudgePath || path == serviceapi::EngineJudgePath) return TRoute::Judge;
    if (path == serviceapi::IndexPath) return TRoute::Index;
    if (path == serviceapi::FaqPath) return TRoute::Faq;
    return TRoute::None;
}

// One request, from its request line to its answer.
struct TRequest {
    std::string Target;  // as sent: path and query
    std::string Path;
    TRoute Route = TRoute::None;
    bool Started = false;  // the head has been read and checked
    bool Post = false;
    std::optional<TReply> Answer;
    // The body: form fields of a multipart body, each kept up to a limit.
    MHD_PostProcessor *Form = nullptr;
    bool Multipart = false;
    size_t BodyBytes = 0;
    bool BodyTooLong = false;
    std::map<std::string, std::string> Fields;
    bool Waiting = false;  // handed to the slow-answer threads, the connection suspended

    ~TRequest() {
        if (Form) MHD_destroy_post_processor(Form);
    }
};

// A few threads for answers that may wait (the judge asks DNS block lists for up to 1.5 s),
// so that no thread that serves connections ever waits for them.
class TSlowLane {
public:
    explicit TSlowLane(int threads) {
        for (int i = 0; i < threads; ++i) FThreads.emplace_back([this] { Run(); });
    }
    ~TSlowLane() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FStop = true;
        }
        FWake.notify_all();
        for (auto &t : FThreads) t.join();
    }
    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> g(FLock);
            FTasks.push_back(std::move(task));
        }
        FWake.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> g(FLock);
                FWake.wait(g, [this] { return FStop || !FTasks.empty(); });
                if (FTasks.empty()) return;
                task = std::move(FTasks.front());
                FTasks.pop_front();
            }
            task();
        }
    }
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FTasks;
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

}  // namespace

struct TServiceServer::TImpl {
    TServiceParts Parts;
    TListenOptions Options;
    MHD_Daemon *Daemon = nullptr;
    int ListenFd = -1;
    std::mutex SlowLock;
    std::unique_ptr<TSlowLane> Slow;  // gone once the server stops

    // Open connections: per address (for the cap) and by connection (for the head deadline:
    // a request head must be complete within HeadSeconds of the connection's start or of its
    // last answer).
    // Kept as the connection's own context, so that a request touches no shared lock.
    struct TOpen {
        std::string Address;
        std::atomic<std::int64_t> Since;     // steady clock, nanoseconds
        std::atomic<bool> InRequest{false};  // head read, answer not yet sent
    };
    std::mutex OpenLock;  // connections opening and closing
    std::unordered_map<std::string, int> PerAddress;
    std::unordered_map<MHD_Connection *, std::unique_ptr<TOpen>> Open;
    std::thread Sweeper;
    std::mutex StopLock;
    std::condition_variable StopWake;
    bool Stopping = false;

    bool Exempt(const std::string &address) const { return Parts.Judge && Parts.Judge->TrustsPeer(address); }

    // --- connections

    static MHD_Result Accept(void *cls, const sockaddr *addr, socklen_t) {
        auto *self = static_cast<TImpl *>(cls);
        if (self->Options.MaxPerAddress <= 0) return MHD_YES;
        const std::string address = AddressText(addr);
        if (self->Exempt(address)) return MHD_YES;
        std::lock_guard<std::mutex> g(self->OpenLock);
        auto it = self->PerAddress.find(address);
        return it == self->PerAddress.end() || it->second < self->Options.MaxPerAddress ? MHD_YES : MHD_NO;
    }

    static std::int64_t Nanoseconds() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
    }

    static TOpen *OpenOf(MHD_Connection *connection) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<TOpen *>(info->socket_context) : nullptr;
    }

    static void Notify(void *cls, MHD_Connection *connection, void **context, MHD_ConnectionNotificationCode code) {
        auto *self = static_cast<TImpl *>(cls);
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        std::lock_guard<std::mutex> g(self->OpenLock);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto open = std::make_unique<TOpen>();
            open->Address = info && info->client_addr ? AddressText(info->client_addr) : std::string();
            open->Since = Nanoseconds();
            ++self->PerAddress[open->Address];
            *context = open.get();
            self->Open[connection] = std::move(open);
        } else {
            auto it = self->Open.find(connection);
            if (it == self->Open.end()) return;
            auto per = self->PerAddress.find(it->second->Address);
            if (per != self->PerAddress.end() && --per->second <= 0) self->PerAddress.erase(per);
            self->Open.erase(it);
        }
    }

    static void HeadRead(MHD_Connection *connection) {
        if (TOpen *open = OpenOf(connection)) open->InRequest = true;
    }

    static void Completed(void *, MHD_Connection *connection, void **context, MHD_RequestTerminationCode) {
        delete static_cast<TRequest *>(*context);
        *context = nullptr;
        if (TOpen *open = OpenOf(connection)) {
            open->Since = Nanoseconds();
            open->InRequest = false;
        }
    }

    // Connections whose head is overdue are shut down; the server then closes them itself.
    // Under the lock the close notice waits, so the descriptor is still theirs.
    void Sweep() {
        std::unique_lock<std::mutex> wait(StopLock);
        while (!StopWake.wait_for(wait, std::chrono::milliseconds(500), [this] { return Stopping; })) {
            const std::int64_t deadline = Nanoseconds() - std::int64_t(Options.HeadSeconds) * 1000000000;
            std::lock_guard<std::mutex> g(OpenLock);
            for (const auto &[connection, open] : Open) {
                if (open->InRequest || open->Since > deadline) continue;
                const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
                if (info) ::shutdown(info->connect_fd, SHUT_RDWR);
            }
        }
    }

    // --- requests

    static void *RequestLine(void *, const char *uri, MHD_Connection *) {
        auto *r = new TRequest;
        r->Target = uri ? uri : "";
        r->Path = r->Target.substr(0, r->Target.find('?'));
        r->Route = RouteOf(r->Path);
        return r;
    }

    static MHD_Result FormField(void *cls, MHD_ValueKind, const char *key, const char *, const char *, const char *,
                                const char *data, uint64_t, size_t size) {
        auto *r = static_cast<TRequest *>(cls);
        if (!key) return MHD_YES;
        std::string &v = r->Fields[key];
        // Kept up to the body's limit: list fields are judged on their length later.
        if (v.size() + size <= kMaxBody) v.append(data, size);
        return MHD_YES;
    }

    THeaderList Headers(MHD_Connection *connection) const {
        THeaderList h;
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void *cls, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
                static_cast<THeaderList *>(cls)->emplace_back(key ? key : "", value ? value : "");
                return MHD_YES;
            },
            &h);
        return h;
    }

    // The caller the judge works out: the peer, or behind a trusted proxy the address it names.
    TCaller CallerOf(MHD_Connection *connection, const THeaderList *headers) const {
        std::string peer = PeerOf(connection);
        if (!Parts.Judge) {
            TCaller c;
            c.Address = peer;
            return c;
        }
        if (!headers && Parts.Judge->TrustsPeer(peer)) {
            THeaderList h = Headers(connection);
            return Parts.Judge->CallerOf(peer, h);
        }
        return Parts.Judge->CallerOf(peer, headers ? *headers : THeaderList());
    }

    // Checks made once the head is read; an answer here ends the request.
    std::optional<TReply> Admit(MHD_Connection *connection, TRequest &r, const std::string &method) {
        int lines = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
        if (lines > kMaxHeaderLines) return Refusal(431, "too many header lines");
        const bool get = method == "GET" || method == "HEAD";
        r.Post = method == "POST";
        if (r.Route == TRoute::None || (r.Route == TRoute::Faq && (!Parts.Faq || !get)) ||
            (r.Route == TRoute::Index && !Parts.Snapshots))
            return Refusal(404, "not found");
        if (r.Route != TRoute::Judge && Parts.Limit && Parts.Limit->Enabled() &&
            !Parts.Limit->Allow(CallerOf(connection, nullptr).Address))
            return Refusal(429, "too many requests");
        size_t q = r.Target.find('?');
        if (q != std::string::npos && r.Target.size() - q - 1 > kMaxQuery) return Refusal(400, "query too long");
        if (!get && !r.Post) return Refusal(400, "method not allowed");
        if (r.Post) {
            const char *length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && std::strtoull(length, nullptr, 10) > kMaxBody) return Refusal(400, "body too long");
            const char *type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
            if (type && StartsWithNoCase(type, "multipart/form-data")) {
                r.Form = MHD_create_post_processor(connection, 16 * 1024, &FormField, &r);
                r.Multipart = r.Form != nullptr;
            }
        }
        return std::nullopt;
    }

    TReply JudgeGet(MHD_Connection *connection, const TRequest &r) {
        TQuery q(r.Target);
        if (!q.Has("showip")) return Refusal(400, "unknown request: expected showip=");
        THeaderList headers = Headers(connection);
        return {200, Parts.Judge->ShowIpAnswer(CallerOf(connection, &headers), UnixNow())};
    }

    // Everything the anonymity answer needs, read on the connection's thread; the answer
    // itself may be worked out elsewhere.
    std::function<TReply()> JudgePost(MHD_Connection *connection, const TRequest &r) {
        TQuery q(r.Target);
        auto timeText = q.Get("time");
        if (!timeText) return [] { return Refusal(400, "time missing"); };
        auto time = ParseDecimal(*timeText);
        if (!time) return [] { return Refusal(400, "time unreadable"); };
        std::optional<std::string> field2;
        if (r.Multipart)
            if (auto it = r.Fields.find("field2"); it != r.Fields.end()) field2 = it->second;
        THeaderList headers = Headers(connection);
        TCaller caller = CallerOf(connection, &headers);
        return [judge = Parts.Judge, userip = q.Get("userip").value_or(std::string()), proxy = q.Get("proxy"),
                time = *time, field1 = q.Get("field1").value_or(std::string()), field2 = std::move(field2),
                caller = std::move(caller), headers = std::move(headers)] {
            return TReply{200, judge->AnonymityAnswer(userip, proxy, time, field1, field2, caller, headers, UnixNow())};
        };
    }

    std::shared_ptr<TSnapshot> Snapshot(std::optional<TReply> &refusal) {
        auto s = Parts.Snapshots ? Parts.Snapshots->Get() : nullptr;
        if (!s) refusal = Refusal(503, "the proxy list is not available yet");
        return s;
    }

    TReply ListPost(const TRequest &r) {
        std::optional<TReply> refusal;
        auto s = Snapshot(refusal);
        if (!s) return *refusal;
        TListRequest request;
        std::string bad;
        std::string tooLong;
        auto field = [&](const char *name) -> std::optional<std::string> {
            auto it = r.Fields.find(name);
            if (it == r.Fields.end()) return std::nullopt;
            const std::string &v = it->second;
            if (v.size() > kMaxField && tooLong.empty()) tooLong = name;
            return v.substr(0, kMaxField);
        };
        TReply reply{200, {}, "application/octet-stream"};
        if (!r.Multipart)
            reply.Body = s->MalformedAnswer("multipart/form-data", LanguageOrEnglish(""));
        else if (!ParseListRequest(field, request, bad) || !tooLong.empty())
            reply.Body = s->MalformedAnswer(tooLong.empty() ? bad : tooLong, request.Lang);
        else
            reply.Body = s->ListAnswer(request);
        return reply;
    }

    TReply IndexGet(const TRequest &r) {
        TQuery q(r.Target);
        std::optional<TReply> refusal;
        if (q.Has(serviceapi::VersionKey)) {
            auto s = Snapshot(refusal);
            return s ? TReply{200, s->UpdateAnswer(LanguageOrEnglish(q.Get(serviceapi::LangKey).value_or("")))}
                     : *refusal;
        }
        if (q.Has(serviceapi::CatalogueKey)) {
            auto s = Snapshot(refusal);
            return s ? TReply{200, s->Catalogue()} : *refusal;
        }
        return Refusal(400, "unknown request: expected version= or countryportlist=");
    }

    TReply FaqGet(const TRequest &r) {
        TQuery q(r.Target);
        return {200, Parts.Faq->Page(LanguageOrEnglish(q.Get(serviceapi::LangKey).value_or(""))),
                "text/html; charset=utf-8"};
    }

    static MHD_Result Send(MHD_Connection *connection, const TReply &reply) {
        MHD_Response *response = MHD_create_response_from_buffer(
            reply.Body.size(), const_cast<char *>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.Type);
        MHD_Result ok = MHD_queue_response(connection, unsigned(reply.Status), response);
        MHD_destroy_response(response);
        return ok;
    }

    static MHD_Result Handle(void *cls, MHD_Connection *connection, const char *, const char *method, const char *,
                             const char *upload, size_t *uploadSize, void **context) {
        auto *self = static_cast<TImpl *>(cls);
        auto *r = static_cast<TRequest *>(*context);
        if (!r) return MHD_NO;
        if (!r->Started) {
            r->Started = true;
            self->HeadRead(connection);
            if (auto refusal = self->Admit(connection, *r, method ? method : "")) {
                r->Answer = std::move(refusal);
                return Send(connection, *r->Answer);  // the rest of a body is not read
            }
            return MHD_YES;
        }
        if (*uploadSize > 0) {  // a piece of the body
            r->BodyBytes += *uploadSize;
            if (r->BodyBytes > kMaxBody) {
                if (!r->Answer) r->Answer = Refusal(400, "body too long");
            } else if (r->Form && !r->Answer) {
                MHD_post_process(r->Form, upload, *uploadSize);
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (r->Waiting) return MHD_YES;  // resumed before the answer was set: never, but harmless
        if (!r->Answer) {
            if (r->Route == TRoute::Judge && r->Post) {
                auto answer = self->JudgePost(connection, *r);
                std::lock_guard<std::mutex> g(self->SlowLock);
                if (self->Parts.Judge->MayWait() && self->Slow) {
                    // Worked out on the slow lane; the connection sleeps meanwhile.
                    r->Waiting = true;
                    MHD_suspend_connection(connection);
                    self->Slow->Post([r, connection, answer = std::move(answer)] {
                        r->Answer = answer();
                        r->Waiting = false;
                        MHD_resume_connection(connection);
                    });
                    return MHD_YES;
                }
                r->Answer = answer();
            } else if (r->Route == TRoute::Judge) {
                r->Answer = self->JudgeGet(connection, *r);
            } else if (r->Route == TRoute::Index && r->Post) {
                r->Answer = TQuery(r->Target).Has(serviceapi::ListKey)
                                ? self->ListPost(*r)
                                : Refusal(400, "unknown request: expected proxylist=");
            } else if (r->Route == TRoute::Index) {
                r->Answer = self->IndexGet(*r);
            } else {
                r->Answer = self->FaqGet(*r);
            }
        }
        return Send(connection, *r->Answer);
    }
};

// Parts.Judge must be set, because its routes are installed in every case. Snapshots, Faq and
// Limit may be null.
TServiceServer::TServiceServer(TServiceParts parts) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Parts = std::move(parts);
}

TServiceServer::~TServiceServer() {
    Stop();
    // Connections asleep for a slow answer are woken first: the server may not stop with any.
    std::unique_ptr<TSlowLane> slow;
    {
        std::lock_guard<std::mutex> g(FImpl->SlowLock);
        slow = std::move(FImpl->Slow);
    }
    slow.reset();
    if (FImpl->Daemon) MHD_stop_daemon(FImpl->Daemon);
    if (FImpl->Sweeper.joinable()) FImpl->Sweeper.join();
    if (FImpl->ListenFd >= 0) ::close(FImpl->ListenFd);
}

int TServiceServer::Bind(const TListenOptions &options, std::string &error) {
    FImpl->Options = options;
    error = "cannot listen on " + options.Host + ":" + std::to_string(options.Port);
    // Every open connection is a descriptor: take all the system allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    sockaddr_storage address{};
    socklen_t length = 0;
    const bool v6 = options.Host.find(':') != std::string::npos;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(options.Port));
        if (inet_pton(AF_INET6, options.Host.c_str(), &a->sin6_addr) != 1) return -1;
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(options.Port));
        if (inet_pton(AF_INET, options.Host.c_str(), &a->sin_addr) != 1) return -1;
        length = sizeof *a;
    }
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Only SO_REUSEADDR: a second service on the same port must fail, not share it.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    const int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                              : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    FImpl->ListenFd = fd;
    error.clear();
    return port;
}

bool TServiceServer::Serve(std::string &error) {
    const TListenOptions &options = FImpl->Options;
    const bool v6 = options.Host.find(':') != std::string::npos;
    int threads = options.Threads > 0 ? options.Threads : int(std::max(2u, std::thread::hardware_concurrency()));
    {
        std::lock_guard<std::mutex> g(FImpl->SlowLock);
        FImpl->Slow = std::make_unique<TSlowLane>(kSlowThreads);
    }
    const unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (v6 ? MHD_USE_IPv6 : 0);
    FImpl->Daemon = MHD_start_daemon(
        flags, 0, &TImpl::Accept, FImpl.get(), &TImpl::Handle, FImpl.get(), MHD_OPTION_LISTEN_SOCKET, FImpl->ListenFd,
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(threads), MHD_OPTION_CONNECTION_LIMIT, unsigned(kMaxConnections),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(kIdleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        size_t(kMaxHead + 16 * 1024), MHD_OPTION_URI_LOG_CALLBACK, &TImpl::RequestLine, FImpl.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &TImpl::Completed, FImpl.get(), MHD_OPTION_NOTIFY_CONNECTION, &TImpl::Notify,
        FImpl.get(), MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
    if (!FImpl->Daemon) {
        error = "the HTTP server did not start";
        return false;
    }
    FImpl->Sweeper = std::thread([impl = FImpl.get()] { impl->Sweep(); });
    std::unique_lock<std::mutex> g(FImpl->StopLock);
    FImpl->StopWake.wait(g, [this] { return FImpl->Stopping; });
    return true;
}

void TServiceServer::Stop() {
    {
        std::lock_guard<std::mutex> g(FImpl->StopLock);
        FImpl->Stopping = true;
    }
    FImpl->StopWake.notify_all();
}

}  // namespace service
