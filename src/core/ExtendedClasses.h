#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Extended80.h"
#include "core/PropertyStream.h"
#include "core/PropertyTable.h"

// The component store: an object's published properties streamed to the binary property
// stream "TPF0" (PropertyStream.h, described by the tables of PropertyTable.h) and kept in a
// file as one zlib stream.

// The most a settings file may decompress to: far beyond any real one, and a bound on what a
// hostile file can make the program allocate.
constexpr std::size_t kMaxStoreStream = std::size_t(256) << 20;

// zlib level 9 and back. Decompression refuses data that is not one complete zlib stream,
// holds anything after it, or inflates to more than kMaxStoreStream (EStoreError).
std::string CompressStore(std::string_view stream);
std::string DecompressStore(std::string_view file);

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
