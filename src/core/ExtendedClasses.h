#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The component store: an object's published properties streamed to the binary property
// stream "TPF0" and kept in a file as one zlib stream. Files written by earlier copies of
// the program must stay readable, so the bytes follow that stream exactly.

// Value tags of the property stream.
enum class TValueType : std::uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

// A fault while reading or writing a store file; the message says what and where.
class EStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 80-bit extended float, as it stands in the stream (little-endian: 64-bit mantissa with
// explicit integer bit, then sign and 15-bit exponent). Where `long double` is that format
// the bytes are its own; elsewhere the value goes through double.
struct TExtended80 {
    std::uint8_t Bytes[10] = {};
    static TExtended80 FromLongDouble(long double value);
    long double ToLongDouble() const;
    bool IsZero() const;  // +0 and -0
    // Portable conversions, used where long double is not the 80-bit format.
    static TExtended80 FromDouble(double value);
    double ToDouble() const;
    bool operator==(const TExtended80 &other) const;
};

// ---- Property tables ---------------------------------------------------------------------
// A class describes its published properties once, in stored order, with the stored name as a
// literal. Accessors are plain function pointers over `void *` so that a table can describe a
// class of another library without that class knowing the store.

enum class TPropKind : std::uint8_t {
    pkInteger,  // 32-bit signed
    pkBoolean,
    pkEnum,        // stored by value name
    pkString,      // stored only when not empty
    pkFloat,       // stored only when not zero, always as extended
    pkObject,      // nested persistent object: its records under "Name."
    pkCollection,  // nested object records, then the items under the plain name
    pkStringList,  // "Name.Strings" when not empty
};

struct TClassInfo;

struct TPropInfo {
    std::string_view Name;
    TPropKind Kind = TPropKind::pkInteger;
    bool SkipWhenZero = false;  // an integer with a declared default of 0 ("Tag")

    std::int32_t (*GetInt)(const void *) = nullptr;
    void (*SetInt)(void *, std::int32_t) = nullptr;
    bool (*GetBool)(const void *) = nullptr;
    void (*SetBool)(void *, bool) = nullptr;
    const std::vector<std::string_view> *EnumNames = nullptr;  // for pkEnum: the ordinals' names
    // pkEnum: the ordinal whose name has a given length, when only one has it (else -1); lets
    // a read check one name instead of trying each.
    std::array<std::int8_t, 256> EnumByLength{};
    QString (*GetString)(const void *) = nullptr;
    void (*SetString)(void *, const QString &) = nullptr;
    TExtended80 (*GetFloat)(const void *) = nullptr;
    void (*SetFloat)(void *, const TExtended80 &) = nullptr;

    // Objects, collections, string lists: the owned object inside its holder.
    void *(*Object)(void *) = nullptr;
    const TClassInfo *ObjectClass = nullptr;  // pkObject, pkCollection: the object's own properties

    // pkCollection
    const TClassInfo *ItemClass = nullptr;
    int (*Count)(const void *collection) = nullptr;
    const void *(*Item)(const void *collection, int index) = nullptr;
    void (*Clear)(void *collection) = nullptr;
    void *(*Add)(void *collection) = nullptr;

    // pkStringList
    QStringList (*GetStrings)(const void *list) = nullptr;
    void (*SetStrings)(void *list, const QStringList &) = nullptr;
};

struct TClassInfo {
    std::string_view ClassName;
    std::vector<TPropInfo> Properties;  // ancestors' first, then the class's own

    const TPropInfo *Find(std::string_view name) const;
};

// ---- Stream writer and reader ------------------------------------------------------------

class TPropertyWriter {
public:
    std::string &Data() { return FData; }

    void WriteSignature();
    void WriteShortName(std::string_view name);
    void WriteTag(TValueType tag) { FData.push_back(static_cast<char>(tag)); }
    void WriteInteger(std::int32_t value);
    void WriteBoolean(bool value) { WriteTag(value ? TValueType::vaTrue : TValueType::vaFalse); }
    void WriteIdent(std::string_view name);
    void WriteString(const QString &text);  // the tag is chosen by the text
    void WriteExtended(const TExtended80 &value);

    // Every record of `object` under `prefix` (empty, or "Name.").
    void WriteProperties(const TClassInfo &info, const void *object, const std::string &prefix);

private:
    void WriteRaw(const void *data, std::size_t size) { FData.append(static_cast<const char *>(data), size); }
    std::string FData;
};

// Supplies a property stream piece by piece (a decompression running beside the reader).
class TStreamSource {
public:
    virtual ~TStreamSource() = default;
    // The next piece of the stream, in `piece`; false at the end. A piece stays valid until
    // the next call. Throws EStoreError on a fault.
    virtual bool Next(std::string_view &piece) = 0;
};

class TPropertyReader {
public:
    explicit TPropertyReader(std::string_view data) : FData(data) {}
    // Reads what `source` supplies, in place; views returned by ReadShortName stay valid only
    // until the next read.
    explicit TPropertyReader(TStreamSource &source) : FSource(&source) {}

    std::size_t Position() const { return FBase + FPos; }

    void ReadSignature();
    std::string_view ReadShortName();
    TValueType ReadTag();
    TValueType PeekTag();
    std::int32_t ReadIntegerData(TValueType tag);
    QString ReadStringData(TValueType tag);
    TExtended80 ReadExtendedData();
    void SkipValueData(TValueType tag);
    void SkipValue() { SkipValueData(ReadTag()); }

    // Property records of `object` until the closing vaNull (which is read).
    void ReadProperties(const TClassInfo &info, void *object);

    [[noreturn]] void Fail(const std::string &what) const;

private:
    const char *Take(std::size_t count) {
        if (count > FData.size() - FPos) return TakeMore(count);
        const char *p = FData.data() + FPos;
        FPos += count;
        return p;
    }
    const char *TakeMore(std::size_t count);
    void ReadValueInto(const TPropInfo &prop, void *object, std::string_view fullName);
    void ReadCollection(const TPropInfo &prop, void *collection);
    void ReadStrings(const TPropInfo &prop, void *list);

    QString CachedString(const TPropInfo &prop, const char *bytes, std::size_t size);

    std::string_view FData;
    std::size_t FPos = 0;
    TStreamSource *FSource = nullptr;
    // Short texts repeat across a list's entries (country names and codes): equal texts are
    // read once and shared, per property.
    struct TStringCache {
        const TPropInfo *Prop = nullptr;
        std::uint32_t Lookups = 0;
        std::uint32_t Hits = 0;
        bool Off = false;  // texts that do not repeat (addresses) skip the cache
        std::array<QString, 32> Slots;
    };
    std::vector<std::unique_ptr<TStringCache>> FStringCaches;
    std::string FBuffer;    // with a source: a value that spans pieces, put together
    std::size_t FBase = 0;  // stream offset of FData's first byte
};

// zlib level 9 and back. Decompression refuses data that is not one complete zlib stream,
// or holds anything after it.
std::string CompressStore(std::string_view stream);
std::string DecompressStore(std::string_view file);

// The decompressed stream in a buffer that is not zero-filled first.
struct TStoreBuffer {
    std::unique_ptr<char[]> Data;
    std::size_t Size = 0;
    std::string_view View() const { return std::string_view(Data.get(), Size); }
};
TStoreBuffer InflateStore(std::string_view file);

// ---- The component -----------------------------------------------------------------------

class TSaveLoadComponent {
public:
    TSaveLoadComponent() = default;
    virtual ~TSaveLoadComponent() = default;
    TSaveLoadComponent(const TSaveLoadComponent &) = delete;
    TSaveLoadComponent &operator=(const TSaveLoadComponent &) = delete;

    // Writes the file (atomically: the old file stays whole until the new one is complete).
    // Throws EStoreError when the file cannot be written.
    virtual void SaveToFile(const QString &FileName);
    // Reads the file into this instance; a missing file changes nothing. Throws EStoreError on
    // a file that cannot be read; what was read before the fault stays.
    virtual void LoadFromFile(const QString &FileName);

    // The property stream, uncompressed, and reading one.
    std::string SaveToStream() const;
    void LoadFromStream(std::string_view stream);
    void LoadFromReader(TPropertyReader &reader);

    const QString &Name() const { return FName; }
    void SetName(const QString &value) { FName = value; }
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t value) { FTag = value; }

    // The class's published properties; derived classes start their table with BaseProperties().
    virtual const TClassInfo &ClassInfo() const = 0;
    static std::vector<TPropInfo> BaseProperties();

private:
    QString FName;
    std::int32_t FTag = 0;
};

