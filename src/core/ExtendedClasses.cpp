#include "core/ExtendedClasses.h"

#include <zlib.h>

#include <QFile>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/ItemPool.h"
#include "platform/FileUtils.h"
#if defined(VT_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

// Nesting of lists and collections a file may use; deeper input is corrupt, and refusing it
// keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 32;
// A settings file never comes near this; a larger stream is a decompression bomb.
constexpr std::size_t kMaxStreamSize = std::size_t(1) << 30;

template <class T>
inline T LoadWord(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Names are short: a few word compares (overlapping at the end) beat a library call and a
// byte loop alike.
inline bool SameBytes(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char *x = a.data(), *y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (LoadWord<std::uint64_t>(x + i) != LoadWord<std::uint64_t>(y + i)) return false;
        return LoadWord<std::uint64_t>(x + n - 8) == LoadWord<std::uint64_t>(y + n - 8);
    }
    if (n >= 4)
        return LoadWord<std::uint32_t>(x) == LoadWord<std::uint32_t>(y) &&
               LoadWord<std::uint32_t>(x + n - 4) == LoadWord<std::uint32_t>(y + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (SameBytes(a, b))  // names mostly match exactly
        return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
    }
    return true;
}

bool IsIntegerTag(TValueType t) {
    return t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32;
}

std::string ToStd(std::string_view v) {
    return std::string(v.data(), v.size());
}

}  // namespace

// ---- TExtended80 -------------------------------------------------------------------------

TExtended80 TExtended80::FromDouble(double value) {
    TExtended80 r;
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
    std::uint64_t mant = 0;
    std::uint16_t e80 = 0;
    if (exp == 0x7FF) {  // infinity and NaN
        e80 = 0x7FFF;
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    } else if (exp == 0 && frac == 0) {
        e80 = 0;
        mant = 0;
    } else {
        if (exp == 0) {  // subnormal double: normalise, the extended range holds it
            exp = 1;
            while (!(frac & (std::uint64_t(1) << 52))) {
                frac <<= 1;
                --exp;
            }
            frac &= (std::uint64_t(1) << 52) - 1;
        }
        e80 = static_cast<std::uint16_t>(exp - 1023 + 16383);
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    }
    e80 |= sign;
    for (int i = 0; i < 8; ++i) r.Bytes[i] = static_cast<std::uint8_t>(mant >> (8 * i));
    r.Bytes[8] = static_cast<std::uint8_t>(e80);
    r.Bytes[9] = static_cast<std::uint8_t>(e80 >> 8);
    return r;
}

double TExtended80::ToDouble() const {
    std::uint64_t mant = 0;
    for (int i = 0; i < 8; ++i) mant |= std::uint64_t(Bytes[i]) << (8 * i);
    const std::uint16_t se = static_cast<std::uint16_t>(Bytes[8] | (Bytes[9] << 8));
    const bool negative = se & 0x8000;
    const int exp = se & 0x7FFF;
    double v;
    if (exp == 0x7FFF)
        v = (mant << 1) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    else if (exp == 0 && mant == 0)
        v = 0.0;
    else
        v = std::ldexp(static_cast<double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
    return negative ? -v : v;
}

TExtended80 TExtended80::FromLongDouble(long double value) {
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
    TExtended80 r;
    std::memcpy(r.Bytes, &value, 10);
    return r;
#else
    return FromDouble(static_cast<double>(value));
#endif
}

long double TExtended80::ToLongDouble() const {
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
    long double v = 0;
    std::memcpy(&v, Bytes, 10);
    return v;
#else
    return ToDouble();
#endif
}

bool TExtended80::IsZero() const {
    for (int i = 0; i < 9; ++i)
        if (Bytes[i]) return false;
    return (Bytes[9] & 0x7F) == 0;
}

bool TExtended80::operator==(const TExtended80 &other) const {
    return std::memcmp(Bytes, other.Bytes, 10) == 0;
}

// ---- TClassInfo --------------------------------------------------------------------------

const TPropInfo *TClassInfo::Find(std::string_view name) const {
    for (const TPropInfo &p : Properties)
        if (EqualNoCase(p.Name, name)) return &p;
    return nullptr;
}

// ---- Writer ------------------------------------------------------------------------------

void TPropertyWriter::WriteSignature() {
    FData.append("TPF0", 4);
}

void TPropertyWriter::WriteShortName(std::string_view name) {
    if (name.size() > 255) throw EStoreError("name longer than 255 bytes: " + ToStd(name.substr(0, 40)) + "...");
    FData.push_back(static_cast<char>(name.size()));
    FData.append(name.data(), name.size());
}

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

static void AppendUInt32(std::string &out, std::uint32_t v) {
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                 static_cast<char>(v >> 24)};
    out.append(b, 4);
}

