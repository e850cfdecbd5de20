// The stop-request helper: SIGTERM, SIGINT and SIGHUP are noted instead of ending the process,
// from any thread, until the system's handling is put back.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <csignal>
#include <thread>

#include "platform/StopRequests.h"

namespace {

bool Readable(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}

}  // namespace

class TestStopRequests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signalsAreNoted_data() {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalsAreNoted() {
        QFETCH(int, sig);
        platform::InstallStopRequests();
        const int fd = platform::StopRequestDescriptor();
        QVERIFY(fd >= 0);
        QVERIFY(!platform::TakeStopRequests());
        // Sent from another thread, as a signal may arrive on any.
        std::thread([sig] { ::kill(::getpid(), sig); }).join();
        QVERIFY(Readable(fd, 5000));
        QVERIFY(platform::TakeStopRequests());
        QVERIFY(!Readable(fd, 0));
    }

    void waitReturnsOnARequest() {
        platform::InstallStopRequests();
        std::thread sender([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(::getpid(), SIGTERM);
        });
        platform::WaitForStopRequest();
        sender.join();
        QVERIFY(!platform::TakeStopRequests());  // taken by the wait
    }

    // Put back, a signal ends the process again (in a child, so this test goes on).
    void removedEndsTheProcess() {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            platform::InstallStopRequests();
            platform::RemoveStopRequests();
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
    }
};

QTEST_GUILESS_MAIN(TestStopRequests)
#include "tst_stoprequests.moc"
