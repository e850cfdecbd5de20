/*
 * Checks the interface texts: the UTF-16 language resource built into the program, the parser that
 * reads it, and the functions that look texts up by section and key. The helpers decode the
 * resource a second time on their own, so that its layout and repeated keys can be compared with
 * what the parser reports. The parsing rules are tried on a small text made up here, which keeps
 * them apart from the real translations. Loading message strings also changes what proxy entries
 * answer, so the language loaded last counts beyond the struct it fills.
 */
#include <QSet>
#include <QTest>

#include "BuildInfo.h"
#include "common/ProxyList.h"
#include "core/Language.h"

namespace {

// Decodes the resource without the program's own parser. It starts at 2 to pass the byte-order
// mark and joins each pair low byte first: 0x43 then 0x04 gives U+0443. The casts to unsigned char
// keep a byte of 0x80 or more from turning negative and filling the upper bits.
QString LangText() {
    const std::string_view raw = InterfaceLangResource();
    QString text;
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
        text.append(QChar(
            static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8))));
    return text;
}

// Key lines of one section as written, repeated keys included.
QStringList RawKeys(const QString &section) {
    QStringList keys;
    bool inside = false;
    for (const QString &line : LangText().split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Any header ends the section before it. The name must match exactly here, case
            // included, unlike in the parser's lookup.
            inside = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        // The closing line of a section is a comment full of = signs, so comment lines have to be
        // dropped before = can mark a key. The key ends at the first =, and the value may hold
        // more of them.
        if (inside && !line.startsWith(QLatin1String("//")) && line.contains(QLatin1Char('=')))
            keys.append(line.section(QLatin1Char('='), 0, 0).trimmed());
    }
    return keys;
}

// Kept in the order of the file, since the list is compared whole with Sections().
const QStringList kSections = {QStringLiteral("english"),   QStringLiteral("русский"), QStringLiteral("український"),
                               QStringLiteral("française"), QStringLiteral("español"), QStringLiteral("deutsch"),
                               QStringLiteral("slovak")};
// Written twice in the english and slovak sections and once in each of the others.
const QStringList kRepeated = {QStringLiteral("Options_Country"),  QStringLiteral("Options_Port"),
                               QStringLiteral("Options_Type"),     QStringLiteral("Options_SSL"),
                               QStringLiteral("Options_POST_GET"), QStringLiteral("Options_MiniSpped"),
                               QStringLiteral("Options_MaxPing")};

}  // namespace

class TestLanguage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resourceEncodingAndLayout();
    void everySectionHoldsEveryKey();
    void englishTexts_data();
    void englishTexts();
    void productAddressInEveryLanguage();
    void readingRules_data();
    void readingRules();
    void longValuesAreCut();
    void messageStrings();
    void slovakIsReadButSentAsEnglish();
    void translateLanguage_data();
    void translateLanguage();
    void captions();
    void entryTypeNamesFollowTheLanguage();
};

