#pragma once

#include <QString>
#include <functional>
#include <map>

#include "platform/ProcessTable.h"

// The real process table, narrowed to programs that live inside the test's own home: the
// tests then see, end and count only processes they started from there, whatever else runs
// on the machine.
class TSandboxProcessTable : public platform::TProcessTable {
public:
    explicit TSandboxProcessTable(std::string folder) : FFolder(std::move(folder)) {}

    std::function<void(const platform::TProcessRecord &)> OnTerminate;

    // Processes of the program at `real` show as if they ran from `shown` inside a package
    // sandbox whose root holds `flatpakInfo` as its .flatpak-info.
    void Disguise(const std::string &real, const std::string &shown, const std::string &flatpakInfo = {}) {
        FDisguises[real] = {shown, flatpakInfo};
    }

    std::vector<platform::TProcessRecord> Snapshot() override {
        std::vector<platform::TProcessRecord> out;
        for (auto &p : FReal->Snapshot()) {
            if (!Inside(p.ProcessID)) continue;
            if (auto d = Disguised(p.ProcessID); d != FDisguises.end())
                p.Sandbox = platform::SandboxOf(d->second.first, d->second.second, {});
            out.push_back(p);
        }
        return out;
    }
    std::string FullPath(uint32_t pid) override {
        auto d = Disguised(pid);
        return d != FDisguises.end() ? d->second.first : FReal->FullPath(pid);
    }
    bool IsAccessible(uint32_t pid) override { return FReal->IsAccessible(pid); }
    bool Is64Bits(uint32_t pid) override { return FReal->Is64Bits(pid); }
    bool Terminate(const platform::TProcessRecord &p) override {
        if (!Inside(p.ProcessID)) return false;
        if (OnTerminate) OnTerminate(p);
        return FReal->Terminate(p);
    }
    bool Close(const platform::TProcessRecord &p, unsigned waitMs) override {
        return Inside(p.ProcessID) && FReal->Close(p, waitMs);
    }
    std::vector<std::string> CommandLine(const platform::TProcessRecord &p) override {
        return Inside(p.ProcessID) ? FReal->CommandLine(p) : std::vector<std::string>();
    }
    uint32_t CurrentProcessId() override { return FReal->CurrentProcessId(); }

private:
    using TDisguises = std::map<std::string, std::pair<std::string, std::string>>;
    bool Inside(uint32_t pid) {
        try {
            return FReal->FullPath(pid).rfind(FFolder + "/", 0) == 0;
        } catch (const std::exception &) {
            return false;
        }
    }
    TDisguises::const_iterator Disguised(uint32_t pid) {
        try {
            return FDisguises.find(FReal->FullPath(pid));
        } catch (const std::exception &) {
            return FDisguises.end();
        }
    }
    std::string FFolder;
    TDisguises FDisguises;
    std::shared_ptr<platform::TProcessTable> FReal = platform::SystemProcessTable();
};
