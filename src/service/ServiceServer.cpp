/*
 * Puts the judge, the proxy list and the FAQ behind HTTP. Bind sets the limits, installs the
 * checks and routes and takes the socket; Serve then handles requests until Stop is called. A
 * request first passes the pre-routing checks, then its route's handler, which reads the query
 * through TQuery and leaves the answer to one of the Parts. Handlers run on several pool threads
 * at once and share the one TImpl, so what they use in Parts must bear concurrent calls.
 */
#include "ServiceServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

#include "Answers.h"
#include "Faq.h"
#include "Judge.h"
#include "RateLimit.h"

namespace service {

namespace {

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

// Counts the raw, still encoded characters after "?": for "/a?bc" that is 5 - 2 - 1 = 2.
size_t QueryLength(const std::string &target) {
    size_t q = target.find('?');
    return q == std::string::npos ? 0 : target.size() - q - 1;
}

double UnixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Reply(httplib::Response &res, int status, const std::string &text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

void Refuse(httplib::Response &res, int status, const std::string &reason) {
    Reply(res, status, reason + "\n");
}

THeaderList HeadersOf(const httplib::Request &req) {
    THeaderList h;
    h.reserve(req.headers.size());
    for (const auto &[k, v] : req.headers) h.emplace_back(k, v);
    return h;
}

bool IsJudgePath(const std::string &path) {
    return path == "/type.php" || path == "/engine/type.php";
}

bool IsLimitedPath(const std::string &path) {
    return path == "/engine/index2.php" || path == "/faq.php";
}

}  // namespace

struct TServiceServer::TImpl {
    TServiceParts Parts;
    httplib::Server Server;

    // Only the presence of showip matters; its value is ignored.
    void JudgeGet(const httplib::Request &req, httplib::Response &res) {
        TQuery q(req.target);
        if (!q.Has("showip")) return Refuse(res, 400, "unknown request: expected showip=");
        THeaderList headers = HeadersOf(req);
        TCaller caller = Parts.Judge->CallerOf(req.remote_addr, headers);
        Reply(res, 200, Parts.Judge->ShowIpAnswer(caller, UnixNow()));
    }

    // Only time is required. A missing userip or field1 is passed on as an empty string, while a
    // missing proxy stays absent so that the bot-net line can read "-".
    void JudgePost(const httplib::Request &req, httplib::Response &res) {
        TQuery q(req.target);
        auto timeText = q.Get("time");
        if (!timeText) return Refuse(res, 400, "time missing");
        auto time = ParseDecimal(*timeText);
        if (!time) return Refuse(res, 400, "time unreadable");
        std::optional<std::string> field2;
        // field2 is taken only from the multipart body and the other values only from the query,
        // because comparing it with field1 is meant to show whether the body arrived intact.
        if (req.is_multipart_form_data() && req.has_file("field2")) field2 = req.get_file_value("field2").content;
        THeaderList headers = HeadersOf(req);
        TCaller caller = Parts.Judge->CallerOf(req.remote_addr, headers);
        Reply(
            res, 200,
            Parts.Judge->AnonymityAnswer(q.Get("userip").value_or(std::string()), q.Get("proxy"), *time,
                                         q.Get("field1").value_or(std::string()), field2, caller, headers, UnixNow()));
    }

    // On null the 503 answer has already been written, so callers just return. The returned
    // pointer keeps the snapshot alive until the handler is done with it.
    std::shared_ptr<TSnapshot> Snapshot(httplib::Response &res) {
        auto s = Parts.Snapshots ? Parts.Snapshots->Get() : nullptr;
        if (!s) Refuse(res, 503, "the proxy list is not available yet");
        return s;
    }

    // Once a snapshot is there, bad input too is answered with status 200: the complaint travels
    // in the body as a MalformedAnswer.
    void ListPost(const httplib::Request &req, httplib::Response &res) {
        auto s = Snapshot(res);
        if (!s) return;
        TListRequest request;
        std::string bad;
        std::string tooLong;
        auto field = [&](const char *name) -> std::optional<std::string> {
            if (!req.has_file(name)) return std::nullopt;
            std::string v = req.get_file_value(name).content;
            // Remembers the first field over the limit and hands the parser a cut value; the
            // request is refused after parsing, when its language may already be known.
            if (v.size() > kMaxField && tooLong.empty()) tooLong = name;
            return v.substr(0, kMaxField);
        };
        std::string answer;
        if (!req.is_multipart_form_data())
            answer = s->MalformedAnswer("multipart/form-data", LanguageOrEnglish(""));
        else if (!ParseListRequest(field, request, bad) || !tooLong.empty())
            answer = s->MalformedAnswer(tooLong.empty() ? bad : tooLong, request.Lang);
        else
            answer = s->ListAnswer(request);
        res.status = 200;
        res.set_content(std::move(answer), "application/octet-stream");
    }

    // When both keys are given, version wins.
    void IndexGet(const httplib::Request &req, httplib::Response &res) {
        TQuery q(req.target);
        if (q.Has("version")) {
            auto s = Snapshot(res);
            if (s) Reply(res, 200, s->UpdateAnswer(LanguageOrEnglish(q.Get("lang").value_or(""))));
        } else if (q.Has("countryportlist")) {
            auto s = Snapshot(res);
            if (s) Reply(res, 200, s->Catalogue());
        } else {
            Refuse(res, 400, "unknown request: expected version= or countryportlist=");
        }
    }

