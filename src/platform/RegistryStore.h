#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The per-user registry: keys (paths such as "\Software\VTL\") holding typed values. On
// Windows this is HKEY_CURRENT_USER itself; elsewhere a file stands in for it. Key paths
// and value names compare without regard to ASCII case, as the Windows registry does.
namespace platform {

// A store that cannot be read or written, a missing value, or a value of another type.
class ERegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TRegValueType { rtNone, rtNumber, rtText, rtBinary };

// An open key. Every read and write goes to the store at once, so what was written
// survives the program being killed right afterwards.
class TRegistryKey {
public:
    virtual ~TRegistryKey() = default;

    virtual std::string Path() const = 0;
    virtual bool ValueExists(const std::string &name) = 0;
    // rtNone when the value does not exist or cannot be read.
    virtual TRegValueType ValueType(const std::string &name) = 0;
    virtual std::vector<std::string> ValueNames() = 0;

    // Reads throw ERegistryError when the value is missing or has another type.
    virtual int32_t ReadInteger(const std::string &name) = 0;
    virtual std::string ReadString(const std::string &name) = 0;
    virtual std::vector<uint8_t> ReadBinary(const std::string &name) = 0;
    bool ReadBool(const std::string &name) { return ReadInteger(name) != 0; }

    // Writes replace a value of any type; they throw ERegistryError when the store
    // cannot be written.
    virtual void WriteInteger(const std::string &name, int32_t value) = 0;
    virtual void WriteString(const std::string &name, const std::string &value) = 0;
    virtual void WriteBinary(const std::string &name, const std::vector<uint8_t> &value) = 0;
    void WriteBool(const std::string &name, bool value) { WriteInteger(name, value ? 1 : 0); }

    // False when there was no such value.
    virtual bool DeleteValue(const std::string &name) = 0;
};

class TRegistryStore {
public:
    virtual ~TRegistryStore() = default;

    // Throws ERegistryError when the store exists but cannot be read.
    virtual bool KeyExists(const std::string &key) = 0;
    // Without `canCreate` a missing key gives nullptr. Throws ERegistryError when the
    // store cannot be read, or the key cannot be created.
    virtual std::unique_ptr<TRegistryKey> OpenKey(const std::string &key, bool canCreate) = 0;
    // Removes the key with its values and subkeys; false when it did not exist.
    virtual bool DeleteKey(const std::string &key) = 0;
    // Where the store lives, for messages ("HKEY_CURRENT_USER" or a file path).
    virtual std::string Location() const = 0;
    // What could not be read (one text per damaged place); those values exist but reading
    // them throws ERegistryError. Empty for a sound store.
    virtual std::vector<std::string> Damage() { return {}; }
};

// The current user's registry.
std::unique_ptr<TRegistryStore> OpenUserRegistry();

}  // namespace platform
