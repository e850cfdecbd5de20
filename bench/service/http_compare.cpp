// vt-http-compare: one static answer served by libmicrohttpd (the service's server, with its
// settings), cpp-httplib (its earlier one, as it was set up) or Qt HttpServer, for
// bench/service-http.sh.
//   vt-http-compare mhd|httplib|qt [BYTES]
// Prints "listening on 127.0.0.1:PORT" and answers GET /answer with BYTES bytes (default
// 1,200: a list answer's typical size) until it is ended by a signal.
#include <httplib.h>
#include <microhttpd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int ServeHttplib(const std::string &body) {
    httplib::Server s;
    s.new_task_queue = [] { return new httplib::ThreadPool(128); };  // the service's default
    s.set_keep_alive_max_count(100000);
    s.set_keep_alive_timeout(5);
    s.set_tcp_nodelay(true);
    s.Get("/answer", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "text/plain; charset=utf-8");
    });
    const int port = s.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    s.listen_after_bind();
    return 0;
}

int ServeMhd(const std::string &body) {
    auto handler = [](void *cls, MHD_Connection *c, const char *, const char *, const char *, const char *, size_t *,
                      void **context) -> MHD_Result {
        if (!*context) {  // the head: answer at the next call, as the service does
            *context = cls;
            return MHD_YES;
        }
        const auto *b = static_cast<const std::string *>(cls);
        MHD_Response *r =
            MHD_create_response_from_buffer(b->size(), const_cast<char *>(b->data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        MHD_Result ok = MHD_queue_response(c, 200, r);
        MHD_destroy_response(r);
        return ok;
    };
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    MHD_Daemon *d =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
                         nullptr, handler, const_cast<std::string *>(&body), MHD_OPTION_THREAD_POOL_SIZE, threads,
                         MHD_OPTION_CONNECTION_LIMIT, 100000u, MHD_OPTION_CONNECTION_TIMEOUT, 15u, MHD_OPTION_END);
    if (!d) return 1;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    std::printf("listening on 127.0.0.1:%u\n", unsigned(info ? info->port : 0));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int ServeQt(int argc, char **argv, const QByteArray &body) {
    QCoreApplication app(argc, argv);
    QHttpServer s;
    s.route("/answer", [&body] { return QHttpServerResponse("text/plain; charset=utf-8", body); });
    const int port = s.listen(QHostAddress::LocalHost, 0);
    if (port <= 0) return 1;
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return app.exec();
}

}  // namespace

int main(int argc, char **argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    const long bytes = argc > 2 ? std::atol(argv[2]) : 1200;
    if ((which != "mhd" && which != "httplib" && which != "qt") || bytes < 1 || bytes > (1 << 24)) {
        std::fprintf(stderr, "usage: vt-http-compare mhd|httplib|qt [BYTES]\n");
        return 2;
    }
    std::string body(size_t(bytes), 'x');
    if (which == "mhd") return ServeMhd(body);
    if (which == "httplib") return ServeHttplib(body);
    return ServeQt(argc, argv, QByteArray::fromStdString(body));
}
