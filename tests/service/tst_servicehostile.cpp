// The service under a hostile caller: heads too large or of too many lines, a Range of
// thousands of ranges, idle and dripping connections by the hundred, connections past the cap
// of one address, heads that never end, and callers behind the trusted proxy each with a rate
// bucket of their own. Callers come from addresses of 127.0.0.0/8 of their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <csignal>

#include "ServiceProcess.h"

using namespace servicetest;

namespace {

// A connection from the loopback address `from` (127.x.y.z) to the service, or -1.
int ConnectFrom(const char *from, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TAnswer ExchangeFrom(const char *from, int port, const std::string &request) {
    TAnswer a;
    int fd = ConnectFrom(from, port);
    if (fd < 0) return a;
    std::string extra;
    if (loopback::SendAll(fd, request) && loopback::ReadMessage(fd, a.Head, a.Body, extra))
        if (a.Head.size() > 12) a.Status = std::atoi(a.Head.c_str() + 9);
    loopback::CloseFd(fd);
    return a;
}

struct TFds {
    std::vector<int> Fds;
    ~TFds() {
        for (int fd : Fds) ::close(fd);
    }
};

}  // namespace

class TstServiceHostile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { FService.reset(); }
    void headLimits_data();
    void headLimits();
    void headFlood();
    void rangeIgnored();
    void idleAndDrippingConnections();
    void capPerAddress();
    void headDeadline();
    void bucketPerCallerBehindProxy();

private:
    QTemporaryDir FDir;
    std::unique_ptr<TService> FService;
};

void TstServiceHostile::initTestCase() {
    std::signal(SIGPIPE, SIG_IGN);
    FService = std::make_unique<TService>(QStringList{"--listen", "127.0.0.1:0", "--database",
                                                      FDir.filePath("hostile.sqlite"), "--no-check", "--rate", "0",
                                                      "--threads", "2", "--max-per-address", "1000"});
    QVERIFY2(FService->Port() > 0, FService->Output().constData());
}

void TstServiceHostile::headLimits_data() {
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");
    auto lines = [](int n) {
        std::string h;
        for (int i = 0; i < n; ++i) h += "X-Line-" + std::to_string(i) + ": v\r\n";
        return QByteArray::fromStdString(h);
    };
    QTest::newRow("98 lines") << lines(98) << 200;  // with Host and Connection: 100
    QTest::newRow("99 lines") << lines(99) << 431;
    QTest::newRow("one line of 60 KiB") << QByteArray("X-Big: " + QByteArray(60 * 1024, 'b') + "\r\n") << 200;
    QTest::newRow("one line of 80 KiB") << QByteArray("X-Big: " + QByteArray(80 * 1024, 'b') + "\r\n") << 431;
    QTest::newRow("80 KiB in 60 lines") << [] {
        QByteArray h;
        for (int i = 0; i < 60; ++i) h += "X-Part-" + QByteArray::number(i) + ": " + QByteArray(1400, 'p') + "\r\n";
        return h;
    }() << 431;
}

void TstServiceHostile::headLimits() {
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    TAnswer a = Exchange(FService->Port(), Get("/faq.php", headers.toStdString()));
    QCOMPARE(a.Status, status);
    QCOMPARE(Exchange(FService->Port(), Get("/faq.php")).Status, 200);  // and it goes on
}