    void FaqGet(const httplib::Request &req, httplib::Response &res) {
        TQuery q(req.target);
        res.status = 200;
        res.set_content(Parts.Faq->Page(LanguageOrEnglish(q.Get("lang").value_or(""))), "text/html; charset=utf-8");
    }
};

// Parts.Judge must be set, because its routes are installed in every case. Snapshots, Faq and
// Limit may be null.
TServiceServer::TServiceServer(TServiceParts parts) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Parts = std::move(parts);
}

TServiceServer::~TServiceServer() {
    Stop();
}

// Returns the port in use, or -1 with a message in error. Port 0 asks the system for a free port,
// so the result can differ from options.Port. Routes go in before the socket is taken.
int TServiceServer::Bind(const TListenOptions &options, std::string &error) {
    auto &s = FImpl->Server;
    int threads = options.Threads;
    // The library calls this factory only when serving starts, after Bind has returned, so the
    // thread count is captured by value. The library owns the pool it gets.
    s.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    s.set_payload_max_length(kMaxBody);
    s.set_keep_alive_max_count(100000);
    // A kept-alive connection holds a pool thread while it waits, so an idle one is let go after 5
    // seconds.
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    s.set_tcp_nodelay(true);

    auto limit = FImpl->Parts.Limit;
    s.set_pre_routing_handler([limit](const httplib::Request &req, httplib::Response &res) {
        // Tokens are counted by the connection's own peer address, not by X-Forwarded-For. This
        // check comes first, so requests refused below also use up a token.
        if (limit && IsLimitedPath(req.path) && !limit->Allow(req.remote_addr)) {
            Refuse(res, 429, "too many requests");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (QueryLength(req.target) > kMaxQuery) {
            Refuse(res, 400, "query too long");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Without this check a HEAD request would reach the GET handlers, and other methods would
        // get the library's own answer.
        if ((IsJudgePath(req.path) || req.path == "/engine/index2.php") && req.method != "GET" &&
            req.method != "POST") {
            Refuse(res, 400, "method not allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Errors the library itself answers (no route, body or address too long) get a one-line
    // reason; the limits surface as plain bad requests.
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // The library calls this handler for every status of 400 or above, including those set by
        // Refuse; a body already present must not be replaced.
        if (!res.body.empty()) return;
        switch (res.status) {
            case 404:
                return Refuse(res, 404, "not found");
            case 413:
                return Refuse(res, 400, "body too long");
            case 414:
                return Refuse(res, 400, "query too long");
            default:
                return Refuse(res, res.status, "bad request");
        }
    });

    auto get = [this](const httplib::Request &req, httplib::Response &res) { FImpl->JudgeGet(req, res); };
    auto post = [this](const httplib::Request &req, httplib::Response &res) { FImpl->JudgePost(req, res); };
    // Both paths lead to the same handlers, so they answer alike.
    for (const char *path : {"/type.php", "/engine/type.php"}) {
        s.Get(path, get);
        s.Post(path, post);
    }
    // Routes exist only for the parts that are set; without them the same addresses are answered
    // with 404.
    if (FImpl->Parts.Snapshots) {
        s.Post("/engine/index2.php", [this](const httplib::Request &req, httplib::Response &res) {
            if (TQuery(req.target).Has("proxylist"))
                FImpl->ListPost(req, res);
            else
                Refuse(res, 400, "unknown request: expected proxylist=");
        });
        s.Get("/engine/index2.php",
              [this](const httplib::Request &req, httplib::Response &res) { FImpl->IndexGet(req, res); });
    }
    if (FImpl->Parts.Faq)
        s.Get("/faq.php", [this](const httplib::Request &req, httplib::Response &res) { FImpl->FaqGet(req, res); });

    // The library listens with a backlog of 5, which drops connections when many clients
    // connect at once; the socket is taken here and its backlog raised after binding. Only
    // SO_REUSEADDR: a second service on the same port must fail, not share it.
    int listenFd = -1;
    // Called while the bind below creates the socket, which fills listenFd in time for the listen
    // call. Setting it also replaces the library's default socket options.
    s.set_socket_options([&listenFd](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenFd = sock;
    });
    int port = options.Port;
    if (port == 0) {
        port = s.bind_to_any_port(options.Host);
        // A failed bind on either path ends up as -1, so one check below covers both.
        if (port <= 0) port = -1;
    } else if (!s.bind_to_port(options.Host, port)) {
        port = -1;
    }
    if (port < 0) {
        error = "cannot listen on " + options.Host + ":" + std::to_string(options.Port);
        return port;
    }
    // The socket is already listening here; a second listen call only changes its backlog.
    if (listenFd >= 0) ::listen(listenFd, SOMAXCONN);
    return port;
}

// Blocks the calling thread until Stop is called, and needs a Bind that succeeded before it.
void TServiceServer::Serve() {
    FImpl->Server.listen_after_bind();
}

// Has to come from a thread other than the one in Serve, as that one is blocked; it makes Serve
// return.
void TServiceServer::Stop() {
    FImpl->Server.stop();
}

}  // namespace service
