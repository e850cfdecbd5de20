#include "platform/ProcessTable.h"

#include "platform/IniText.h"

namespace platform {

namespace {

bool IsLowerOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A snap's name with an optional instance key: "firefox", "firefox_esr".
bool ValidSnapName(const std::string &name) {
    const size_t underscore = name.find('_');
    const std::string snap = name.substr(0, underscore);
    if (snap.size() < 2 || snap.size() > 40 || snap.front() == '-' || snap.back() == '-' ||
        snap.find("--") != std::string::npos)
        return false;
    bool letter = false;
    for (char c : snap) {
        if (!IsLowerOrDigit(c) && c != '-') return false;
        letter = letter || (c >= 'a' && c <= 'z');
    }
    if (!letter) return false;
    if (underscore == std::string::npos) return true;
    const std::string key = name.substr(underscore + 1);
    if (key.empty() || key.size() > 10) return false;
    for (char c : key)
        if (!IsLowerOrDigit(c)) return false;
    return true;
}

// A flatpak application ID: three or more dotted parts of letters, digits, '_' and '-',
// none starting with a digit or '-'.
bool ValidFlatpakId(const std::string &id) {
    if (id.empty() || id.size() > 255) return false;
    int parts = 0;
    size_t pos = 0;
    for (;;) {
        const size_t dot = id.find('.', pos);
        const std::string part = id.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || (part[0] >= '0' && part[0] <= '9') || part[0] == '-') return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts >= 3;
}

std::string SnapName(const std::string &exePath) {
    for (const std::string root : {"/snap/", "/var/lib/snapd/snap/"}) {
        if (exePath.compare(0, root.size(), root) != 0) continue;
        // NAME/REVISION/the program inside
        const size_t nameEnd = exePath.find('/', root.size());
        if (nameEnd == std::string::npos) return {};
        const size_t revisionEnd = exePath.find('/', nameEnd + 1);
        if (revisionEnd == std::string::npos || revisionEnd == nameEnd + 1 || revisionEnd + 1 == exePath.size())
            return {};
        return exePath.substr(root.size(), nameEnd - root.size());
    }
    return {};
}

// "…/app-flatpak-org.mozilla.firefox-2468.scope" names "org.mozilla.firefox".
std::string FlatpakIdOfCgroup(const std::string &cgroup) {
    static const std::string prefix = "app-flatpak-";
    for (size_t at = cgroup.find(prefix); at != std::string::npos; at = cgroup.find(prefix, at + 1)) {
        const size_t begin = at + prefix.size();
        const size_t scope = cgroup.find(".scope", begin);
        if (scope == std::string::npos) continue;
        const std::string unit = cgroup.substr(begin, scope - begin);
        const size_t dash = unit.rfind('-');
        if (dash != std::string::npos && IsDigits(unit.substr(dash + 1))) return unit.substr(0, dash);
    }
    return {};
}

}  // namespace

TSandbox SandboxOf(const std::string &exePath, const std::string &flatpakInfo, const std::string &cgroup) {
    TSandbox sandbox;
    if (const std::string snap = SnapName(exePath); !snap.empty()) {
        if (ValidSnapName(snap)) sandbox = {TSandbox::skSnap, snap};
        return sandbox;
    }
    std::string id = TIniText(flatpakInfo, false).Read("Application", "name").value_or("");
    if (id.empty()) id = FlatpakIdOfCgroup(cgroup);
    if (ValidFlatpakId(id)) sandbox = {TSandbox::skFlatpak, id};
    return sandbox;
}

std::vector<std::string> StartCommand(const std::string &fullPath, const TSandbox &sandbox) {
    switch (sandbox.Kind) {
        case TSandbox::skSnap:
            return {"snap", "run", sandbox.App};
        case TSandbox::skFlatpak:
            return {"flatpak", "run", sandbox.App};
        case TSandbox::skNone:
            break;
    }
    return {fullPath};
}

}  // namespace platform
