// The socket layer's free-port probe and the relay's port choice, against ports the test holds.
#include <QtTest>
#include <memory>
#include <vector>

#include "relay/Socket.h"

namespace net = relay::net;

namespace {

// Holds a loopback port open for as long as it lives.
struct TTakenPort {
    net::TSocket Socket = net::InvalidSocket;
    int Port = 0;
    TTakenPort() { Socket = net::Listen("127.0.0.1", 0, Port); }
    ~TTakenPort() { net::Close(Socket); }
};

}  // namespace

class TestLocalPort : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { net::PrepareProcess(); }

    void relayPortChoice_data() {
        QTest::addColumn<int>("takenPreferred");  // how many of the three preferred are taken
        QTest::addColumn<bool>("rangeTaken");     // the whole fallback range is taken too
        QTest::newRow("first free") << 0 << false;
        QTest::newRow("first taken, second used") << 1 << false;
        QTest::newRow("all taken, range used") << 3 << false;
        QTest::newRow("range taken too, system picks") << 3 << true;
    }
    void relayPortChoice() {
        QFETCH(int, takenPreferred);
        QFETCH(bool, rangeTaken);
        // Ports of our own choosing stand in for 8080, 80 and 3128: free ones, some held.
        std::vector<std::unique_ptr<TTakenPort>> held;
        std::vector<int> preferred;
        for (int i = 0; i < 3; ++i) {
            auto p = std::make_unique<TTakenPort>();
            preferred.push_back(p->Port);
            if (i < takenPreferred) held.push_back(std::move(p));
        }
        auto range = std::make_unique<TTakenPort>();
        const int rangePort = range->Port;
        if (!rangeTaken) range.reset();
        const int chosen = net::ChooseLocalPort(preferred, rangePort, rangePort);
        if (takenPreferred < 3)
            QCOMPARE(chosen, preferred[size_t(takenPreferred)]);
        else if (!rangeTaken)
            QCOMPARE(chosen, rangePort);
        else {
            QVERIFY(chosen > 0);
            QVERIFY(chosen != rangePort);
            QVERIFY(net::LocalPortFree(chosen));
        }
        QCOMPARE(net::LocalPortFree(preferred[0]), takenPreferred == 0);
    }

    void outOfRangePortsAreNotFree() {
        QVERIFY(!net::LocalPortFree(-1));
        QVERIFY(!net::LocalPortFree(65536));
    }
};

QTEST_GUILESS_MAIN(TestLocalPort)
#include "tst_localport.moc"
