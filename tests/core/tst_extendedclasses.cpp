/*
 * Checks the property store both ways: the bytes it writes for a component are compared with
 * hand-built ones, and hand-built bytes are loaded into a component whose values are then read
 * back. TSample is the component under test; its ClassInfo() ties property names to getters and
 * setters, and items, a nested object and a string list hang from it. Record, Stream and Bytes
 * build the input, while Hex makes byte differences readable. Later tests go through
 * CompressStore, DecompressStore and real files. Bad input is expected to end in EStoreError, with
 * the properties read before the fault kept.
 */
#include <zlib.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>

#include "core/ExtendedClasses.h"

namespace {

// A small component with every kind of property the store handles.
enum TColor { clRed, clGreen, clBlue };
// Names stand in the order of the enumerators, so the value serves as the index: clBlue is 2 and
// is stored as the text "clBlue". A new colour needs its name at the same position here.
const std::vector<std::string_view> kColorNames = {"clRed", "clGreen", "clBlue"};

// An item of the collection. Its setters depend on each other, which lets the tests see in what
// order a load called them.
struct TItem {
    QString FName;
    int FValue = 0;
    bool FChecked = true;
    const QString &Name() const { return FName; }
    void SetName(const QString &v) { FName = v; }
    int Value() const { return FValue; }
    void SetValue(int v) { FValue = v; }
    bool Checked() const { return FChecked; }
    // Like a proxy entry's Tested: clearing it resets what depends on it.
    void SetChecked(bool v) {
        FChecked = v;
        // -1 marks a value that SetChecked(false) has reset. It differs from the initial 0, so a
        // test can tell a reset from a value that was not set at all.
        if (!v) FValue = -1;
    }
};

// Items are held by pointer, so the reference Add() returns stays valid when the vector grows and
// moves its elements. The list owns them, and clearing it ends every such reference.
struct TItems {
    bool FNoDuplicates = false;
    std::vector<std::unique_ptr<TItem>> FItems;
    bool NoDuplicates() const { return FNoDuplicates; }
    void SetNoDuplicates(bool v) { FNoDuplicates = v; }
    TItem &Add() {
        FItems.push_back(std::make_unique<TItem>());
        return *FItems.back();
    }
};

// Untyped access to a TItems for the collection property, which knows the container only as void*.
// The pointer must really be a TItems, and Item does not check the index, so callers stay within 0
// to Count - 1. Clear drops the items but leaves FNoDuplicates as it is.
struct TItemsAccess {
    static int Count(const void *c) { return static_cast<int>(static_cast<const TItems *>(c)->FItems.size()); }
    static const void *Item(const void *c, int i) { return static_cast<const TItems *>(c)->FItems[i].get(); }
    static void Clear(void *c) { static_cast<TItems *>(c)->FItems.clear(); }
    static void *Add(void *c) { return &static_cast<TItems *>(c)->Add(); }
};

// The defaults are deliberate parts of the expected results: Active is written as true and Country
// as "any" for an untouched object. Changing them changes the bytes in wholeStreamLayout.
struct TNested {
    bool FActive = true;
    QString FCountry = QStringLiteral("any");
    long double FMaxPing = 0;
    bool Active() const { return FActive; }
    void SetActive(bool v) { FActive = v; }
    const QString &Country() const { return FCountry; }
    void SetCountry(const QString &v) { FCountry = v; }
    long double MaxPing() const { return FMaxPing; }
    void SetMaxPing(long double v) { FMaxPing = v; }
};

class TSample : public TSaveLoadComponent {
public:
    int FInt = 0;
    bool FBool = false;
    TColor FColor = clRed;
    QString FStr;
    long double FExt = 0;
    double FDbl = 0;
    TItems FItems;
    TNested FNested;
    QStringList FLines;

    int Int() const { return FInt; }
    void SetInt(int v) { FInt = v; }
    bool Bool() const { return FBool; }
    void SetBool(bool v) { FBool = v; }
    TColor Color() const { return FColor; }
    void SetColor(TColor v) { FColor = v; }
    const QString &Str() const { return FStr; }
    void SetStr(const QString &v) { FStr = v; }
    long double Ext() const { return FExt; }
    void SetExt(long double v) { FExt = v; }
    double Dbl() const { return FDbl; }
    void SetDbl(double v) { FDbl = v; }

