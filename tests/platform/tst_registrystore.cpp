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
    std::string Path() const { return (dir.path() + "/sub/registry.conf").toStdString(); }

private Q_SLOTS:
    void cleanup() { QFile::remove(QString::fromStdString(Path())); }

    void keysExistOnlyOnceCreated() {
        TFileRegistryStore store(Path());
        QVERIFY(!store.KeyExists("\\Software\\VTL\\"));
        QVERIFY(!store.OpenKey("\\Software\\VTL\\", false));
        QVERIFY(!QFile::exists(QString::fromStdString(Path())));  // looking creates nothing
        QVERIFY(store.OpenKey("\\Software\\VTL\\", true));
        QVERIFY(store.KeyExists("Software\\VTL"));
        QVERIFY(store.KeyExists("\\software\\vtl"));  // case as in the registry
        QVERIFY(store.KeyExists("\\Software"));       // parents exist with their children
        QVERIFY(!store.KeyExists("\\Software\\VT"));
        QVERIFY(store.DeleteKey("\\Software"));
        QVERIFY(!store.KeyExists("\\Software\\VTL"));
    }

    void typedValuesRoundTripThroughTheFile() {
        const std::string awkward("a=b\\c [d]\r\n\t\x01\xff end ", 22);
        {
            TFileRegistryStore store(Path());
            auto key = store.OpenKey("\\Software\\VTL\\", true);
            key->WriteInteger("Number", -123456);
            key->WriteBool("Flag", true);
            key->WriteString("Text", awkward);
            key->WriteString("Empty", "");
            key->WriteBinary("Blob", {0, 1, 0xfe, 0xff});
            key->WriteString("Odd=Name[x]", "v");
        }
        TFileRegistryStore again(Path());
        auto key = again.OpenKey("\\Software\\VTL\\", false);
        QVERIFY(key);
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
        QVERIFY(other.OpenKey("\\Software\\VTL\\", false)->ReadBool("ProxyServerChangedIE"));
        struct stat st {};
        QCOMPARE(::stat(Path().c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void aDamagedFileIsAnErrorAndIsKept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("value outside a key") << QByteArray("A=number:1\n");
        QTest::newRow("bad number") << QByteArray("[K]\nA=number:12x\n");
        QTest::newRow("number too big") << QByteArray("[K]\nA=number:99999999999\n");
        QTest::newRow("unknown type") << QByteArray("[K]\nA=float:1\n");
        QTest::newRow("no type") << QByteArray("[K]\nA\n");
        QTest::newRow("odd hex") << QByteArray("[K]\nA=binary:abc\n");
        QTest::newRow("bad escape") << QByteArray("[K]\nA=text:\\q\n");
        QTest::newRow("open bracket") << QByteArray("[K\n");
    }
    void aDamagedFileIsAnErrorAndIsKept() {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(dir.path() + "/sub"));
        QVERIFY(platform::WriteFileAtomically(Path(), content.toStdString()));
        TFileRegistryStore store(Path());
        QVERIFY_THROWS_EXCEPTION(ERegistryError, store.KeyExists("K"));
        QVERIFY_THROWS_EXCEPTION(ERegistryError, store.OpenKey("K", true));
        std::string back;
        QVERIFY(platform::ReadWholeFile(Path(), back));
        QCOMPARE(QByteArray::fromStdString(back), content);
    }

    void theUserRegistryLivesInTheConfigFolder() {
        auto store = platform::OpenUserRegistry();
        const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + "/vantrell/registry.conf";
        QCOMPARE(QString::fromStdString(store->Location()), expected);
        store->OpenKey("\\Software\\VTL\\", true)->WriteInteger("X", 1);
        QVERIFY(QFile::exists(expected));
        QVERIFY(store->DeleteKey("\\Software\\VTL\\"));
    }
};

QTEST_GUILESS_MAIN(TestRegistryStore)
#include "tst_registrystore.moc"
