/*
 * Finds the country of an IPv4 address in a sorted table of packed range records, helped by an
 * index over the address's upper 16 bits that can answer without a search. Built-in bytes and CSV
 * text both end in LoadTables, which checks them, builds that index and only then replaces the
 * held tables. A look-up goes from block to range record, and from the record's country index
 * through FByIndex to the country. Look-ups take no lock, so loading must be over before other
 * threads start them; the loader thread's LoadNow provides that wait.
 */
#include "common/CountryDatabase.h"

#include <cstring>
#include <string>
#include <string_view>

#include "common/CountryTables.h"
#include "common/MyExceptions.h"
#include "platform/FileUtils.h"

namespace {

// Puts the number together byte by byte because records are 9 bytes long, so most fields are not
// aligned for a direct 32-bit read. The unsigned cast keeps bytes above 127 from being
// sign-extended.
std::uint32_t ReadU32(const char *p) {
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

void AppendU32(QByteArray &out, std::uint32_t v) {
    const char bytes[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    out.append(bytes, 4);
}

// One shared object, so that CountryOfAddress can return a reference even when it finds nothing.
const TCountryInfo &EmptyCountry() {
    static const TCountryInfo empty;
    return empty;
}

[[noreturn]] void Fail(const QString &where, const QString &what) {
    throw EConvertError(where + QStringLiteral(": ") + what);
}

// A decimal number of at most `max`, digits only.
bool ParseDecimal(std::string_view text, std::uint64_t max, std::uint64_t &value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + std::uint64_t(c - '0');
        // Checking after each digit keeps the value at or below `max` before the next
        // multiplication, so with the 32-bit limits used here the 64-bit value cannot overflow.
        if (value > max) return false;
    }
    return true;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return false;
    return true;
}

// The lines of a text file without their line ends; empty lines are left out.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line keeps its place in the result, so the callers' line counts match the file;
        // they skip it themselves.
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

// ---- Lookups -------------------------------------------------------------------------------

std::uint32_t TCountryDatabase::AddressFromText(QStringView ip) {
    std::uint32_t address = 0;
    qsizetype pos = 0;
    for (int part = 0; part < 4; ++part) {
        // The first three parts end at a dot; the fourth is the rest of the text.
        qsizetype end = part < 3 ? ip.indexOf(QLatin1Char('.'), pos) : ip.size();
        // Text with too few dots ends up here: "1.2.3" has no dot after its third part.
        if (end < 0) throw EConvertError(QStringLiteral("'%1' is not an IPv4 address").arg(ip));
        if (end == pos) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(QString()));
        std::uint64_t value = 0;
        // The fourth part runs to the end of the text, so a fifth part fails here on its dot.
        for (qsizetype i = pos; i < end; ++i) {
            const char16_t c = ip[i].unicode();
            if (c < u'0' || c > u'9' || value > 0x7FFFFFFF)
                throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(ip.mid(pos, end - pos)));
            value = value * 10 + (c - u'0');
        }
        if (value > 0x7FFFFFFF)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(ip.mid(pos, end - pos)));
        address = address << 8 | std::uint32_t(value % 256);
        pos = end + 1;
    }
    return address;
}

