#pragma once

#include <windows.h>

#include "platform/RegistryStore.h"

namespace platform {

// The real registry under one root (HKEY_CURRENT_USER for the program). Key paths are given
// as "\Software\VTL\": leading and trailing backslashes are ignored. Numbers are REG_DWORD,
// texts REG_SZ (UTF-8 here, UTF-16 in the registry), binary values REG_BINARY; a REG_EXPAND_SZ
// reads as text without expansion.
class TWinRegistryStore : public TRegistryStore {
public:
    explicit TWinRegistryStore(HKEY root = HKEY_CURRENT_USER, std::string rootName = "HKEY_CURRENT_USER");

    bool KeyExists(const std::string &key) override;
    std::unique_ptr<TRegistryKey> OpenKey(const std::string &key, bool canCreate) override;
    bool DeleteKey(const std::string &key) override;
    std::string Location() const override { return FRootName; }

    // "\Software\VTL\" as the API wants it: "Software\VTL".
    static std::string NormalizeKey(const std::string &key);

private:
    HKEY FRoot;
    std::string FRootName;
};

}  // namespace platform