// ---- Table helpers -----------------------------------------------------------------------
// props::Integer<TClass, &TClass::Getter, &TClass::Setter>("Name") and so on: one line per
// property, the stored name written once.

namespace props {

template <class C, auto Get, auto Set>
TPropInfo Integer(std::string_view name, bool skipWhenZero = false) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkInteger;
    p.SkipWhenZero = skipWhenZero;
    p.GetInt = [](const void *o) -> std::int32_t {
        return static_cast<std::int32_t>(std::invoke(Get, static_cast<const C *>(o)));
    };
    p.SetInt = [](void *o, std::int32_t v) { std::invoke(Set, static_cast<C *>(o), v); };
    return p;
}

template <class C, auto Get, auto Set>
TPropInfo Boolean(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkBoolean;
    p.GetBool = [](const void *o) -> bool { return std::invoke(Get, static_cast<const C *>(o)); };
    p.SetBool = [](void *o, bool v) { std::invoke(Set, static_cast<C *>(o), v); };
    return p;
}

// `names` lists the enumeration's value names by ordinal and must outlive the table.
template <class C, auto Get, auto Set>
TPropInfo Enum(std::string_view name, const std::vector<std::string_view> &names) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkEnum;
    p.EnumNames = &names;
    p.EnumByLength.fill(-1);
    for (std::size_t i = 0; i < names.size() && i < 127; ++i) {
        const std::size_t n = names[i].size();
        if (n < 256) p.EnumByLength[n] = p.EnumByLength[n] == -1 ? static_cast<std::int8_t>(i) : std::int8_t(-2);
    }
    p.GetInt = [](const void *o) -> std::int32_t {
        return static_cast<std::int32_t>(std::invoke(Get, static_cast<const C *>(o)));
    };
    p.SetInt = [](void *o, std::int32_t v) {
        using TArg = std::remove_cvref_t<decltype(std::invoke(Get, static_cast<const C *>(o)))>;
        std::invoke(Set, static_cast<C *>(o), static_cast<TArg>(v));
    };
    return p;
}