    // The tables are built on the first call and live until the program ends. The item, collection
    // and nested tables come before the main one because its initializer refers to them.
    const TClassInfo &ClassInfo() const override {
        using C = TSample;
        static const TClassInfo itemInfo{"TItem",
                                         {props::String<TItem, &TItem::Name, &TItem::SetName>("Name"),
                                          props::Integer<TItem, &TItem::Value, &TItem::SetValue>("Value"),
                                          props::Boolean<TItem, &TItem::Checked, &TItem::SetChecked>("Checked")}};
        static const TClassInfo itemsInfo{
            "TItems", {props::Boolean<TItems, &TItems::NoDuplicates, &TItems::SetNoDuplicates>("NoDuplicates")}};
        static const TClassInfo nestedInfo{"TNested",
                                           {props::Boolean<TNested, &TNested::Active, &TNested::SetActive>("Active"),
                                            props::String<TNested, &TNested::Country, &TNested::SetCountry>("Country"),
                                            props::Float<TNested, &TNested::MaxPing, &TNested::SetMaxPing>("MaxPing")}};
        static const TClassInfo info = [] {
            // The base properties go first and the loop appends to them. The order of this list is
            // also the order of the records in the stream, so Tag precedes Int, and moving an
            // entry breaks wholeStreamLayout.
            TClassInfo i{"TSample", BaseProperties()};
            for (auto p :
                 {props::Integer<C, &C::Int, &C::SetInt>("Int"), props::Boolean<C, &C::Bool, &C::SetBool>("Bool"),
                  props::Enum<C, &C::Color, &C::SetColor>("Color", kColorNames),
                  props::String<C, &C::Str, &C::SetStr>("Str"), props::Float<C, &C::Ext, &C::SetExt>("Ext"),
                  props::Float<C, &C::Dbl, &C::SetDbl>("Dbl"),
                  props::Collection<C, &C::FItems, TItemsAccess>("Items", itemsInfo, itemInfo),
                  props::Object<C, &C::FNested>("Nested", nestedInfo), props::StringList<C, &C::FLines>("Lines")})
                i.Properties.push_back(p);
            return i;
        }();
        return info;
    }
};

// Bytes of one property record: short name + value bytes.
std::string Record(std::string_view name, std::string_view value) {
    // The length is one byte, so a name may have at most 255 characters. Record("Int", Bytes({2,
    // 5})) gives 03 49 6e 74 02 05.
    std::string r(1, static_cast<char>(name.size()));
    r.append(name);
    r.append(value);
    return r;
}

// The header is 13 bytes: 4 for the signature, 1 + 7 for the class name and 1 for an empty
// component name. The two closing zeros end the properties and the children. Lengths are passed
// explicitly because a plain literal would stop at its first zero byte.
std::string Stream(const std::string &records) {
    return std::string("TPF0\x07TSample\x00", 13) + records + std::string("\x00\x00", 2);
}

// Each number becomes one byte. Values above 127 keep their bit pattern, so 0xff is stored as ff
// even where char is signed.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

QByteArray Hex(const std::string &s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size())).toHex(' ');
}

// Low byte first, one pair of bytes per UTF-16 unit: U+0416 becomes 16 04. A character outside the
// basic plane takes two units, so four bytes.
std::string Utf16(const QString &s) {
    std::string out;
    for (QChar c : s) {
        out.push_back(static_cast<char>(c.unicode() & 0xFF));
        out.push_back(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data supplies.
// Rows and fetches are matched by column name and type, so both must change together.
class TestExtendedClasses : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void integerTags_data();
    void integerTags();
    void stringTags_data();
    void stringTags();
    void extendedBitForBit_data();
    void extendedBitForBit();
    void extendedPortableConversion();
    void wholeStreamLayout();
    void roundTripIntoInstanceWithOtherValues();
    void emptyValuesWriteNothingAndLoadKeepsCurrent();
    void collectionReading();
    void stringListRecords();
    void settersActInFileOrder();
    void unknownPropertiesAreSkipped();
    void readingAcceptsAlternativeForms();
    void faultsStopReadingKeepingWhatWasRead_data();
    void faultsStopReadingKeepingWhatWasRead();
    void truncationAtEveryOffsetFailsCleanly();
    void randomBytesFailCleanly();
    void fileIsOneZlibStream();
    void missingFileChangesNothing();
    void largeFilesLoadAlike();
    void decompressionIsBounded();
};

// The rows sit at the edges where the writer must change size: tag 2 carries one byte, 3 two and 4
// four, low byte first in two's complement. So 127 fits in 02 7f, but 128 needs 03 80 00, and -129
// is 03 7f ff.
void TestExtendedClasses::integerTags_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << 0 << QByteArray::fromHex("0200");
    QTest::newRow("127") << 127 << QByteArray::fromHex("027f");
    QTest::newRow("-128") << -128 << QByteArray::fromHex("0280");
    QTest::newRow("128") << 128 << QByteArray::fromHex("038000");
    QTest::newRow("-129") << -129 << QByteArray::fromHex("037fff");
    QTest::newRow("32767") << 32767 << QByteArray::fromHex("03ff7f");
    QTest::newRow("-32769") << -32769 << QByteArray::fromHex("04ff7fffff");
    QTest::newRow("40000") << 40000 << QByteArray::fromHex("04409c0000");
    QTest::newRow("min") << int(INT32_MIN) << QByteArray::fromHex("0400000080");
}

// The same bytes serve as expected output and as input, so the writer and the reader are each
// checked against the table and not just against each other.
void TestExtendedClasses::integerTags() {
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);
    TPropertyWriter w;
    w.WriteInteger(value);
    QCOMPARE(Hex(w.Data()), bytes.toHex(' '));

    TSample s;
    s.LoadFromStream(Stream(Record("Int", bytes.toStdString())));
    QCOMPARE(s.Int(), value);
}