void TPropertyWriter::WriteString(const QString &text) {
    const qsizetype len = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    bool ascii = true;
    for (qsizetype i = 0; i < len && ascii; ++i) ascii = units[i] < 0x80;
    if (ascii && len > 0) {  // the common case: UTF-8 form = the units themselves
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
        AppendUInt32(FData, static_cast<std::uint32_t>(len));
        for (qsizetype i = 0; i < len; ++i) {
            FData.push_back(static_cast<char>(units[i] & 0xFF));
            FData.push_back(static_cast<char>(units[i] >> 8));
        }
    }
}

void TPropertyWriter::WriteExtended(const TExtended80 &value) {
    WriteTag(TValueType::vaExtended);
    WriteRaw(value.Bytes, 10);
}

void TPropertyWriter::WriteProperties(const TClassInfo &info, const void *object, const std::string &prefix) {
    auto name = [&](const TPropInfo &p) {
        if (prefix.empty()) {
            WriteShortName(p.Name);
        } else {
            std::string full = prefix;
            full.append(p.Name);
            WriteShortName(full);
        }
    };
    for (const TPropInfo &p : info.Properties) {
        switch (p.Kind) {
            case TPropKind::pkInteger: {
                const std::int32_t v = p.GetInt(object);
                if (p.SkipWhenZero && v == 0) break;
                name(p);
                WriteInteger(v);
                break;
            }
            case TPropKind::pkBoolean:
                name(p);
                WriteBoolean(p.GetBool(object));
                break;
            case TPropKind::pkEnum: {
                const std::int32_t v = p.GetInt(object);
                if (v < 0 || static_cast<std::size_t>(v) >= p.EnumNames->size())
                    throw EStoreError("value " + std::to_string(v) + " of " + ToStd(p.Name) + " has no name");
                name(p);
                WriteIdent((*p.EnumNames)[static_cast<std::size_t>(v)]);
                break;
            }
            case TPropKind::pkString: {
                const QString v = p.GetString(object);
                if (v.isEmpty()) break;
                name(p);
                WriteString(v);
                break;
            }
            case TPropKind::pkFloat: {
                const TExtended80 v = p.GetFloat(object);
                if (v.IsZero()) break;
                name(p);
                WriteExtended(v);
                break;
            }
            case TPropKind::pkObject: {
                const void *child = p.Object(const_cast<void *>(object));
                WriteProperties(*p.ObjectClass, child, prefix + ToStd(p.Name) + ".");
                break;
            }
            case TPropKind::pkCollection: {
                const void *coll = p.Object(const_cast<void *>(object));
                if (p.ObjectClass) WriteProperties(*p.ObjectClass, coll, prefix + ToStd(p.Name) + ".");
                name(p);
                WriteTag(TValueType::vaCollection);
                const int count = p.Count(coll);
                const std::string none;
                for (int i = 0; i < count; ++i) {
                    WriteTag(TValueType::vaList);
                    WriteProperties(*p.ItemClass, p.Item(coll, i), none);
                    WriteTag(TValueType::vaNull);
                }
                WriteTag(TValueType::vaNull);
                break;
            }
            case TPropKind::pkStringList: {
                const QStringList strings = p.GetStrings(p.Object(const_cast<void *>(object)));
                if (strings.isEmpty()) break;
                WriteShortName(prefix + ToStd(p.Name) + ".Strings");
                WriteTag(TValueType::vaList);
                for (const QString &s : strings) {
                    if (s.isEmpty()) {
                        WriteTag(TValueType::vaWString);
                        AppendUInt32(FData, 0);
                    } else {
                        WriteString(s);
                    }
                }
                WriteTag(TValueType::vaNull);
                break;
            }
        }
    }
}

// ---- Reader ------------------------------------------------------------------------------

void TPropertyReader::Fail(const std::string &what) const {
    throw EStoreError(what + " (at byte " + std::to_string(FBase + FPos) + " of the property stream)");
}