template <class C, auto Get, auto Set>
TPropInfo String(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkString;
    p.GetString = [](const void *o) -> QString { return std::invoke(Get, static_cast<const C *>(o)); };
    p.SetString = [](void *o, const QString &v) { std::invoke(Set, static_cast<C *>(o), v); };
    return p;
}

// Floating-point properties of any width; all are stored as extended.
template <class C, auto Get, auto Set>
TPropInfo Float(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkFloat;
    p.GetFloat = [](const void *o) -> TExtended80 {
        return TExtended80::FromLongDouble(static_cast<long double>(std::invoke(Get, static_cast<const C *>(o))));
    };
    p.SetFloat = [](void *o, const TExtended80 &v) {
        using TArg = std::remove_cvref_t<decltype(std::invoke(Get, static_cast<const C *>(o)))>;
        std::invoke(Set, static_cast<C *>(o), static_cast<TArg>(v.ToLongDouble()));
    };
    return p;
}

// A nested object owned by C, reached through `Obj` (a member function returning a reference
// or a pointer, or a data member).
template <class C, auto Obj>
void *ObjectOf(void *o) {
    decltype(auto) r = std::invoke(Obj, static_cast<C *>(o));
    if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(r)>>)
        return const_cast<void *>(static_cast<const void *>(r));
    else
        return const_cast<void *>(static_cast<const void *>(&r));
}

template <class C, auto Obj>
TPropInfo Object(std::string_view name, const TClassInfo &objectClass) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkObject;
    p.Object = &ObjectOf<C, Obj>;
    p.ObjectClass = &objectClass;
    return p;
}

// A collection: its own properties in `collectionClass`, its items described by `itemClass`;
// L provides static Count/Item/Clear/Add over the collection type.
template <class C, auto Obj, class L>
TPropInfo Collection(std::string_view name, const TClassInfo &collectionClass, const TClassInfo &itemClass) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkCollection;
    p.Object = &ObjectOf<C, Obj>;
    p.ObjectClass = &collectionClass;
    p.ItemClass = &itemClass;
    p.Count = &L::Count;
    p.Item = &L::Item;
    p.Clear = &L::Clear;
    p.Add = &L::Add;
    return p;
}

// A string list held as QStringList (or anything with the same shape) in C.
template <class C, auto Obj>
TPropInfo StringList(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkStringList;
    p.Object = &ObjectOf<C, Obj>;
    p.GetStrings = [](const void *l) -> QStringList { return *static_cast<const QStringList *>(l); };
    p.SetStrings = [](void *l, const QStringList &v) { *static_cast<QStringList *>(l) = v; };
    return p;
}

}  // namespace props