// ASCII text uses tag 6 with a one-byte length up to 255 characters and tag 0x0c with a four-byte
// length beyond. Other text uses UTF-8 under 0x14 only when that is shorter than UTF-16, otherwise
// 0x12.
void TestExtendedClasses::stringTags_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    auto b = [](const std::string &s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); };
    const QString cyr300 = QString(300, QChar(0x0416));
    const QString ascii300 = QString(300, QLatin1Char('a'));
    QTest::newRow("english") << QStringLiteral("english") << b(Bytes({6, 7}) + "english");
    // Seven letters take 14 bytes in UTF-8 and 14 in UTF-16; a tie goes to the wide form. The
    // length 7 counts units, not bytes.
    QTest::newRow("русский") << QStringLiteral("русский")
                             << b(Bytes({0x12, 7, 0, 0, 0}) + Utf16(QStringLiteral("русский")));
    // UTF-8 needs 8 bytes here against 14 in UTF-16, so it wins. Under this tag the length counts
    // bytes, hence 8 for seven letters.
    QTest::newRow("español") << QStringLiteral("español") << b(Bytes({0x14, 8, 0, 0, 0}) + "espa\xc3\xb1ol");
    QTest::newRow("255 ascii") << QString(255, QLatin1Char('x')) << b(Bytes({6, 255}) + std::string(255, 'x'));
    QTest::newRow("256 ascii") << QString(256, QLatin1Char('x'))
                               << b(Bytes({0x0c, 0, 1, 0, 0}) + std::string(256, 'x'));
    // 300 is 0x12c, so the four length bytes are 2c 01 00 00.
    QTest::newRow("300 ascii") << ascii300 << b(Bytes({0x0c, 0x2c, 1, 0, 0}) + std::string(300, 'a'));
    QTest::newRow("300 cyrillic") << cyr300 << b(Bytes({0x12, 0x2c, 1, 0, 0}) + Utf16(cyr300));
    // Three UTF-8 bytes per unit is not shorter than two: wide.
    QTest::newRow("cjk") << QStringLiteral("中文") << b(Bytes({0x12, 2, 0, 0, 0}) + Utf16(QStringLiteral("中文")));
    // A surrogate pair: four UTF-8 bytes for two units.
    QTest::newRow("emoji") << QStringLiteral("😀") << b(Bytes({0x12, 2, 0, 0, 0}) + Utf16(QStringLiteral("😀")));
}

void TestExtendedClasses::stringTags() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    TPropertyWriter w;
    w.WriteString(text);
    QCOMPARE(Hex(w.Data()), bytes.toHex(' '));

    TSample s;
    s.LoadFromStream(Stream(Record("Str", bytes.toStdString())));
    QCOMPARE(s.Str(), text);
}

// Each row is an 80-bit number as stored: eight mantissa bytes, low first, then two bytes of
// exponent and sign. For -1 the mantissa is 80 followed by zeros when read from the top, and bfff
// is the sign bit with the exponent bias 3fff.
void TestExtendedClasses::extendedBitForBit_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("-1") << QByteArray::fromHex("0000000000000080ffbf");
    // The exponent is that of -1 but the top mantissa bit is clear, a pattern arithmetic does not
    // produce. It survives only if the value is carried as bits.
    QTest::newRow("unnormal") << QByteArray::fromHex("0000000000008000ffbf");
    QTest::newRow("1") << QByteArray::fromHex("0000000000000080ff3f");
    QTest::newRow("pi 64-bit") << QByteArray::fromHex("35c26821a2da0fc90040");
    QTest::newRow("max") << QByteArray::fromHex("fffffffffffffffffe7f");
    QTest::newRow("denormal") << QByteArray::fromHex("01000000000000000000");
    QTest::newRow("tiny negative") << QByteArray::fromHex("00000000000000800180");
    QTest::newRow("-inf") << QByteArray::fromHex("0000000000000080ffff");
    QTest::newRow("nan payload") << QByteArray::fromHex("01234567890000c0ff7f");
    QTest::newRow("-2 speed failed") << QByteArray::fromHex("000000000000008000c0");
}

// The value passes through load, save and a second load before it is written out again. Bytes are
// compared instead of numbers, because a NaN is not equal to itself and its payload would go
// unnoticed.
void TestExtendedClasses::extendedBitForBit() {
    QFETCH(QByteArray, bytes);
    QCOMPARE(bytes.size(), 10);
    const std::string value = "\x05" + bytes.toStdString();
    TSample s;
    s.LoadFromStream(Stream(Record("Ext", value)));
    TSample copy;
    copy.LoadFromStream(s.SaveToStream());
    TPropertyWriter w;
    w.WriteExtended(TExtended80::FromLongDouble(copy.Ext()));
    QCOMPARE(Hex(w.Data()), Hex(value));
    // The example of the settings: a ping ceiling of -1.
    TPropertyWriter m;
    m.WriteExtended(TExtended80::FromLongDouble(-1.0L));
    QCOMPARE(Hex(m.Data()), QByteArray("05 00 00 00 00 00 00 00 80 ff bf"));
}

