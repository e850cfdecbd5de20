#include "platform/linux/KdeProxyStore.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/FileUtils.h"
#include "platform/IniText.h"
#include "platform/StoreRecord.h"
#include "platform/UserFolders.h"

namespace platform {

namespace {

const char *const Group = "Proxy Settings";
const char *const KeyType = "ProxyType";  // 0 none, 1 manual, 2 script, 3 detected, 4 environment
const char *const KeyHttp = "httpProxy";
const char *const KeyHttps = "httpsProxy";
const char *const KeyNoProxy = "NoProxyFor";
// "true": NoProxyFor lists the only hosts that use the proxy.
const char *const KeyReversed = "ReversedException";
const std::vector<std::string> LocalHosts = {"localhost", "127.0.0.0/8", "::1"};
// Every key Enable and Disable write.
const std::vector<std::string> ChangedKeys = {KeyType, KeyHttp, KeyHttps, KeyNoProxy, KeyReversed};
const char *const EntryFile = "file";

// The variable is a colon-separated list, so each entry is compared whole and without regard to
// case: "ubuntu:KDE" matches on its second entry.
bool DesktopIsKde() {
    const char *desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    std::string list = desktops;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        if (g_ascii_strcasecmp(list.substr(pos, end - pos).c_str(), "KDE") == 0) return true;
        pos = end + 1;
    }
    return false;
}

// KDE's settings dialog writes "http://host port"; KIO also takes "host:port".
std::string ToServerText(std::string value) {
    if (auto scheme = value.find("://"); scheme != std::string::npos) value = value.substr(scheme + 3);
    if (auto blank = value.rfind(' '); blank != std::string::npos) value[blank] = ':';
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

// Tells running KIO workers to read kioslaverc again. Without a session bus there is
// nobody to tell, which is not a failure of the store.
void SignalReparse() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // Looked for first because GIO, given no address, may try to start a bus of its own.
    bool haveBus =
        (address && *address) || (runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
    if (!haveBus) return;
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return;
    }
    // Older KIO listens for the first name, KIO 6 for the second.
    for (const char *signal : {"reparseSlaveConfiguration", "reparseConfiguration"}) {
        g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler", signal,
                                      g_variant_new("(s)", ""), &error);
        // GLib needs a null error at the next call. A signal that cannot be sent is ignored.
        g_clear_error(&error);
    }
    // Emitting only queues the message, so it is flushed before the connection is let go.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

// NoProxyFor's entries: a comma list, blanks around each ignored.
std::vector<std::string> SplitList(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        const size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
        pos = end + 1;
    }
    return out;
}

bool Reversed(const TIniText &ini) {
    return g_ascii_strcasecmp(ini.Read(Group, KeyReversed).value_or("false").c_str(), "true") == 0;
}

}  // namespace

std::vector<std::string> TKdeProxyStore::BypassList() {
    std::string text;
    if (!FileExists(FilePath()) || !ReadWholeFile(FilePath(), text)) return {};
    TIniText ini(text, false);
    if (Reversed(ini)) return {};  // the list names the hosts that use the proxy, not the others
    return SplitList(ini.Read(Group, KeyNoProxy).value_or(""));
}

std::string TKdeProxyStore::FilePath() {
    return ConfigHomeFolder() + "/kioslaverc";
}

bool TKdeProxyStore::Available() {
    if (DesktopIsKde()) return true;
    std::string text;
    return FileExists(FilePath()) && ReadWholeFile(FilePath(), text) && TIniText(text, false).HasSection(Group);
}

bool TKdeProxyStore::Get(std::string &server, bool &state) {
    server.clear();
    state = false;
    std::string text;
    // No file yet: KDE's defaults, no proxy.
    if (!FileExists(FilePath())) return access(FilePath().c_str(), F_OK) != 0;
    if (!ReadWholeFile(FilePath(), text)) return false;
    TIniText ini(text, false);
    server = ToServerText(ini.Read(Group, KeyHttp).value_or(""));
    // Only the manual mode counts as on. With a script or a detected proxy the state is off,
    // though server may still carry a stored address.
    state = ini.Read(Group, KeyType).value_or("0") == "1";
    return true;
}

bool TKdeProxyStore::Change(bool enable, const std::string &server) {
    std::string host;
    int port = 0;
    if (enable && !SplitServer(server, host, port)) return false;
    std::string text;
    const std::string path = FilePath();
    if (FileExists(path)) {
        if (!ReadWholeFile(path, text)) return false;
    } else if (access(path.c_str(), F_OK) == 0) {
        return false;  // something that is not a file is in the way
    } else if (!enable) {
        return true;  // nothing to switch off
    }
    TIniText ini(text, false);
    if (enable) {
        const std::string value = host.empty() ? std::string() : "http://" + host + " " + std::to_string(port);
        ini.Write(Group, KeyHttp, value);
        ini.Write(Group, KeyHttps, value);
        // The user's own entries stay; a reversed list (the only hosts that used the proxy)
        // would send everything else past the relay, so it is turned the usual way round.
        std::vector<std::string> own;
        if (Reversed(ini))
            ini.Write(Group, KeyReversed, "false");
        else
            own = SplitList(ini.Read(Group, KeyNoProxy).value_or(""));
        std::string list;
        for (const auto &entry : MergeBypass(MergeBypass(own, LocalHosts), FExtraBypass))
            list += (list.empty() ? "" : ",") + entry;
        ini.Write(Group, KeyNoProxy, list);
    }
    ini.Write(Group, KeyType, enable ? "1" : "0");
    if (!EnsureFolder(ConfigHomeFolder()) || !WriteFileAtomically(path, ini.Text())) return false;
    SignalReparse();
    return true;
}

bool TKdeProxyStore::Record(std::string &record) {
    const std::string path = FilePath();
    std::string text;
    const bool exists = FileExists(path);
    if (!exists && access(path.c_str(), F_OK) == 0) return false;
    if (exists && !ReadWholeFile(path, text)) return false;
    TStoreRecord r = TIniText(text, false).Record(Group, ChangedKeys);
    // Kept beside the keys because PutBack may delete the file only if it did not exist when the
    // record was made.
    r.Set(EntryFile, exists ? "1" : "0");
    record = r.Encode();
    return true;
}

bool TKdeProxyStore::PutBack(const std::string &record) {
    TStoreRecord r;
    // A record without the "file" entry was not made by Record here and is refused before anything
    // is read or changed.
    if (!TStoreRecord::Decode(record, r) || !r.Get(EntryFile)) return false;
    const std::string path = FilePath();
    std::string text;
    if (!FileExists(path)) {
        if (access(path.c_str(), F_OK) == 0) return false;
        return true;  // nothing there to put back into (also when it was never created)
    }
    if (!ReadWholeFile(path, text)) return false;
    // Works on the file as it is now, not as it was when recorded, so edits made to other keys in
    // between are kept.
    TIniText ini(text, false);
    ini.PutBack(Group, r);
    const std::string back = ini.Text();
    // A file that only the takeover created goes again once it holds nothing else.
    if (back.empty() && *r.Get(EntryFile) == "0") {
        if (unlink(path.c_str()) != 0) return false;
    } else if (back != text && !WriteFileAtomically(path, back)) {
        return false;
    }
    SignalReparse();
    return true;
}

void TKdeProxyStore::RemoveTempFiles() {
    RemoveLeftoverTempFiles(FilePath());
}

bool TKdeProxyStore::Enable(const std::string &server) {
    return Change(true, server);
}

bool TKdeProxyStore::Disable() {
    return Change(false, {});
}

}  // namespace platform