const char *TPropertyReader::TakeMore(std::size_t count) {
    if (!FSource) Fail("unexpected end of data");
    // Values are read where the source put them; only one that spans pieces is put together
    // here, and the rest of the current piece must be set aside before the next one comes.
    FBuffer.assign(FData.data() + FPos, FData.size() - FPos);
    std::size_t next = FBase + FData.size();  // stream offset of the next piece
    FData = std::string_view();
    FPos = 0;
    for (;;) {
        std::string_view piece;
        if (!FSource->Next(piece)) {
            FBase = next - FBuffer.size();
            Fail("unexpected end of data");
        }
        FBase = next;
        if (FBuffer.empty() && piece.size() >= count) {
            FData = piece;
            FPos = count;
            return piece.data();
        }
        const std::size_t need = count - FBuffer.size();
        if (piece.size() >= need) {
            FBuffer.append(piece.data(), need);
            FData = piece;
            FPos = need;
            return FBuffer.data();
        }
        FBuffer.append(piece.data(), piece.size());
        next += piece.size();
    }
}

static std::uint32_t LoadUInt32(const char *p) {
    return std::uint32_t(static_cast<unsigned char>(p[0])) | (std::uint32_t(static_cast<unsigned char>(p[1])) << 8) |
           (std::uint32_t(static_cast<unsigned char>(p[2])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(p[3])) << 24);
}

void TPropertyReader::ReadSignature() {
    const char *p = Take(4);
    if (std::memcmp(p, "TPF0", 4) != 0) {
        FPos = 0;
        Fail("not a property stream: the signature \"TPF0\" is missing");
    }
}

std::string_view TPropertyReader::ReadShortName() {
    if (FPos < FData.size()) {  // the usual case: length and name at hand
        const std::size_t n = static_cast<unsigned char>(FData[FPos]);
        if (n < FData.size() - FPos) {
            const char *p = FData.data() + FPos + 1;
            FPos += n + 1;
            return std::string_view(p, n);
        }
    }
    const std::size_t n = static_cast<unsigned char>(*Take(1));
    const char *p = Take(n);
    return std::string_view(p, n);
}

TValueType TPropertyReader::ReadTag() {
    const unsigned char t = static_cast<unsigned char>(*Take(1));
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
            if (n > kMaxStreamSize / 2) Fail("unexpected end of data");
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

void TPropertyReader::SkipValueData(TValueType tag) {
    static thread_local int depth = 0;
    struct TDepth {
        TDepth(const TPropertyReader &r) {
            if (++depth > kMaxDepth) {
                depth = 0;
                r.Fail("values nested too deeply");
            }
        }
        ~TDepth() { --depth; }
    };
    switch (tag) {
        case TValueType::vaNull:
        case TValueType::vaFalse:
        case TValueType::vaTrue:
        case TValueType::vaNil:
            return;
        case TValueType::vaList: {
            TDepth guard(*this);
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
            const std::size_t n = LoadUInt32(Take(4));
            if (n > kMaxStreamSize) Fail("unexpected end of data");
            Take(n);
            return;
        }
        case TValueType::vaWString: {
            const std::size_t n = LoadUInt32(Take(4));
            if (n > kMaxStreamSize / 2) Fail("unexpected end of data");
            Take(2 * n);
            return;
        }
        case TValueType::vaSet:
            while (!ReadShortName().empty()) {
            }
            return;
        case TValueType::vaCollection: {
            TDepth guard(*this);
            for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) {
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
    Fail("unknown value tag");
}

void TPropertyReader::ReadValueInto(const TPropInfo &p, void *object, std::string_view fullName) {
    const TValueType tag = ReadTag();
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
                if (EqualNoCase(id, "True"))
                    p.SetBool(object, true);
                else if (EqualNoCase(id, "False"))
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
            const std::int8_t guess = p.EnumByLength[id.size()];
            if (guess >= 0 && SameBytes(names[static_cast<std::size_t>(guess)], id)) {
                p.SetInt(object, guess);
                return;
            }
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (EqualNoCase(names[i], id)) {
                    p.SetInt(object, static_cast<std::int32_t>(i));
                    return;
                }
            }
            Fail("\"" + ToStd(id) + "\" is not a value of " + ToStd(fullName));
        }
        case TPropKind::pkString:
            if (tag == TValueType::vaString) {
                const std::size_t n = static_cast<unsigned char>(*Take(1));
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
        case TPropKind::pkObject:
        case TPropKind::pkStringList:
            wrong();
    }
}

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
    if (++cache->Lookups == 512 && cache->Hits < 128) cache->Off = true;
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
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
    p.Clear(collection);
    for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) {
        if (IsIntegerTag(t)) {  // an item's stored index: not used
            ReadIntegerData(t);
            t = ReadTag();
        }
        if (t != TValueType::vaList) {
            --FPos;
            Fail("a collection item was expected in " + ToStd(p.Name));
        }
        ReadProperties(*p.ItemClass, p.Add(collection));
    }
}