void TestExtendedClasses::extendedPortableConversion() {
    // The portable path must agree with the hardware format for every double.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             -2.0,
                             0.1,
                             1e300,
                             -1e-300,
                             4.9406564584124654e-324,
                             2.2250738585072014e-308,
                             123456.789,
                             std::numeric_limits<double>::infinity()};
    for (double d : values) {
        // Small doubles need care, as the wider exponent range makes their denormals normal.
        // 4.94e-324 is 2^-1074, so its exponent field becomes 16383 - 1074 = 15309 with the top
        // mantissa bit set.
        const TExtended80 p = TExtended80::FromDouble(d);
#if LDBL_MANT_DIG == 64
        QVERIFY2(p == TExtended80::FromLongDouble(static_cast<long double>(d)), qPrintable(QString::number(d)));
#endif
        QCOMPARE(p.ToDouble(), d);
    }
    // Only being a NaN is required here, not keeping a given payload.
    QVERIFY(std::isnan(TExtended80::FromDouble(std::numeric_limits<double>::quiet_NaN()).ToDouble()));
}

// Pins the layout byte by byte. Booleans are written even when false (8) and an empty collection
// still leaves 0e 00, while the empty Str and Lines and the zero Ext, Dbl and MaxPing leave no
// record. Members of Items and Nested appear under dotted names.
void TestExtendedClasses::wholeStreamLayout() {
    TSample s;
    s.SetInt(5);
    s.SetColor(clBlue);
    s.FItems.SetNoDuplicates(true);
    const std::string expected = std::string("TPF0\x07TSample\x00", 13) + Record("Int", Bytes({2, 5})) +
                                 Record("Bool", Bytes({8})) + Record("Color", Bytes({7, 6}) + "clBlue") +
                                 Record("Items.NoDuplicates", Bytes({9})) + Record("Items", Bytes({0x0e, 0})) +
                                 Record("Nested.Active", Bytes({9})) + Record("Nested.Country", Bytes({6, 3}) + "any") +
                                 Bytes({0, 0});
    QCOMPARE(Hex(s.SaveToStream()), Hex(expected));

    s.SetTag(-3);
    s.SetName(QStringLiteral("Cfg"));
    const std::string tagged = s.SaveToStream();
    // The literal is split after \x03 because C is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    QVERIFY(
        tagged.starts_with(std::string("TPF0\x07TSample\x03"
                                       "Cfg\x03Tag\x02\xfd",
                                       20)));
}

void TestExtendedClasses::roundTripIntoInstanceWithOtherValues() {
    TSample s;
    s.SetInt(-40000);
    s.SetBool(true);
    s.SetColor(clGreen);
    s.SetStr(QStringLiteral("Ünïcode ✓"));
    s.SetExt(-2.5L);
    s.SetDbl(0.1);
    s.FItems.SetNoDuplicates(true);
    for (int i = 0; i < 3; ++i) {
        TItem &it = s.FItems.Add();
        it.SetName(QStringLiteral("item %1").arg(i));
        it.SetValue(i * 1000);
    }
    s.FNested.SetActive(false);
    s.FNested.SetCountry(QStringLiteral("US,CA"));
    s.FNested.SetMaxPing(3.25L);
    // The empty line in the middle must come back as a line of its own, so the list keeps three
    // entries.
    s.FLines = {QStringLiteral("a=1"), QString(), QStringLiteral("ж=2")};

    // The target starts with its own item and line. Three items afterwards, not four, show that a
    // load replaces lists instead of adding to them.
    TSample t;
    t.SetInt(1);
    t.SetColor(clBlue);
    t.FItems.Add().SetName(QStringLiteral("old"));
    t.FLines = {QStringLiteral("old")};
    t.LoadFromStream(s.SaveToStream());
    QCOMPARE(t.Int(), -40000);
    QCOMPARE(t.Bool(), true);
    QCOMPARE(t.Color(), clGreen);
    QCOMPARE(t.Str(), s.Str());
    QCOMPARE(t.Ext(), -2.5L);
    QCOMPARE(t.Dbl(), 0.1);
    QCOMPARE(t.FItems.NoDuplicates(), true);
    QCOMPARE(t.FItems.FItems.size(), std::size_t(3));
    QCOMPARE(t.FItems.FItems[2]->Name(), QStringLiteral("item 2"));
    QCOMPARE(t.FItems.FItems[2]->Value(), 2000);
    QCOMPARE(t.FNested.Active(), false);
    QCOMPARE(t.FNested.Country(), QStringLiteral("US,CA"));
    QCOMPARE(t.FNested.MaxPing(), 3.25L);
    QCOMPARE(t.FLines, s.FLines);
    // Comparing the saved bytes also covers what the lines above do not name, such as the first
    // two items.
    QCOMPARE(t.SaveToStream(), s.SaveToStream());
}

