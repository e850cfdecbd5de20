#pragma once

#include "platform/SystemProxyStore.h"

namespace platform {

// GNOME's proxy settings through GSettings ("org.gnome.system.proxy" and its "http" and
// "https" children). Only used when the schemas are installed: GSettings aborts the
// process on a missing schema.
class TGnomeProxyStore : public TSystemProxyStore {
public:
    std::string Name() const override { return "GNOME"; }
    std::string Suffix() const override { return "IE"; }
    bool Available() override;
    bool Get(std::string &server, bool &state) override;
    bool Enable(const std::string &server) override;
    bool Disable() override;
    // The mode, the automatic configuration's address, the bypass list and every
    // protocol's host and port, each as set by the user or as not set.
    bool Record(std::string &record) override;
    bool PutBack(const std::string &record) override;
    void RemoveTempFiles() override;
    // "ignore-hosts".
    std::vector<std::string> BypassList() override;
};

}  // namespace platform