// The reference points into FCountries or to the shared empty country; the former is valid only
// until the next load.
const TCountryInfo &TCountryDatabase::CountryOfAddress(std::uint32_t Address) const {
    const char *data = FRanges.constData();
    // Must come before the array reads: until a first load both block vectors are empty and
    // FByIndex holds zeros, not -1.
    if (FBlockStart.empty()) return EmptyCountry();
    // The last range that starts at or below the address: every range before the block's
    // first one does, none after the next block's first one does.
    const std::uint32_t block = Address >> 16;
    // A nonzero entry settles the whole block: 1 means no range, 9 means country index 7. FByIndex
    // is still consulted, since a range may carry an index that has no country record.
    if (const std::uint16_t known = FBlockCountry[block]) {
        if (known == 1) return EmptyCountry();
        const int at = FByIndex[known - 2];
        return at < 0 ? EmptyCountry() : FCountries[static_cast<size_t>(at)];
    }
    // Finds the first range that starts above the address; the candidate is the one before it,
    // possibly from an earlier block. With ranges 65000-70000 and 80000-90000, block 1 gives lo =
    // 1 and hi = 2. Address 66000 ends with lo = 1, so record 0 is checked and matches.
    qsizetype lo = FBlockStart[block], hi = FBlockStart[block + 1];
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (ReadU32(data + mid * RangeRecordSize) <= Address)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return EmptyCountry();
    const char *record = data + (lo - 1) * RangeRecordSize;
    // The candidate starts low enough but may end too early: in the same example 75000 also leads
    // to record 0, which stops at 70000.
    if (Address > ReadU32(record + 4)) return EmptyCountry();
    const int at = FByIndex[static_cast<unsigned char>(record[8])];
    return at < 0 ? EmptyCountry() : FCountries[static_cast<size_t>(at)];
}

TCountryInfo TCountryDatabase::GetCountryByIp(QStringView ip) const {
    return CountryOfAddress(AddressFromText(ip));
}