// An empty string, a zero float or an empty list is simply absent from the stream, so loading
// cannot clear such a value in the target. Load into a fresh object when the result must match the
// saved one.
void TestExtendedClasses::emptyValuesWriteNothingAndLoadKeepsCurrent() {
    TSample empty;
    // Country starts as "any", so it has to be emptied for its record to disappear.
    empty.FNested.SetCountry(QString());
    const std::string stream = empty.SaveToStream();
    QVERIFY(stream.find("Str") == std::string::npos);
    QVERIFY(stream.find("Ext") == std::string::npos);
    QVERIFY(stream.find("Lines") == std::string::npos);
    QVERIFY(stream.find("Nested.Country") == std::string::npos);
    QVERIFY(stream.find(Record("Items", Bytes({0x0e, 0}))) != std::string::npos);

    TSample t;
    t.SetStr(QStringLiteral("kept"));
    t.SetExt(7);
    t.FLines = {QStringLiteral("kept")};
    t.FItems.Add().SetName(QStringLiteral("kept"));
    t.LoadFromStream(stream);
    QCOMPARE(t.Str(), QStringLiteral("kept"));
    QCOMPARE(t.Ext(), 7.0L);
    QCOMPARE(t.FLines, QStringList{QStringLiteral("kept")});
    // The empty Items record is present in the stream and still does not remove the item already
    // there.
    QCOMPARE(t.FItems.FItems.size(), std::size_t(1));
    QCOMPARE(t.FNested.Country(), QStringLiteral("any"));
}

void TestExtendedClasses::collectionReading() {
    // Item index integers before vaList are read and ignored; a non-empty record replaces.
    const std::string items = Bytes({0x0e}) + Bytes({2, 7, 1}) + Record("Name", Bytes({6, 1}) + "x") + Bytes({0}) +
                              Bytes({3, 0, 1, 1}) + Record("Value", Bytes({2, 9})) + Bytes({0}) + Bytes({0});
    TSample t;
    t.FItems.Add().SetName(QStringLiteral("old"));
    t.LoadFromStream(Stream(Record("Items", items)));
    // The first item starts with index 7 (02 07) and the second with index 256 (03 00 01), each
    // followed by the item mark 01. Two items remain because "old" was removed, and the indexes
    // neither place the items nor leave gaps.
    QCOMPARE(t.FItems.FItems.size(), std::size_t(2));
    QCOMPARE(t.FItems.FItems[0]->Name(), QStringLiteral("x"));
    QCOMPARE(t.FItems.FItems[1]->Value(), 9);
    QCOMPARE(t.FItems.FItems[1]->Name(), QString());
}

void TestExtendedClasses::stringListRecords() {
    TSample t;
    t.FLines = {QStringLiteral("a"), QStringLiteral("b")};
    const std::string lines = Bytes({1}) + Bytes({6, 1}) + "z" + Bytes({0x12, 0, 0, 0, 0}) + Bytes({0});
    t.LoadFromStream(Stream(Record("Lines.Strings", lines)));
    QCOMPARE(t.FLines, (QStringList{QStringLiteral("z"), QString()}));

    TPropertyWriter w;
    TSample s;
    // A list holding one empty line is not an empty list: it does write a record, with the line as
    // a wide string of length 0.
    s.FLines = {QString()};
    const std::string stream = s.SaveToStream();
    QVERIFY(stream.find(Record("Lines.Strings", Bytes({1, 0x12, 0, 0, 0, 0, 0}))) != std::string::npos);
}

// Both items carry the same two values in opposite order, and 8 means Checked is false. In the
// first, 5 is set and then reset to -1; in the second, the reset comes first and 5 stays. Sorting
// or batching the setter calls would break this.
void TestExtendedClasses::settersActInFileOrder() {
    const std::string item1 = Bytes({1}) + Record("Value", Bytes({2, 5})) + Record("Checked", Bytes({8})) + Bytes({0});
    const std::string item2 = Bytes({1}) + Record("Checked", Bytes({8})) + Record("Value", Bytes({2, 5})) + Bytes({0});
    TSample t;
    t.LoadFromStream(Stream(Record("Items", Bytes({0x0e}) + item1 + item2 + Bytes({0}))));
    QCOMPARE(t.FItems.FItems[0]->Value(), -1);  // cleared by Checked read after it
    QCOMPARE(t.FItems.FItems[1]->Value(), 5);
}