void TestLanguage::resourceEncodingAndLayout() {
    const std::string_view raw = InterfaceLangResource();
    QVERIFY(raw.size() > 1000);
    QCOMPARE(static_cast<unsigned char>(raw[0]), 0xFF);
    QCOMPARE(static_cast<unsigned char>(raw[1]), 0xFE);
    QCOMPARE(raw.size() % 2, std::size_t(0));
    const QString text = LangText();
    // CR LF everywhere, no lone LF or CR.
    QCOMPARE(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n")));
    QCOMPARE(text.count(QLatin1Char('\r')), text.count(QStringLiteral("\r\n")));
    QCOMPARE(InterfaceLanguageFile().Sections(), kSections);
    // Each section closes with a line of "=" signs and has "//" group titles.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    int closing = 0;
    for (const QString &l : lines)
        if (l.startsWith(QLatin1String("//=========="))) ++closing;
    QCOMPARE(closing, kSections.size());
    QVERIFY(lines.contains(QStringLiteral("// menu")));
}

void TestLanguage::everySectionHoldsEveryKey() {
    const TLanguageFile &file = InterfaceLanguageFile();
    const QStringList english = file.Keys(QStringLiteral("english"));
    QVERIFY(english.size() > 100);
    for (const QString &section : kSections) {
        // Compared as lists, so the order of the keys must agree as well.
        QCOMPARE(file.Keys(section), english);
        const QStringList raw = RawKeys(section);
        const bool repeats = section == QLatin1String("english") || section == QLatin1String("slovak");
        for (const QString &key : kRepeated) QCOMPARE(raw.count(key), repeats ? 2 : 1);
        // Keys() gives a repeated key once, so the raw list is longer by the seven repeats: n + 7
        // lines in english and slovak, n elsewhere.
        QCOMPARE(raw.size(), english.size() + (repeats ? kRepeated.size() : 0));
        // Nothing left untranslated by accident: no empty values.
        for (const QString &key : english)
            QVERIFY2(!file.Read(section, key, QString()).isEmpty(), qPrintable(section + QLatin1Char(' ') + key));
    }
    // Every text the program reads is in the file, except the menu hints and the last column.
    for (const TLanguageKey &k : ProgramLanguageKeys()) {
        // Entries with DefaultFromKey set may be absent from the file, so they are not looked for.
        if (!k.DefaultFromKey.isEmpty()) continue;
        QVERIFY2(english.contains(k.Key), qPrintable(k.Key));
    }
    QVERIFY(english.contains(QStringLiteral("Tests_TableCol9")));
}

void TestLanguage::englishTexts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("first Options_SSL wins") << "Options_SSL"
                                            << "Supports SSL";
    QTest::newRow("Options_POST_GET") << "Options_POST_GET"
                                      << "Support POST&&GET";
    QTest::newRow("Tests_Tests") << "Tests_Tests"
                                 << "Aditional proxy tests";
    QTest::newRow("Options_TimeIntaval") << "Options_TimeIntaval"
                                         << "Check interaval (min)";
    QTest::newRow("Tests_TableCol5") << "Tests_TableCol5"
                                     << "POST&&GET";
    QTest::newRow("LoadBtn") << "LoadBtn"
                             << "Refresh proxy list";
    QTest::newRow("TestProxyBtn") << "TestProxyBtn"
                                  << "Proxy checker";
    QTest::newRow("sErrorLoadingData") << "sErrorLoadingData"
                                       << "Cannot loading data from server";
    // VT_PRODUCT_URL is a string literal joined in by the compiler, so the expected text follows
    // the build's setting.
    QTest::newRow("local proxy ends with a full stop")
        << "sCannotSetupLocalProxy"
        << "Cannot setup local proxy server. Make sure that you entered values in proper format, following two "
           "formats are allowed: ip:port and user:pass@ip:port. For more information please refer to FAQ "
           "at " VT_PRODUCT_URL;
    QTest::newRow("sTitleWarning") << "sTitleWarning"
                                   << "Warning";
}

void TestLanguage::englishTexts() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    // The text must match letter for letter, double ampersands included. A key that is not found
    // would come back as "default" and fail.
    QCOMPARE(ReadLanguageText(QStringLiteral("english"), key, QStringLiteral("default")), text);
}

void TestLanguage::productAddressInEveryLanguage() {
    // Searched in the whole decoded text, so a placeholder left in any line shows, not just one in
    // the eight messages below.
    QVERIFY(!LangText().contains(QStringLiteral("@VT_PRODUCT_URL@")));
    for (const QString &section : kSections) {
        for (const char *key : {"sCannotRunTwoCopies", "sCloseFirefox", "sCloseOpera", "sCannotSetupIE",
                                "sCannotSetupFF", "sCannotSetupOP", "sCloseToUpdate", "sCannotSetupLocalProxy"}) {
            const QString text = ReadLanguageText(section, QString::fromLatin1(key), QString());
            // The space is part of the check: the address must stand as a word of its own at the
            // very end.
            QVERIFY2(text.endsWith(QStringLiteral(" " VT_PRODUCT_URL)), qPrintable(section + QLatin1Char(' ') + text));
        }
    }
}

