/*
 * Checks a registry kept in a text file: keys in square brackets, followed by lines of the form
 * name=type:value. Tests write through one store and read through a second one on the same path,
 * or write the text themselves and open a store on it, so that what is read has to come from the
 * file. The damage tests also read the raw text back after a write, to show that lines the store
 * can't use survive it. All but the last test share one path, which is emptied between runs.
 */
#include <sys/stat.h>

#include <QtTest>

#include "platform/FileUtils.h"
#include "platform/RegistryStore.h"
#include "platform/linux/FileRegistryStore.h"

using platform::ERegistryError;
using platform::TFileRegistryStore;
using platform::TRegValueType;

class TestRegistryStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The "sub" folder isn't made by the fixture, so the store has to create it when it first
    // writes; only the tests that write the text themselves make it beforehand.
    std::string Path() const { return (dir.path() + "/sub/registry.conf").toStdString(); }

private Q_SLOTS:
    // QtTest runs this after each test function and each data row, failed ones included, so the
    // next one starts with no registry file. Removing a file that isn't there does no harm.
    void cleanup() { QFile::remove(QString::fromStdString(Path())); }

    void keysExistOnlyOnceCreated() {
        TFileRegistryStore store(Path());
        QVERIFY(!store.KeyExists("\\Software\\VTL\\"));
        QVERIFY(!store.OpenKey("\\Software\\VTL\\", false));
        QVERIFY(!QFile::exists(QString::fromStdString(Path())));  // looking creates nothing
        QVERIFY(store.OpenKey("\\Software\\VTL\\", true));
        // Leading and trailing backslashes don't count: this is the key created above as
        // "\\Software\\VTL\\".
        QVERIFY(store.KeyExists("Software\\VTL"));
        QVERIFY(store.KeyExists("\\software\\vtl"));  // case as in the registry
        QVERIFY(store.KeyExists("\\Software"));       // parents exist with their children
        // Names are compared part by part, so the beginning of "VTL" is not a key.
        QVERIFY(!store.KeyExists("\\Software\\VT"));
        // Deleting a parent takes its children with it, although only the child was ever created
        // by name.
        QVERIFY(store.DeleteKey("\\Software"));
        QVERIFY(!store.KeyExists("\\Software\\VTL"));
    }

    void typedValuesRoundTripThroughTheFile() {
        // Holds what the file format gives a meaning to (equals sign, backslash, brackets, line
        // breaks), plus control bytes, a byte that isn't valid UTF-8 and a NUL. Written without
        // escaping, it would break up its own line.
        const char raw[] = "a=b\\c [d]\r\n\t\x01\xff end \0x";
        const std::string awkward(raw, sizeof raw - 1);  // with the NUL
        {
            // The inner block destroys key and store before the file is opened again, so nothing
            // below can be answered from their memory.
            TFileRegistryStore store(Path());
            auto key = store.OpenKey("\\Software\\VTL\\", true);
            key->WriteInteger("Number", -123456);
            key->WriteBool("Flag", true);
            key->WriteString("Text", awkward);
            key->WriteString("Empty", "");
            key->WriteBinary("Blob", {0, 1, 0xfe, 0xff});
            // The name needs escaping as well: an unescaped equals sign would end it after "Odd".
            key->WriteString("Odd=Name[x]", "v");
        }
        TFileRegistryStore again(Path());
        auto key = again.OpenKey("\\Software\\VTL\\", false);
        QVERIFY(key);
        // Written as "Number"; value names ignore case, as key names do.
        QCOMPARE(key->ReadInteger("number"), -123456);
        QVERIFY(key->ReadBool("Flag"));
        QCOMPARE(key->ReadString("Text"), awkward);
        QCOMPARE(key->ReadString("Empty"), std::string());
        QCOMPARE(key->ReadBinary("Blob"), (std::vector<uint8_t>{0, 1, 0xfe, 0xff}));
        QCOMPARE(key->ReadString("Odd=Name[x]"), std::string("v"));
        QCOMPARE(key->ValueNames().size(), size_t(6));
        QCOMPARE(key->ValueType("Blob"), TRegValueType::rtBinary);
        // Writing another type replaces the value.
        key->WriteString("Number", "now text");
        QCOMPARE(key->ValueType("Number"), TRegValueType::rtText);
        QVERIFY(key->DeleteValue("Number"));
        QVERIFY(!key->DeleteValue("Number"));
        QVERIFY(!key->ValueExists("Number"));
    }

    void missingAndWrongTypeReadsAreErrors() {
        TFileRegistryStore store(Path());
        auto key = store.OpenKey("\\Software\\VTL\\", true);
        key->WriteString("Text", "1");
        key->WriteInteger("Number", 1);
        // Types aren't converted: the text "1" isn't an integer, nor is the integer 1 a text. A
        // missing value throws too instead of giving a default, so callers have to check first or
        // catch.
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadInteger("Text"));
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadBool("Text"));
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadString("Number"));
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadBinary("Number"));
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadInteger("Missing"));
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadString("Missing"));
    }

    void writesReachTheFileAtOnceAndPrivately() {
        TFileRegistryStore store(Path());
        auto key = store.OpenKey("\\Software\\VTL\\", true);
        key->WriteBool("ProxyServerChangedIE", true);
        // A second reader (the next run after a kill) sees it without any close or flush.
        TFileRegistryStore other(Path());
        // The first store and its key are still open here, so the value can't have been written by
        // their destructors.
        QVERIFY(other.OpenKey("\\Software\\VTL\\", false)->ReadBool("ProxyServerChangedIE"));
        struct stat st {};
        // The path is checked first, since the mode means nothing if stat fails.
        QCOMPARE(::stat(Path().c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // A damaged line is reported, skipped and kept; every readable value around it still reads.
    void aDamagedLineIsReportedSkippedAndKept_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<bool>("named");  // whether the damaged value "A" is known by its name
        QTest::newRow("bad number") << QByteArray("A=number:12x") << true;
        // The number is beyond the 32-bit limit of 2147483647 and has to be refused rather than
        // cut down to fit.
        QTest::newRow("number too big") << QByteArray("A=number:99999999999") << true;
        QTest::newRow("unknown type") << QByteArray("A=float:1") << true;
        QTest::newRow("no type") << QByteArray("A=1") << true;
        // Two hex digits make a byte, so three leave half a byte over.
        QTest::newRow("odd hex") << QByteArray("A=binary:abc") << true;
        QTest::newRow("bad escape") << QByteArray("A=text:\\q") << true;
        // Without an equals sign nothing marks where a name ends, so no value "A" comes of it.
        QTest::newRow("no equals sign") << QByteArray("A") << false;
        QTest::newRow("bad escape in the name") << QByteArray("\\qA=number:1") << false;
    }
    void aDamagedLineIsReportedSkippedAndKept() {
        QFETCH(QByteArray, bad);
        QFETCH(bool, named);
        const std::string content = "[K]\nB=number:7\n" + bad.toStdString() + "\nC=text:c\n";
        QVERIFY(QDir().mkpath(dir.path() + "/sub"));
        QVERIFY(platform::WriteFileAtomically(Path(), content));
        TFileRegistryStore store(Path());
        const auto damage = store.Damage();
        QCOMPARE(damage.size(), size_t(1));
        QVERIFY2(damage[0].find("line 3") != std::string::npos, damage[0].c_str());
        auto key = store.OpenKey("K", false);
        QVERIFY(key);
        QCOMPARE(key->ReadInteger("B"), 7);
        QCOMPARE(key->ReadString("C"), std::string("c"));
        // A damaged value with a readable name exists but has no type, so ValueExists returning
        // true doesn't promise that a read will succeed.
        QCOMPARE(key->ValueExists("A"), named);
        QCOMPARE(key->ValueType("A"), TRegValueType::rtNone);
        QVERIFY_THROWS_EXCEPTION(ERegistryError, key->ReadInteger("A"));

        // Writing elsewhere keeps the damaged line as it was; writing the value mends it.
        key->WriteInteger("D", 4);
        std::string back;
        QVERIFY(platform::ReadWholeFile(Path(), back));
        // The line breaks on both sides make this match the whole line, not a part of a changed
        // one.
        QVERIFY2(back.find("\n" + bad.toStdString() + "\n") != std::string::npos, back.c_str());
        QCOMPARE(store.Damage().size(), size_t(1));
        // Only a damaged line with a readable name can be replaced by writing that value; the
        // others can't be addressed and stay in the file.
        if (named) {
            key->WriteInteger("A", 1);
            QVERIFY(store.Damage().empty());
            QCOMPARE(key->ReadInteger("A"), 1);
        }
    }

    void damagedKeyLinesHideTheirValuesButLoseNothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("value outside a key") << QByteArray("A=number:1\n[K]\nB=number:2\n");
        // A value after a broken key line belongs to no key. Taking it into the key before would
        // show it under a name it was never stored under.
        QTest::newRow("open bracket") << QByteArray("[J\nA=number:1\n[K]\nB=number:2\n");
        QTest::newRow("empty key name") << QByteArray("[]\nA=number:1\n[K]\nB=number:2\n");
    }
    void damagedKeyLinesHideTheirValuesButLoseNothing() {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(dir.path() + "/sub"));
        QVERIFY(platform::WriteFileAtomically(Path(), content.toStdString()));
        TFileRegistryStore store(Path());
        QVERIFY(!store.Damage().empty());
        QVERIFY(store.KeyExists("K"));
        auto key = store.OpenKey("K", false);
        QCOMPARE(key->ReadInteger("B"), 2);
        // This write makes the store save the file, so the check below covers text it has written
        // itself, not just the original content.
        key->WriteInteger("C", 3);
        std::string back;
        QVERIFY(platform::ReadWholeFile(Path(), back));
        // Lines are looked up one at a time, so their order isn't checked. The empty piece after
        // the last line break matches any text.
        for (const QByteArray &line : content.split('\n'))
            QVERIFY2(back.find(line.toStdString()) != std::string::npos, back.c_str());
    }

    void theUserRegistryLivesInTheConfigFolder() {
        auto store = platform::OpenUserRegistry();
        // The expected path is built from XDG_CONFIG_HOME, so the test run has to set it,
        // preferably to a scratch folder, because the store opened here is the user's own.
        const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + "/vantrell/registry.conf";
        QCOMPARE(QString::fromStdString(store->Location()), expected);
        store->OpenKey("\\Software\\VTL\\", true)->WriteInteger("X", 1);
        QVERIFY(QFile::exists(expected));
        // cleanup() removes only the file at Path(), so the key written here is deleted by hand.
        QVERIFY(store->DeleteKey("\\Software\\VTL\\"));
    }
};

QTEST_GUILESS_MAIN(TestRegistryStore)
#include "tst_registrystore.moc"