void TestExtendedClasses::unknownPropertiesAreSkipped() {
    // Each entry below starts with its own index as the tag, 0 to 21, followed by a value of that
    // kind. Nested lists and a collection are among them, so skipping has to follow the inner
    // structure.
    std::string unknown;
    const std::string values[] = {
        Bytes({0}),
        Bytes({1, 2, 1, 6, 1}) + "s" + Bytes({1, 2, 3, 0, 0}),
        Bytes({2, 1}),
        Bytes({3, 1, 2}),
        Bytes({4, 1, 2, 3, 4}),
        Bytes({5}) + std::string(10, '\x01'),
        Bytes({6, 2}) + "ab",
        Bytes({7, 3}) + "abc",
        Bytes({8}),
        Bytes({9}),
        Bytes({10, 2, 0, 0, 0}) + "xy",
        Bytes({11, 1}) + "a" + Bytes({0}),
        Bytes({12, 3, 0, 0, 0}) + "abc",
        Bytes({13}),
        Bytes({14, 2, 0, 1}) + Record("P", Bytes({1, 0})) + Bytes({0, 0}),
        Bytes({15, 0, 0, 0, 0}),
        Bytes({16}) + std::string(8, '\0'),
        Bytes({17}) + std::string(8, '\0'),
        Bytes({18, 1, 0, 0, 0, 'a', 0}),
        Bytes({19}) + std::string(8, '\0'),
        Bytes({20, 2, 0, 0, 0, '\xc3', '\xa9'}),
        Bytes({21}) + std::string(8, '\0'),
    };
    int n = 0;
    for (const std::string &v : values) unknown += Record("Unknown" + std::to_string(n++), v);
    // These names begin with a known property but lead nowhere: an unknown member, a path below a
    // string, something other than Strings on a list, and an object given a plain value. All are
    // skipped without an error.
    unknown += Record("Nested.Unknown", Bytes({2, 1}));
    unknown += Record("Nested.Country.Deeper", Bytes({2, 1}));
    unknown += Record("Lines.NotStrings", Bytes({2, 1}));
    unknown += Record("Nested", Bytes({2, 1}));
    TSample t;
    t.LoadFromStream(Stream(unknown + Record("Int", Bytes({2, 42}))));
    // Int comes last, so it is read correctly only if each value before it was skipped to its
    // exact length.
    QCOMPARE(t.Int(), 42);
}

// Reading is wider than writing: a boolean may come as the name True, a float as an integer (2c 01
// is 300), and short ASCII text under the UTF-8 tag. Property and enum names match without regard
// to case.
void TestExtendedClasses::readingAcceptsAlternativeForms() {
    TSample t;
    t.LoadFromStream(Stream(Record("Bool", Bytes({7, 4}) + "True") + Record("Ext", Bytes({3, 0x2c, 1})) +
                            Record("str", Bytes({0x14, 2, 0, 0, 0}) + "ok") +
                            Record("Color", Bytes({7, 5}) + "CLRED")));
    QCOMPARE(t.Bool(), true);
    QCOMPARE(t.Ext(), 300.0L);
    QCOMPARE(t.Str(), QStringLiteral("ok"));
    QCOMPARE(t.Color(), clRed);
}

// Every stream sets Int to 9 before its fault, so the test can see that earlier properties stay
// set.
void TestExtendedClasses::faultsStopReadingKeepingWhatWasRead_data() {
    QTest::addColumn<QByteArray>("stream");
    auto b = [](const std::string &s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); };
    const std::string first = Record("Int", Bytes({2, 9}));
    QTest::newRow("string for integer") << b(Stream(first + Record("Bool", Bytes({6, 1}) + "x")));
    QTest::newRow("integer for enum") << b(Stream(first + Record("Color", Bytes({2, 1}))));
    QTest::newRow("unknown enum name") << b(Stream(first + Record("Color", Bytes({7, 6}) + "clPink")));
    QTest::newRow("bad boolean name") << b(Stream(first + Record("Bool", Bytes({7, 3}) + "Yes")));
    QTest::newRow("extended for string") << b(Stream(first + Record("Str", Bytes({5}) + std::string(10, '\0'))));
    // Inside a collection the next byte must be an integer tag, the item mark 1 or the closing 0;
    // a string tag fits none of them.
    QTest::newRow("bad item start") << b(Stream(first + Record("Items", Bytes({0x0e, 6, 0}))));
    // A value with an unknown tag has no known length, so it cannot be skipped as an unknown name
    // can.
    QTest::newRow("unknown tag") << b(Stream(first + Record("Foo", Bytes({99}))));
    // Each byte opens a list inside the previous one, 100000 deep. The result must be an
    // EStoreError and not an exhausted stack.
    QTest::newRow("nesting bomb") << b(Stream(first + Record("Foo", std::string(100000, '\x01'))));
    // The length claims 0x7fffffff units with two bytes left. In bytes that is 4294967294, too
    // large for a signed 32-bit count.
    QTest::newRow("wide length past end") << b(Stream(first + Record("Str", Bytes({0x12, 0xff, 0xff, 0xff, 0x7f}))));
    // A few bytes per item or string: a small file must not make millions of objects.
    const std::string items = Record(
        "Items", Bytes({0x0e}) + [] {
            std::string r;
            // The loop runs to kMaxItems inclusive, which makes one item more than allowed. Each
            // is two bytes: the item mark and the end of its properties.
            for (std::size_t i = 0; i <= TPropertyReader::kMaxItems; ++i) r.append("\x01\x00", 2);
            return r;
        }() + Bytes({0}));
    QTest::newRow("too many items") << b(Stream(first + items));
    const std::string strings = Record(
        "Lines.Strings", Bytes({1}) + [] {
            std::string r;
            for (std::size_t i = 0; i <= TPropertyReader::kMaxItems; ++i) r.append("\x12\x00\x00\x00\x00", 5);
            return r;
        }() + Bytes({0}));
    QTest::newRow("too many strings") << b(Stream(first + strings));
    // The properties end properly, but where the zero that closes the children should be, a 6
    // begins the class name of a child. Children are refused.
    QTest::newRow("child component") << b(std::string("TPF0\x07TSample\x00", 13) + first + Bytes({0, 6}));
}

