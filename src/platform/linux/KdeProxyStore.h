#pragma once

#include "platform/SystemProxyStore.h"

namespace platform {

// KDE's proxy settings: the "Proxy Settings" group of kioslaverc in the configuration
// folder. Used when the desktop is KDE or the file already has that group. Only the keys
// named here are changed; every other line of the file stays.
class TKdeProxyStore : public TSystemProxyStore {
public:
    std::string Name() const override { return "KDE"; }
    std::string Suffix() const override { return "KDE"; }
    bool Available() override;
    bool Get(std::string &server, bool &state) override;
    bool Enable(const std::string &server) override;
    bool Disable() override;
    // The mode and every field Enable sets, line by line, and whether the file was there.
    bool Record(std::string &record) override;
    bool PutBack(const std::string &record) override;
    void RemoveTempFiles() override;
    // "NoProxyFor" (empty while it is reversed: it then names the hosts that use the proxy).
    std::vector<std::string> BypassList() override;

    static std::string FilePath();

private:
    bool Change(bool enable, const std::string &server);
};

}  // namespace platform
