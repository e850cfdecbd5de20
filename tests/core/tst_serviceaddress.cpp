/*
 * Checks that the service address is VANTRELL_SERVICE_URL when that holds text and the compiled-in
 * VT_SERVICE_URL otherwise, and that the FAQ address is the same address plus /faq.php. Each data
 * row puts the process environment into the wanted state before asking for the two addresses, so
 * rows don't depend on their order.
 */
#include <QtTest>

#include "BuildInfo.h"
#include "core/ServiceAddress.h"

// The service's address: the build's value unless VANTRELL_SERVICE_URL names another.
class TestServiceAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressAndFaq_data() {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("faq");
        const QString built = QStringLiteral(VT_SERVICE_URL);
        QTest::newRow("unset") << QByteArray() << false << built << built + "/faq.php";
        // Set but empty, or only spaces, counts as not set; otherwise the FAQ address would have
        // no host.
        QTest::newRow("empty") << QByteArray("") << true << built << built + "/faq.php";
        QTest::newRow("blank") << QByteArray("  ") << true << built << built + "/faq.php";
        QTest::newRow("override") << QByteArray("http://127.0.0.1:4321") << true
                                  << QStringLiteral("http://127.0.0.1:4321")
                                  << QStringLiteral("http://127.0.0.1:4321/faq.php");
        // Both slashes have to go, since one left over would make the FAQ path //faq.php.
        QTest::newRow("trailing slashes")
            << QByteArray("https://svc.example:8443//") << true << QStringLiteral("https://svc.example:8443")
            << QStringLiteral("https://svc.example:8443/faq.php");
    }
    void addressAndFaq() {
        QFETCH(QByteArray, env);
        QFETCH(bool, set);
        QFETCH(QString, service);
        QFETCH(QString, faq);
        // On Unix an unset variable differs from an empty one, hence the separate flag; env is
        // ignored when set is false.
        if (set)
            qputenv("VANTRELL_SERVICE_URL", env);
        else
            qunsetenv("VANTRELL_SERVICE_URL");
        QCOMPARE(ServiceUrl(), service);
        QCOMPARE(FaqUrl(), faq);
        qunsetenv("VANTRELL_SERVICE_URL");
    }

    // The build's default is where a local vantrell-service listens unless told otherwise.
    void defaultIsAWebAddress() {
        const QUrl url(QStringLiteral(VT_SERVICE_URL));
        // A relative address is valid to QUrl too, so scheme and host are checked as well.
        QVERIFY(url.isValid());
        QVERIFY(url.scheme() == "http" || url.scheme() == "https");
        QVERIFY(!url.host().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServiceAddress)
#include "tst_serviceaddress.moc"