// A failed load is not undone: the object holds a mix of new and old values, and the caller
// decides whether to keep it.
void TestExtendedClasses::faultsStopReadingKeepingWhatWasRead() {
    QFETCH(QByteArray, stream);
    TSample t;
    QVERIFY_THROWS_EXCEPTION(EStoreError, t.LoadFromStream(stream.toStdString()));
    QCOMPARE(t.Int(), 9);
}

void TestExtendedClasses::truncationAtEveryOffsetFailsCleanly() {
    TSample s;
    s.SetStr(QStringLiteral("русский"));
    s.SetExt(1.5L);
    s.FItems.Add().SetName(QStringLiteral("one"));
    s.FLines = {QStringLiteral("x")};
    const std::string stream = s.SaveToStream();
    // The full length is left out, so each prefix lacks at least one byte. Even a stream that
    // misses only the last closing zero must be refused.
    for (std::size_t n = 0; n < stream.size(); ++n) {
        TSample t;
        QVERIFY_THROWS_EXCEPTION(EStoreError, t.LoadFromStream(std::string_view(stream).substr(0, n)));
    }
    const std::string file = CompressStore(stream);
    // The last few cuts remove only bytes of the four-byte checksum at the end, so all the data is
    // there and the result must still be an error.
    for (std::size_t n = 0; n < file.size(); ++n)
        QVERIFY_THROWS_EXCEPTION(EStoreError, DecompressStore(std::string_view(file).substr(0, n)));
    QCOMPARE(DecompressStore(file), stream);
}

void TestExtendedClasses::randomBytesFailCleanly() {
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    QRandomGenerator rng(1234);
    TSample s;
    s.FItems.Add().SetName(QStringLiteral("one"));
    const std::string valid = s.SaveToStream();
    for (int round = 0; round < 2000; ++round) {
        std::string data = valid;
        if (round % 2) {  // random garbage after a valid header
            // 13 bytes is the header that Stream() writes. Keeping it intact lets the damage reach
            // the property reader instead of failing at the signature.
            data.resize(13);
            const int n = rng.bounded(200);
            for (int i = 0; i < n; ++i) data.push_back(static_cast<char>(rng.bounded(256)));
        } else {  // a valid stream with a few bytes flipped
            for (int i = 0; i < 3; ++i)
                data[13 + rng.bounded(static_cast<int>(data.size() - 13))] = static_cast<char>(rng.bounded(256));
        }
        TSample t;
        try {
            // Damaged data may still happen to be readable, so both success and EStoreError pass.
            // Any other exception escapes and fails the test.
            t.LoadFromStream(data);
        } catch (const EStoreError &) {
        }
        try {
            // This must throw in every round: the data still begins with TPF0, and 0x54 does not
            // name the deflate method in a zlib header.
            DecompressStore(data);
            QFAIL("random bytes decompressed");
        } catch (const EStoreError &) {
        }
    }
}

void TestExtendedClasses::fileIsOneZlibStream() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.cfg"));
    TSample s;
    s.SetInt(77);
    s.SaveToFile(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    f.close();
    QCOMPARE(static_cast<unsigned char>(data[0]), 0x78);
    QCOMPARE(static_cast<unsigned char>(data[1]), 0xda);  // level 9
    // On input this is the room in the buffer and on return the number of bytes unpacked, which is
    // why the string is cut to it before the comparison.
    uLongf size = 1 << 16;
    std::string out(size, '\0');
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                        static_cast<uLong>(data.size())),
             Z_OK);
    out.resize(size);
    QCOMPARE(out, s.SaveToStream());

    TSample t;
    t.LoadFromFile(path);
    QCOMPARE(t.Int(), 77);

    // Anything after the stream is refused.
    QVERIFY(f.open(QIODevice::Append));
    f.write("x");
    f.close();
    QVERIFY_THROWS_EXCEPTION(EStoreError, t.LoadFromFile(path));
}

