#include "platform/windows/WinRegistryStore.h"

#include <utility>

#include "platform/windows/WinText.h"

namespace platform {

namespace {

using win::Utf8;
using win::Wide;

ERegistryError Error(const std::string &what, LSTATUS status) {
    return ERegistryError(what + ": " + win::ErrorText(static_cast<DWORD>(status)));
}

class TWinRegistryKey : public TRegistryKey {
public:
    TWinRegistryKey(HKEY key, std::string path) : FKey(key), FPath(std::move(path)) {}
    ~TWinRegistryKey() override { RegCloseKey(FKey); }

    std::string Path() const override { return FPath; }

    bool ValueExists(const std::string &name) override { return ValueType(name) != TRegValueType::rtNone; }

    TRegValueType ValueType(const std::string &name) override {
        DWORD type = 0;
        LSTATUS s = RegQueryValueExW(FKey, Wide(name).c_str(), nullptr, &type, nullptr, nullptr);
        if (s == ERROR_FILE_NOT_FOUND) return TRegValueType::rtNone;
        if (s != ERROR_SUCCESS) throw Error("cannot read value '" + name + "' of " + FPath, s);
        switch (type) {
            case REG_DWORD:
                return TRegValueType::rtNumber;
            case REG_SZ:
            case REG_EXPAND_SZ:
                return TRegValueType::rtText;
            default:
                return TRegValueType::rtBinary;
        }
    }

