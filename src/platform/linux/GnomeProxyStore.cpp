#include "platform/linux/GnomeProxyStore.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "platform/FileUtils.h"
#include "platform/StoreRecord.h"
#include "platform/linux/KdeProxyStore.h"

namespace platform {

namespace {

const char *const ProxySchema = "org.gnome.system.proxy";
const char *const HttpSchema = "org.gnome.system.proxy.http";
const char *const HttpsSchema = "org.gnome.system.proxy.https";
const char *const FtpSchema = "org.gnome.system.proxy.ftp";
const char *const SocksSchema = "org.gnome.system.proxy.socks";

// What a takeover records, in the order it is put back: the mode, the switch, last.
const std::pair<const char *, const char *> RecordedKeys[] = {
    {HttpSchema, "host"},          {HttpSchema, "port"},
    {HttpsSchema, "host"},         {HttpsSchema, "port"},
    {FtpSchema, "host"},           {FtpSchema, "port"},
    {SocksSchema, "host"},         {SocksSchema, "port"},
    {ProxySchema, "ignore-hosts"}, {ProxySchema, "autoconfig-url"},
    {ProxySchema, "mode"}};

// What the bypass list gains besides the extra entries: the machine itself by name and address.
const std::vector<std::string> LocalHosts = {"localhost", "127.0.0.0/8", "::1"};

// GSettings for one schema, or nullptr when it is not installed or lacks a key we use.
GSettings *OpenSettings(const char *schemaId, std::initializer_list<const char *> keys) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema) return nullptr;
    // Asking GSettings for an absent schema or key ends the process, so presence is checked before
    // an object is made.
    for (const char *k : keys) {
        if (!g_settings_schema_has_key(schema, k)) {
            g_settings_schema_unref(schema);
            return nullptr;
        }
    }
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    // The settings object holds its own reference to the schema, so ours is dropped here as on the
    // failing path.
    g_settings_schema_unref(schema);
    return settings;
}

// Without a real backend (no dconf) GSettings keeps values in memory only: a change there
// would report success and reach nobody.
bool PersistentBackend() {
    GSettingsBackend *backend = g_settings_backend_get_default();
    if (!backend) return false;
    const char *type = G_OBJECT_TYPE_NAME(backend);
    const bool ok = g_strcmp0(type, "GMemorySettingsBackend") != 0 && g_strcmp0(type, "GNullSettingsBackend") != 0;
    g_object_unref(backend);
    return ok;
}

// Opens the three schemas, or leaves all pointers null when values would not persist; Ok() must
// hold before they are used. The destructor releases those that did open, also when others failed.
struct TSettings {
    GSettings *Proxy = nullptr, *Http = nullptr, *Https = nullptr;
    TSettings() {
        if (!PersistentBackend()) return;
        Proxy = OpenSettings(ProxySchema, {"mode", "ignore-hosts"});
        Http = OpenSettings(HttpSchema, {"host", "port"});
        Https = OpenSettings(HttpsSchema, {"host", "port"});
    }
    ~TSettings() {
        for (GSettings *s : {Proxy, Http, Https})
            if (s) g_object_unref(s);
    }
    bool Ok() const { return Proxy && Http && Https; }
};

}  // namespace

bool TGnomeProxyStore::Available() {
    return TSettings().Ok();
}

bool TGnomeProxyStore::Get(std::string &server, bool &state) {
    server.clear();
    state = false;
    TSettings s;
    if (!s.Ok()) return false;
    gchar *mode = g_settings_get_string(s.Proxy, "mode");
    gchar *host = g_settings_get_string(s.Http, "host");
    gint port = g_settings_get_int(s.Http, "port");
    // Only "manual" counts as on; an automatic configuration reads as off. The server text comes
    // from the HTTP schema alone, so host "localhost" and port 3128 give "localhost:3128".
    state = g_strcmp0(mode, "manual") == 0;
    if (host && *host) server = std::string(host) + ":" + std::to_string(port);
    g_free(mode);
    g_free(host);
    return true;
}

namespace {

std::vector<std::string> IgnoreHosts(GSettings *proxy) {
    std::vector<std::string> out;
    gchar **hosts = g_settings_get_strv(proxy, "ignore-hosts");
    for (gchar **h = hosts; h && *h; ++h) out.emplace_back(*h);
    g_strfreev(hosts);
    return out;
}

}  // namespace

std::vector<std::string> TGnomeProxyStore::BypassList() {
    TSettings s;
    return s.Ok() ? IgnoreHosts(s.Proxy) : std::vector<std::string>();
}

