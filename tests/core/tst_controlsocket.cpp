// The control socket's protocol: requests read as their bytes arrive, answers, and the folder
// of the socket and lock when there is no XDG_RUNTIME_DIR.
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include "core/ControlSocket.h"

namespace {

// Feeds byte pieces to a fresh request reader and compares what it has made of them after the last
// one, then passes the encoders' output back through the decoders. The folder test points three
// environment variables into a temporary directory, puts a folder or link where the program's own
// would stand, and compares the path chosen and its permissions.
mode_t ModeOf(const QString &path) {
    struct stat st {};
    // lstat does not follow a link, so a link is judged by its own mode and not its target's. A
    // path that cannot be read gives 0, which fails the 0700 comparison.
    return lstat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

class TestControlSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readRequests_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("body");
        using R = control::TRequestReader;
        QTest::newRow("plain") << QList<QByteArray>{"status\n"} << int(R::rsDone) << "status"
                               << "" << QByteArray();
        // The command is cut in two and the line ends in CR LF; the argument must come out without
        // the CR.
        QTest::newRow("argument, in pieces")
            << QList<QByteArray>{"sel", "ect 1.2.3.4:80", "\r\n"} << int(R::rsDone) << "select"
            << "1.2.3.4:80" << QByteArray();
        QTest::newRow("list text after its length")
            << QList<QByteArray>{"user-list 12\n1.2.3.4", ":80\nnext"} << int(R::rsDone) << "user-list"
            << "12" << QByteArray("1.2.3.4:80\nn");
        // Three of 12 bytes are there. Command and argument can be read already, but the body
        // stays empty until it is complete.
        QTest::newRow("list text not all there")
            << QList<QByteArray>{"user-list 12\n1.2"} << int(R::rsMore) << "user-list"
            << "12" << QByteArray();
        QTest::newRow("bad list length") << QList<QByteArray>{"user-list -1\n"} << int(R::rsRefused) << "user-list"
                                         << "-1" << QByteArray();
        // No byte of the list is sent: the number alone is enough for the refusal.
        QTest::newRow("list past the limit")
            << QList<QByteArray>{"user-list " + QByteArray::number(control::MaxListBytes + 1) + "\n"}
            << int(R::rsRefused) << "user-list" << QString::number(control::MaxListBytes + 1) << QByteArray();
        // One byte over the limit with no line end, so no command was ever read and the state is
        // dropped, not refused.
        QTest::newRow("endless line") << QList<QByteArray>{QByteArray(control::MaxLineBytes + 1, 'x')}
                                      << int(R::rsDropped) << ""
                                      << "" << QByteArray();
    }
    void readRequests() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, state);
        QFETCH(QString, command);
        QFETCH(QString, argument);
        QFETCH(QByteArray, body);
        control::TRequestReader reader;
        for (const QByteArray &p : pieces) reader.Feed(p);
        QCOMPARE(int(reader.State()), state);
        QCOMPARE(reader.Request().Command, command);
        QCOMPARE(reader.Request().Argument, argument);
        QCOMPARE(reader.Request().Body, body);
        if (state == control::TRequestReader::rsRefused) QCOMPARE(reader.Error(), QString("bad list length"));
    }

    void requestsAndAnswersRoundTrip() {
        control::TRequestReader reader;
        // The text is 11 bytes long. One Feed of the encoded request must reach the done state, so
        // the length the encoder writes has to match what the reader counts.
        reader.Feed(control::EncodeUserList("1.1.1.1:80\n"));
        QCOMPARE(int(reader.State()), int(control::TRequestReader::rsDone));
        QCOMPARE(reader.Request().Body, QByteArray("1.1.1.1:80\n"));
        QCOMPARE(control::EncodeRequest("select", "1.1.1.1:80"), QByteArray("select 1.1.1.1:80\n"));
        bool ok = true;
        QString text;
        QVERIFY(!control::DecodeAnswer("0 partial", ok, text));
        QVERIFY(!control::DecodeAnswer("garbage\n", ok, text));
        // The return value tells whether the answer could be read, ok what it says: a failure
        // decodes well and leaves ok false. CR and LF each become a space, hence the two spaces,
        // which keeps the answer on one line.
        QVERIFY(control::DecodeAnswer(control::EncodeAnswer(false, "two\r\nlines"), ok, text));
        QVERIFY(!ok);
        QCOMPARE(text, QString("two  lines"));
        QVERIFY(control::DecodeAnswer(control::EncodeAnswer(true, "ok"), ok, text));
        QVERIFY(ok);
        QCOMPARE(text, QString("ok"));
    }

    // Without XDG_RUNTIME_DIR: a folder of the user's own in the temporary folder, never one
    // that another user could have put there or may enter.
    void runtimeFolderWithoutXdg_data() {
        QTest::addColumn<QString>("planted");  // what stands at $TMPDIR/vantrell-UID first
        QTest::addColumn<bool>("fallback");    // the cache folder is used instead
        QTest::newRow("nothing: made 0700") << "" << false;
        QTest::newRow("ours, open to all: closed") << "open" << false;
        QTest::newRow("a link to elsewhere: not used") << "link" << true;
        QTest::newRow("another user's: not used") << "foreign" << true;
    }
    void runtimeFolderWithoutXdg() {
        QFETCH(QString, planted);
        QFETCH(bool, fallback);
        if (planted == "foreign" && geteuid() != 0) QSKIP("giving a folder to another user needs root");
        QTemporaryDir dir;
        const QByteArray oldXdg = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR"),
                         oldCache = qgetenv("XDG_CACHE_HOME");
        // QVERIFY and QCOMPARE return from the function when they fail, so only a guard restores
        // the variables on each way out. It is declared after dir and therefore runs before the
        // folder is removed.
        auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", oldXdg);
            qputenv("TMPDIR", oldTmp);
            qputenv("XDG_CACHE_HOME", oldCache);
        });
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", dir.filePath("tmp").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
        QVERIFY(QDir().mkpath(dir.filePath("tmp")));
        const QString own = dir.filePath(QStringLiteral("tmp/vantrell-%1").arg(geteuid()));
        if (planted == "open" || planted == "foreign") {
            QVERIFY(QDir().mkpath(own));
            // The mode is set separately because the umask would cut it down in mkpath.
            QVERIFY(::chmod(own.toLocal8Bit().constData(), 0777) == 0);
        }
        // The mode stays 0777 as in the "open" row, so only the owner tells the two cases apart.
        if (planted == "foreign") QVERIFY(::chown(own.toLocal8Bit().constData(), 65534, 65534) == 0);
        if (planted == "link") {
            // The target is an ordinary folder of the same user, so the link itself is the reason
            // to turn to the cache folder.
            QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
            QVERIFY(QFile::link(dir.filePath("elsewhere"), own));
        }
        QString why;
        const QString folder = control::RuntimeFolder(&why);
        QVERIFY2(!folder.isEmpty(), qPrintable(why));
        QCOMPARE(folder, fallback ? dir.filePath("cache/vantrell-run") : own);
        QCOMPARE(ModeOf(folder) & 0777, mode_t(0700));
        // Asked while the variables are still changed, so it must settle on the same folder again.
        QCOMPARE(control::SocketPath(), folder + "/vantrell.sock");
        if (planted == "foreign") QCOMPARE(ModeOf(own) & 0777, mode_t(0777));  // left as it was
    }
};

QTEST_GUILESS_MAIN(TestControlSocket)
#include "tst_controlsocket.moc"
