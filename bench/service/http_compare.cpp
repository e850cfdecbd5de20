// vt-http-compare: one static answer served by cpp-httplib or by Qt HttpServer, for
// bench/service-http.sh. Both get the settings the service gives its own listener.
//   vt-http-compare httplib|qt [BYTES]
// Prints "listening on 127.0.0.1:PORT" and answers GET /answer with BYTES bytes (default
// 1,200: a list answer's typical size) until it is ended by a signal.
#include <httplib.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    if ((which != "httplib" && which != "qt") || bytes < 1 || bytes > (1 << 24)) {
        std::fprintf(stderr, "usage: vt-http-compare httplib|qt [BYTES]\n");
        return 2;
    }
    std::string body(size_t(bytes), 'x');
    if (which == "httplib") return ServeHttplib(body);
    return ServeQt(argc, argv, QByteArray::fromStdString(body));
}