void TPropertyReader::ReadStrings(const TPropInfo &p, void *list) {
    const TValueType tag = ReadTag();
    if (tag != TValueType::vaList) {
        --FPos;
        Fail("a list of strings was expected for " + ToStd(p.Name));
    }
    QStringList strings;
    for (TValueType t = ReadTag(); t != TValueType::vaNull; t = ReadTag()) strings.append(ReadStringData(t));
    p.SetStrings(list, strings);
}

void TPropertyReader::ReadProperties(const TClassInfo &info, void *object) {
    static thread_local int depth = 0;
    if (depth >= kMaxDepth) Fail("objects nested too deeply");
    ++depth;
    struct TLeave {
        ~TLeave() { --depth; }
    } leave;

    std::size_t hint = 0;  // records mostly come in table order
    const std::size_t count = info.Properties.size();
    for (;;) {
        const std::string_view name = ReadShortName();
        if (name.empty()) return;
        // Records mostly follow the table: the expected property first.
        if (hint < count && SameBytes(info.Properties[hint].Name, name)) {
            const TPropInfo &p = info.Properties[hint];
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
            for (std::size_t k = hint + 1; k < count && !p; ++k)
                if (SameBytes(info.Properties[k].Name, name)) p = &info.Properties[k];
            if (!p) p = info.Find(name);
            if (!p || p->Kind == TPropKind::pkObject || p->Kind == TPropKind::pkStringList) {
                SkipValue();  // a property this class does not have
                continue;
            }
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
                if (!EqualNoCase(rest, "Strings")) break;
                ReadStrings(*p, p->Object(target));
                handled = true;
            } else if ((p->Kind == TPropKind::pkObject || p->Kind == TPropKind::pkCollection) && p->ObjectClass) {
                target = p->Object(target);
                cls = p->ObjectClass;
            } else {
                break;
            }
        }
        if (!handled) SkipValue();
    }
}

// ---- zlib --------------------------------------------------------------------------------

std::string CompressStore(std::string_view stream) {
    uLongf size = compressBound(static_cast<uLong>(stream.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                             reinterpret_cast<const Bytef *>(stream.data()), static_cast<uLong>(stream.size()), 9);
    if (rc != Z_OK) throw EStoreError("compression failed (zlib error " + std::to_string(rc) + ")");
    out.resize(size);
    return out;
}

TStoreBuffer InflateStore(std::string_view file) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EStoreError("cannot start decompression");
    // Settings compress about eightfold; the buffer is not zero-filled, and grows by doubling.
    std::size_t capacity = std::clamp<std::size_t>(file.size() * 8, 4096, kMaxStreamSize);
    auto data = std::unique_ptr<char[]>(new char[capacity]);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(file.data()));
    z.avail_in = static_cast<uInt>(file.size());
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (produced == capacity) {
            if (capacity >= kMaxStreamSize) {
                inflateEnd(&z);
                throw EStoreError("the settings data is implausibly large");
            }
            const std::size_t bigger = std::min(capacity * 2, kMaxStreamSize);
            auto grown = std::unique_ptr<char[]>(new char[bigger]);
            std::memcpy(grown.get(), data.get(), produced);
            data = std::move(grown);
            capacity = bigger;
        }
        z.next_out = reinterpret_cast<Bytef *>(data.get() + produced);
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - produced, UINT32_MAX));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
        if (rc == Z_BUF_ERROR && produced == capacity) rc = Z_OK;
    }
    const std::size_t rest = z.avail_in;
    const char *msg = z.msg;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        if (rc == Z_OK || rc == Z_BUF_ERROR) throw EStoreError("the compressed data is truncated");
        throw EStoreError(std::string("the data is not a valid zlib stream") + (msg ? std::string(": ") + msg : ""));
    }
    if (rest != 0) throw EStoreError("unexpected data after the compressed stream");
    return TStoreBuffer{std::move(data), produced};
}