// Header lines without end: the service answers and closes long before the sender is done,
// keeping no more than the head's limit.
void TstServiceHostile::headFlood() {
    int fd = loopback::ConnectTo(FService->Port());
    QVERIFY(fd >= 0);
    QVERIFY(loopback::SendAll(fd, "GET /faq.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const std::string line = "X-Flood: " + std::string(100, 'f') + "\r\n";
    std::string block;
    while (block.size() < 64 * 1024) block += line;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    QElapsedTimer t;
    t.start();
    while (sent < (256u << 20) && t.elapsed() < 10000) {
        ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (errno != EAGAIN) break;  // closed on us
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0) break;  // no longer read
    }
    QVERIFY2(sent < (64u << 20), qPrintable(QString("%1 bytes taken").arg(sent)));
    ::close(fd);
    QCOMPARE(Exchange(FService->Port(), Get("/faq.php")).Status, 200);
}

// Ranges are not served: thousands of them get the one whole answer.
void TstServiceHostile::rangeIgnored() {
    TAnswer whole = Exchange(FService->Port(), Get("/faq.php?lang=english"));
    QCOMPARE(whole.Status, 200);
    std::string ranges = "Range: bytes=0-";
    for (int i = 0; i < 2700; ++i) ranges += ",0-";
    TAnswer a = Exchange(FService->Port(), Get("/faq.php?lang=english", ranges + "\r\n"));
    QCOMPARE(a.Status, 200);
    QCOMPARE(a.Body.size(), whole.Body.size());
    QVERIFY(loopback::HeaderOf(a.Head, "content-type").find("multipart") == std::string::npos);
}

// Hundreds of connections that send nothing, or a byte now and then, take no answer from
// anyone else, on two serving threads.
void TstServiceHostile::idleAndDrippingConnections() {
    TFds idle, drip;
    for (int i = 0; i < 600; ++i) {
        int fd = ConnectFrom(QString("127.0.10.%1").arg(i % 200 + 1).toLatin1().constData(), FService->Port());
        QVERIFY(fd >= 0);
        idle.Fds.push_back(fd);
    }
    for (int i = 0; i < 100; ++i) {
        int fd = ConnectFrom(QString("127.0.11.%1").arg(i % 50 + 1).toLatin1().constData(), FService->Port());
        QVERIFY(fd >= 0);
        QVERIFY(loopback::SendAll(fd, "GET /faq.php HTTP/1.1\r\nHo"));
        drip.Fds.push_back(fd);
    }
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i) {
        for (int fd : drip.Fds) ::send(fd, "s", 1, MSG_NOSIGNAL);
        QCOMPARE(ExchangeFrom("127.0.12.1", FService->Port(), Get("/engine/type.php?showip=")).Status, 200);
    }
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

void TstServiceHostile::capPerAddress() {
    TService s({"--listen", "127.0.0.1:0", "--database", FDir.filePath("cap.sqlite"), "--no-check", "--rate", "0",
                "--max-per-address", "4", "--trusted-proxy", "127.0.20.9"});
    QVERIFY2(s.Port() > 0, s.Output().constData());
    TFds held;
    auto hold = [&](const char *from) {
        // Answered once and kept open: the service has taken it.
        int fd = ConnectFrom(from, s.Port());
        std::string head, body, extra;
        held.Fds.push_back(fd);
        return loopback::SendAll(fd, "GET /faq.php HTTP/1.1\r\nHost: x\r\n\r\n") &&
               loopback::ReadMessage(fd, head, body, extra);
    };
    for (int i = 0; i < 4; ++i) QVERIFY(hold("127.0.20.1"));
    // The fifth from that address is closed at once; others and the trusted proxy are served.
    int fifth = ConnectFrom("127.0.20.1", s.Port());
    QVERIFY(fifth >= 0);
    QVERIFY(loopback::WaitClosed(fifth, 3000));
    ::close(fifth);
    QCOMPARE(ExchangeFrom("127.0.20.2", s.Port(), Get("/faq.php")).Status, 200);
    for (int i = 0; i < 8; ++i) QVERIFY(hold("127.0.20.9"));
    QCOMPARE(ExchangeFrom("127.0.20.9", s.Port(), Get("/faq.php")).Status, 200);
    // A closed connection gives its place back.
    ::close(held.Fds.front());
    held.Fds.erase(held.Fds.begin());
    // (Asked once a round: each answered request's own close is counted a moment after its answer.)
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = ExchangeFrom("127.0.20.1", s.Port(), Get("/faq.php")).Status;
        if (status != 200) QTest::qWait(50);
    }
    QCOMPARE(status, 200);
}

// A head dripped in a byte at a time is cut at the head's deadline, however busy it keeps
// the connection; a keep-alive connection idle past it is closed too.
void TstServiceHostile::headDeadline() {
    TService s({"--listen", "127.0.0.1:0", "--database", FDir.filePath("head.sqlite"), "--no-check", "--rate", "0",
                "--head-timeout", "1"});
    QVERIFY2(s.Port() > 0, s.Output().constData());
    int fd = loopback::ConnectTo(s.Port());
    QVERIFY(fd >= 0);
    QVERIFY(loopback::SendAll(fd, "GET /faq.php HTTP/1.1\r\n"));
    QElapsedTimer t;
    t.start();
    bool closed = false;
    while (!closed && t.elapsed() < 5000) {
        ::send(fd, "X", 1, MSG_NOSIGNAL);
        closed = loopback::WaitClosed(fd, 200);
    }
    QVERIFY(closed);
    QVERIFY2(t.elapsed() >= 800 && t.elapsed() < 3500, qPrintable(QString::number(t.elapsed())));
    ::close(fd);

    fd = loopback::ConnectTo(s.Port());
    std::string head, body, extra;
    QVERIFY(loopback::SendAll(fd, "GET /faq.php HTTP/1.1\r\nHost: x\r\n\r\n"));
    QVERIFY(loopback::ReadMessage(fd, head, body, extra));
    QVERIFY(loopback::WaitClosed(fd, 3500));
    ::close(fd);
}

// Behind the trusted proxy every caller it names has a bucket of its own; a caller that is no
// proxy cannot name others to escape its own.
void TstServiceHostile::bucketPerCallerBehindProxy() {
    TService s({"--listen", "127.0.0.1:0", "--database", FDir.filePath("bucket.sqlite"), "--no-check", "--rate", "1",
                "--burst", "2", "--trusted-proxy", "127.0.30.1"});
    QVERIFY2(s.Port() > 0, s.Output().constData());
    auto ask = [&](const char *from, int caller) {
        const std::string xff = "X-Forwarded-For: 203.0.113." + std::to_string(caller) + "\r\n";
        return ExchangeFrom(from, s.Port(), Get("/engine/index2.php?countryportlist=", xff)).Status;
    };
    for (int caller = 1; caller <= 20; ++caller) {
        QCOMPARE(ask("127.0.30.1", caller), 200);
        QCOMPARE(ask("127.0.30.1", caller), 200);
    }
    QCOMPARE(ask("127.0.30.1", 1), 429);  // its burst is spent
    int answered = 0;
    for (int caller = 1; caller <= 6; ++caller) answered += ask("127.0.30.2", caller) == 200 ? 1 : 0;
    QVERIFY2(answered <= 3, qPrintable(QString::number(answered)));
}

QTEST_GUILESS_MAIN(TstServiceHostile)
#include "tst_servicehostile.moc"
