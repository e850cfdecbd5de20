// The background helper: work on a worker thread, its result on the context's thread, and
// nothing delivered to a context that has gone.
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

#include "core/Background.h"

class TestBackground : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deliversOnTheContextsThread() {
        QObject context;
        QThread *worker = nullptr;
        QThread *deliveredOn = nullptr;
        int result = 0;
        background::Run(
            &context,
            [&worker] {
                worker = QThread::currentThread();
                return 42;
            },
            [&](int r) {
                result = r;
                deliveredOn = QThread::currentThread();
            });
        QTRY_COMPARE(result, 42);
        QVERIFY(worker != QThread::currentThread());
        QCOMPARE(deliveredOn, QThread::currentThread());
        bool done = false;
        background::Run(
            &context, [] {}, [&done] { done = true; });
        QTRY_VERIFY(done);
    }

    // The context goes while the work runs, or after it ended but before its delivery ran.
    void contextGoneDropsTheResult_data() {
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("while the work runs") << true;
        QTest::newRow("with the delivery queued") << false;
    }
    void contextGoneDropsTheResult() {
        QFETCH(bool, whileRunning);
        auto context = std::make_unique<QObject>();
        std::atomic<bool> release{false}, ended{false};
        auto delivered = std::make_shared<bool>(false);
        background::Run(
            context.get(),
            [&] {
                while (!release) QThread::msleep(1);
                ended = true;
                return 1;
            },
            [delivered](int) { *delivered = true; });
        if (!whileRunning) {
            release = true;
            // No events are handled meanwhile: the delivery waits in the queue.
            QThreadPool::globalInstance()->waitForDone(5000);
            QVERIFY(ended.load());
        }
        context.reset();
        release = true;
        QThreadPool::globalInstance()->waitForDone(5000);
        QCoreApplication::processEvents();
        QVERIFY(!*delivered);
    }
};

QTEST_GUILESS_MAIN(TestBackground)
#include "tst_background.moc"