TNetRange TCountryDatabase::Range(int Index) const {
    if (Index < 0 || Index >= RangeCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    const char *record = FRanges.constData() + qsizetype(Index) * RangeRecordSize;
    return TNetRange{ReadU32(record), ReadU32(record + 4), static_cast<std::uint8_t>(record[8])};
}

// ---- Tables ----------------------------------------------------------------------------------

void TCountryDatabase::LoadDatabase(const QString &) {
    // The built-in bytes live as long as the program: a raw view, no copy.
    const QByteArrayView ips = countrytables::WhoisIps();
    const QByteArrayView countries = countrytables::WhoisCountry();
    // Only the range bytes stay in use as a view; LoadTables copies the codes and names into
    // strings of their own.
    LoadTables(QByteArray::fromRawData(ips.data(), ips.size()),
               QByteArray::fromRawData(countries.data(), countries.size()));
}

// Everything is checked and built in local variables first, so a malformed table throws while the
// tables held before are still intact.
void TCountryDatabase::LoadTables(const QByteArray &Ranges, const QByteArray &Countries) {
    if (Ranges.size() % RangeRecordSize != 0)
        Fail(QStringLiteral("address ranges"),
             QStringLiteral("%1 bytes is not a whole number of records").arg(Ranges.size()));
    // Lookups halve the table, so it must be in order and without overlaps.
    const char *data = Ranges.constData();
    const qsizetype count = Ranges.size() / RangeRecordSize;
    for (qsizetype i = 0; i < count; ++i) {
        const std::uint32_t start = ReadU32(data + i * RangeRecordSize), end = ReadU32(data + i * RangeRecordSize + 4);
        // Ends are inclusive, so a range may not start on the previous end: 10-20 followed by
        // 20-30 is refused, 21-30 is accepted.
        if (start > end || (i > 0 && start <= ReadU32(data + (i - 1) * RangeRecordSize + 4)))
            Fail(QStringLiteral("address ranges"),
                 QStringLiteral("range %1 is out of order or overlaps the one before").arg(i + 1));
    }

    std::vector<TCountryInfo> countries;
    qsizetype pos = 0;
    const char *c = Countries.constData();
    while (pos < Countries.size()) {
        TCountryInfo info;
        if (Countries.size() - pos < 2) Fail(QStringLiteral("countries"), QStringLiteral("record cut short"));
        info.cIndex = static_cast<std::uint8_t>(c[pos]);
        const int codeLength = static_cast<unsigned char>(c[pos + 1]);
        pos += 2;
        // The extra 1 is the name's length byte, which is read right after the code. A record with
        // "US" and "United States" takes 1 + 1 + 2 + 1 + 13 = 18 bytes.
        if (Countries.size() - pos < codeLength + 1)
            Fail(QStringLiteral("countries"), QStringLiteral("record cut short"));
        info.code = QString::fromLatin1(c + pos, codeLength);
        pos += codeLength;
        const int nameLength = static_cast<unsigned char>(c[pos]);
        pos += 1;
        if (Countries.size() - pos < nameLength) Fail(QStringLiteral("countries"), QStringLiteral("record cut short"));
        info.name = QString::fromLatin1(c + pos, nameLength);
        pos += nameLength;
        countries.push_back(std::move(info));
    }

    // One entry more than there are blocks, so that the last block also has an upper bound at
    // block + 1. That entry's address is 2^32, hence the 64-bit blockAddress. As k never moves
    // back, the ranges are passed over once.
    std::vector<std::uint32_t> blockStart(65537);
    qsizetype k = 0;
    for (std::uint32_t block = 0; block <= 65536; ++block) {
        const std::uint64_t blockAddress = std::uint64_t(block) << 16;
        while (k < count && ReadU32(data + k * RangeRecordSize) < blockAddress) ++k;
        blockStart[block] = std::uint32_t(k);
    }

    // Country index 255 is stored as 257, which is why an entry needs 16 bits.
    std::vector<std::uint16_t> blockCountry(65536, 0);
    for (std::uint32_t block = 0; block < 65536; ++block) {
        const std::uint32_t lo = block << 16, hi = lo | 0xFFFF;
        const qsizetype first = blockStart[block], next = blockStart[block + 1];
        // Ranges are sorted and disjoint, so of those starting below this block only the last can
        // reach into it.
        const char *before = first > 0 ? data + (first - 1) * RangeRecordSize : nullptr;
        const bool beforeTouches = before && ReadU32(before + 4) >= lo;
        if (first == next) {
            if (!beforeTouches)
                blockCountry[block] = 1;
            else if (ReadU32(before + 4) >= hi)
                blockCountry[block] = std::uint16_t(2 + static_cast<unsigned char>(before[8]));
        } else if (next - first == 1 && !beforeTouches) {
            const char *only = data + first * RangeRecordSize;
            if (ReadU32(only) == lo && ReadU32(only + 4) >= hi)
                blockCountry[block] = std::uint16_t(2 + static_cast<unsigned char>(only[8]));
        }
    }

    // Nothing is replaced before this point. IndexCountries must come last, because it reads the
    // new FCountries.
    FRanges = Ranges;
    FBlockStart = std::move(blockStart);
    FBlockCountry = std::move(blockCountry);
    FCountries = std::move(countries);
    IndexCountries();
}

void TCountryDatabase::IndexCountries() {
    FByIndex.fill(-1);
    // With a duplicate index the first record wins; later ones stay in FCountries but no look-up
    // reaches them.
    for (size_t i = 0; i < FCountries.size(); ++i)
        if (FByIndex[FCountries[i].cIndex] < 0) FByIndex[FCountries[i].cIndex] = static_cast<int>(i);
}

// Packs the text into the built-in layouts and hands it to LoadTables, which does the order and
// overlap checks. Nothing is sorted here, so ip.csv must already be in ascending order.
void TCountryDatabase::DatabaseFromCSV(const QString &Folder) {
    auto read = [](const QString &path) {
        std::string data, error;
        if (!platform::ReadWholeFile(path.toStdString(), data, &error)) Fail(path, QString::fromStdString(error));
        return data;
    };
    const QString ipPath = Folder + QStringLiteral("/ip.csv");
    const QString ccPath = Folder + QStringLiteral("/cc.csv");
    const std::string ipText = read(ipPath);
    const std::string ccText = read(ccPath);

    QByteArray ranges;
    int lineNo = 0;
    for (std::string_view line : Lines(ipText)) {
        ++lineNo;
        if (line.empty()) continue;
        const size_t a = line.find(';'), b = a == std::string_view::npos ? a : line.find(';', a + 1);
        std::uint64_t start = 0, end = 0, index = 0;
        // b is also npos when the first semicolon is missing, so this one test covers both.
        if (b == std::string_view::npos || !ParseDecimal(line.substr(0, a), 0xFFFFFFFFu, start) ||
            !ParseDecimal(line.substr(a + 1, b - a - 1), 0xFFFFFFFFu, end) ||
            !ParseDecimal(line.substr(b + 1), 255, index))
            Fail(QStringLiteral("%1 line %2").arg(ipPath).arg(lineNo), QStringLiteral("expected start;end;index"));
        // "16777216;16777471;5" becomes the bytes 0 0 0 1, 255 0 0 1, 5.
        AppendU32(ranges, std::uint32_t(start));
        AppendU32(ranges, std::uint32_t(end));
        ranges.append(char(index));
    }

    QByteArray countries;
    lineNo = 0;
    for (std::string_view line : Lines(ccText)) {
        ++lineNo;
        if (line.empty()) continue;
        const size_t a = line.find(';'), b = a == std::string_view::npos ? a : line.find(';', a + 1);
        std::uint64_t index = 0;
        if (b == std::string_view::npos || !ParseDecimal(line.substr(0, a), 255, index))
            Fail(QStringLiteral("%1 line %2").arg(ccPath).arg(lineNo), QStringLiteral("expected index;code;name"));
        const std::string_view code = line.substr(a + 1, b - a - 1), name = line.substr(b + 1);
        // Each length is stored in one byte, hence the limit of 255; ASCII makes one byte one
        // character when LoadTables reads it as Latin-1.
        if (code.size() > 255 || name.size() > 255 || !IsAscii(code) || !IsAscii(name))
            Fail(QStringLiteral("%1 line %2").arg(ccPath).arg(lineNo),
                 QStringLiteral("code and name must be ASCII, at most 255 characters"));
        countries.append(char(index));
        countries.append(char(code.size()));
        countries.append(code.data(), qsizetype(code.size()));
        countries.append(char(name.size()));
        countries.append(name.data(), qsizetype(name.size()));
    }
    LoadTables(ranges, countries);
}

void TCountryDatabase::SaveDatabase(const QString &Folder) const {
    QByteArray countries;
    for (const TCountryInfo &info : FCountries) {
        const QByteArray code = info.code.toLatin1(), name = info.name.toLatin1();
        countries.append(char(info.cIndex));
        // The length fits its byte, because LoadTables read it from one and Latin-1 writes one
        // byte per character.
        countries.append(char(code.size()));
        countries.append(code);
        countries.append(char(name.size()));
        countries.append(name);
    }
    std::string error;
    const QString ipPath = Folder + QStringLiteral("/ip.db"), ccPath = Folder + QStringLiteral("/cc.db");
    if (!platform::WriteFileAtomically(ipPath.toStdString(),
                                       std::string_view(FRanges.constData(), size_t(FRanges.size())), &error))
        Fail(ipPath, QString::fromStdString(error));
    if (!platform::WriteFileAtomically(ccPath.toStdString(),
                                       std::string_view(countries.constData(), size_t(countries.size())), &error))
        Fail(ccPath, QString::fromStdString(error));
}

// ---- Loader thread ---------------------------------------------------------------------------

TCountryDatabaseThread::TCountryDatabaseThread(std::shared_ptr<TCountryDatabase> Database, const QString &Folder)
    : FDatabase(std::move(Database)), FFolder(Folder) {
    // Started in the body, when FOnce and FLoaded, which run uses, already exist.
    start(QThread::IdlePriority);
}

TCountryDatabaseThread::~TCountryDatabaseThread() {
    // The thread uses this object's members, so it must have ended before they are destroyed.
    wait();
}

void TCountryDatabaseThread::LoadNow() {
    // The first caller, be it run or a waiting list, does the loading; others block until it is
    // done. A caught failure counts as done, so loading is not tried again.
    std::call_once(FOnce, [this] {
        try {
            FDatabase->LoadDatabase(FFolder);
            // Set after the tables are filled; the release pairs with the acquire in Loaded, so a
            // thread that sees true also sees the tables.
            FLoaded.store(true, std::memory_order_release);
        } catch (const Exception &) {
            // Left empty: every address then has the empty country.
        }
    });
}

void TCountryDatabaseThread::run() {
    LoadNow();
}
