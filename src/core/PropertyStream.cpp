/*
 * Saves an object's properties as a stream of named, tagged records and loads them back. For
 * writing, WriteProperties lets WalkProperties drive a TRecordWriter, which names each record and
 * appends its value to the writer's one buffer. For reading, ReadProperties takes records until an
 * empty name, matches each name to the property table and lets ReadValueInto set the value, with
 * ReadCollection calling back into ReadProperties for items. The read methods share the position
 * FPos, so a tag must be read before its data and the data consumed exactly. Records with unknown
 * names are skipped, while truncated data or an unsuitable tag throws EStoreError and leaves
 * earlier properties set.
 */
#include "core/PropertyStream.h"

#include <cstring>

namespace {

// A file never nests deeper than this (collections in objects in collections...).
constexpr int kMaxDepth = 32;

// The three tags ReadIntegerData can decode. vaInt64 is left out, so a property or item index
// stored with it is refused instead of being cut to 32 bits.
bool IsIntegerTag(TValueType t) {
    return t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32;
}

std::string ToStd(std::string_view v) {
    return std::string(v.data(), v.size());
}

}  // namespace

// ---- Writer ------------------------------------------------------------------------------

void TPropertyWriter::WriteSignature() {
    FData.append("TPF0", 4);
}

// One length byte, then the name's bytes, hence the limit of 255. An empty name would come out as
// a single 0 byte, which ReadProperties takes as the end of the records, so a record's name must
// not be empty.
void TPropertyWriter::WriteShortName(std::string_view name) {
    if (name.size() > 255) throw EStoreError("name longer than 255 bytes: " + ToStd(name.substr(0, 40)) + "...");
    FData.push_back(static_cast<char>(name.size()));
    FData.append(name.data(), name.size());
}

// Picks the smallest tag that holds the value, with the low byte first. 15 becomes vaInt8 0F, 200
// no longer fits a signed byte and becomes vaInt16 C8 00, and -129 becomes vaInt16 7F FF.
void TPropertyWriter::WriteInteger(std::int32_t value) {
    if (value >= -128 && value <= 127) {
        WriteTag(TValueType::vaInt8);
        FData.push_back(static_cast<char>(static_cast<std::int8_t>(value)));
    } else if (value >= -32768 && value <= 32767) {
        WriteTag(TValueType::vaInt16);
        const std::uint16_t v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        FData.push_back(static_cast<char>(v & 0xFF));
        FData.push_back(static_cast<char>(v >> 8));
    } else {
        WriteTag(TValueType::vaInt32);
        const std::uint32_t v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) FData.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void TPropertyWriter::WriteIdent(std::string_view name) {
    WriteTag(TValueType::vaIdent);
    WriteShortName(name);
}

// Lays the bytes out by shifting, low byte first, so the file does not depend on the machine's
// byte order: 300 gives 2C 01 00 00. LoadUInt32 is the inverse.
static void AppendUInt32(std::string &out, std::uint32_t v) {
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                 static_cast<char>(v >> 24)};
    out.append(b, 4);
}

