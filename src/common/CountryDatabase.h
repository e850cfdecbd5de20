#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QThread>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The country of an IPv4 address, from a table of disjoint address ranges tagged with a
// country index and a table of countries. The program's own tables are built in
// (CountryTables.h); DatabaseFromCSV and SaveDatabase prepare them (tools/country-tables.sh).

// One address range; an address a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d.
struct TNetRange {
    std::uint32_t rStart = 0;  // first address
    std::uint32_t rEnd = 0;    // last address, inclusive
    std::uint8_t cIndex = 0;   // country index
};

// One country. The empty country (index 0, empty code and name) stands for "not known".
struct TCountryInfo {
    std::uint8_t cIndex = 0;
    QString code;  // two letters, upper case ("US")
    QString name;  // English name ("United States")
};

class TCountryDatabase {
public:
    // Size of one range record: rStart, rEnd (little-endian), cIndex.
    static constexpr int RangeRecordSize = 9;

    TCountryDatabase() = default;
    TCountryDatabase(const TCountryDatabase &) = delete;
    TCountryDatabase &operator=(const TCountryDatabase &) = delete;

    // Takes the built-in tables, in place (the folder is not used). Replaces what was held.
    void LoadDatabase(const QString &Folder = QString());

    // The country of "a.b.c.d": each part is a decimal number kept modulo 256 (300 is 44).
    // The empty country for an address in no range. EConvertError for text with fewer than
    // four parts or a part that is not a decimal number.
    TCountryInfo GetCountryByIp(QStringView ip) const;
    // The same for an address already converted.
    const TCountryInfo &CountryOfAddress(std::uint32_t Address) const;
    static std::uint32_t AddressFromText(QStringView ip);

    // Preparing the tables: Folder + "/ip.csv" (start;end;index per line, decimal) and
    // Folder + "/cc.csv" (index;code;name per line, the name being the rest of the line) in,
    // Folder + "/ip.db" and Folder + "/cc.db" in the built-in layouts out. Both throw
    // EConvertError (with file and line) for what they cannot read or write.
    void DatabaseFromCSV(const QString &Folder);
    void SaveDatabase(const QString &Folder) const;

    // Takes tables in the built-in layouts (ip.db, cc.db). The range bytes are kept as given:
    // a QByteArray made with fromRawData stays a view. EConvertError when they are malformed:
    // a size that is not a whole number of records, ranges out of order or overlapping, or a
    // country record cut short.
    void LoadTables(const QByteArray &Ranges, const QByteArray &Countries);

    int RangeCount() const { return static_cast<int>(FRanges.size() / RangeRecordSize); }
    TNetRange Range(int Index) const;
    const std::vector<TCountryInfo> &Countries() const { return FCountries; }

private:
    void IndexCountries();

    QByteArray FRanges;  // packed range records, sorted by rStart, disjoint
    std::vector<TCountryInfo> FCountries;
    std::array<int, 256> FByIndex{};  // first position in FCountries per index, -1 for none
    // For each value of an address's upper 16 bits, the number of ranges that start below
    // it, so a lookup halves only the few ranges of its own block.
    std::vector<std::uint32_t> FBlockStart;
    // Per 16-bit block: 0 when its ranges must be searched, 1 when no range touches it,
    // 2 + country index when one range covers all of it (most blocks).
    std::vector<std::uint16_t> FBlockCountry;
};

// Fills a database off the interface thread, starting at once. The list that started it
// waits for it with LoadNow before using the database.
class TCountryDatabaseThread : public QThread {
public:
    TCountryDatabaseThread(std::shared_ptr<TCountryDatabase> Database, const QString &Folder);
    ~TCountryDatabaseThread() override;

    // Returns once the database is loaded. The tables are built in and load in about a
    // millisecond, so a caller whose loader has not been given a processor yet (a busy
    // machine can keep a new thread waiting far longer) loads them itself; when the loader
    // is already at work, the caller waits for it.
    void LoadNow();
    // The database is filled. False after a loading failure, which leaves it empty.
    bool Loaded() const { return FLoaded.load(std::memory_order_acquire); }

protected:
    void run() override;

private:
    std::shared_ptr<TCountryDatabase> FDatabase;
    QString FFolder;
    std::once_flag FOnce;
    std::atomic<bool> FLoaded{false};
};