void TestLanguage::readingRules_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first key wins") << "one"
                                    << "Dup"
                                    << "first";
    // A key with nothing after its = gives an empty text; the default is for absent keys and
    // sections.
    QTest::newRow("empty value is empty") << "one"
                                          << "Empty"
                                          << "";
    QTest::newRow("missing key") << "one"
                                 << "Nope"
                                 << "DEFAULT";
    QTest::newRow("missing section") << "three"
                                     << "Dup"
                                     << "DEFAULT";
    // Blanks and tabs go from both ends of key and value, while the two spaces inside the value
    // stay.
    QTest::newRow("trimmed") << "one"
                             << "Spaced"
                             << "a  b";
    QTest::newRow("key case") << "one"
                              << "dup"
                              << "first";
    QTest::newRow("section case") << "ONE"
                                  << "Dup"
                                  << "first";
    // Case is ignored beyond ASCII too.
    QTest::newRow("cyrillic section case") << "РУССКИЙ"
                                           << "Key"
                                           << "да";
    // The line "// group = x" would count as a key if comment lines were not passed over.
    QTest::newRow("comment line") << "one"
                                  << "// group"
                                  << "DEFAULT";
    QTest::newRow("equals in value") << "one"
                                     << "Eq"
                                     << "a = b";
    QTest::newRow("other section") << "two"
                                   << "Dup"
                                   << "second";
    // Spaced exists in [one] alone, and a lookup in [two] must not fall back on it.
    QTest::newRow("key not carried over") << "two"
                                          << "Spaced"
                                          << "DEFAULT";
}

void TestLanguage::readingRules() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // [one] and [русский] end their lines in CR LF and [two] in LF alone, so the parser has to
    // take both in one text.
    const QString text = QStringLiteral(
        "[one]\r\n// group = x\r\n; note = y\r\nDup\t\t= first\r\nDup = second\r\nEmpty\t=\r\n"
        "  Spaced \t=   a  b \t \r\nEq = a = b\r\nno equals here\r\n//=====\r\n\r\n[two]\nDup = second\n"
        "[русский]\r\nKey = да\r\n");
    // The same text in UTF-16LE with a byte-order mark, as the resource is.
    std::string bytes("\xff\xfe", 2);
    // Low byte first: К, which is U+041A, is written as 0x1A 0x04.
    for (QChar c : text) {
        bytes.push_back(static_cast<char>(c.unicode() & 0xFF));
        bytes.push_back(static_cast<char>(c.unicode() >> 8));
    }
    const TLanguageFile file = TLanguageFile::FromBytes(bytes);
    QCOMPARE(file.Read(section, key, QStringLiteral("DEFAULT")), expected);
}

void TestLanguage::longValuesAreCut() {
    const TLanguageFile file = TLanguageFile::FromText(QStringLiteral("[x]\nLong = ") +
                                                       QString(3000, QLatin1Char('v')) + QStringLiteral("\n"));
    // Of the 3000 characters written, 2047 are kept and the other 953 are dropped without an
    // error.
    QCOMPARE(file.Read(QStringLiteral("x"), QStringLiteral("Long"), QString()).size(), 2047);
}

void TestLanguage::messageStrings() {
    QCOMPARE(MessageFields().size(), std::size_t(32));
    TMessageStrings english, missing, german;
    LoadMessageStrings(QStringLiteral("english"), english);
    // The file has no such section, so this struct ends up with the built-in defaults alone, and
    // the loop below can compare them with the English texts.
    LoadMessageStrings(QStringLiteral("klingon"), missing);
    LoadMessageStrings(QStringLiteral("deutsch"), german);
    QCOMPARE(english.sTransparent, QStringLiteral("Transparent"));
    QCOMPARE(german.sYes, QStringLiteral("Ja"));
    QCOMPARE(german.sElite, QStringLiteral("Elite"));
    // The built-in defaults equal the English file texts, but for one punctuation mark.
    for (const TMessageField &f : MessageFields()) {
        // Field is a pointer to member, so one loop reaches the same string in each of the three
        // structs. A field added to the table is covered here too, once the count above is raised.
        QCOMPARE(missing.*(f.Field), f.Default);
        QVERIFY(!(german.*(f.Field)).isEmpty());
        if (QLatin1String(f.Key) != QLatin1String("sCannotSetupLocalProxy")) QCOMPARE(english.*(f.Field), f.Default);
    }
    // This is the message exempted above: the default has "!" before "For more" where the file has
    // a full stop.
    QVERIFY(missing.sCannotSetupLocalProxy.contains(QStringLiteral("user:pass@ip:port! For more")));
    QVERIFY(english.sCannotSetupLocalProxy.contains(QStringLiteral("user:pass@ip:port. For more")));
}