// ASCII text takes the narrow tags, other text the shorter of UTF-8 and UTF-16, with a tie going
// to UTF-16. A one-unit text of two UTF-8 bytes (2 against 2) is written wide, while the same
// character after an "a" (3 against 4) is written as UTF-8. An empty text fails both tests and
// comes out as a vaWString of length 0.
void TPropertyWriter::WriteString(const QString &text) {
    const qsizetype len = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    bool ascii = true;
    for (qsizetype i = 0; i < len && ascii; ++i) ascii = units[i] < 0x80;
    if (ascii && len > 0) {  // the common case: UTF-8 form = the units themselves
        // The vaString length is a single byte, so 255 characters still fit and 256 need vaLString
        // with its four-byte length 00 01 00 00.
        if (len <= 255) {
            WriteTag(TValueType::vaString);
            FData.push_back(static_cast<char>(len));
        } else {
            WriteTag(TValueType::vaLString);
            AppendUInt32(FData, static_cast<std::uint32_t>(len));
        }
        const std::size_t at = FData.size();
        FData.resize(at + static_cast<std::size_t>(len));
        for (qsizetype i = 0; i < len; ++i) FData[at + static_cast<std::size_t>(i)] = static_cast<char>(units[i]);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() < 2 * len) {
        // Shorter than 2 * len and not all ASCII (handled above): some byte is 128 or more.
        WriteTag(TValueType::vaUTF8String);
        AppendUInt32(FData, static_cast<std::uint32_t>(utf8.size()));
        FData.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    } else {
        WriteTag(TValueType::vaWString);
        // The length counts UTF-16 units, not bytes; the reader doubles it to find the size of the
        // data.
        AppendUInt32(FData, static_cast<std::uint32_t>(len));
        for (qsizetype i = 0; i < len; ++i) {
            FData.push_back(static_cast<char>(units[i] & 0xFF));
            FData.push_back(static_cast<char>(units[i] >> 8));
        }
    }
}

void TPropertyWriter::WriteExtended(const TExtended80 &value) {
    WriteTag(TValueType::vaExtended);
    FData.append(reinterpret_cast<const char *>(value.Bytes), 10);
}

namespace {

// Records as the walk meets the properties: strings only when not empty, floats only when not
// zero, nested objects' records under "Name.", an empty string list not at all.
class TRecordWriter : public TPropertyVisitor {
public:
    TRecordWriter(TPropertyWriter &w, std::string prefix) : W(w), FPrefix(std::move(prefix)) {}

    void Integer(const TPropInfo &p, std::int32_t v) override {
        Name(p.Name);
        W.WriteInteger(v);
    }
    void Boolean(const TPropInfo &p, bool v) override {
        Name(p.Name);
        W.WriteBoolean(v);
    }
    void Enum(const TPropInfo &p, std::int32_t ordinal, std::string_view name) override {
        // Checked before the name is written, so a value without a name throws without leaving
        // half a record in the buffer.
        if (name.empty())
            throw EStoreError("value " + std::to_string(ordinal) + " of " + ToStd(p.Name) + " has no name");
        Name(p.Name);
        W.WriteIdent(name);
    }
    void String(const TPropInfo &p, const QString &v) override {
        if (v.isEmpty()) return;
        Name(p.Name);
        W.WriteString(v);
    }
    void Float(const TPropInfo &p, const TExtended80 &v) override {
        if (v.IsZero()) return;
        Name(p.Name);
        W.WriteExtended(v);
    }
    void BeginObject(const TPropInfo &p) override {
        // Only the old length is remembered, since nested prefixes grow at the end: "A." becomes
        // "A.B." and EndObject cuts it back to 2 characters. Begin and end calls must therefore
        // pair up.
        FPrefixes.push_back(FPrefix.size());
        FPrefix.append(p.Name);
        FPrefix.push_back('.');
    }
    void EndObject(const TPropInfo &) override {
        FPrefix.resize(FPrefixes.back());
        FPrefixes.pop_back();
    }
    void BeginCollection(const TPropInfo &p, int) override {
        Name(p.Name);
        W.WriteTag(TValueType::vaCollection);
        // The items' records are not prefixed.
        FItemPrefix.push_back(std::move(FPrefix));
        // A moved-from string has unspecified content, so it must be emptied before the item's
        // names are built on it.
        FPrefix.clear();
    }
    // An item is vaList, its records, then vaNull. That closing 0 byte is also a name of length 0,
    // which is how ReadProperties recognises the end of the item. No item index is written, though
    // the reader accepts one.
    void BeginItem(int) override { W.WriteTag(TValueType::vaList); }
    void EndItem() override { W.WriteTag(TValueType::vaNull); }
    void EndCollection(const TPropInfo &) override {
        W.WriteTag(TValueType::vaNull);
        // Puts the outer prefix back before the enclosing EndObject shortens it; the lengths in
        // FPrefixes refer to that text, not to the item's.
        FPrefix = std::move(FItemPrefix.back());
        FItemPrefix.pop_back();
    }
    // The record is named after the property plus ".Strings", and ReadProperties looks for that
    // ending to route the value to ReadStrings. The strings carry their own tags and no names;
    // vaNull ends them.
    void Strings(const TPropInfo &p, const QStringList &strings) override {
        if (strings.isEmpty()) return;
        std::string name = FPrefix;
        name.append(p.Name);
        name.append(".Strings");
        W.WriteShortName(name);
        W.WriteTag(TValueType::vaList);
        for (const QString &s : strings) {
            if (s.isEmpty()) {  // the empty string as a wide string of length 0
                W.WriteTag(TValueType::vaWString);
                // The four zero bytes are the length field of the wide string.
                W.Data().append(4, '\0');
            } else {
                W.WriteString(s);
            }
        }
        W.WriteTag(TValueType::vaNull);
    }

private:
    // Builds the full name inside FPrefix and then cuts it back, so no temporary string is needed
    // for each record.
    void Name(std::string_view name) {
        if (FPrefix.empty()) {
            W.WriteShortName(name);
            return;
        }
        const std::size_t at = FPrefix.size();
        FPrefix.append(name);
        W.WriteShortName(FPrefix);
        FPrefix.resize(at);
    }