// Loading and saving differ here: a missing file is no error and leaves the values as they are,
// while saving into a missing folder throws and does not create it.
void TestExtendedClasses::missingFileChangesNothing() {
    QTemporaryDir dir;
    TSample t;
    t.SetInt(3);
    t.LoadFromFile(dir.filePath(QStringLiteral("none.cfg")));
    QCOMPARE(t.Int(), 3);
    QVERIFY_THROWS_EXCEPTION(EStoreError, t.SaveToFile(dir.filePath(QStringLiteral("no/such/folder/x.cfg"))));
}

void TestExtendedClasses::largeFilesLoadAlike() {
    // Large files take the fast decompression where the build has it; the same rules hold.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.cfg"));
    QRandomGenerator rng(99);
    TSample s;
    for (int i = 0; i < 30000; ++i) {
        QString name;
        for (int k = 0; k < 20; ++k) name.append(QChar(static_cast<char16_t>('a' + rng.bounded(26))));
        TItem &it = s.FItems.Add();
        // Every seventh name gets a letter outside ASCII. It then takes 22 bytes in UTF-8 against
        // 42 in UTF-16, so the file mixes two string tags.
        it.SetName(i % 7 ? name : name + QStringLiteral("ж"));
        it.SetValue(static_cast<int>(rng.generate()));
    }
    s.SetInt(12);
    s.SaveToFile(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    f.close();
    // Guards the size the test depends on. Twenty random letters carry about 12 bytes of
    // information and a random value 4, so 30000 items come to roughly 480000 bytes even when
    // compressed, above the 409600 asked for.
    QVERIFY(file.size() > 400 * 1024);

    TSample t;
    t.LoadFromFile(path);
    QCOMPARE(t.SaveToStream(), s.SaveToStream());

    const QString cut = dir.filePath(QStringLiteral("cut.cfg"));
    for (int i = 1; i <= 6; ++i) {
        QFile c(cut);
        QVERIFY(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
        c.write(file.left(file.size() * i / 7));
        c.close();
        TSample u;
        QVERIFY_THROWS_EXCEPTION(EStoreError, u.LoadFromFile(cut));
    }
    QByteArray damaged = file;
    // XOR with a nonzero number is certain to change the byte, whatever it was. The damage sits in
    // the middle, far from the header and the checksum.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
    QFile d(cut);
    QVERIFY(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
    d.write(damaged);
    d.close();
    TSample u;
    QVERIFY_THROWS_EXCEPTION(EStoreError, u.LoadFromFile(cut));

    QVERIFY(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
    d.write(file + "x");
    d.close();
    QVERIFY_THROWS_EXCEPTION(EStoreError, u.LoadFromFile(cut));

    // Bytes after the end of the properties, compressed far beyond the usual ratio, are not
    // read.
    const std::string padded = s.SaveToStream() + std::string(40 << 20, '\0');
    QVERIFY(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The 40 MiB of zeros are inside the compressed stream, unlike the "x" after it above. That is
    // why this file loads and the previous one does not.
    const std::string packed = CompressStore(padded);
    d.write(packed.data(), static_cast<qint64>(packed.size()));
    d.close();
    TSample v;
    v.LoadFromFile(cut);
    QCOMPARE(v.Int(), 12);
}

void TestExtendedClasses::decompressionIsBounded() {
    // Zeros compress a thousandfold: a small file that would inflate past the limit is refused
    // before it is all in memory.
    z_stream z{};
    QCOMPARE(deflateInit(&z, 9), Z_OK);
    std::string file;
    const std::string zeros(1 << 20, '\0');
    char out[1 << 16];
    // Runs until the total has passed the limit: with 256 MiB and chunks of 1 MiB that is 257
    // passes, the last starting at exactly 256 MiB.
    for (std::size_t done = 0; done <= kMaxStoreStream; done += zeros.size()) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        // True only in the last pass, so the stream is finished once and properly. The refusal
        // then comes from its size and not from a missing end.
        const int flush = done + zeros.size() > kMaxStoreStream ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may have more to give, so it is called again with
        // fresh room. The input pointer is set outside this loop because deflate advances it
        // itself.
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            file.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // Confirms that the input is small, as the case needs. Deflate reaches about 1030 to 1, so 257
    // MiB of zeros shrink to some 260 KB, about half of what is allowed here.
    QVERIFY(file.size() < kMaxStoreStream / 500);
    try {
        DecompressStore(file);
        QFAIL("a stream past the limit was decompressed");
    } catch (const EStoreError &e) {
        // The text is checked as well as the type, since damaged data raises the same exception
        // and would otherwise pass for the limit.
        QVERIFY2(std::string(e.what()).find("256 MiB") != std::string::npos, e.what());
    }
}

QTEST_GUILESS_MAIN(TestExtendedClasses)
#include "tst_extendedclasses.moc"
