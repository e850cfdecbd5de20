/*
 * Checks TProxyCollection: adding and sorting entries, reading them from plain text or from a
 * service's answer, and handing them to another list. A reading empties the list, puts a copy of
 * the active entry first if one is given, and then appends what it finds, leaving out repeated
 * addresses when NoDuplicates is set. Plain text goes through TPlainTextReader, which is fed in
 * pieces and must give what one whole reading gives; the countries come from a database loaded on
 * first need. The service's answer names the countries itself and can also be an error message,
 * which goes to a callback. Most checks compare the list as "ip:port" texts in list order.
 */
#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

#include "common/CountryDatabase.h"
#include "common/MyExceptions.h"
#include "common/ProxyList.h"

namespace {
// Writes the list as "ip:port" texts in its current order, so that a single comparison covers
// content, order and count.
QStringList Ips(const TProxyCollection &list) {
    QStringList ips;
    for (int i = 0; i < list.Count(); ++i) ips << list.Items(i)->AsString();
    return ips;
}
}  // namespace

class TestProxyList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addWithValues() {
        TProxyCollection list;
        QVERIFY(!list.NoDuplicates());
        QCOMPARE(list.SortType(), stCountry);
        // Add returns the new entry, which the list keeps; the checks read it through this pointer
        // after a second entry has been added.
        TProxtData *e =
            list.Add(QStringLiteral("Canada"), QStringLiteral("CA"), 1.5, QStringLiteral("4.17.135.40"), 80);
        list.Add(QStringLiteral("Canada"), QStringLiteral("CA"), 1.5, QStringLiteral("4.17.135.40"),
                 80);  // no duplicate check
        QCOMPARE(list.Count(), 2);
        QCOMPARE(e->Index(), 0);
        QCOMPARE(e->Country(), QStringLiteral("Canada"));
        QCOMPARE(e->CountryCode(), QStringLiteral("CA"));
        QCOMPARE(e->Rank(), 1.5);
        QCOMPARE(e->AsString(), QStringLiteral("4.17.135.40:80"));
        // Without arguments an entry is added with the defaults of a new one, port 0 among them.
        QCOMPARE(list.Add()->Port(), 0);
    }

    void sortKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("expected");
        // Names are compared by code unit and not by language rules. "Z" comes before "Zambia"
        // because it is a prefix, and "austria" comes last because a small a (0x61) is greater
        // than a capital Z (0x5A).
        QTest::newRow("country, code units")
            << int(stCountry) << QStringList{"1.0.0.3:3", "1.0.0.1:1", "1.0.0.4:4", "1.0.0.2:2"};
        QTest::newRow("port") << int(stPort) << QStringList{"1.0.0.1:1", "1.0.0.2:2", "1.0.0.3:3", "1.0.0.4:4"};
        // Ratings run downwards, 5, 3, 2, -1, while the other two keys run upwards.
        QTest::newRow("rating, highest first")
            << int(stRating) << QStringList{"1.0.0.4:4", "1.0.0.2:2", "1.0.0.1:1", "1.0.0.3:3"};
    }
    void sortKeys() {
        QFETCH(int, key);
        QFETCH(QStringList, expected);
        TProxyCollection list;
        list.Add(QStringLiteral("Zambia"), QStringLiteral("ZM"), 2.0, QStringLiteral("1.0.0.1"), 1);
        list.Add(QStringLiteral("austria"), QStringLiteral("AT"), 3.0, QStringLiteral("1.0.0.2"), 2);
        list.Add(QStringLiteral("Z"), QStringLiteral("ZZ"), -1.0, QStringLiteral("1.0.0.3"), 3);
        list.Add(QStringLiteral("Zambiaa"), QStringLiteral("ZM"), 5.0, QStringLiteral("1.0.0.4"), 4);
        // The table carries the key as an int, so it is turned back into the enum here. Sort also
        // remembers the key, which SortType then returns.
        list.Sort(TSortType(key));
        QCOMPARE(list.SortType(), TSortType(key));
        QCOMPARE(Ips(list), expected);
    }

    void sortLargeList() {
        TProxyCollection list;
        // Multiplying by a prime and taking the remainder scatters ranks and ports without a
        // random source, so every run sorts the same list. The ranks are quarters from 0 to 249.75
        // and repeat often. The port product reaches about 10 billion, beyond a 32-bit int, hence
        // the LL.
        for (int i = 0; i < 100000; ++i)
            list.Add(QString(), QString(), (i * 7919LL) % 1000 / 4.0, QStringLiteral("10.0.0.1"),
                     int((i * 104729LL) % 65536));
        list.Sort(stPort);
        // Equal neighbours are allowed: 100000 entries cannot all have different ports. The order
        // among equals is left open.
        for (int i = 1; i < list.Count(); ++i) QVERIFY(list.Items(i - 1)->Port() <= list.Items(i)->Port());
        list.Sort(stRating);
        for (int i = 1; i < list.Count(); ++i) QVERIFY(list.Items(i - 1)->Rank() >= list.Items(i)->Rank());
        // Sorting must renumber the entries, so that Index gives the new place. Every 997th entry
        // is checked.
        for (int i = 0; i < list.Count(); i += 997) QCOMPARE(list.Items(i)->Index(), i);
    }

    void plainReader_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("colon") << QByteArray("1.2.3.4:8080") << QStringList{"1.2.3.4:8080"};
        QTest::newRow("spaced colon") << QByteArray("1.2.3.4 : 8080") << QStringList{"1.2.3.4:8080"};
        QTest::newRow("one space") << QByteArray("1.2.3.4 8080") << QStringList{"1.2.3.4:8080"};
        QTest::newRow("two spaces") << QByteArray("1.2.3.4  8080") << QStringList{"1.2.3.4:8080"};
        QTest::newRow("tab") << QByteArray("1.2.3.4\t8080") << QStringList{"1.2.3.4:8080"};
        QTest::newRow("at sign") << QByteArray("1.2.3.4@8080") << QStringList{"1.2.3.4:8080"};
        // The user and password in front of the address are passed over; only address and port
        // become an entry.
        QTest::newRow("user and password") << QByteArray("user:pass@5.6.7.8:3128") << QStringList{"5.6.7.8:3128"};
        // A port takes at most five digits. The sixth is left behind, and the entry gets 12345
        // instead of being dropped.
        QTest::newRow("six-digit port") << QByteArray("1.2.3.4:123456") << QStringList{"1.2.3.4:12345"};
        // At least two digits are needed, so a port such as 8 gives no entry at all.
        QTest::newRow("one-digit port") << QByteArray("1.2.3.4:8") << QStringList{};
        QTest::newRow("nothing") << QByteArray("no addresses here, 80 only") << QStringList{};
        // Octets are not held to 255; up to three digits are taken as they stand.
        QTest::newRow("octet above 255") << QByteArray("1.2.3.300:80") << QStringList{"1.2.3.300:80"};
        // Address and port together make a duplicate, so one IP may appear with several ports.
        QTest::newRow("same IP, two ports")
            << QByteArray("1.2.3.4:80 1.2.3.4:81") << QStringList{"1.2.3.4:80", "1.2.3.4:81"};
        QTest::newRow("leading zero is another IP")
            << QByteArray("01.2.3.4:80\n1.2.3.4:80") << QStringList{"01.2.3.4:80", "1.2.3.4:80"};
        // The notation plays no part in the comparison: a colon in one line and a space in the
        // next still give the same entry.
        QTest::newRow("duplicate") << QByteArray("1.2.3.4:80\n1.2.3.4 80\n") << QStringList{"1.2.3.4:80"};
        // All three kinds of line end occur here: CR LF, an empty line, and a lone CR.
        QTest::newRow("lines of a page") << QByteArray("Proxies\r\n1.1.1.1:80\r\n\r\n2.2.2.2 3128\rthe end")
                                         << QStringList{"1.1.1.1:80", "2.2.2.2:3128"};
        // An odd run is skipped and reading goes on.
        QTest::newRow("comma, then more") << QByteArray("1.2.3.4, 8080\n5.6.7.8:3128") << QStringList{"5.6.7.8:3128"};
        // A word between address and port breaks the pair. The address is dropped and its number
        // is not joined to the next one.
        QTest::newRow("word, then more") << QByteArray("1.2.3.4 port 8080\n5.6.7.8:3128")
                                         << QStringList{"5.6.7.8:3128"};
        // Table rows of proxy pages.
        QTest::newRow("table row") << QByteArray("<tr><td>1.2.3.4</td><td>8080</td><td>US</td></tr>")
                                   << QStringList{"1.2.3.4:8080"};
        // Tags, attributes and white space may stand between the two cells, across line ends as
        // well.
        QTest::newRow("table row over lines")
            << QByteArray(
                   "<tr>\n  <td>1.2.3.4</td>\n  <td class=\"p\">8080</td>\n</tr>\n<tr><td>5.6.7.8</td><td>80</td></tr>")
            << QStringList{"1.2.3.4:8080", "5.6.7.8:80"};
        // The single byte E9 is not valid UTF-8, yet the addresses around it must still be found.
        QTest::newRow("Latin-1 text") << QByteArray("Caf\xE9 1.2.3.4:80 na\xEFve 5.6.7.8 81")
                                      << QStringList{"1.2.3.4:80", "5.6.7.8:81"};
        QTest::newRow("UTF-8 text") << QByteArray("Caf\xC3\xA9 1.2.3.4:80") << QStringList{"1.2.3.4:80"};
    }
    void plainReader() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, entries);
        TProxyCollection list;
        list.SetNoDuplicates(true);
        // With NoDuplicates set and no active entry passed, nothing of the old content may remain.
        list.Add(QString(), QString(), 0, QStringLiteral("9.9.9.9"), 9);  // emptied by the reading
        list.ParseText(text, nullptr);
        QCOMPARE(Ips(list), entries);
        // The same text as UTF-16 with a byte-order mark reads the same.
        if (!text.contains('\xE9') && !text.contains('\xEF')) {
            // FF FE marks little-endian UTF-16, so each character is written low byte first. Texts
            // holding the bytes E9 or EF are left out because fromUtf8 could not turn them into
            // the characters they mean in Latin-1.
            QByteArray utf16("\xFF\xFE", 2);
            for (QChar c : QString::fromUtf8(text))
                utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            TProxyCollection again;
            again.SetNoDuplicates(true);
            again.ParseText(utf16, nullptr);
            QCOMPARE(Ips(again), entries);
        }
    }

    void plainReaderCountries() {
        TProxyCollection list;
        QVERIFY(!list.CountryDatabase());
        // The database is not there before the first plain reading; ParseText loads it. The three
        // addresses are one with a country, one without, and one with an octet above 255.
        list.ParseText("1.1.1.1:80 0.0.0.1:80 1.1.1.257:81", nullptr);
        QVERIFY(list.CountryDatabase());
        QCOMPARE(list.Items(0)->CountryCode(), QStringLiteral("AU"));
        QCOMPARE(list.Items(0)->Country(), QStringLiteral("Australia"));
        QCOMPARE(list.Items(0)->Rank(), 0.0);
        QCOMPARE(list.Items(1)->CountryCode(), QString());
        QCOMPARE(list.Items(1)->Country(), QString());
        // 257 modulo 256 is 1, so the country is looked up for 1.1.1.1.
        QCOMPARE(list.Items(2)->CountryCode(), QStringLiteral("AU"));  // the octet modulo 256
        QCOMPARE(list.Items(2)->IP(), QStringLiteral("1.1.1.257"));    // kept as written
    }

    void duplicatesAllowed() {
        TProxyCollection list;  // NoDuplicates false
        // A new list has NoDuplicates off, so the repeated line is added a second time.
        list.ParseText("1.2.3.4:80\n1.2.3.4:80\n", nullptr);
        QCOMPARE(Ips(list), (QStringList{"1.2.3.4:80", "1.2.3.4:80"}));
    }

    void activeEntryKept() {
        TProxyCollection list;
        list.SetNoDuplicates(true);
        TProxtData *active =
            list.Add(QStringLiteral("Canada"), QStringLiteral("CA"), 2.5, QStringLiteral("4.17.135.40"), 80);
        // The flag goes first and the verdict after it, so that there is something to lose when
        // the entry is kept.
        active->SetTested(true);
        active->SetAlive(tsTrue);
        list.Add(QString(), QString(), 0, QStringLiteral("7.7.7.7"), 7);
        // The active entry is one of the list's own: its values survive the emptying.
        list.ParseText("8.8.8.8:53 4.17.135.40:80 1.1.1.1:80", active);
        QCOMPARE(Ips(list), (QStringList{"4.17.135.40:80", "8.8.8.8:53", "1.1.1.1:80"}));
        QCOMPARE(list.Items(0)->Country(), QStringLiteral("Canada"));
        QCOMPARE(list.Items(0)->Rank(), 2.5);
        QCOMPARE(list.Items(0)->Alive(), tsUnknown);  // verdicts are not carried over
        QVERIFY(!list.Items(0)->Tested());

        TProxtData outside;
        outside.SetIP(QStringLiteral("5.5.5.5"));
        outside.SetPort(5);
        list.ParseTextVIP("5.5.5.5|5|de|Germany|4\n6.6.6.6|6|de|Germany|4\n", &outside);
        QCOMPARE(Ips(list), (QStringList{"5.5.5.5:5", "6.6.6.6:6"}));
        QCOMPARE(list.Items(0)->Rank(), 0.0);
    }

    void serviceReader_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("entries");  // ip:port|code|name|rank
        QTest::addColumn<bool>("fails");
        // Address and port may be joined by a colon or stand as two fields. Quotes around the name
        // are removed, the code keeps its case, and the rating is halved: 7.5 becomes a rank of
        // 3.75.
        QTest::newRow("colon form") << QByteArray("1.2.3.4:8080|us|\"United States\"|7.5")
                                    << QStringList{"1.2.3.4:8080|us|United States|3.75"} << false;
        QTest::newRow("bar form") << QByteArray("1.2.3.4|8080|us|\"United States\"|7.5\r\n")
                                  << QStringList{"1.2.3.4:8080|us|United States|3.75"} << false;
        QTest::newRow("further fields ignored")
            << QByteArray("1.2.3.4|80|de|Germany|3|x|y") << QStringList{"1.2.3.4:80|de|Germany|1.5"} << false;
        // The first line for an address wins, even if a later one writes it differently and gives
        // another country.
        QTest::newRow("duplicate skipped") << QByteArray("1.2.3.4|80|de|Germany|3\n1.2.3.4:80|fr|France|1\n")
                                           << QStringList{"1.2.3.4:80|de|Germany|1.5"} << false;
        QTest::newRow("UTF-8 name") << QByteArray("1.2.3.4|80|ci|\"C\xC3\xB4te d'Ivoire\"|2")
                                    << QStringList{"1.2.3.4:80|ci|C\u00f4te d'Ivoire|1"} << false;
        // The bad line ends the reading with an exception. What was read before it stays in the
        // list, and the good line after it is never reached.
        QTest::newRow("unquoted name with a space stops")
            << QByteArray("1.1.1.1|80|au|Australia|2\n1.2.3.4|80|gb|United Kingdom|3\n5.5.5.5|80|de|Germany|1")
            << QStringList{"1.1.1.1:80|au|Australia|1"} << true;
        QTest::newRow("empty line stops") << QByteArray("1.1.1.1|80|au|Australia|2\n\n5.5.5.5|80|de|Germany|1")
                                          << QStringList{"1.1.1.1:80|au|Australia|1"} << true;
        QTest::newRow("bad port stops") << QByteArray("1.1.1.1|http|au|Australia|2") << QStringList{} << true;
        QTest::newRow("bad rating stops") << QByteArray("1.1.1.1|80|au|Australia|high") << QStringList{} << true;
        // Ratings need a decimal point whatever the system's language; "7,5" is an error and not
        // 7.5.
        QTest::newRow("rating with comma stops") << QByteArray("1.1.1.1|80|au|Australia|7,5") << QStringList{} << true;
    }
    void serviceReader() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, entries);
        QFETCH(bool, fails);
        TProxyCollection list;
        list.SetNoDuplicates(true);
        bool failed = false;
        // Only EConvertError counts as the expected failure. The list is compared in both cases,
        // since entries read before the failure must still be there.
        try {
            list.ParseTextVIP(answer, nullptr);
        } catch (const EConvertError &) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        QStringList got;
        for (int i = 0; i < list.Count(); ++i) {
            const TProxtData *e = list.Items(i);
            // A rank is written in its shortest form, so 1.0 appears as "1" in the expected texts.
            got << QStringLiteral("%1|%2|%3|%4").arg(e->AsString(), e->CountryCode(), e->Country()).arg(e->Rank());
        }
        QCOMPARE(got, entries);
        QVERIFY(!list.CountryDatabase());  // the service names the countries itself
    }

    void serviceErrorAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("link");
        // An answer that begins with "error" in any case is a message: the text up to the next
        // bar, then a link, both without the spaces and line ends around them.
        QTest::newRow("message and link")
            << QByteArray("Error| Your plan has expired |https://example.org/renew\n") << "Your plan has expired"
            << "https://example.org/renew";
        QTest::newRow("any case") << QByteArray("ERROR|Busy|http://x/") << "Busy"
                                  << "http://x/";
        // With no bar there is nothing to split. The message stays empty and the whole answer is
        // handed over as the link.
        QTest::newRow("no bar") << QByteArray("error: try later") << ""
                                << "error: try later";
        // Line ends inside the message are kept, only those around the two parts are removed.
        QTest::newRow("over lines") << QByteArray("error|line one\r\nline two|\r\nhttp://x/\r\n")
                                    << "line one\r\nline two"
                                    << "http://x/";
        // The link is cut to 255 characters.
        QTest::newRow("long link") << QByteArray("error|m|" + QByteArray(300, 'a')) << "m"
                                   << QString(255, QLatin1Char('a'));
    }
    void serviceErrorAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(QString, link);
        TProxyCollection list;
        list.SetNoDuplicates(true);
        int calls = 0;
        QString gotMessage, gotLink;
        // The callback writes to local variables by reference, which is fine here because
        // ParseTextVIP is called while they are alive. Counting the calls shows that an answer is
        // reported just once.
        list.SetOnErrorAnswer([&](const QString &m, const QString &l) {
            ++calls;
            gotMessage = m;
            gotLink = l;
        });
        TProxtData active;
        active.SetIP(QStringLiteral("1.1.1.1"));
        active.SetPort(80);
        // An error answer does not throw as a bad line does. The list is emptied all the same, and
        // the active entry is kept.
        list.ParseTextVIP(answer, &active);
        QCOMPARE(calls, 1);
        QCOMPARE(gotMessage, message);
        QCOMPARE(gotLink, link);
        QCOMPARE(Ips(list), QStringList{"1.1.1.1:80"});  // only the kept entry
    }

    void readStreams() {
        QByteArray data("1.2.3.4:80\n");
        // QBuffer reads the byte array it is pointed at and does not copy it, so the array has to
        // live as long as the buffer.
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        TProxyCollection list;
        list.ParseStream(buffer, nullptr);
        QCOMPARE(Ips(list), QStringList{"1.2.3.4:80"});
        QByteArray answer("5.6.7.8|81|de|Germany|2\n");
        QBuffer answerBuffer(&answer);
        QVERIFY(answerBuffer.open(QIODevice::ReadOnly));
        // Reading into the same list again replaces the first stream's entry, whichever of the two
        // readers is used.
        list.ParseStreamVIP(answerBuffer, nullptr);
        QCOMPARE(Ips(list), QStringList{"5.6.7.8:81"});
    }

    // Many distinct addresses, many repeats: the duplicate rule must hold for all of them.
    void manyAddresses() {
        QByteArray text;
        for (int i = 0; i < 60000; ++i)
            text += QStringLiteral("10.%1.%2.%3:%4\n")
                        .arg(i / 65536)
                        .arg(i / 256 % 256)
                        .arg(i % 256)
                        .arg(80 + i % 3)
                        .toLatin1();
        // Each repeat lies 60000 lines after its first occurrence, so comparing with the last few
        // entries only would not be enough.
        text += text;  // every address twice
        TProxyCollection list;
        list.SetNoDuplicates(true);
        list.ParseText(text, nullptr);
        QCOMPARE(list.Count(), 60000);
        // Traced for i = 59999: 59999 / 65536 = 0, 59999 / 256 = 234 with remainder 95, and 59999
        // % 3 = 2 makes the port 82.
        QCOMPARE(list.Items(59999)->AsString(), QStringLiteral("10.0.234.95:82"));
    }

    // A text read in pieces, as a page is while it downloads, gives the entries, order and
    // countries of the whole text, wherever the pieces end: inside an address, a port, a
    // byte-order mark or a UTF-16 character, or far from where a run began.
    void readerInPieces_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entries");
        QTest::newRow("mixed notations")
            << QByteArray(
                   "x 1.2.3.4:8080 y 5.6.7.8  3128\n<tr><td>8.8.8.8</td><td>53</td></tr>\n"
                   "user:pw@4.17.135.40:80 # 1.2.3.4 8080\n1234.5.6.7:80 9.9.9.9:123456 1.1.1.1:8")
            << 6;
        // The literal is split after the mark because a hex escape takes in every hex digit that
        // follows; "\xBF1" would be read as one number.
        QTest::newRow("UTF-8 mark") << QByteArray(
                                           "\xEF\xBB\xBF"
                                           "1.1.1.1:80\r\n2.2.2.2 81")
                                    << 2;
        QByteArray utf16("\xFF\xFE", 2);
        // Each byte followed by a zero byte is the UTF-16 form of the same Latin-1 character, E9
        // included.
        for (char c : QByteArray("Caf\xE9 1.1.1.1:80\n8.8.8.8\t53")) utf16.append(c).append('\0');
        QTest::newRow("UTF-16 mark") << utf16 << 2;
        // The port comes 60 KiB after its address, past many pieces.
        QTest::newRow("long gap") << QByteArray("3.3.3.3" + QByteArray("<td>").repeated(15000) + "8080 4.4.4.4:80")
                                  << 2;
        // The digits fill more than a piece before the first dot comes, and still one address is
        // found at the end of the run.
        QTest::newRow("long digit run") << QByteArray(QByteArray(70000, '7') + ".1.1.1:80") << 1;
        QTest::newRow("short") << QByteArray("1.") << 0;
    }
    void readerInPieces() {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        // The country code is added to the text, so that a wrong lookup shows as well as a wrong
        // address.
        auto described = [](const TProxyCollection &list) {
            QStringList got;
            for (int i = 0; i < list.Count(); ++i)
                got << list.Items(i)->AsString() + QLatin1Char('|') + list.Items(i)->CountryCode();
            return got;
        };
        auto read = [&](const QList<QByteArrayView> &pieces) {
            TProxyCollection list;
            list.SetNoDuplicates(true);
            TPlainTextReader reader(list, nullptr);
            for (QByteArrayView piece : pieces) reader.Feed(piece);
            reader.Finish();
            return described(list);
        };
        TProxyCollection whole;
        whole.SetNoDuplicates(true);
        whole.ParseText(text, nullptr);
        const QStringList expected = described(whole);
        // The whole reading serves as the model for the pieces, so its count is checked first; two
        // readings that both found nothing would otherwise agree.
        QCOMPARE(expected.size(), entries);
        // Two pieces, cut anywhere (in a long text, near its ends and every 97 bytes).
        const QByteArrayView all(text);
        // A text shorter than 128 bytes is cut at every position, from 0 to its full length, where
        // one of the pieces is empty. In longer ones the step of 97 keeps the number of readings
        // below a thousand for 70000 bytes.
        for (qsizetype cut = 0; cut <= all.size(); cut = cut < 64 || cut > all.size() - 64 ? cut + 1 : cut + 97)
            QVERIFY2(read({all.first(cut), all.sliced(cut)}) == expected, qPrintable(QString::number(cut)));
        // Many small pieces of varying size.
        QRandomGenerator rng(5);
        for (int round = 0; round < 4; ++round) {
            QList<QByteArrayView> pieces;
            for (qsizetype at = 0; at < all.size();) {
                // The first round uses pieces of one or two bytes, which splits nearly everything
                // that can be split; the others go up to 1500 bytes. The minimum cuts the last
                // piece to what is left.
                const qsizetype n = std::min<qsizetype>(all.size() - at, 1 + rng.bounded(round == 0 ? 2 : 1500));
                pieces << all.sliced(at, n);
                at += n;
            }
            QCOMPARE(read(pieces), expected);
        }
    }

    // A page of many addresses is read in two stages on two threads, batch by batch: the
    // entries, their order across batches, the duplicates (also those a batch apart) and the
    // countries must be those of the text, wherever the pieces end.
    void largeTextInPieces() {
        // A database of the test's own supplies the expected countries, looked up one by one and
        // not by way of the reader.
        TCountryDatabase countries;
        countries.LoadDatabase();
        QByteArray text;
        QStringList expected;
        QSet<QString> seen;
        QRandomGenerator rng(11);
        QList<QPair<QString, int>> given;
        for (int i = 0; i < 30000; ++i) {
            QPair<QString, int> address;
            // One entry in seven repeats an address picked from all those before it, so a repeat
            // can be close by or many batches away. As 7 and 4 share no factor, repeats turn up in
            // all four notations.
            if (!given.isEmpty() && i % 7 == 3) {
                address = given[int(rng.bounded(qsizetype(given.size())))];  // said before
            } else {
                // The first octet runs from 1 to 222 and the port from 10 to 65535. One-digit
                // ports are avoided because the reader takes them for no port at all.
                address = {QStringLiteral("%1.%2.%3.%4")
                               .arg(1 + rng.bounded(222))
                               .arg(rng.bounded(256))
                               .arg(rng.bounded(256))
                               .arg(rng.bounded(256)),
                           int(10 + rng.bounded(65526))};
                given << address;
            }
            const QByteArray ip = address.first.toLatin1(), port = QByteArray::number(address.second);
            // The notations alternate from line to line, so no batch consists of a single kind.
            // The words around them contain digits too, which must not be mistaken for a port.
            switch (i % 4) {
                case 0:
                    text += ip + ':' + port + '\n';
                    break;
                case 1:
                    text += "<tr><td>" + ip + "</td><td>" + port + "</td></tr>\n";
                    break;
                case 2:
                    text += "user" + QByteArray::number(i) + ":pw@" + ip + ':' + port + " # checked\n";
                    break;
                default:
                    text += "proxy " + ip + "\t" + port + " up 9 days\n";
                    break;
            }
            const QString entry = address.first + QLatin1Char(':') + QString::number(address.second);
            // The first occurrence fixes an entry's place. This check also covers addresses that
            // the random source happens to produce twice.
            if (seen.contains(entry)) continue;
            seen.insert(entry);
            expected << entry + QLatin1Char('|') + countries.GetCountryByIp(address.first).code;
        }
        auto described = [](const TProxyCollection &list) {
            QStringList got;
            for (int i = 0; i < list.Count(); ++i)
                got << list.Items(i)->AsString() + QLatin1Char('|') + list.Items(i)->CountryCode();
            return got;
        };
        TProxyCollection whole;
        whole.SetNoDuplicates(true);
        whole.ParseText(text, nullptr);
        QCOMPARE(described(whole), expected);
        // Pieces of up to 1000 bytes hold a few dozen lines at most, those of up to 70000 bytes
        // many hundreds, so the reader is tried with little and with much text per call.
        for (qsizetype most : {qsizetype(1000), qsizetype(70000)}) {
            TProxyCollection list;
            list.SetNoDuplicates(true);
            TPlainTextReader reader(list, nullptr);
            for (qsizetype at = 0; at < text.size();) {
                const qsizetype n = std::min<qsizetype>(text.size() - at, 1 + rng.bounded(most));
                reader.Feed(QByteArrayView(text).sliced(at, n));
                at += n;
            }
            reader.Finish();
            QCOMPARE(described(list), expected);
        }
        // A reading left before its end stops cleanly, its second thread included.
        TProxyCollection left;
        // The list is declared outside the block so that it outlives the reader, which is
        // destroyed at the closing brace without a call of Finish.
        left.SetNoDuplicates(true);
        {
            TPlainTextReader reader(left, nullptr);
            reader.Feed(QByteArrayView(text).first(text.size() / 2));
        }
        // How many entries arrive before the reading is given up is not fixed. It only has to be
        // no more than the whole text holds.
        QVERIFY(left.Count() <= expected.size());
    }

    // Entries read from text share their country's record; changing one entry's country, or
    // a copy's, changes no other entry.
    void sharedCountriesStayApart() {
        TProxyCollection list;
        list.ParseText("1.1.1.1:80 1.1.1.2:80 224.0.0.1:80", nullptr);
        QCOMPARE(list.Count(), 3);
        TProxtData *a = list.Items(0), *b = list.Items(1), *none = list.Items(2);
        QCOMPARE(a->Country(), QStringLiteral("Australia"));
        // Compares addresses, not texts: Country returns a reference, and both entries must refer
        // to the same string.
        QCOMPARE(&a->Country(), &b->Country());  // one record
        QVERIFY(none->Country().isNull() && none->CountryCode().isNull());
        // The change gives this entry a record of its own. The name is carried over to it, and the
        // other entry still reads AU.
        a->SetCountryCode(QStringLiteral("XX"));
        QCOMPARE(a->CountryCode(), QStringLiteral("XX"));
        QCOMPARE(a->Country(), QStringLiteral("Australia"));
        QCOMPARE(b->CountryCode(), QStringLiteral("AU"));
        TProxtData copy;
        copy.Assign(*b);
        QCOMPARE(copy.Country(), QStringLiteral("Australia"));
        // The same holds for a copy made by Assign: it shares the texts at first and parts from
        // them with its first change, taking the code AU along.
        copy.SetCountry(QStringLiteral("Austria"));
        QCOMPARE(b->Country(), QStringLiteral("Australia"));
        QCOMPARE(copy.CountryCode(), QStringLiteral("AU"));
        TProxtData owned;
        owned.Assign(*a);  // a holds texts of its own now
        QCOMPARE(owned.CountryCode(), QStringLiteral("XX"));
        // An empty text is not a missing one.
        none->SetCountry(QString(""));
        // Null means no country is known, while an empty text was set by someone. Setting the name
        // must not turn the null code into an empty one.
        QVERIFY(!none->Country().isNull() && none->Country().isEmpty());
        QVERIFY(none->CountryCode().isNull());
    }

    // Entries read into a list of their own (a page read by the thread that downloaded it)
    // become another list's content as if that list had read them.
    void takeEntries() {
        TProxyCollection read;
        read.SetNoDuplicates(true);
        read.ParseText("8.8.8.8:53 4.17.135.40:80 1.1.1.1:80", nullptr);
        TProxyCollection list;
        list.SetNoDuplicates(true);
        TProxtData *active =
            list.Add(QStringLiteral("Canada"), QStringLiteral("CA"), 2.5, QStringLiteral("4.17.135.40"), 80);
        list.Add(QString(), QString(), 0, QStringLiteral("7.7.7.7"), 7);
        // The active entry is one of the list's own and the list is emptied on the way, so its
        // values have to be secured before that.
        list.TakeEntries(read, active);
        // The same order as activeEntryKept expects from ParseText: the active entry first, its
        // duplicate among the entries read left out, the rest as read.
        QCOMPARE(Ips(list), (QStringList{"4.17.135.40:80", "8.8.8.8:53", "1.1.1.1:80"}));
        QCOMPARE(list.Items(0)->Rank(), 2.5);  // the kept copy, not the entry read
        // Countries found during the reading come along with the entries.
        QCOMPARE(list.Items(1)->CountryCode(), QStringLiteral("US"));
        for (int i = 0; i < list.Count(); ++i) {
            // Each entry must name its new list and its place there; the old collection or the old
            // number would be wrong from now on.
            QCOMPARE(list.Items(i)->Collection(), &list);
            QCOMPARE(list.Items(i)->Index(), i);
        }
        // The entries are moved and not copied, so the source list is left empty.
        QCOMPARE(read.Count(), 0);
        // Without the duplicate rule the active entry's address stays as read.
        TProxyCollection again, other;
        again.ParseText("1.1.1.1:80 2.2.2.2:80", nullptr);
        other.Add(QString(), QString(), 0, QStringLiteral("2.2.2.2"), 80);
        other.TakeEntries(again, other.Items(0));
        // The kept entry stands in front, followed by all the entries read, its own address among
        // them, since no duplicates are removed.
        QCOMPARE(Ips(other), (QStringList{"2.2.2.2:80", "1.1.1.1:80", "2.2.2.2:80"}));
    }

    void assignCopiesEntriesOnly() {
        TProxyCollection a;
        a.SetNoDuplicates(true);
        // The tested flag is set because it belongs to the entry and must arrive in the copy,
        // unlike the two list settings made here.
        a.Add(QStringLiteral("Australia"), QStringLiteral("AU"), 1, QStringLiteral("1.1.1.1"), 80)->SetTested(true);
        a.Sort(stPort);
        TProxyCollection b;
        // Gives the target some content of its own, so that the single entry at the end proves
        // Assign replaces and does not append.
        b.Add();
        b.Assign(a);
        // Duplicate rule and sort key belong to the list and keep the target's values.
        QVERIFY(!b.NoDuplicates());
        QCOMPARE(b.SortType(), stCountry);
        QCOMPARE(Ips(b), QStringList{"1.1.1.1:80"});
        QVERIFY(b.Items(0)->Tested());
        // The copy has entries of its own, so changing or removing one leaves the source list as
        // it is.
        QVERIFY(b.Items(0) != a.Items(0));
    }
};

// No application object is created for these tests either, although largeTextInPieces makes the
// reader use a second thread.
QTEST_APPLESS_MAIN(TestProxyList)
#include "tst_proxylist.moc"