    TPropertyWriter &W;
    std::string FPrefix;
    std::vector<std::size_t> FPrefixes;
    std::vector<std::string> FItemPrefix;
};

}  // namespace

// Adds neither the signature nor a closing vaNull for `object` itself. ReadProperties stops only
// at an empty name, so the caller has to write that terminator after the last record.
void TPropertyWriter::WriteProperties(const TClassInfo &info, const void *object, const std::string &prefix) {
    TRecordWriter records(*this, prefix);
    WalkProperties(info, object, records);
}

// ---- Reader ------------------------------------------------------------------------------

void TPropertyReader::Fail(const std::string &what) const {
    // Reports the current FPos. Callers that have already consumed an offending tag step back one
    // byte first, so that the message points at the tag and not behind it.
    throw EStoreError(what + " (at byte " + std::to_string(FPos) + " of the property stream)");
}

// Counts one level of lists or collections for as long as it lives.
class TPropertyReader::TNesting {
public:
    // The test comes before the increment: when it throws, the destructor does not run, and FDepth
    // stays balanced. With a limit of 32, the 32nd level is accepted and the 33rd refused.
    explicit TNesting(TPropertyReader &r) : FReader(r) {
        if (r.FDepth >= kMaxDepth) r.Fail("values nested too deeply");
        ++r.FDepth;
    }
    ~TNesting() { --FReader.FDepth; }
    TNesting(const TNesting &) = delete;
    TNesting &operator=(const TNesting &) = delete;

private:
    TPropertyReader &FReader;
};

// The casts to unsigned char matter where char is signed: a byte FF would otherwise widen to -1
// and set all the higher bits of the result.
static std::uint32_t LoadUInt32(const char *p) {
    return std::uint32_t(static_cast<unsigned char>(p[0])) | (std::uint32_t(static_cast<unsigned char>(p[1])) << 8) |
           (std::uint32_t(static_cast<unsigned char>(p[2])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(p[3])) << 24);
}

void TPropertyReader::ReadSignature() {
    const char *p = Take(4);
    if (std::memcmp(p, "TPF0", 4) != 0) {
        // Back to the start, so the message gives byte 0, where the signature was expected.
        FPos = 0;
        Fail("not a property stream: the signature \"TPF0\" is missing");
    }
}

// Returns a view into the input, not a copy, so it is valid only as long as the bytes the reader
// was given. An empty result marks the end of a record list or of a set.
std::string_view TPropertyReader::ReadShortName() {
    const std::size_t n = static_cast<unsigned char>(*Take(1));
    const char *p = Take(n);
    return std::string_view(p, n);
}