void TestLanguage::slovakIsReadButSentAsEnglish() {
    QCOMPARE(ReadLanguageText(QStringLiteral("slovak"), QStringLiteral("sYes"), QString()), QStringLiteral("Áno"));
    QCOMPARE(ReadLanguageText(QStringLiteral("slovak"), QStringLiteral("Options_SSL"), QString()),
             QStringLiteral("Podporuje SSL"));
    // slovak has a section but no English name of its own, so it ends up as english, just as an
    // unknown language does. It is also the one section left out of the choice, which makes six of
    // seven.
    QCOMPARE(TranslateLangugae(QStringLiteral("slovak")), QStringLiteral("english"));
    QVERIFY(!SelectableLanguages().contains(QStringLiteral("slovak")));
    QCOMPARE(SelectableLanguages().size(), 6);
}

void TestLanguage::translateLanguage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("english");
    QTest::newRow("ru") << "русский"
                        << "russian";
    QTest::newRow("ru upper") << "РУССКИЙ"
                              << "russian";
    QTest::newRow("uk") << "український"
                        << "ukrainian";
    QTest::newRow("fr") << "française"
                        << "french";
    QTest::newRow("es") << "Español"
                        << "spanish";
    QTest::newRow("de") << "Deutsch"
                        << "german";
    QTest::newRow("en") << "english"
                        << "english";
    // A name without a match, and an empty one, give english rather than an error.
    QTest::newRow("other") << "polski"
                           << "english";
    QTest::newRow("empty") << ""
                           << "english";
}

void TestLanguage::translateLanguage() {
    QFETCH(QString, name);
    QFETCH(QString, english);
    QCOMPARE(TranslateLangugae(name), english);
}

// In a caption a double ampersand stands for a plain one. CaptionText folds the pair and leaves a
// single & alone.
void TestLanguage::captions() {
    QCOMPARE(CaptionText(QStringLiteral("Support POST&&GET")), QStringLiteral("Support POST&GET"));
    QCOMPARE(CaptionText(QStringLiteral("a & b")), QStringLiteral("a & b"));
}

// The entry is never handed ms. LoadMessageStrings reaches it through state they share, so each
// load changes what the same entry answers.
void TestLanguage::entryTypeNamesFollowTheLanguage() {
    TProxyCollection list;
    TProxtData *e = list.Add();
    e->SetAnonymous(tsTrue);
    TMessageStrings ms;
    LoadMessageStrings(QStringLiteral("deutsch"), ms);
    QCOMPARE(e->TypeAsString(), QStringLiteral("Anonym"));
    LoadMessageStrings(QStringLiteral("русский"), ms);
    QCOMPARE(e->TypeAsString(), QStringLiteral("Анонимный"));
    // Anonymous is still tsTrue here; elite wins when both are set.
    e->SetElite(tsTrue);
    QCOMPARE(e->TypeAsString(), QStringLiteral("Элитный"));
    // Asked while Russian is loaded, to show that this name does not follow the language.
    QCOMPARE(e->TypeAsStringEng(), QStringLiteral("elite"));
    LoadMessageStrings(QStringLiteral("english"), ms);
    QCOMPARE(e->TypeAsString(), QStringLiteral("Elite"));
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