bool TGnomeProxyStore::Enable(const std::string &server) {
    std::string host;
    int port = 0;
    if (!SplitServer(server, host, port)) return false;
    TSettings s;
    if (!s.Ok()) return false;
    // The user's own entries stay (intranet names must not go out through a public proxy).
    const std::vector<std::string> bypass = MergeBypass(MergeBypass(IgnoreHosts(s.Proxy), LocalHosts), FExtraBypass);
    std::vector<const char *> list;
    for (const auto &b : bypass) list.push_back(b.c_str());
    list.push_back(nullptr);
    // The mode goes last: it is the switch, and the addresses must be in place when it flips.
    bool ok = g_settings_set_string(s.Http, "host", host.c_str()) && g_settings_set_int(s.Http, "port", port) &&
              g_settings_set_string(s.Https, "host", host.c_str()) && g_settings_set_int(s.Https, "port", port) &&
              g_settings_set_strv(s.Proxy, "ignore-hosts", list.data()) &&
              g_settings_set_string(s.Proxy, "mode", "manual");
    g_settings_sync();
    return ok;
}

bool TGnomeProxyStore::Disable() {
    TSettings s;
    if (!s.Ok()) return false;
    bool ok = g_settings_set_string(s.Proxy, "mode", "none");
    g_settings_sync();
    return ok;
}

namespace {

// A recorded value's text read back as the key's type; nullptr when it does not fit.
GVariant *ParseValue(GSettings *settings, const char *key, const std::string &text) {
    GSettingsSchema *schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema) return nullptr;
    GVariant *value = nullptr;
    if (g_settings_schema_has_key(schema, key)) {
        GSettingsSchemaKey *k = g_settings_schema_get_key(schema, key);
        // Record prints values without type annotations, so the key's own type has to tell the
        // parser how to read a text such as 8080.
        value = g_variant_parse(g_settings_schema_key_get_value_type(k), text.c_str(), nullptr, nullptr, nullptr);
        // A text of the right type can still lie outside what the schema admits, for example an
        // unknown mode word; it is then turned into nullptr for PutBack to report.
        if (value && !g_settings_schema_key_range_check(k, value)) {
            g_variant_unref(value);
            value = nullptr;
        }
        g_settings_schema_key_unref(k);
    }
    g_settings_schema_unref(schema);
    return value;
}

}  // namespace

bool TGnomeProxyStore::Record(std::string &record) {
    TSettings s;
    if (!s.Ok()) return false;
    TStoreRecord r;
    for (const auto &[schemaId, key] : RecordedKeys) {
        // Opened key by key, so that an absent schema or key drops just that entry and not the
        // whole record.
        GSettings *settings = OpenSettings(schemaId, {key});
        if (!settings) continue;  // a protocol this desktop does not have
        // Gives null when the user has set nothing and the default applies. Recording that as
        // absent lets PutBack reset the key, where writing the default's text would pin it as the
        // user's choice.
        GVariant *value = g_settings_get_user_value(settings, key);
        const std::string name = std::string(schemaId) + "/" + key;
        if (value) {
            gchar *text = g_variant_print(value, FALSE);
            r.Set(name, std::string(text));
            g_free(text);
            g_variant_unref(value);
        } else {
            r.Set(name, std::nullopt);
        }
        g_object_unref(settings);
    }
    record = r.Encode();
    return true;
}

bool TGnomeProxyStore::PutBack(const std::string &record) {
    TStoreRecord r;
    if (!TStoreRecord::Decode(record, r)) return false;
    TSettings s;
    if (!s.Ok()) return false;
    // A failing entry clears ok but does not stop the loop, so the remaining values are still put
    // back.
    bool ok = true;
    for (const auto &[name, text] : r.Entries()) {
        // The last slash parts the two: org.gnome.system.proxy.http/port gives the schema
        // org.gnome.system.proxy.http and the key port.
        const size_t slash = name.rfind('/');
        if (slash == std::string::npos) {
            ok = false;
            continue;
        }
        const std::string schemaId = name.substr(0, slash), key = name.substr(slash + 1);
        GSettings *settings = OpenSettings(schemaId.c_str(), {key.c_str()});
        if (!settings) {
            ok = false;
            continue;
        }
        if (!text) {
            g_settings_reset(settings, key.c_str());
        } else {
            GVariant *value = ParseValue(settings, key.c_str(), *text);
            if (!value || !g_settings_set_value(settings, key.c_str(), value)) ok = false;
            // g_variant_parse returns a full reference, not a floating one, so
            // g_settings_set_value does not take it over and it must be released here.
            if (value) g_variant_unref(value);
        }
        g_object_unref(settings);
    }
    g_settings_sync();
    return ok;
}

void TGnomeProxyStore::RemoveTempFiles() {
    // GIO's keyfile store replaces its file through ".goutputstream-XXXXXX" beside it.
    RemoveLeftoverFiles(std::string(g_get_user_config_dir()) + "/glib-2.0/settings", ".goutputstream-");
}

// Both stores are listed whether or not their desktop is present; Available tells which can be
// used.
std::vector<std::unique_ptr<TSystemProxyStore>> SystemProxyStores() {
    std::vector<std::unique_ptr<TSystemProxyStore>> stores;
    stores.push_back(std::make_unique<TGnomeProxyStore>());
    stores.push_back(std::make_unique<TKdeProxyStore>());
    return stores;
}

}  // namespace platform
