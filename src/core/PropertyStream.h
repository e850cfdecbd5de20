#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/Extended80.h"
#include "core/PropertyTable.h"

// The binary property stream "TPF0": an object's published properties as records of a name and
// a tagged value. Files written by earlier copies of the program must stay readable, so the
// bytes follow that stream exactly.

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
    std::string FData;
};

class TPropertyReader {
public:
    // Most items a collection record or a string list may hold: far above what the program
    // stores (tens of thousands of proxies), low enough that a small hostile file cannot make
    // millions of objects out of a few bytes each.
    static constexpr std::size_t kMaxItems = 2'000'000;

    explicit TPropertyReader(std::string_view data) : FData(data) {}

    std::size_t Position() const { return FPos; }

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
        if (count > FData.size() - FPos) Fail("unexpected end of data");
        const char *p = FData.data() + FPos;
        FPos += count;
        return p;
    }
    // Lists and collections nested in each other; deeper input is corrupt, and refusing it
    // keeps a hostile file from exhausting the stack.
    class TNesting;
    void ReadValueInto(const TPropInfo &prop, void *object, std::string_view fullName);
    void ReadCollection(const TPropInfo &prop, void *collection);
    void ReadStrings(const TPropInfo &prop, void *list);

    QString CachedString(const TPropInfo &prop, const char *bytes, std::size_t size);

    std::string_view FData;
    std::size_t FPos = 0;
    int FDepth = 0;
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
};
