/*
 * Checks how the program's settings are kept: their defaults, the property stream they are written
 * to, the compressed file around it, and the side file for a proxy's login. The helpers build
 * stream records byte by byte, so the expected format is stated independently of the writer.
 * Several tests fill one object, save it, load a second one and compare their whole streams, which
 * covers each stored property at once. Two tests change locale variables of the process and put
 * them back, since a new TProgramConfig takes its language from there.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "core/ProgramConfig.h"
#include "core/SecretStore.h"

namespace {

// One property as the stream holds it: a length byte, the name, then the value bytes as given.
// Record("VIP", Bytes({8})) is 03 56 49 50 08. The name has to fit the single length byte, so it
// may have at most 255 characters.
std::string Record(std::string_view name, std::string_view value) {
    std::string r(1, static_cast<char>(name.size()));
    r.append(name);
    r.append(value);
    return r;
}

// Takes ints so that values such as 0xff can be listed without a cast, and keeps zero bytes, at
// which a plain C string would end.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// The names of the records a property stream holds, in order (top level only).
QStringList RecordNames(const std::string &stream) {
    TPropertyReader r(stream);
    // The signature, the class name and the object name stand before the properties and must be
    // read off first.
    r.ReadSignature();
    r.ReadShortName();
    r.ReadShortName();
    QStringList names;
    // An empty name is the zero byte that ends the property list. SkipValue has to follow each
    // name, or value bytes would be taken for the next name. It steps over a whole collection at
    // once, which is why the properties of list items do not appear.
    for (std::string_view n = r.ReadShortName(); !n.empty(); n = r.ReadShortName()) {
        names.append(QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size())));
        r.SkipValue();
    }
    return names;
}

// Has to return void, as QVERIFY leaves by a bare return. That return ends this helper only, and
// the calling test goes on.
void WriteFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A missing file and an empty one both give an empty array.
QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestProgramConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void defaults();
    void defaultLanguage_data();
    void defaultLanguage();
    void defaultFileRecords();
    void exampleRecordBytes();
    void roundTrip();
    void proxyLists();
    void untestedEntriesLoseTheirVerdicts();
    void storedLanguageOverridesSystemLanguage();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void credentialsStayOutOfTheFile();
    void clearCredentialsFromAnOldFileAreReadThenHidden();
    void credentialsOfAnotherProxyAreNotApplied();
    void fileLocation();
};

// Qt Test runs this slot ahead of the tests, so none of them saves or loads with the store still
// on.
void TestProgramConfig::initTestCase() {
    // Never the user's keyring: the private side file stands in.
    secrets::SetSecretStoreEnabled(false);
}

void TestProgramConfig::defaults() {
    TProgramConfig c;
    QCOMPARE(c.Enabled(), true);
    QCOMPARE(c.Browser(), QStringLiteral("all browsers"));
    QCOMPARE(c.Country(), QString());
    QCOMPARE(c.Port(), QString());
    QCOMPARE(c.ProxyType(), QStringLiteral("anonymous or elite"));
    QCOMPARE(c.SupportSSL(), QString());
    QCOMPARE(c.SupportPostGet(), QString());
    QCOMPARE(c.MiniSpeed(), 10);
    QCOMPARE(c.MaxPing(), 15);
    QCOMPARE(c.MiniUptime(), 70);
    QCOMPARE(c.TimeInteval(), 15);
    QCOMPARE(c.VIP(), true);
    QCOMPARE(c.CustomURL(), QStringLiteral("http://"));
    QCOMPARE(c.AutoDownloadProxy(), false);
    QCOMPARE(c.AutoDownloadInterval(), 10);
    QCOMPARE(c.AutoChangeProxy(), false);
    QCOMPARE(c.AutoChangeInterval(), 5);
    QCOMPARE(c.RemoveProxyOnSwitch(), false);
    QCOMPARE(c.KeepHistory(), false);
    QCOMPARE(c.KeepHistoryHours(), 24);
    QCOMPARE(c.UseLocalProxy(), false);
    QCOMPARE(c.LocalProxyIp(), QString());
    QVERIFY(c.BanedProxy().isEmpty());
    QCOMPARE(c.MiniUptimeHr(), 0);
    QCOMPARE(c.Sort(), false);
    QCOMPARE(c.ActiveProxyServer(), QString());
    QCOMPARE(c.GroupBoxVIPState(), true);
    QCOMPARE(c.GroupBoxFreeState(), false);
    QCOMPARE(c.GroupBoxSettingsState(), false);
    QCOMPARE(c.Name(), QString());
    QCOMPARE(c.Tag(), 0);

    // A folder without a settings file gives exactly these.
    QTemporaryDir dir;
    TProgramConfig loaded;
    // No file is no error: nothing is thrown and the object keeps its defaults.
    loaded.LoadFromFile(dir.filePath(QStringLiteral("config.cfg")));
    QCOMPARE(loaded.SaveToStream(), c.SaveToStream());
}

// The first variable that is not empty decides, in the order LC_ALL, LC_MESSAGES, LANG. Only its
// language part counts: de_AT and de_DE.UTF-8 both give deutsch.
void TestProgramConfig::defaultLanguage_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("german") << QByteArray("de_DE.UTF-8") << QByteArray() << QByteArray() << "deutsch";
    QTest::newRow("austrian") << QByteArray("de_AT") << QByteArray("ru_RU") << QByteArray() << "deutsch";
    QTest::newRow("messages") << QByteArray() << QByteArray("fr_FR.UTF-8") << QByteArray("de_DE") << "française";
    QTest::newRow("lang") << QByteArray() << QByteArray() << QByteArray("ru_RU.UTF-8") << "русский";
    QTest::newRow("ukrainian") << QByteArray() << QByteArray() << QByteArray("uk_UA") << "український";
    QTest::newRow("spanish modifier") << QByteArray("es@euro") << QByteArray() << QByteArray() << "español";
    // A language without a translation gives english at once; LANG is not tried after it.
    QTest::newRow("portuguese") << QByteArray("pt_BR.UTF-8") << QByteArray() << QByteArray("ru_RU") << "english";
    QTest::newRow("C") << QByteArray("C.UTF-8") << QByteArray() << QByteArray() << "english";
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << "english";
}

void TestProgramConfig::defaultLanguage() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);
    const QByteArray saved[3] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    qputenv("LC_ALL", lcAll);
    qputenv("LC_MESSAGES", lcMessages);
    qputenv("LANG", lang);
    // The constructor reads the environment, so the object is made between setting and restoring.
    // The restore comes before QCOMPARE, which returns on failure and would leave the changed
    // values to later tests. A variable that was unset comes back empty, which the language choice
    // treats alike.
    TProgramConfig c;
    qputenv("LC_ALL", saved[0]);
    qputenv("LC_MESSAGES", saved[1]);
    qputenv("LANG", saved[2]);
    QCOMPARE(c.Language(), expected);
}

void TestProgramConfig::defaultFileRecords() {
    TProgramConfig c;
    const QStringList names = RecordNames(c.SaveToStream());
    // The order counts as well as the names. Empty strings such as Country and LocalProxyIp are
    // not written, while false and 0 are: AutoDownloadProxy and MiniUptimeHr both appear. Each
    // NoDuplicates record stands before its list, so it is read before the entries are.
    const QStringList expected = {"Enabled",
                                  "ProxyList.NoDuplicates",
                                  "ProxyList",
                                  "ProxyListUser.NoDuplicates",
                                  "ProxyListUser",
                                  "Language",
                                  "Browser",
                                  "ProxyType",
                                  "MiniSpeed",
                                  "MaxPing",
                                  "MiniUptime",
                                  "TimeInteval",
                                  "VIP",
                                  "CustomURL",
                                  "AutoDownloadProxy",
                                  "AutoDownloadInterval",
                                  "AutoChangeProxy",
                                  "AutoChangeInterval",
                                  "RemoveProxyOnSwitch",
                                  "SortOption",
                                  "KeepHistory",
                                  "KeepHistoryHours",
                                  "UseLocalProxy",
                                  "ProxyFilter.Active",
                                  "ProxyFilter.Country",
                                  "ProxyFilter.Port",
                                  "ProxyFilter.ProxyType",
                                  "ProxyFilter.BotNetProxy",
                                  "ProxyFilter.HttpsPost",
                                  "ProxyFilter.HttpPost",
                                  "MiniUptimeHr",
                                  "Sort",
                                  "GroupBoxVIPState",
                                  "GroupBoxFreeState",
                                  "GroupBoxSettingsState"};
    QCOMPARE(names, expected);
    const std::string stream = c.SaveToStream();
    // 20 bytes: the 4 of TPF0, the length 14, the 14 letters of the class name and a zero for the
    // empty object name. The size is passed because a plain literal would lose that last zero.
    QVERIFY(stream.starts_with(std::string("TPF0\x0eTProgramConfig\x00", 20)));
    // The first zero ends the properties, the second the list of child components.
    QVERIFY(stream.ends_with(std::string("\x00\x00", 2)));
    // 0x0e opens a collection and the zero closes it, so an empty list is still written. In the
    // next check 7 marks an identifier and 8 is the length of stRating: enumerations are stored by
    // name.
    QVERIFY(stream.find(Record("ProxyList", Bytes({0x0e, 0}))) != std::string::npos);
    QVERIFY(stream.find(Record("SortOption", Bytes({7, 8}) + "stRating")) != std::string::npos);
}

void TestProgramConfig::exampleRecordBytes() {
    TProgramConfig c;
    c.SetLanguage(QStringLiteral("english"));
    c.SetKeepHistoryHours(300);
    const std::string s = c.SaveToStream();
    // The first byte of a value tells its kind: 9 is true, 8 is false, 6 is a string with a length
    // byte, 2 and 3 are integers of one and two bytes.
    QVERIFY(s.find(Record("Enabled", Bytes({9}))) != std::string::npos);
    QVERIFY(s.find(Record("Language", Bytes({6, 7}) + "english")) != std::string::npos);
    QVERIFY(s.find(Record("MiniUptime", Bytes({2, 0x46}))) != std::string::npos);
    // 300 does not fit a signed byte, so it takes two, low byte first: 0x2c + 1 * 256 = 44 + 256 =
    // 300.
    QVERIFY(s.find(Record("KeepHistoryHours", Bytes({3, 0x2c, 1}))) != std::string::npos);
    c.ProxyFilter().SetMaxPing(-1);
    // 5 marks an 80-bit extended number, low byte first. Its top two bytes make 0xbfff, the sign
    // bit with exponent 0x3fff, which means 2 to the power 0; the mantissa 0x8000000000000000 is
    // 1, so the value is -1. This property is not written while it has its default.
    QVERIFY(c.SaveToStream().find(Record("ProxyFilter.MaxPing", Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0xbf}))) !=
            std::string::npos);
}

void TestProgramConfig::proxyLists() {
    TProgramConfig c;
    c.ProxyList().SetNoDuplicates(false);
    TProxtData *e =
        c.ProxyList().Add(QStringLiteral("Україна"), QStringLiteral("UA"), 3.75, QStringLiteral("1.2.3.4"), 8080);
    e->SetAlive(tsTrue);
    e->SetElite(tsFalse);
    e->SetHttpsPost(tsTrue);
    // 2097152.5 and 0.125 have exact binary forms, so the stream has no reason to round them.
    e->SetSpeed(2097152.5);
    e->SetPing(0.125);
    // Set last, because setting Tested to false wipes the verdicts; true leaves them as they are.
    e->SetTested(true);
    c.ProxyList().Add(QStringLiteral("Germany"), QStringLiteral("DE"), 0, QStringLiteral("5.6.7.8"), 3128);
    c.ProxyListUser().Add(QString(), QString(), 0, QStringLiteral("9.9.9.9"), 80);
    c.SetSortOption(stPort);
    c.ProxyFilter().SetActive(false);
    c.ProxyFilter().SetCountry(QStringLiteral("US,CA"));
    c.ProxyFilter().SetBotNetProxy(tsFalse);
    c.ProxyFilter().SetMiniSpeed(12.5);

    TProgramConfig d;
    d.ProxyListUser().Add(QString(), QString(), 0, QStringLiteral("7.7.7.7"), 1);
    d.LoadFromStream(c.SaveToStream());
    QCOMPARE(d.SaveToStream(), c.SaveToStream());
    QCOMPARE(d.ProxyList().NoDuplicates(), false);
    QCOMPARE(d.ProxyList().Count(), 2);
    const TProxtData *r = d.ProxyList().Items(0);
    QCOMPARE(r->Country(), QStringLiteral("Україна"));
    QCOMPARE(r->Port(), 8080);
    QCOMPARE(r->Rank(), 3.75);
    QCOMPARE(r->Alive(), tsTrue);
    QCOMPARE(r->Elite(), tsFalse);
    QCOMPARE(r->HttpsPost(), tsTrue);
    QCOMPARE(r->Speed(), 2097152.5);
    QCOMPARE(r->Ping(), 0.125);
    QCOMPARE(d.ProxyListUser().Count(), 1);
    QCOMPARE(d.ProxyListUser().Items(0)->IP(), QStringLiteral("9.9.9.9"));
    QCOMPARE(d.SortOption(), stPort);
    QCOMPARE(d.ProxyFilter().Active(), false);
    QCOMPARE(d.ProxyFilter().BotNetProxy(), tsFalse);
    QCOMPARE(d.ProxyFilter().MiniSpeed(), 12.5);

    // An empty list in the file leaves the list in place; a fresh instance therefore stays empty.
    TProgramConfig empty;
    d.LoadFromStream(empty.SaveToStream());
    QCOMPARE(d.ProxyList().Count(), 2);
}

void TestProgramConfig::untestedEntriesLoseTheirVerdicts() {
    // An entry whose Tested is false after its verdicts: the setter clears them as it is read.
    const std::string item = Bytes({1}) + Record("IP", Bytes({6, 7}) + "1.1.1.1") + Record("Port", Bytes({2, 80})) +
                             Record("Alive", Bytes({7, 6}) + "tsTrue") + Record("Elite", Bytes({7, 6}) + "tsTrue") +
                             Record("Speed", Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x0b, 0x40})) +
                             Record("Tested", Bytes({8})) + Bytes({0});
    // The item opens with 1 and ends with its own 0, the next 0 ends the collection, and the last
    // two end the properties and the object. Built by hand, as this fixes the place of Tested
    // after the verdicts.
    const std::string stream = std::string("TPF0\x0eTProgramConfig\x00", 20) +
                               Record("ProxyList", Bytes({0x0e}) + item + Bytes({0})) + Bytes({0, 0});
    TProgramConfig c;
    c.LoadFromStream(stream);
    QCOMPARE(c.ProxyList().Count(), 1);
    const TProxtData *e = c.ProxyList().Items(0);
    QCOMPARE(e->IP(), QStringLiteral("1.1.1.1"));
    QCOMPARE(e->Alive(), tsUnknown);
    QCOMPARE(e->Elite(), tsUnknown);
    // The stream gave 4096: its exponent 0x400b is 12 above 0x3fff, and 2 to the power 12 is 4096.
    // The reset puts -1 in its place; Ping was not in the stream at all and is -1 too.
    QCOMPARE(e->Speed(), -1.0);
    QCOMPARE(e->Ping(), -1.0);
    QCOMPARE(e->Tested(), false);
}

void TestProgramConfig::roundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    TProgramConfig c;
    c.SetEnabled(false);
    c.SetLanguage(QStringLiteral("український"));
    c.SetBrowser(QStringLiteral("mozilla firefox"));
    c.SetCountry(QStringLiteral("US,CA"));
    c.SetPort(QStringLiteral("8080"));
    c.SetProxyType(QStringLiteral("elite"));
    c.SetSupportSSL(QStringLiteral("yes"));
    c.SetSupportPostGet(QStringLiteral("any"));
    // Values around the edges of the integer sizes: 40000 is too big for a signed 16-bit number,
    // -129 and 128 lie just outside a signed byte, and 1 fits it.
    c.SetMiniSpeed(40000);
    c.SetMaxPing(-129);
    c.SetMiniUptime(128);
    c.SetTimeInteval(1);
    c.SetVIP(false);
    c.SetCustomURL(QStringLiteral("http://example.test/list?a=1&b=ü"));
    c.SetAutoDownloadProxy(true);
    c.SetAutoDownloadInterval(60);
    c.SetAutoChangeProxy(true);
    c.SetAutoChangeInterval(2);
    c.SetRemoveProxyOnSwitch(true);
    c.SetKeepHistory(true);
    c.SetKeepHistoryHours(48);
    c.SetUseLocalProxy(true);
    c.SetLocalProxyIp(QStringLiteral("10.0.0.1:3128"));
    c.BanedProxy() = {QStringLiteral("1.2.3.4=46000.5"), QStringLiteral("5.6.7.8=46001.25")};
    c.SetMiniUptimeHr(12);
    c.SetSort(true);
    c.SetActiveProxyServer(QStringLiteral("1.2.3.4:80"));
    c.SetGroupBoxVIPState(false);
    c.SetGroupBoxFreeState(true);
    c.SetGroupBoxSettingsState(true);
    c.SaveToFile(path);

    TProgramConfig d;
    d.LoadFromFile(path);
    QCOMPARE(d.SaveToStream(), c.SaveToStream());
    QCOMPARE(d.Language(), QStringLiteral("український"));
    QCOMPARE(d.BanedProxy(), c.BanedProxy());
    QCOMPARE(d.MaxPing(), -129);
    QCOMPARE(d.CustomURL(), c.CustomURL());
    QCOMPARE(d.LocalProxyIp(), QStringLiteral("10.0.0.1:3128"));
    QCOMPARE(d.GroupBoxSettingsState(), true);
    // Saving over the file leaves no temporary files beside it.
    d.SaveToFile(path);
    // Hidden files are listed too, so a leftover with a leading dot would show. No side file is
    // expected, as this proxy address has no login.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.cfg")});
}

void TestProgramConfig::storedLanguageOverridesSystemLanguage() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    TProgramConfig c;
    c.SetLanguage(QStringLiteral("english"));
    c.SaveToFile(path);
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "ru_RU.UTF-8");
    TProgramConfig d;
    QCOMPARE(d.Language(), QStringLiteral("русский"));
    // Russian is still set during the load, so English can come from the file alone.
    d.LoadFromFile(path);
    qputenv("LC_ALL", saved);
    QCOMPARE(d.Language(), QStringLiteral("english"));
}

void TestProgramConfig::unreadableFileIsKeptAside_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("enabledRead");
    TProgramConfig c;
    // Both values differ from their defaults, true and 10, so the test can tell which records were
    // read.
    c.SetEnabled(false);
    c.SetMiniSpeed(99);
    const std::string good = CompressStore(c.SaveToStream());
    const std::string stream = c.SaveToStream();
    QTest::newRow("not zlib") << QByteArray("this is not a settings file") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("truncated zlib") << QByteArray::fromStdString(good.substr(0, good.size() / 2)) << false;
    // Compression is intact here; the stream inside fails at its first four bytes.
    QTest::newRow("wrong signature") << QByteArray::fromStdString(CompressStore("TPF1" + stream.substr(4))) << false;
    // Cut inside the records: what came before the cut is read.
    QTest::newRow("truncated stream") << QByteArray::fromStdString(CompressStore(stream.substr(0, 60))) << true;
}

void TestProgramConfig::unreadableFileIsKeptAside() {
    QFETCH(QByteArray, data);
    QFETCH(bool, enabledRead);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    WriteFile(path, data);
    TProgramConfig c;
    try {
        c.LoadFromFile(path);
        QFAIL("no error");
    } catch (const ESettingsUnreadable &e) {
        QCOMPARE(e.BadCopy(), path + QStringLiteral(".bad"));
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("config.cfg.bad")));
    }
    QCOMPARE(ReadFile(path + QStringLiteral(".bad")), data);
    // Enabled is true by default and false in the file, so it turns false only if its record was
    // read. In the row cut at 60 bytes the header takes 20, Enabled 9 and ProxyList.NoDuplicates
    // 24, together 53, so the cut falls inside the name of the third record. MiniSpeed comes later
    // and keeps its default in each row.
    QCOMPARE(c.Enabled(), !enabledRead);
    QCOMPARE(c.MiniSpeed(), 10);
    // The program may now save over it: the user's bytes survive in the copy.
    c.SaveToFile(path);
    QCOMPARE(ReadFile(path + QStringLiteral(".bad")), data);
    TProgramConfig d;
    // The file just saved must be readable again: an exception here would fail the test.
    d.LoadFromFile(path);
}

void TestProgramConfig::credentialsStayOutOfTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    TProgramConfig c;
    c.SetLocalProxyIp(QStringLiteral("alice:s3cr3t@192.168.1.5:3128"));
    c.SaveToFile(path);
    // Unpacked before the search, since compression can hide text that is there.
    const std::string stream = DecompressStore(ReadFile(path).toStdString());
    QVERIFY(stream.find("s3cr3t") == std::string::npos);
    QVERIFY(stream.find("alice") == std::string::npos);
    QVERIFY(stream.find(Record("LocalProxyIp", Bytes({6, 16}) + "192.168.1.5:3128")) != std::string::npos);
    const QString side = secrets::SideFileName(path);
    QVERIFY(QFile::exists(side));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(side).constData(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    QCOMPARE(st.st_mode & 0777, 0600u);

    TProgramConfig d;
    d.LoadFromFile(path);
    QCOMPARE(d.LocalProxyIp(), QStringLiteral("alice:s3cr3t@192.168.1.5:3128"));

    // Dropping the credentials forgets them.
    d.SetLocalProxyIp(QStringLiteral("192.168.1.5:3128"));
    d.SaveToFile(path);
    // Saving an address without a login removes the side file, so the old login cannot return on
    // the next load.
    QVERIFY(!QFile::exists(side));
    TProgramConfig e;
    e.LoadFromFile(path);
    QCOMPARE(e.LocalProxyIp(), QStringLiteral("192.168.1.5:3128"));
}

void TestProgramConfig::clearCredentialsFromAnOldFileAreReadThenHidden() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    // The login stands inside the address here, a form SaveToFile does not produce; 18 is the
    // length of the whole text.
    const std::string stream = std::string("TPF0\x0eTProgramConfig\x00", 20) +
                               Record("LocalProxyIp", Bytes({6, 18}) + "bob:pw@10.1.1.1:80") + Bytes({0, 0});
    WriteFile(path, QByteArray::fromStdString(CompressStore(stream)));
    TProgramConfig c;
    c.LoadFromFile(path);
    QCOMPARE(c.LocalProxyIp(), QStringLiteral("bob:pw@10.1.1.1:80"));
    c.SaveToFile(path);
    // One load and save is enough to move the login out of the file, and the load below shows that
    // it is still known.
    QVERIFY(DecompressStore(ReadFile(path).toStdString()).find("bob:pw") == std::string::npos);
    TProgramConfig d;
    d.LoadFromFile(path);
    QCOMPARE(d.LocalProxyIp(), QStringLiteral("bob:pw@10.1.1.1:80"));
}

void TestProgramConfig::credentialsOfAnotherProxyAreNotApplied() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.cfg"));
    TProgramConfig c;
    c.SetLocalProxyIp(QStringLiteral("u:p@10.0.0.1:80"));
    c.SaveToFile(path);
    // Another copy of the program wrote a different proxy into the file since.
    TProgramConfig other;
    other.SetLocalProxyIp(QStringLiteral("10.0.0.2:80"));
    other.TSaveLoadComponent::SaveToFile(path);
    TProgramConfig d;
    d.LoadFromFile(path);
    // A stored login is joined only to the address it was saved with.
    QCOMPARE(d.LocalProxyIp(), QStringLiteral("10.0.0.2:80"));
}

void TestProgramConfig::fileLocation() {
    QCOMPARE(TProgramConfig::ConfigFileName(std::string("/some/where/my.cfg")), QStringLiteral("/some/where/my.cfg"));
    // A relative name is resolved against the current folder, not the program's.
    QCOMPARE(TProgramConfig::ConfigFileName(std::string("rel.cfg")), QDir::current().absoluteFilePath("rel.cfg"));
    // The test program's folder is writable: the settings live beside the program.
    QCOMPARE(TProgramConfig::ConfigFileName(),
             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config.cfg")));
    // A program folder that cannot be used, here one that does not exist, sends the file to the
    // user's configuration folder. The expected path is built from XDG_CONFIG_HOME, so that
    // variable has to be set for the run.
    QCOMPARE(TProgramConfig::ConfigFileNameIn(QStringLiteral("/nonexistent/program/dir")),
             QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("vantrell/config.cfg")));

    // The fallback folder is made on the first save.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vantrell/config.cfg"));
    TProgramConfig c;
    c.SaveToFile(path);
    QVERIFY(QFile::exists(path));
}

// This main creates a QCoreApplication but no GUI, so the tests run without a display;
// applicationDirPath needs that object.
QTEST_GUILESS_MAIN(TestProgramConfig)
#include "tst_programconfig.moc"