TValueType TPropertyReader::ReadTag() {
    const unsigned char t = static_cast<unsigned char>(*Take(1));
    // vaDouble is the highest tag and the values below it have no gaps, so this one comparison
    // rejects every byte that is not a TValueType.
    if (t > static_cast<unsigned char>(TValueType::vaDouble)) {
        --FPos;
        Fail("unknown value tag " + std::to_string(t));
    }
    return static_cast<TValueType>(t);
}

TValueType TPropertyReader::PeekTag() {
    const TValueType t = ReadTag();
    --FPos;
    return t;
}

// Expects the tag to have been read already. The data is widened with its sign: a vaInt8 byte F6
// gives -10, and vaInt16 7F FF gives -129.
std::int32_t TPropertyReader::ReadIntegerData(TValueType tag) {
    switch (tag) {
        case TValueType::vaInt8:
            return static_cast<std::int8_t>(*Take(1));
        case TValueType::vaInt16: {
            const char *p = Take(2);
            return static_cast<std::int16_t>(
                static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
        }
        case TValueType::vaInt32:
            return static_cast<std::int32_t>(LoadUInt32(Take(4)));
        default:
            Fail("an integer was expected");
    }
}

QString TPropertyReader::ReadStringData(TValueType tag) {
    switch (tag) {
        case TValueType::vaString: {
            const std::size_t n = static_cast<unsigned char>(*Take(1));
            const char *p = Take(n);
            return QString::fromUtf8(p, static_cast<qsizetype>(n));
        }
        case TValueType::vaLString:
        case TValueType::vaUTF8String: {
            const std::size_t n = LoadUInt32(Take(4));
            const char *p = Take(n);
            return QString::fromUtf8(p, static_cast<qsizetype>(n));
        }
        case TValueType::vaWString: {
            const std::size_t n = LoadUInt32(Take(4));
            // Compares by dividing, because 2 * n could wrap around where size_t has 32 bits. It
            // also comes before the string is allocated, so a false length cannot request a huge
            // block.
            if (n > (FData.size() - FPos) / 2) Fail("unexpected end of data");
            const char *p = Take(2 * n);
            QString s(static_cast<qsizetype>(n), Qt::Uninitialized);
            char16_t *d = reinterpret_cast<char16_t *>(s.data());
            for (std::size_t i = 0; i < n; ++i)
                d[i] = static_cast<char16_t>(static_cast<unsigned char>(p[2 * i]) |
                                             (static_cast<unsigned char>(p[2 * i + 1]) << 8));
            return s;
        }
        default:
            Fail("a string was expected");
    }
}

TExtended80 TPropertyReader::ReadExtendedData() {
    TExtended80 v;
    std::memcpy(v.Bytes, Take(10), 10);
    return v;
}

// Moves past a value without interpreting it; the tag has already been read. The byte counts must
// match the format exactly, or the next name would be read from the middle of this value.
void TPropertyReader::SkipValueData(TValueType tag) {
    switch (tag) {
        case TValueType::vaNull:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
        case TValueType::vaNil:
            return;
        case TValueType::vaList: {
            TNesting nesting(*this);
            // List elements have tags but no names, so each is skipped by recursion until vaNull;
            // TNesting bounds that recursion.
            for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) SkipValueData(t);
            return;
        }
        case TValueType::vaInt8:
            Take(1);
            return;
        case TValueType::vaInt16:
            Take(2);
            return;
        case TValueType::vaInt32:
        case TValueType::vaSingle:
            Take(4);
            return;
        case TValueType::vaExtended:
            Take(10);
            return;
        case TValueType::vaCurrency:
        case TValueType::vaDate:
        case TValueType::vaInt64:
        case TValueType::vaDouble:
            Take(8);
            return;
        case TValueType::vaString:
            Take(static_cast<unsigned char>(*Take(1)));
            return;
        case TValueType::vaIdent:
            ReadShortName();
            return;
        case TValueType::vaBinary:
        case TValueType::vaLString:
        case TValueType::vaUTF8String: {
            Take(LoadUInt32(Take(4)));
            return;
        }
        case TValueType::vaWString: {
            const std::size_t n = LoadUInt32(Take(4));
            if (n > (FData.size() - FPos) / 2) Fail("unexpected end of data");
            Take(2 * n);
            return;
        }
        case TValueType::vaSet:
            // A set is a run of short names closed by an empty one.
            while (!ReadShortName().empty()) {
            }
            return;
        case TValueType::vaCollection: {
            TNesting nesting(*this);
            for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) {
                // An item may be preceded by an integer index; the vaList that opens the item
                // follows it.
                if (IsIntegerTag(t)) {
                    ReadIntegerData(t);
                    t = ReadTag();
                }
                if (t != TValueType::vaList) Fail("a collection item was expected");
                while (!ReadShortName().empty()) SkipValue();
            }
            return;
        }
    }
    // Every tag ReadTag can return has a case above, so only a value made elsewhere gets here.
    Fail("unknown value tag");
}

