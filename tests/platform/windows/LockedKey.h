#pragma once

#include <windows.h>
// (windows.h first: the other system headers need it)

#include <aclapi.h>

#include <string>

#include "WinTest.h"

namespace wintest {

// Makes a key of HKEY_CURRENT_USER unwritable for as long as it lives: an ACE before the
// key's own ones denies everyone setting or deleting its values and making subkeys in it
// (reading stays allowed; the key's subkeys keep their own security). The key's previous DACL
// comes back at the end. Wine's server checks the value rights as Windows does; it does not
// check the parent's right when a subkey is made through a path from the root.
class TLockedKey {
public:
    explicit TLockedKey(const std::wstring &path) {
        WT_CHECK(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &FKey) == ERROR_SUCCESS);
        PACL dacl = nullptr;
        WT_CHECK(GetSecurityInfo(FKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                 &FOld) == ERROR_SUCCESS);
        FOldDacl = dacl;
        wchar_t everyone[] = L"EVERYONE";
        EXPLICIT_ACCESSW deny{};
        deny.grfAccessPermissions = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
        deny.grfAccessMode = DENY_ACCESS;
        deny.grfInheritance = NO_INHERITANCE;
        BuildTrusteeWithNameW(&deny.Trustee, everyone);
        PACL locked = nullptr;
        WT_CHECK(SetEntriesInAclW(1, &deny, dacl, &locked) == ERROR_SUCCESS);
        const DWORD s =
            SetSecurityInfo(FKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, locked, nullptr);
        LocalFree(locked);
        WT_CHECK(s == ERROR_SUCCESS);
    }
    ~TLockedKey() {
        SetSecurityInfo(FKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, FOldDacl, nullptr);
        LocalFree(FOld);
        RegCloseKey(FKey);
    }
    TLockedKey(const TLockedKey &) = delete;
    TLockedKey &operator=(const TLockedKey &) = delete;

private:
    HKEY FKey = nullptr;
    PSECURITY_DESCRIPTOR FOld = nullptr;
    PACL FOldDacl = nullptr;
};

}  // namespace wintest
