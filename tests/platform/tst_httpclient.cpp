// The HTTP client against a small server on 127.0.0.1: answers kept or streamed, redirects
// (web addresses only), error statuses, the size cap, time-outs, abort, the form POST.

#include <sys/socket.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/HttpClient.h"
#include "support/LoopbackServers.h"

using platform::HttpPerform;
using platform::THttpError;
using platform::THttpRequest;

// The data table and QFETCH carry this enum through Qt's meta-type system, so it is declared
// there, and at global scope as the macro requires.
Q_DECLARE_METATYPE(platform::THttpError)

namespace {

// The length is counted from the body, so "not here" gives Content-Length: 8. The blank line that
// ends the head follows extraHead directly, so each header passed in must bring its own \r\n.
std::string Answer(int status, const std::string &extraHead, const std::string &body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHead + "\r\n" + body;
}

// Serves by path; the last request's head and body are kept.
class TServer : public loopback::TLoopServer {
public:
    TServer() : TLoopServer([this](int fd, int) { Serve(fd); }) {}
    // Stop is called here and not left to the base destructor, which runs after LastHead and
    // LastBody are gone, while Serve writes to both.
    ~TServer() override { Stop(); }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    // Each request that is read overwrites these, so after a followed redirect they hold the
    // second request, not the first.
    std::string LastHead, LastBody;

private:
    void Serve(int fd) {
        std::string head, body, extra;
        if (!loopback::ReadMessage(fd, head, body, extra)) return;
        LastHead = head;
        LastBody = body;
        // Takes the second word of the request line. For "GET /page HTTP/1.1" the spaces are at 3
        // and 9, so 5 characters are taken from position 4: "/page".
        const std::string path =
            head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        // A path that matches no branch gets no bytes at all, only the shutdown at the end.
        if (path == "/page") {
            loopback::SendAll(fd, Answer(200, "", "1.2.3.4:8080\n"));
        } else if (path == "/big") {
            loopback::SendAll(fd, Answer(200, "", loopback::BigBody()));
        } else if (path == "/redirect") {
            // The Location has no host, so the client must resolve it against the server's own
            // address and come back for /page.
            loopback::SendAll(fd, Answer(302, "Location: /page\r\n", ""));
        } else if (path == "/to-file") {
            loopback::SendAll(fd, Answer(302, "Location: file:///etc/passwd\r\n", ""));
        } else if (path == "/missing") {
            loopback::SendAll(fd, Answer(404, "", "not here"));
        } else if (path == "/empty-error") {
            loopback::SendAll(fd, Answer(500, "", ""));
        } else if (path == "/silent") {
            // Nothing is sent, so the request can end only by the client's own time limit.
            loopback::WaitClosed(fd, 5000);
            return;
        } else if (path == "/trickle") {
            // The head and a first piece, then nothing more for a while.
            loopback::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst");
            loopback::WaitClosed(fd, 5000);
            return;
        } else if (path == "/form") {
            loopback::SendAll(fd, Answer(200, "", "posted"));
        }
        ::shutdown(fd, SHUT_WR);
    }
};

}  // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty error column means the exact text is not compared; for a failure it must still not
    // be empty.
    void outcomes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<THttpError>("kind");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("page") << "/page" << THttpError::None << "1.2.3.4:8080\n"
                              << "";
        QTest::newRow("redirect followed") << "/redirect" << THttpError::None << "1.2.3.4:8080\n"
                                           << "";
        // The first address is a web address and passes the check made before sending, so the
        // refusal comes during the transfer and is Network, not BadAddress.
        QTest::newRow("redirect to a file") << "/to-file" << THttpError::Network << ""
                                            << "";
        // The body "not here" is expected to be dropped: an error status leaves Body empty.
        QTest::newRow("error status") << "/missing" << THttpError::Status << ""
                                      << "HTTP status 404";
        QTest::newRow("error status, no body") << "/empty-error" << THttpError::Status << ""
                                               << "HTTP status 500";
        QTest::newRow("over the cap") << "/big" << THttpError::TooLarge << ""
                                      << "the answer is larger than 1048576 bytes";
    }
    void outcomes() {
        QFETCH(QString, path);
        QFETCH(THttpError, kind);
        QFETCH(QString, body);
        QFETCH(QString, error);
        TServer server;
        THttpRequest request;
        request.Url = server.Url(path.toStdString());
        // 1 << 20 is 1048576, the number the "over the cap" row expects in its error text.
        request.MaxBytes = 1 << 20;
        const auto r = HttpPerform(request);
        QCOMPARE(r.Kind, kind);
        QCOMPARE(QString::fromStdString(r.Body), body);
        if (!error.isEmpty()) QCOMPARE(QString::fromStdString(r.Error), error);
        if (kind != THttpError::None) QVERIFY(!r.Error.empty());
    }

    void onlyWebAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("web");
        QTest::newRow("http") << "http://example.org/x" << true;
        QTest::newRow("https, upper case") << "HTTPS://example.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1/list.txt" << false;
        QTest::newRow("no host") << "http:///path" << false;
        QTest::newRow("scheme only") << "http://" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyWebAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, web);
        QCOMPARE(platform::IsWebAddress(url.toStdString()), web);
        // Web addresses stop here, so the test makes no request to an outside host; only the
        // refused ones go on to HttpPerform.
        if (web) return;
        THttpRequest request;
        request.Url = url.toStdString();
        QCOMPARE(HttpPerform(request).Kind, THttpError::BadAddress);
    }

    // Streamed pieces make the whole body; the cap still holds; the receiver can stop it.
    void streaming() {
        TServer server;
        THttpRequest request;
        request.Url = server.Url("/big");
        // 8 MiB leaves room for the body that breaks the 1 MiB cap in outcomes.
        request.MaxBytes = 8 << 20;
        std::string got;
        int pieces = 0;
        request.OnData = [&](const char *data, std::size_t size) {
            got.append(data, size);
            ++pieces;
            return true;
        };
        auto r = HttpPerform(request);
        QVERIFY2(r.Ok(), r.Error.c_str());
        QVERIFY(r.Body.empty());
        QVERIFY(got == loopback::BigBody());
        // A single piece would mean that the body was gathered first and handed over whole.
        QVERIFY(pieces > 1);

        // Refusing the first piece must be reported as Stopped, apart from Aborted, which comes
        // from the Abort flag.
        request.OnData = [&](const char *, std::size_t) { return false; };
        QCOMPARE(HttpPerform(request).Kind, THttpError::Stopped);

        // An error page never reaches the receiver.
        bool called = false;
        request.Url = server.Url("/missing");
        // The assignment also returns true, so if the receiver were called it would accept the
        // data and only the flag would show it.
        request.OnData = [&](const char *, std::size_t) { return called = true; };
        QCOMPARE(HttpPerform(request).Kind, THttpError::Status);
        QVERIFY(!called);
    }

    void timeOutAndAbort() {
        TServer server;
        THttpRequest request;
        request.Url = server.Url("/silent");
        request.TotalTimeoutMs = 300;
        auto started = std::chrono::steady_clock::now();
        QCOMPARE(HttpPerform(request).Kind, THttpError::TimedOut);
        // The bound lies well above the 300 ms limit but below the 5000 ms the server is told to
        // wait, so a pass means the client gave up by itself.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(3));

        // Atomic because the stopper thread sets it while HttpPerform watches it on this one.
        std::atomic<bool> abort{false};
        request.Url = server.Url("/trickle");
        // Raised from 300 ms so that the abort at about 200 ms, not the time limit, ends the
        // request.
        request.TotalTimeoutMs = 10000;
        request.Abort = &abort;
        // Started before the request, because HttpPerform blocks this thread until it is over.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            abort = true;
        });
        started = std::chrono::steady_clock::now();
        const auto r = HttpPerform(request);
        // Joined before any check: a failing QCOMPARE returns from the test, and destroying a
        // thread that is still joinable ends the program.
        stopper.join();
        QCOMPARE(r.Kind, THttpError::Aborted);
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(3));
    }

    void formPost() {
        TServer server;
        THttpRequest request;
        request.Url = server.Url("/form");
        request.Form = {{"lang", "english"}, {"cc", "any"}, {"type", "23"}};
        const auto r = HttpPerform(request);
        QVERIFY2(r.Ok(), r.Error.c_str());
        QCOMPARE(QString::fromStdString(r.Body), QString("posted"));
        // rfind with position 0 can match only at the start, so this tests the prefix.
        QVERIFY(server.LastHead.rfind("POST /form ", 0) == 0);
        QVERIFY(server.LastHead.find("multipart/form-data; boundary=") != std::string::npos);
        // With Expect: 100-continue a client may hold the body back for an interim reply, so the
        // header must be absent.
        QVERIFY(server.LastHead.find("Expect:") == std::string::npos);
        // The fields in their order.
        const size_t lang = server.LastBody.find("name=\"lang\"\r\n\r\nenglish\r\n");
        const size_t cc = server.LastBody.find("name=\"cc\"\r\n\r\nany\r\n");
        const size_t type = server.LastBody.find("name=\"type\"\r\n\r\n23\r\n");
        // Checked before the order, since npos is the largest size_t: a missing "type" would still
        // satisfy cc < type.
        QVERIFY(lang != std::string::npos && cc != std::string::npos && type != std::string::npos);
        QVERIFY(lang < cc && cc < type);
    }
};

QTEST_APPLESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