void TPropertyReader::ReadValueInto(const TPropInfo &p, void *object, std::string_view fullName) {
    const TValueType tag = ReadTag();
    // Steps back over the tag so the error points at it. This is right only while nothing after
    // the tag has been consumed, so the type checks come before any data is read.
    auto wrong = [&]() {
        --FPos;
        Fail("value tag " + std::to_string(static_cast<int>(tag)) + " does not suit the property " + ToStd(fullName));
    };
    switch (p.Kind) {
        case TPropKind::pkInteger:
            if (!IsIntegerTag(tag)) wrong();
            p.SetInt(object, ReadIntegerData(tag));
            return;
        case TPropKind::pkBoolean:
            if (tag == TValueType::vaTrue || tag == TValueType::vaFalse) {
                p.SetBool(object, tag == TValueType::vaTrue);
            } else if (tag == TValueType::vaIdent) {
                const std::string_view id = ReadShortName();
                if (propnames::EqualNoCase(id, "True"))
                    p.SetBool(object, true);
                else if (propnames::EqualNoCase(id, "False"))
                    p.SetBool(object, false);
                else
                    Fail("\"" + ToStd(id) + "\" is not a Boolean value for " + ToStd(fullName));
            } else {
                wrong();
            }
            return;
        case TPropKind::pkEnum: {
            if (tag != TValueType::vaIdent) wrong();
            const std::string_view id = ReadShortName();
            const auto &names = *p.EnumNames;
            // EnumByLength suggests an ordinal from the length of the name alone, negative for no
            // suggestion. Names can share a length, so the suggestion counts only if the text
            // matches.
            const std::int8_t guess = p.EnumByLength[id.size()];
            if (guess >= 0 && propnames::Same(names[static_cast<std::size_t>(guess)], id)) {
                p.SetInt(object, guess);
                return;
            }
            // The slower search ignores case and also finds names whose length led to another
            // ordinal. The position in the list is the value stored.
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (propnames::EqualNoCase(names[i], id)) {
                    p.SetInt(object, static_cast<std::int32_t>(i));
                    return;
                }
            }
            Fail("\"" + ToStd(id) + "\" is not a value of " + ToStd(fullName));
        }
        case TPropKind::pkString:
            if (tag == TValueType::vaString) {
                const std::size_t n = static_cast<unsigned char>(*Take(1));
                // Only vaString goes through the cache; longer and non-ASCII texts are written
                // with other tags and are decoded directly.
                p.SetString(object, CachedString(p, Take(n), n));
                return;
            }
            if (tag != TValueType::vaLString && tag != TValueType::vaWString && tag != TValueType::vaUTF8String)
                wrong();
            p.SetString(object, ReadStringData(tag));
            return;
        case TPropKind::pkFloat:
            if (tag == TValueType::vaExtended)
                p.SetFloat(object, ReadExtendedData());
            else if (IsIntegerTag(tag))
                p.SetFloat(object, TExtended80::FromLongDouble(static_cast<long double>(ReadIntegerData(tag))));
            else
                wrong();
            return;
        case TPropKind::pkCollection:
            if (tag != TValueType::vaCollection) wrong();
            ReadCollection(p, p.Object(object));
            return;
        // These kinds have no value of their own: a nested object's properties and a string list
        // arrive under dotted names, which ReadProperties resolves before calling this method.
        case TPropKind::pkObject:
        case TPropKind::pkStringList:
            wrong();
    }
}

