// Hostile compressed input through vantrell-cli, under a memory limit: a small settings file or
// service answer that would unpack into gigabytes, or into millions of objects, stops with a
// clear error instead of taking the machine's memory or dying of an uncaught exception.
#include <zlib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Address space the command may use: its libraries and threads, plus a small multiple of the
// 256 MiB the readers allow.
constexpr qint64 kAddressSpace = qint64(1) << 30;

struct TRun {
    int Status = -1;
    QByteArray Out, Err;
};

// Quiet: standard output goes nowhere (a command that prints millions of lines).
TRun CliLimited(const QStringList &args, bool quiet = false) {
    QProcess p;
    if (quiet) p.setStandardOutputFile(QProcess::nullDevice());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory alone is larger than any such limit.
    p.start(QStringLiteral(VT_CLI_PATH), args);
#else
    p.start(QStringLiteral("prlimit"), QStringList{QStringLiteral("--as=%1").arg(kAddressSpace), QStringLiteral("--"),
                                                   QStringLiteral(VT_CLI_PATH)} +
                                           args);
#endif
    if (!p.waitForStarted(10000) || !p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Deflate with a full flush: the output decodes without any history before it.
QByteArray Flushed(z_stream &z, const QByteArray &in) {
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[1 << 16];
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, Z_FULL_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    return out;
}

// One zlib stream of prefix + chunk x times + suffix, made without compressing all of it:
// the chunk is compressed once, and its self-contained blocks repeated.
QByteArray ZlibRepeated(const QByteArray &prefix, const QByteArray &chunk, int times, const QByteArray &suffix) {
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out = Flushed(z, prefix);
    const QByteArray block = Flushed(z, chunk);
    const QByteArray tail = Flushed(z, suffix);
    deflateEnd(&z);
    for (int i = 0; i < times; ++i) out += block;
    out += tail;
    out += QByteArray("\x03\x00", 2);  // an empty final block
    auto adler = [](uLong a, const QByteArray &b) {
        return adler32(a, reinterpret_cast<const Bytef *>(b.constData()), static_cast<uInt>(b.size()));
    };
    uLong sum = adler(adler32(0, nullptr, 0), prefix);
    const uLong one = adler(adler32(0, nullptr, 0), chunk);
    for (int i = 0; i < times; ++i) sum = adler32_combine(sum, one, chunk.size());
    sum = adler(sum, suffix);
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((sum >> shift) & 0xFF));
    return out;
}

QByteArray Repeat(const QByteArray &unit, qsizetype bytes) {
    return unit.repeated(bytes / unit.size());
}

// The settings stream around one record whose value is cut into prefix, repeated chunk and
// suffix.
const QByteArray kHeader("TPF0\x0eTProgramConfig\x00", 20);
QByteArray Named(const char *name) {
    return QByteArray(1, char(std::strlen(name))) + name;
}

}  // namespace

class TestCliBounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsBombs_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        const QByteArray end("\x00\x00\x00", 3);  // end of the list, of the properties, of the children
        const QByteArray items = kHeader + Named("ProxyList") + "\x0e";
        const QByteArray emptyItems = Repeat(QByteArray("\x01\x00", 2), 1 << 20);
        QTest::newRow("three million empty items")
            << ZlibRepeated(items, emptyItems, 6, end) << QStringLiteral("more than 2000000 items in ProxyList");
        QTest::newRow("a gigabyte of empty items")
            << ZlibRepeated(items, emptyItems, 1024, end) << QStringLiteral("larger than 256 MiB uncompressed");
        const QByteArray strings = kHeader + Named("BanedProxy.Strings") + "\x01";
        QTest::newRow("three million empty strings")
            << ZlibRepeated(strings, Repeat(QByteArray("\x12\x00\x00\x00\x00", 5), 1000000), 15, end)
            << QStringLiteral("more than 2000000 strings in BanedProxy");
    }
    void settingsBombs() {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QVERIFY(file.size() < (2 << 20));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.cfg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        const TRun r = CliLimited({QStringLiteral("config"), QStringLiteral("dump"), path});
        QCOMPARE(r.Status, 1);
        QVERIFY2(QString::fromUtf8(r.Err).contains(error), r.Err.constData());
        QVERIFY(r.Out.isEmpty());
    }

    void serviceAnswerBomb() {
        // About 1 MB that would inflate to a list line and a gigabyte of line ends.
        const QByteArray answer =
            ZlibRepeated(QByteArray("1.2.3.4:8080|us|US|7.5\n"), QByteArray(1 << 20, '\n'), 1024, QByteArray());
        QVERIFY(answer.size() < (2 << 20));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("answer.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(answer);
        f.close();
        const TRun r = CliLimited({QStringLiteral("parse"), QStringLiteral("--service"), path});
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains("larger than 256 MiB uncompressed"), r.Err.constData());

        // The same lines within the limit read as a list.
        const QByteArray small =
            ZlibRepeated(QByteArray("5.6.7.8|80|de|Germany|3\n"), QByteArray("1.2.3.4:8080|us|US|7.5\n"), 3, {});
        QFile g(path);
        QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        g.write(small);
        g.close();
        const TRun ok = CliLimited({QStringLiteral("parse"), QStringLiteral("--service"), path});
        QCOMPARE(ok.Status, 0);
        QCOMPARE(ok.Out, QByteArray("5.6.7.8:80\tde\tGermany\t1.5\n1.2.3.4:8080\tus\tUS\t3.75\n"));
    }

    // A plain list of more distinct addresses than a list may hold stops the reading with an
    // error, as a service answer does, instead of growing without end.
    void tooManyPlainEntries() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray lines;
        for (int i = 0; i <= 2000000; ++i) {
            lines += "10." + QByteArray::number(i >> 16) + '.' + QByteArray::number(i >> 8 & 255) + '.' +
                     QByteArray::number(i & 255) + ":80\n";
            if (lines.size() > (1 << 20)) {
                f.write(lines);
                lines.clear();
            }
        }
        f.write(lines);
        f.close();
        const TRun r = CliLimited({QStringLiteral("parse"), path}, true);
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains("more than 2000000 entries"), r.Err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCliBounds)
#include "tst_cli_bounds.moc"
