#include <windows.h>
// (windows.h first: the other system headers need it)

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/windows/WinKnownFolder.h"
#include "platform/windows/WinShellLink.h"
#include "platform/windows/WinText.h"

namespace platform::win {

namespace {

// COM for the calling thread while it is needed; a thread that already runs COM in
// another model is used as it is.
class TComScope {
public:
    TComScope() : FResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~TComScope() {
        if (SUCCEEDED(FResult)) CoUninitialize();
    }

private:
    HRESULT FResult;
};

template <class T>
class TComPtr {
public:
    ~TComPtr() {
        if (FPtr) FPtr->Release();
    }
    T **Out() { return &FPtr; }
    T *operator->() const { return FPtr; }

private:
    T *FPtr = nullptr;
};

bool Fail(std::string *error, const std::string &what, HRESULT hr) {
    if (error) *error = what + ": " + ErrorText(static_cast<DWORD>(hr));
    return false;
}

}  // namespace

std::string DesktopFolder() {
    return KnownFolder(FOLDERID_Desktop);
}

bool CreateShortcut(const std::string &linkPath, const std::string &target, const std::string &workingFolder,
                    std::string *error) {
    TComScope com;
    TComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(link.Out()));
    if (FAILED(hr)) return Fail(error, "cannot create a shell link", hr);
    if (FAILED(hr = link->SetPath(Wide(target).c_str()))) return Fail(error, "cannot set the shortcut's target", hr);
    if (FAILED(hr = link->SetWorkingDirectory(Wide(workingFolder).c_str())))
        return Fail(error, "cannot set the shortcut's folder", hr);
    TComPtr<IPersistFile> file;
    if (FAILED(hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(file.Out()))))
        return Fail(error, "cannot save a shell link", hr);
    if (FAILED(hr = file->Save(Wide(linkPath).c_str(), TRUE)))
        return Fail(error, "cannot write '" + linkPath + "'", hr);
    return true;
}

bool ReadShortcut(const std::string &linkPath, std::string &target, std::string &workingFolder, std::string *error) {
    TComScope com;
    TComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(link.Out()));
    if (FAILED(hr)) return Fail(error, "cannot create a shell link", hr);
    TComPtr<IPersistFile> file;
    if (FAILED(hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(file.Out()))))
        return Fail(error, "cannot load a shell link", hr);
    if (FAILED(hr = file->Load(Wide(linkPath).c_str(), STGM_READ)))
        return Fail(error, "cannot read '" + linkPath + "'", hr);
    wchar_t buffer[MAX_PATH + 1] = {};
    // The raw path as stored, not one the shell may have resolved elsewhere.
    if (FAILED(hr = link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH)))
        return Fail(error, "cannot read the shortcut's target", hr);
    target = Utf8(std::wstring(buffer));
    buffer[0] = L'\0';
    if (FAILED(hr = link->GetWorkingDirectory(buffer, MAX_PATH)))
        return Fail(error, "cannot read the shortcut's folder", hr);
    workingFolder = Utf8(std::wstring(buffer));
    return true;
}

}  // namespace platform::win
