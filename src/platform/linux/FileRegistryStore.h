#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

namespace platform {

// The registry kept in a text file, one section per key:
//
//   [Software\VTL]
//   ProxyServerChangedIE=number:1
//   DefaultProxyServerIE=text:127.0.0.1:8080
//   Blob=binary:00ff10
//
// Names and texts escape backslash, '=', brackets and control bytes as \\, \=, \xHH, so any
// 8-bit text survives. Every operation reads the file afresh and every change rewrites it
// atomically, so two programs sharing it see each other's writes and a crash never leaves
// half a file. A line that cannot be read is reported (Damage), skipped, and written back as
// it was, so nothing the file held is lost; a value on such a line exists but reading it is
// an error, until a write gives it a new value.
class TFileRegistryStore : public TRegistryStore {
public:
    explicit TFileRegistryStore(std::string path);

    bool KeyExists(const std::string &key) override;
    std::unique_ptr<TRegistryKey> OpenKey(const std::string &key, bool canCreate) override;
    bool DeleteKey(const std::string &key) override;
    std::string Location() const override { return FPath; }
    std::vector<std::string> Damage() override;

    struct TValue {
        TRegValueType Type = TRegValueType::rtNone;  // rtNone: a line that could not be read
        int32_t Number = 0;
        std::string Data;     // text, or the bytes of a binary value
        std::string Raw;      // an unreadable line, written back as it is
        std::string Problem;  // why it could not be read
    };
    struct TKeyData {
        std::string Path;       // as first written; empty for lines outside any readable key
        std::string RawHeader;  // a key line that could not be read, written back as it is
        std::vector<std::pair<std::string, TValue>> Values;  // in writing order; unnamed: unreadable lines
    };
    using TContent = std::vector<TKeyData>;

    // Loads the whole file (missing: empty), each unreadable line described in `problems`.
    // Throws ERegistryError when the file cannot be read at all.
    TContent Load(std::vector<std::string> *problems = nullptr) const;
    // Writes the whole file atomically. Throws ERegistryError.
    void Save(const TContent &content) const;

    static std::string NormalizeKey(const std::string &key);

private:
    std::string FPath;
};

}  // namespace platform