namespace {

// Decompresses on a thread of its own while the reader parses what is already out: a load
// then takes about as long as the slower of the two, not their sum. The thread fills a ring
// of slots in one block (a huge page) that the reader reads in place: no allocation and no
// copy per piece, and the memory stays warm.
class TInflateThread : public TStreamSource {
public:
    explicit TInflateThread(std::string_view file) : FFile(file), FRing(kSlots * kSlot), FThread([this] { Run(); }) {}
    ~TInflateThread() override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FCancel = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    bool Next(std::string_view &piece) override {
        std::unique_lock<std::mutex> lock(FLock);
        if (FHeld) {  // the reader is done with the previous piece: its slot can be filled again
            ++FReleased;
            FHeld = false;
            FChanged.notify_all();
        }
        FChanged.wait(lock, [this] { return FFilled > FTaken || FDone; });
        if (FFilled == FTaken) {
            if (!FError.empty()) throw EStoreError(FError);
            return false;
        }
        const std::size_t slot = FTaken % kSlots;
        piece = std::string_view(SlotData(slot), FSizes[slot]);
        ++FTaken;
        FHeld = true;
        return true;
    }

    // Waits for the end of the stream, dropping what the reader no longer needs; throws what
    // the decompression found wrong.
    void Finish() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FTaken = FReleased = FFilled;
            FHeld = false;
            FChanged.notify_all();
            if (FDone) break;
            FChanged.wait(lock, [this] { return FDone || FFilled > FTaken; });
        }
        if (!FError.empty()) throw EStoreError(FError);
    }

private:
    static constexpr std::size_t kSlot = 256 * 1024;
    static constexpr std::size_t kSlots = 8;  // bounds how far the thread runs ahead

    char *SlotData(std::size_t slot) const { return static_cast<char *>(FRing.Data()) + slot * kSlot; }

    void Run() {
        std::string error;
        try {
            Inflate();
        } catch (const std::exception &e) {
            error = e.what();
        }
        std::lock_guard<std::mutex> lock(FLock);
        if (error.empty() && !FCancel) error = FEndError;
        FError = error;
        FDone = true;
        FChanged.notify_all();
    }

    void Inflate() {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) throw EStoreError("cannot start decompression");
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(FFile.data()));
        z.avail_in = static_cast<uInt>(FFile.size());
        std::size_t total = 0, filled = 0;
        int rc = Z_OK;
        while (rc == Z_OK) {
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait(lock, [&] { return filled - FReleased < kSlots || FCancel; });
                if (FCancel) {
                    inflateEnd(&z);
                    return;
                }
            }
            // The slot is free: the reader released it under the lock.
            const std::size_t slot = filled % kSlots;
            z.next_out = reinterpret_cast<Bytef *>(SlotData(slot));
            z.avail_out = static_cast<uInt>(kSlot);
            rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t size = kSlot - z.avail_out;
            total += size;
            if (total > kMaxStreamSize) {
                inflateEnd(&z);
                throw EStoreError("the settings data is implausibly large");
            }
            if (size > 0) {
                std::lock_guard<std::mutex> lock(FLock);
                FSizes[slot] = size;
                FFilled = ++filled;
                FChanged.notify_all();
            }
        }
        const std::size_t rest = z.avail_in;
        const char *msg = z.msg;
        const std::string text = msg ? std::string(": ") + msg : std::string();
        inflateEnd(&z);
        if (rc != Z_STREAM_END) {
            if (rc == Z_OK || rc == Z_BUF_ERROR)
                FEndError = "the compressed data is truncated";
            else
                FEndError = "the data is not a valid zlib stream" + text;
        } else if (rest != 0) {
            FEndError = "unexpected data after the compressed stream";
        }
    }

    std::string_view FFile;
    TLargeBlock FRing;
    std::array<std::size_t, kSlots> FSizes{};
    std::mutex FLock;
    std::condition_variable FChanged;
    std::size_t FFilled = 0;    // slots filled so far
    std::size_t FTaken = 0;     // slots handed to the reader
    std::size_t FReleased = 0;  // slots the reader is done with
    bool FHeld = false;         // the reader holds the last slot handed out
    bool FDone = false;
    bool FCancel = false;
    std::string FError;
    std::string FEndError;  // written by the thread only, read under the lock after FDone
    std::thread FThread;    // last: starts once everything above exists
};

// Below this the thread is not worth starting.
constexpr std::size_t kPipelineFrom = 256 * 1024;

}  // namespace

std::string DecompressStore(std::string_view file) {
    return std::string(InflateStore(file).View());
}

// ---- TSaveLoadComponent ------------------------------------------------------------------

std::vector<TPropInfo> TSaveLoadComponent::BaseProperties() {
    return {props::Integer<TSaveLoadComponent, &TSaveLoadComponent::Tag, &TSaveLoadComponent::SetTag>("Tag", true)};
}

