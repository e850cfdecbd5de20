#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include "common/ProxyText.h"

using namespace proxytext;

class TestProxyText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Blanks separate fields just as the delimiter does, but they behave differently when
    // repeated: several blanks count as one, while two delimiters enclose an empty field.
    void splitFields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain") << "a|b|c"
                               << "|" << QStringList{"a", "b", "c"};
        QTest::newRow("blanks split too") << "a b\tc"
                                          << "|" << QStringList{"a", "b", "c"};
        // Blanks next to a delimiter add no empty fields, and neither do those at the ends of the
        // text.
        QTest::newRow("blanks around delimiter") << "  a | b  "
                                                 << "|" << QStringList{"a", "b"};
        QTest::newRow("two delimiters: empty field") << "a||b"
                                                     << "|" << QStringList{"a", "", "b"};
        // A delimiter at the end still opens a last, empty field.
        QTest::newRow("delimiter last") << "a|b|"
                                        << "|" << QStringList{"a", "b", ""};
        QTest::newRow("quoted with blank") << "us|\"United States\"|7"
                                           << "|" << QStringList{"us", "United States", "7"};
        // Inside quotes a doubled quote stands for one quote character, so the field reads say
        // "hi".
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"|x"
                                       << "|" << QStringList{"say \"hi\"", "x"};
        // A quote that is never closed runs to the end of the text and is no error.
        QTest::newRow("unclosed quote") << "\"abc"
                                        << "|" << QStringList{"abc"};
        QTest::newRow("empty") << ""
                               << "|" << QStringList{};
        QTest::newRow("only blanks") << " \r\n "
                                     << "|" << QStringList{};
        QTest::newRow("line breaks are blanks") << "1.2.3.4\r\n8080"
                                                << ":" << QStringList{"1.2.3.4", "8080"};
        // The length of 6 is passed explicitly because fromUtf16 would otherwise stop at the NUL
        // itself, and the splitter would never see it.
        QTest::newRow("NUL ends the text") << QString::fromUtf16(u"a:b\0:c", 6) << ":" << QStringList{"a", "b"};
    }
    void splitFields() {
        QFETCH(QString, text);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, fields);
        QCOMPARE(SplitFields(text, delimiter[0]), fields);
        // With a limit of 2 the rest is dropped, not gathered in the second field. ReadAddress is
        // compared with SplitFields under this limit below.
        if (fields.size() > 1) QCOMPARE(SplitFields(text, delimiter[0], 2), fields.mid(0, 2));
    }

    void splitLines() {
        const auto lines = [](QStringView text) {
            QStringList out;
            qsizetype at = 0;
            // NextLine moves the position past the line and its break, and returns false once the
            // text is used up.
            for (QStringView line; NextLine(text, at, line);) out << line.toString();
            return out;
        };
        QCOMPARE(lines(u"a\r\nb\rc\nd"), (QStringList{"a", "b", "c", "d"}));
        // A break at the very end does not start another line, but an empty line in the middle is
        // reported.
        QCOMPARE(lines(u"a\n\nb\n"), (QStringList{"a", "", "b"}));
        // CR LF counts as one break and a lone CR as another, so these three characters make two
        // empty lines.
        QCOMPARE(lines(u"\r\r\n"), (QStringList{"", ""}));
        QCOMPARE(lines(u""), QStringList{});
    }

    void decode() {
        // The accented letter takes two bytes in UTF-8 and one in Latin-1, so choosing the wrong
        // decoder would change the text.
        const QString text = QStringLiteral("Zoë 1.2.3.4:80");
        QCOMPARE(DecodeListText(text.toUtf8()), text);
        // The UTF-8 byte-order mark is recognised and must not remain as a character at the front.
        QCOMPARE(DecodeListText("\xEF\xBB\xBF" + text.toUtf8()), text);
        QByteArray le("\xFF\xFE", 2), be("\xFE\xFF", 2);
        // Builds both byte orders by hand: low byte first after FF FE, high byte first after FE
        // FF.
        for (QChar c : text) {
            le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        }
        QCOMPARE(DecodeListText(le), text);
        QCOMPARE(DecodeListText(be), text);
#if !defined(Q_OS_WIN)
        QCOMPARE(DecodeListText(text.toLatin1()), text);  // not UTF-8: Latin-1
#endif
        QCOMPARE(DecodeUtf8Text(text.toUtf8()), text);
    }

    // The scanner must find exactly what the regular expression finds, left to right, also
    // where it decides a run from the 32 bytes at its start (texts longer than that).
    void findAddressMatchesExpression() {
        const QRegularExpression expression(QStringLiteral("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}[^\\d]+\\d{2,5}"));
        const char alphabet[] = "0123456789012345678901234567890123456789......:: @<>a\t\n\xE9";
        QRandomGenerator rng(7);
        for (int round = 0; round < 6000; ++round) {
            QByteArray bytes;
            const int length = int(rng.bounded(round % 2 ? 60 : 160));
            for (int i = 0; i < length; ++i) bytes.append(alphabet[rng.bounded(int(sizeof alphabet) - 1)]);
            QList<QPair<qsizetype, qsizetype>> expected, got;
            auto it = expression.globalMatch(QString::fromLatin1(bytes));
            while (it.hasNext()) {
                const auto m = it.next();
                expected << qMakePair(m.capturedStart(), m.capturedEnd());
            }
            qsizetype from = 0;
            TAddressRun run;
            while (FindAddress(bytes, from, run)) {
                got << qMakePair(run.Start, run.End);
                from = run.End;
            }
            if (got != expected) QFAIL(qPrintable("differs on: " + QString::fromLatin1(bytes)));
        }
        // Every group, gap and port length around the edges of those 32 bytes.
        QList<QByteArray> ips{"1.2.3.4", "123.45.6.78", "1234.5.6.7", "12.3.4567.8", "1.2.3.4567"};
        for (int digits = 24; digits <= 31; ++digits) ips << QByteArray(digits, '9') + ".12.3.45";
        for (const QByteArray &ip : ips)
            for (int gap = 1; gap <= 34; ++gap)
                for (int port = 1; port <= 7; ++port)
                    for (const char *after : {"", " x", "9"}) {
                        const QByteArray bytes =
                            "ab " + ip + QByteArray(gap, ' ') + QByteArray(port, '7') + after + " 5.6.7.8:99";
                        QList<QPair<qsizetype, qsizetype>> expected, got;
                        auto it = expression.globalMatch(QString::fromLatin1(bytes));
                        while (it.hasNext()) {
                            const auto m = it.next();
                            expected << qMakePair(m.capturedStart(), m.capturedEnd());
                        }
                        TAddressRun run;
                        for (qsizetype from = 0; FindAddress(bytes, from, run); from = run.End)
                            got << qMakePair(run.Start, run.End);
                        if (got != expected) QFAIL(qPrintable("differs on: " + QString::fromLatin1(bytes)));
                    }
    }

    // On the beginning of a text still arriving, the scanner gives exactly the runs of the
    // whole text that the bytes after that beginning cannot change, and says where the first
    // undecided one begins, no later than the next run of the whole text.
    void findAddressOnBeginnings() {
        const char alphabet[] = "0123456789012345678901234567890123456789......:: @<>a\t\n";
        QRandomGenerator rng(13);
        for (int round = 0; round < 1500; ++round) {
            QByteArray bytes;
            const int length = int(rng.bounded(48));
            for (int i = 0; i < length; ++i) bytes.append(alphabet[rng.bounded(int(sizeof alphabet) - 1)]);
            QList<QPair<qsizetype, qsizetype>> whole;
            TAddressRun run;
            for (qsizetype from = 0; FindAddress(bytes, from, run); from = run.End)
                whole << qMakePair(run.Start, run.End);
            for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
                const QByteArrayView head = QByteArrayView(bytes).first(cut);
                QList<QPair<qsizetype, qsizetype>> got;
                qsizetype from = 0, undecided = -1;
                for (; FindAddress(head, from, run, &undecided); from = run.End) got << qMakePair(run.Start, run.End);
                const QString where = QString::fromLatin1(bytes) + QStringLiteral(" cut at %1").arg(cut);
                QVERIFY2(got == whole.mid(0, got.size()), qPrintable(where));
                QVERIFY2(undecided >= from && undecided <= cut, qPrintable(where));
                if (got.size() < whole.size()) QVERIFY2(undecided <= whole[got.size()].first, qPrintable(where));
                // Searching on from there over the whole text finds the rest.
                QList<QPair<qsizetype, qsizetype>> rest;
                for (qsizetype at = undecided; FindAddress(bytes, at, run); at = run.End)
                    rest << qMakePair(run.Start, run.End);
                QVERIFY2(got + rest == whole, qPrintable(where));
            }
        }
    }

    void findAddressCases_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("match");
        QTest::newRow("plain") << QByteArray("x 1.2.3.4:8080 y") << QByteArray("1.2.3.4:8080");
        QTest::newRow("six-digit port") << QByteArray("1.2.3.4:123456") << QByteArray("1.2.3.4:12345");
        QTest::newRow("one-digit port") << QByteArray("1.2.3.4:8") << QByteArray();
        QTest::newRow("long first group") << QByteArray("1234.5.6.7:80") << QByteArray("234.5.6.7:80");
        QTest::newRow("user part outside") << QByteArray("user:pass@5.6.7.8:3128") << QByteArray("5.6.7.8:3128");
        QTest::newRow("across lines") << QByteArray("1.2.3.4\r\n80") << QByteArray("1.2.3.4\r\n80");
    }
    void findAddressCases() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, match);
        TAddressRun run;
        const bool found = FindAddress(text, 0, run);
        QCOMPARE(found, !match.isEmpty());
        if (found) QCOMPARE(text.mid(run.Start, run.End - run.Start), match);
    }

    // The inputs are runs of the kind FindAddress delivers. Its pattern allows anything but digits
    // before the port, so deciding which separators are acceptable is left to this stage.
    void readAddress_data() {
        QTest::addColumn<QByteArray>("match");
        QTest::addColumn<QString>("ip");  // empty: the run is passed over
        QTest::addColumn<int>("port");
        QTest::newRow("colon") << QByteArray("1.2.3.4:8080") << "1.2.3.4" << 8080;
        QTest::newRow("spaced colon") << QByteArray("1.2.3.4 : 8080") << "1.2.3.4" << 8080;
        QTest::newRow("one space") << QByteArray("1.2.3.4 8080") << "1.2.3.4" << 8080;
        QTest::newRow("two spaces") << QByteArray("1.2.3.4  8080") << "1.2.3.4" << 8080;
        QTest::newRow("tab") << QByteArray("1.2.3.4\t8080") << "1.2.3.4" << 8080;
        QTest::newRow("at sign") << QByteArray("1.2.3.4@8080") << "1.2.3.4" << 8080;
        QTest::newRow("line break") << QByteArray("1.2.3.4\r\n8080") << "1.2.3.4" << 8080;
        QTest::newRow("table cells") << QByteArray("1.2.3.4</td><td>8080") << "1.2.3.4" << 8080;
        QTest::newRow("cells on two lines")
            << QByteArray("1.2.3.4</td>\n  <td class=\"port\">8080") << "1.2.3.4" << 8080;
        QTest::newRow("cell with colon") << QByteArray("1.2.3.4</td><td>:8080") << "1.2.3.4" << 8080;
        // Only complete tags are removed. A lone angle bracket remains and spoils the run.
        QTest::newRow("unclosed tag") << QByteArray("1.2.3.4 <8080") << QString() << 0;
        QTest::newRow("comma") << QByteArray("1.2.3.4, 8080") << QString() << 0;
        QTest::newRow("word between") << QByteArray("1.2.3.4 port 8080") << QString() << 0;
        // The text between the tags stays when the tags go, so a word in a middle cell makes the
        // run unusable.
        QTest::newRow("cells with a word") << QByteArray("1.2.3.4</td><td>HTTP</td><td>8080") << QString() << 0;
        // Four spaces are too many, while three, in the next row, are still accepted.
        QTest::newRow("four spaces") << QByteArray("1.2.3.4    8080") << QString() << 0;
        QTest::newRow("three spaces") << QByteArray("1.2.3.4   8080") << "1.2.3.4" << 8080;
        QTest::newRow("octet above 255") << QByteArray("1.2.3.300:80") << "1.2.3.300" << 80;
        QTest::newRow("dollar port") << QByteArray("1.2.3.4 $80") << QString() << 0;
    }
    void readAddress() {
        QFETCH(QByteArray, match);
        QFETCH(QString, ip);
        QFETCH(int, port);
        // The IP comes back as a view that owns no characters, so both strings must stay alive and
        // unchanged until it has been compared.
        std::string normalised, scratch;
        NormaliseAddress(match, normalised);
        std::string_view gotIp;
        int gotPort = 0;
        const bool ok = ReadAddress(normalised, scratch, gotIp, gotPort);
        QCOMPARE(ok, !ip.isEmpty());
        if (ok) {
            QCOMPARE(QString::fromLatin1(gotIp.data(), qsizetype(gotIp.size())), ip);
            QCOMPARE(gotPort, port);
        }
    }

    // The byte splitter inside ReadAddress follows SplitFields.
    void readAddressFollowsSplitFields() {
        // Quotes, blanks and colons are included so that quoted, empty and missing fields occur as
        // well as proper addresses.
        const char alphabet[] = "0123456789..::\" \t@";
        QRandomGenerator rng(11);
        for (int round = 0; round < 5000; ++round) {
            std::string text;
            const int length = int(rng.bounded(24));
            for (int i = 0; i < length; ++i) text.push_back(alphabet[rng.bounded(int(sizeof alphabet) - 1)]);
            const QStringList fields =
                SplitFields(QString::fromLatin1(text.data(), qsizetype(text.size())), QLatin1Char(':'), 2);
            int port = 0;
            // The reference verdict: exactly two fields, the first made of dotted numbers, the
            // second a decimal int. NormaliseAddress is left out, so the splitting alone is
            // compared.
            const bool expected = fields.size() == 2 && IsDottedNumbers(fields[0]) && ParseDecimalInt(fields[1], port);
            std::string scratch;
            std::string_view ip;
            // Starts at a value different from port, so that accepting a text without setting the
            // port shows up.
            int gotPort = -1;
            const bool got = ReadAddress(text, scratch, ip, gotPort);
            QVERIFY2(got == expected, text.c_str());
            if (got) {
                // fields[0] exists here, because got equals expected and expected requires two
                // fields.
                QCOMPARE(QString::fromLatin1(ip.data(), qsizetype(ip.size())), fields[0]);
                QCOMPARE(gotPort, port);
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestProxyText)
#include "tst_proxytext.moc"
