#include <QtTest>
#include <cstdint>
#include <utility>

#include "platform/LargeMemory.h"

// Blocks on both sides of the size from which they are mapped: zero-filled, writable to the
// last byte, mapped ones aligned for huge pages, and owned by exactly one TLargeBlock.
class TestLargeMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void blocks_data() {
        QTest::addColumn<qulonglong>("size");
        QTest::newRow("one byte") << qulonglong(1);
        QTest::newRow("just below mapping") << qulonglong((256 << 10) - 1);
        QTest::newRow("mapped") << qulonglong(256 << 10);
        QTest::newRow("a huge page and a byte") << qulonglong((2 << 20) + 1);
    }
    void blocks() {
        QFETCH(qulonglong, size);
        platform::TLargeBlock block(size);
        QCOMPARE(block.Size(), std::size_t(size));
        unsigned char *p = reinterpret_cast<unsigned char *>(block.Bytes());
        QVERIFY(p[0] == 0 && p[size / 2] == 0 && p[size - 1] == 0);
        p[0] = p[size - 1] = 1;
#if defined(__linux__)
        if (size >= (256 << 10)) QCOMPARE(reinterpret_cast<std::uintptr_t>(p) % (2 << 20), std::uintptr_t(0));
#endif
        // What the block takes in fact can be asked for at no more cost, and freed the same way.
        const std::size_t whole = platform::LargeSize(size);
        QVERIFY(whole >= size);
#if defined(__linux__)
        if (size >= (256 << 10)) QCOMPARE(whole % (2 << 20), std::size_t(0));
#endif
        if (size < (256 << 10)) QCOMPARE(whole, std::size_t(size));
        platform::TLargeBlock all(whole);
        all.Bytes()[whole - 1] = 1;
        platform::TLargeBlock moved(std::move(block));
        QCOMPARE(static_cast<void *>(moved.Bytes()), static_cast<void *>(p));
        QVERIFY(block.Data() == nullptr && block.Size() == 0);
        moved = platform::TLargeBlock(16);
        QCOMPARE(moved.Size(), std::size_t(16));
    }
};

QTEST_GUILESS_MAIN(TestLargeMemory)
#include "tst_largememory.moc"
