#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/SystemProxyStore.h"

// Reads, sets and clears the proxy setting of each browser store: the system store (the
// desktop's setting that Chrome and other programs follow), Firefox's prefs.js of the
// profile in use, and Opera's operaprefs.ini. A setting is "host:port" with an on/off state.
// Every operation catches its own errors and reports them only through its result.
class TProxyManager {
public:
    TProxyManager();
    TProxyManager(std::shared_ptr<platform::TProcessTable> processes,
                  std::vector<std::unique_ptr<platform::TSystemProxyStore>> systemStores);

    // A process matches when `exeName` occurs anywhere in its file name, ignoring case.
    bool ProgramIsRunning(const std::string &exeName) const;
    // How many processes match (at most 255).
    uint8_t ProgramRunningAmount(const std::string &exeName) const;

    // The system store's first part (GNOME on Linux). Get first clears both outputs and
    // gives true when the store could be read.
    bool GetProxyIE(std::string &proxyServer, bool &proxyState);
    bool EnableProxyIE(const std::string &proxyServer);
    bool DisableProxyIE();

    bool GetProxyOpera(std::string &proxyServer, bool &proxyState);
    // True also when Opera's file does not exist (nothing to do).
    bool EnableProxyOpera(const std::string &proxyServer);
    bool DisableProxyOpera();
    // Every line of operaprefs.ini that Enable and Disable touch, as it is (absent ones as
    // absent), and where the file is; false when it cannot be read.
    bool RecordOpera(std::string &record);
    // Puts those lines back exactly, in the file the record names; everything else stays.
    bool PutBackOpera(const std::string &record);

    bool GetProxyFirefox(std::string &proxyServer, bool &proxyState);
    // True also without a profile or prefs.js (nothing to do); false for a text without a
    // host and port, a file that cannot be read or written, or a preference line with no
    // place for its value.
    bool EnableProxyFirefox(const std::string &proxyServer);
    bool DisableProxyFirefox();
    // Every preference Enable and Disable touch, with its value exactly as written (absent
    // ones as absent), and which prefs.js it is; false when the file cannot be read or a
    // preference has no place for a value (Enable would fail on it).
    bool RecordFirefox(std::string &record);
    // Puts those values back in that prefs.js and removes the lines of the preferences that
    // were absent; every other byte of the file stays.
    bool PutBackFirefox(const std::string &record);

    // Every part of the system store, in order; the parts keep their previous values apart.
    std::vector<platform::TSystemProxyStore *> SystemStores() const;
    platform::TSystemProxyStore *SystemStore(const std::string &suffix) const;

    // The profile Firefox uses ("" when there is none) and its prefs.js ("" when missing).
    std::string FirefoxProfileFolder() const;
    std::string FirefoxPrefsFile() const;
    // Where the profile's prefs.js is or would be ("" without a profile): a profile Firefox
    // has not run with yet has none, and the takeover makes it.
    std::string FirefoxPrefsTarget() const;
    // Whether Firefox's profile uses the system's proxy setting ("network.proxy.type" 5, or
    // no such line: Firefox's default); false without a profile or a readable prefs.js.
    bool FirefoxFollowsSystem() const;
    std::string OperaPrefsFile() const;

    // The profile a Firefox home folder (the one holding profiles.ini) names as in use.
    static std::string FindFirefoxProfile(const std::string &root);

    static bool ReadPref(const std::string &text, const std::string &name, std::string &value);
    // Replaces the preference's value in place, or appends a line for it in the file's own
    // line ends; every other byte stays.
    static bool WritePref(std::string &text, const std::string &name, const std::string &value);
    // Removes the preference's statement (and its line when nothing else is on it).
    static bool RemovePref(std::string &text, const std::string &name);
    static bool IsDecimalInteger(const std::string &value);
    // Whether EnableProxyFirefox can take this text apart into host and port.
    static bool SplitFirefoxServer(const std::string &server, std::string &host, std::string &port);

private:
    std::shared_ptr<platform::TProcessTable> FProcesses;
    std::vector<std::unique_ptr<platform::TSystemProxyStore>> FSystemStores;
};