    std::vector<std::string> ValueNames() override {
        std::vector<std::string> names;
        DWORD count = 0, longest = 0;
        LSTATUS s = RegQueryInfoKeyW(FKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                                     nullptr, nullptr, nullptr);
        if (s != ERROR_SUCCESS) throw Error("cannot list the values of " + FPath, s);
        std::wstring buffer(longest + 1, L'\0');
        for (DWORD i = 0;; ++i) {
            DWORD length = static_cast<DWORD>(buffer.size());
            s = RegEnumValueW(FKey, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (s == ERROR_NO_MORE_ITEMS) break;
            if (s == ERROR_MORE_DATA) {  // a value added since the count
                buffer.resize(buffer.size() * 2 + 256);
                --i;
                continue;
            }
            if (s != ERROR_SUCCESS) throw Error("cannot list the values of " + FPath, s);
            names.push_back(Utf8(buffer.data(), length));
        }
        return names;
    }

    int32_t ReadInteger(const std::string &name) override {
        DWORD type = 0, value = 0, size = sizeof value;
        LSTATUS s = RegQueryValueExW(FKey, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
        if (s == ERROR_SUCCESS && type != REG_DWORD) s = ERROR_INVALID_DATATYPE;
        if (s == ERROR_MORE_DATA) s = ERROR_INVALID_DATATYPE;
        if (s != ERROR_SUCCESS) throw Error("cannot read number '" + name + "' of " + FPath, s);
        return static_cast<int32_t>(value);
    }

    std::string ReadString(const std::string &name) override {
        DWORD type = 0;
        std::vector<uint8_t> data = Raw(name, type);
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw Error("cannot read text '" + name + "' of " + FPath, ERROR_INVALID_DATATYPE);
        size_t chars = data.size() / sizeof(wchar_t);
        const wchar_t *text = reinterpret_cast<const wchar_t *>(data.data());
        // Stored texts normally end with one zero; a text written without it is taken whole.
        while (chars && text[chars - 1] == L'\0') --chars;
        return Utf8(text, chars);
    }

    std::vector<uint8_t> ReadBinary(const std::string &name) override {
        DWORD type = 0;
        std::vector<uint8_t> data = Raw(name, type);
        if (type != REG_BINARY) throw Error("cannot read binary '" + name + "' of " + FPath, ERROR_INVALID_DATATYPE);
        return data;
    }

    void WriteInteger(const std::string &name, int32_t value) override {
        DWORD v = static_cast<DWORD>(value);
        Set(name, REG_DWORD, &v, sizeof v);
    }

    void WriteString(const std::string &name, const std::string &value) override {
        std::wstring w = Wide(value);
        Set(name, REG_SZ, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    }

    void WriteBinary(const std::string &name, const std::vector<uint8_t> &value) override {
        Set(name, REG_BINARY, value.data(), value.size());
    }

    bool DeleteValue(const std::string &name) override {
        LSTATUS s = RegDeleteValueW(FKey, Wide(name).c_str());
        if (s == ERROR_FILE_NOT_FOUND) return false;
        if (s != ERROR_SUCCESS) throw Error("cannot delete value '" + name + "' of " + FPath, s);
        return true;
    }

private:
    std::vector<uint8_t> Raw(const std::string &name, DWORD &type) {
        const std::wstring wname = Wide(name);
        std::vector<uint8_t> data(256);
        for (;;) {
            DWORD size = static_cast<DWORD>(data.size());
            LSTATUS s = RegQueryValueExW(FKey, wname.c_str(), nullptr, &type, data.data(), &size);
            if (s == ERROR_MORE_DATA) {
                data.resize(size);
                continue;
            }
            if (s != ERROR_SUCCESS) throw Error("cannot read value '" + name + "' of " + FPath, s);
            data.resize(size);
            return data;
        }
    }

    void Set(const std::string &name, DWORD type, const void *data, size_t size) {
        LSTATUS s = RegSetValueExW(FKey, Wide(name).c_str(), 0, type, static_cast<const BYTE *>(data),
                                   static_cast<DWORD>(size));
        if (s != ERROR_SUCCESS) throw Error("cannot write value '" + name + "' of " + FPath, s);
        // Written through at once, so a kill right afterwards loses nothing.
        RegFlushKey(FKey);
    }

    HKEY FKey;
    std::string FPath;
};

}  // namespace

TWinRegistryStore::TWinRegistryStore(HKEY root, std::string rootName) : FRoot(root), FRootName(std::move(rootName)) {}

std::string TWinRegistryStore::NormalizeKey(const std::string &key) {
    size_t b = key.find_first_not_of('\\'), e = key.find_last_not_of('\\');
    return b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
}

bool TWinRegistryStore::KeyExists(const std::string &key) {
    HKEY h = nullptr;
    LSTATUS s = RegOpenKeyExW(FRoot, Wide(NormalizeKey(key)).c_str(), 0, KEY_READ, &h);
    if (s == ERROR_SUCCESS) {
        RegCloseKey(h);
        return true;
    }
    if (s == ERROR_FILE_NOT_FOUND) return false;
    throw Error("cannot open " + FRootName + "\\" + NormalizeKey(key), s);
}

std::unique_ptr<TRegistryKey> TWinRegistryStore::OpenKey(const std::string &key, bool canCreate) {
    const std::string path = NormalizeKey(key);
    const std::wstring wpath = Wide(path);
    HKEY h = nullptr;
    LSTATUS s = RegOpenKeyExW(FRoot, wpath.c_str(), 0, KEY_READ | KEY_WRITE, &h);
    // A key whose security lets this user read but not write is still read; its writes then
    // fail one by one with the system's reason.
    if (s == ERROR_ACCESS_DENIED) s = RegOpenKeyExW(FRoot, wpath.c_str(), 0, KEY_READ, &h);
    if (s == ERROR_FILE_NOT_FOUND && canCreate)
        s = RegCreateKeyExW(FRoot, wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                            &h, nullptr);
    if (s == ERROR_FILE_NOT_FOUND) return nullptr;
    if (s != ERROR_SUCCESS) throw Error("cannot open " + FRootName + "\\" + path, s);
    return std::make_unique<TWinRegistryKey>(h, "\\" + path + "\\");
}

bool TWinRegistryStore::DeleteKey(const std::string &key) {
    const std::string path = NormalizeKey(key);
    if (path.empty()) return false;  // never the whole root
    LSTATUS s = RegDeleteTreeW(FRoot, Wide(path).c_str());
    if (s == ERROR_FILE_NOT_FOUND) return false;
    if (s != ERROR_SUCCESS) throw Error("cannot delete " + FRootName + "\\" + path, s);
    s = RegDeleteKeyW(FRoot, Wide(path).c_str());
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) throw Error("cannot delete " + FRootName + "\\" + path, s);
    return true;
}

std::unique_ptr<TRegistryStore> OpenUserRegistry() {
    return std::make_unique<TWinRegistryStore>();
}

}  // namespace platform
