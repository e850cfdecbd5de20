#pragma once

#include <memory>
#include <string>
#include <vector>

// The desktop-wide proxy setting that system browsers (Chrome and friends) follow. On
// Windows it is one store; on Linux each desktop has its own, and every one that is present
// is taken over and given back together, each keeping its own previous value.
namespace platform {

class TSystemProxyStore {
public:
    virtual ~TSystemProxyStore() = default;

    // Short name for messages ("GNOME", "KDE").
    virtual std::string Name() const = 0;
    // Suffix of the bookkeeping values that record this store's previous setting.
    virtual std::string Suffix() const = 0;
    // Whether the store exists on this machine and session.
    virtual bool Available() = 0;
    // The server text ("host:port", may be empty) and whether the proxy is switched on;
    // false when the store could not be read.
    virtual bool Get(std::string &server, bool &state) = 0;
    // Points the store at `server` ("host:port") and switches it on. The store's bypass
    // list keeps the user's own entries; the machine's own names and addresses and the
    // extra entries below are added to it.
    virtual bool Enable(const std::string &server) = 0;
    // Switches the proxy off; the server stays.
    virtual bool Disable() = 0;

    // Writes into `record` every value Enable touches, as it is now (a value that is not set
    // recorded as not set), for PutBack to give back exactly, in this run or a later one;
    // false when the store cannot be read. By default: the server text and the state.
    virtual bool Record(std::string &record);
    // Puts back what Record saw. By default: Enable with the server, then Disable when the
    // proxy was off.
    virtual bool PutBack(const std::string &record);
    // Removes temporary files that a write killed half-way left beside the store's files.
    virtual void RemoveTempFiles() {}

    // The store's bypass list as it is now (hosts that go direct whatever the proxy); empty
    // when it has none or cannot be read.
    virtual std::vector<std::string> BypassList() { return {}; }
    // Entries Enable adds to the bypass list besides the machine's own: each a host name, a
    // "*.domain" pattern, an address or a CIDR range (see ValidBypassEntry).
    // Entries that are not valid are left out.
    void SetExtraBypass(const std::vector<std::string> &entries);
    const std::vector<std::string> &ExtraBypass() const { return FExtraBypass; }

protected:
    std::vector<std::string> FExtraBypass;
};

// Whether `entry` can stand in a bypass list of every store: not empty, and no blank,
// comma, semicolon, quote, backslash or control character (which would split it or change
// the list's syntax).
bool ValidBypassEntry(const std::string &entry);

// `own` in its order, then every entry of `added` it does not hold yet.
std::vector<std::string> MergeBypass(std::vector<std::string> own, const std::vector<std::string> &added);

// The system stores of this platform, in taking-over order; the first one keeps its
// previous value in the "IE" bookkeeping values.
std::vector<std::unique_ptr<TSystemProxyStore>> SystemProxyStores();

// Splits "host:port" at the last colon. An empty text gives an empty host and port 0.
bool SplitServer(const std::string &server, std::string &host, int &port);

}  // namespace platform