std::string TSaveLoadComponent::SaveToStream() const {
    const TClassInfo &info = ClassInfo();
    TPropertyWriter w;
    w.Data().reserve(4096);
    w.WriteSignature();
    w.WriteShortName(info.ClassName);
    w.WriteShortName(FName.toUtf8().toStdString());
    w.WriteProperties(info, this, std::string());
    w.WriteTag(TValueType::vaNull);  // end of properties
    w.WriteTag(TValueType::vaNull);  // end of children
    return std::move(w.Data());
}

void TSaveLoadComponent::LoadFromStream(std::string_view stream) {
    TPropertyReader r(stream);
    LoadFromReader(r);
}

void TSaveLoadComponent::LoadFromReader(TPropertyReader &r) {
    r.ReadSignature();
    r.ReadShortName();  // the class name: the instance decides what it is
    const std::string_view name = r.ReadShortName();
    SetName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    r.ReadProperties(ClassInfo(), this);
    if (r.ReadTag() != TValueType::vaNull) r.Fail("child components are not supported");
}

void TSaveLoadComponent::SaveToFile(const QString &FileName) {
    const std::string data = CompressStore(SaveToStream());
    std::string error;
    if (!platform::WriteFileAtomically(FileName.toStdString(), data, &error))
        throw EStoreError("cannot write \"" + FileName.toStdString() + "\": " + error);
}

namespace {

// A regular file's bytes in one block of its size (offered for huge pages): read into a
// growing string, a settings file of megabytes took a page fault per 4 KiB on every load.
// False when that does not work out; the ordinary reader then tries, and reports errors.
bool ReadIntoBlock(const QString &FileName, TLargeBlock &block, std::string_view &bytes) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly) || file.isSequential() || file.size() <= 0) return false;
    const qint64 size = file.size();
    block = TLargeBlock(static_cast<std::size_t>(size));
    char *data = static_cast<char *>(block.Data());
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(data + done, size - done);
        if (n < 0) return false;
        if (n == 0) break;  // the file shrank meanwhile
        done += n;
    }
    if (done == size && !file.atEnd()) return false;  // it grew meanwhile
    bytes = std::string_view(data, static_cast<std::size_t>(done));
    return true;
}

#if defined(VT_HAVE_LIBDEFLATE)
// The whole stream decompressed in one go, about three times as fast as zlib's inflate: into a
// block far larger than settings ever expand to (address space only; pages are touched as they
// are written). False for anything short of a complete stream that fills the file exactly and
// fits: zlib's reader then takes over and says what is wrong.
bool InflateAtOnce(std::string_view file, TLargeBlock &block, std::string_view &stream) {
    const std::size_t capacity = std::min(kMaxStreamSize, std::max<std::size_t>(file.size() * 32, 1 << 20));
    struct TDecompressor {
        libdeflate_decompressor *D = libdeflate_alloc_decompressor();
        ~TDecompressor() {
            if (D) libdeflate_free_decompressor(D);
        }
    } d;
    if (!d.D) return false;
    block = TLargeBlock(capacity);
    std::size_t in = 0, out = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d.D, file.data(), file.size(), block.Data(), capacity, &in, &out);
    if (rc != LIBDEFLATE_SUCCESS || in != file.size()) return false;
    stream = std::string_view(static_cast<const char *>(block.Data()), out);
    return true;
}
#endif

}  // namespace

void TSaveLoadComponent::LoadFromFile(const QString &FileName) {
    if (!QFile::exists(FileName)) return;
    TLargeBlock block;
    std::string_view data;
    std::string whole, error;
    if (!ReadIntoBlock(FileName, block, data)) {
        if (!platform::ReadWholeFile(FileName.toStdString(), whole, &error))
            throw EStoreError("cannot read \"" + FileName.toStdString() + "\": " + error);
        data = whole;
    }
#if defined(VT_HAVE_LIBDEFLATE)
    if (data.size() >= kPipelineFrom) {
        TLargeBlock decompressed;
        std::string_view stream;
        if (InflateAtOnce(data, decompressed, stream)) {
            LoadFromStream(stream);
            return;
        }
    }
#endif
    if (data.size() < kPipelineFrom) {
        const TStoreBuffer stream = InflateStore(data);
        LoadFromStream(stream.View());
        return;
    }
    TInflateThread source(data);
    TPropertyReader reader(source);
    LoadFromReader(reader);
    source.Finish();  // a fault past the end of the properties still counts
}