// Each property gets a table of 32 slots in which a newer text replaces an older one. A hit
// returns a QString sharing the slot's buffer, which saves decoding and allocating. Texts over 40
// bytes, and properties beyond the first 16 cached, are decoded directly. Tables are found by the
// address of the TPropInfo, so property tables must not move while a reader is in use.
QString TPropertyReader::CachedString(const TPropInfo &prop, const char *bytes, std::size_t size) {
    if (size > 40) return QString::fromUtf8(bytes, static_cast<qsizetype>(size));
    TStringCache *cache = nullptr;
    for (const auto &c : FStringCaches)
        if (c->Prop == &prop) {
            cache = c.get();
            break;
        }
    if (!cache) {
        if (FStringCaches.size() >= 16) return QString::fromUtf8(bytes, static_cast<qsizetype>(size));
        FStringCaches.push_back(std::make_unique<TStringCache>());
        cache = FStringCaches.back().get();
        cache->Prop = &prop;
    }
    if (cache->Off) return QString::fromUtf8(bytes, static_cast<qsizetype>(size));
    // At the 512th lookup a property with fewer than 128 hits so far, under a quarter, is given
    // up: hashing and comparing would cost more than they save.
    if (++cache->Lookups == 512 && cache->Hits < 128) cache->Off = true;
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    // The mask works as a remainder only because the slot count, 32, is a power of two. Different
    // texts can land in one slot, so the text is compared below.
    QString &slot = cache->Slots[h & (cache->Slots.size() - 1)];
    // Texts of a vaString are ASCII: compare unit by unit.
    if (slot.size() == static_cast<qsizetype>(size) && !slot.isNull()) {
        const char16_t *u = reinterpret_cast<const char16_t *>(slot.utf16());
        std::size_t i = 0;
        while (i < size && u[i] == static_cast<unsigned char>(bytes[i])) ++i;
        if (i == size) {
            ++cache->Hits;
            return slot;
        }
    }
    slot = QString::fromUtf8(bytes, static_cast<qsizetype>(size));
    return slot;
}

void TPropertyReader::ReadCollection(const TPropInfo &p, void *collection) {
    if (PeekTag() == TValueType::vaNull) {  // no items: the collection keeps what it holds
        ReadTag();
        return;
    }
    // The old items go before the first new one is read, so a fault midway leaves the collection
    // with only the items read up to that point.
    p.Clear(collection);
    std::size_t items = 0;
    for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) {
        // Counted before the item is created: exactly kMaxItems are accepted, and the next one
        // fails without being added.
        if (++items > kMaxItems) Fail("more than " + std::to_string(kMaxItems) + " items in " + ToStd(p.Name));
        if (IsIntegerTag(t)) {  // an item's stored index: not used
            ReadIntegerData(t);
            t = ReadTag();
        }
        if (t != TValueType::vaList) {
            --FPos;
            Fail("a collection item was expected in " + ToStd(p.Name));
        }
        // Add supplies the new item and ReadProperties fills it, also consuming the item's closing
        // vaNull as an empty name. The loop then stands at the next item or at the collection's
        // own vaNull.
        ReadProperties(*p.ItemClass, p.Add(collection));
    }
}

void TPropertyReader::ReadStrings(const TPropInfo &p, void *list) {
    const TValueType tag = ReadTag();
    if (tag != TValueType::vaList) {
        --FPos;
        Fail("a list of strings was expected for " + ToStd(p.Name));
    }
    // Gathered locally and handed over only after the closing vaNull, so a fault midway leaves the
    // target list as it was.
    QStringList strings;
    for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) {
        if (static_cast<std::size_t>(strings.size()) >= kMaxItems)
            Fail("more than " + std::to_string(kMaxItems) + " strings in " + ToStd(p.Name));
        strings.append(ReadStringData(t));
    }
    p.SetStrings(list, strings);
}

void TPropertyReader::ReadProperties(const TClassInfo &info, void *object) {
    TNesting nesting(*this);

    std::size_t hint = 0;  // records mostly come in table order
    const std::size_t count = info.Properties.size();
    for (;;) {
        const std::string_view name = ReadShortName();
        if (name.empty()) return;
        // Records mostly follow the table: the expected property first.
        if (hint < count && propnames::Same(info.Properties[hint].Name, name)) {
            const TPropInfo &p = info.Properties[hint];
            // Objects and string lists are not read under a plain name; such a record falls
            // through to the search below, which skips its value.
            if (p.Kind != TPropKind::pkObject && p.Kind != TPropKind::pkStringList) {
                ++hint;
                ReadValueInto(p, object, p.Name);
                continue;
            }
        }
        // Plain names: a search. Properties that hold their defaults are not written, so
        // the record is most likely one a little further along the table.
        if (name.find('.') == std::string_view::npos) {
            const TPropInfo *p = nullptr;
            // Starts at hint + 1 because the entry at hint was tried above. With hint at 1 and a
            // record for entry 3, the search passes 2, finds 3 and sets hint to 4. Find then
            // covers what this misses, such as records out of table order.
            for (std::size_t k = hint + 1; k < count && !p; ++k)
                if (propnames::Same(info.Properties[k].Name, name)) p = &info.Properties[k];
            if (!p) p = info.Find(name);
            if (!p || p->Kind == TPropKind::pkObject || p->Kind == TPropKind::pkStringList) {
                SkipValue();  // a property this class does not have
                continue;
            }
            // The subtraction is valid only because p points into info.Properties, so Find must
            // return an element of that same table.
            hint = static_cast<std::size_t>(p - info.Properties.data()) + 1;
            ReadValueInto(*p, object, p->Name);
            continue;
        }
        // Dotted names: follow the nested objects. The name is copied: reading the value may
        // move the buffer it stands in.
        const std::string dotted(name);
        const TClassInfo *cls = &info;
        void *target = object;
        std::string_view rest = dotted;
        bool handled = false;
        // Each pass takes one part of the name. For "A.B.Strings", A is an object, so target and
        // cls move into it; B is a string list and the rest is "Strings", so ReadStrings takes
        // over. For "A.B", B has no dot after it and its value is read into the object reached
        // through A.
        while (!handled) {
            const std::size_t dot = rest.find('.');
            const std::string_view head = rest.substr(0, dot);
            const TPropInfo *p = cls->Find(head);
            if (!p) break;
            if (dot == std::string_view::npos) {
                if (p->Kind == TPropKind::pkObject || p->Kind == TPropKind::pkStringList) break;
                ReadValueInto(*p, target, dotted);
                handled = true;
                break;
            }
            rest = rest.substr(dot + 1);
            if (p->Kind == TPropKind::pkStringList) {
                if (!propnames::EqualNoCase(rest, "Strings")) break;
                ReadStrings(*p, p->Object(target));
                handled = true;
            } else if ((p->Kind == TPropKind::pkObject || p->Kind == TPropKind::pkCollection) && p->ObjectClass) {
                target = p->Object(target);
                cls = p->ObjectClass;
            } else {
                break;
            }
        }
        // The loop gives up only before touching the value, so the position is still at the tag
        // and skipping one value leads to the next record's name.
        if (!handled) SkipValue();
    }
}
