/*
 * Implements a registry on top of one text file that is parsed into a list of keys with values and
 * written out whole again. Store and key operations load the content, search or change that copy,
 * and call Save when something changed; no content is cached between calls. A TFileKey holds just
 * a path and its own store object, and so finds its section anew each time. Load and Save have to
 * match: a line Load cannot parse travels through the content as raw text, and Save prints it
 * unchanged.
 */
#include "platform/linux/FileRegistryStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/FileUtils.h"
#include "platform/UserFolders.h"

namespace platform {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// names pass unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

const char *Hex = "0123456789abcdef";

// A line break, '=' or bracket inside a name or text would be taken for file syntax, so such bytes
// become \xHH: '=' is 0x3d and is written \x3d, a newline \x0a. A backslash is doubled, which also
// applies to the separators in a key path. Bytes from 0x80 up stay as they are.
std::string Escape(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    // Unsigned, because a negative char would pass the c < 0x20 test and then index Hex out of
    // range.
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else
            out += char(c);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts the two forms Escape writes, with hex digits in either case, and refuses any other
// backslash, including one at the end. For \x3d the digits 3 and 13 give 3 * 16 + 13 = 61, which
// is '='. On failure out holds the part decoded so far.
bool Unescape(const std::string &s, std::string &out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
            out += char(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// The pointer leads into content and is good only until that list grows or goes away. Unreadable
// sections have an empty path, so a search for a non-empty one passes them by.
TFileRegistryStore::TKeyData *FindKey(TFileRegistryStore::TContent &content, const std::string &path) {
    for (auto &k : content)
        if (SameName(k.Path, path)) return &k;
    return nullptr;
}

// The separator test keeps siblings apart: "Soft" is a prefix key of "Soft\A" but not of
// "Software", whose character at index 4 is 'w'.
bool IsPrefixKey(const std::string &parent, const std::string &child) {
    return child.size() > parent.size() && child[parent.size()] == '\\' &&
           SameName(parent, child.substr(0, parent.size()));
}

const char *TypeName(TRegValueType t) {
    switch (t) {
        case TRegValueType::rtNumber:
            return "number";
        case TRegValueType::rtText:
            return "text";
        case TRegValueType::rtBinary:
            return "binary";
        default:
            return "none";
    }
}

class TFileKey : public TRegistryKey {
public:
    // The key keeps its own handle on the file, so it stays usable after the store object
    // that opened it is gone.
    TFileKey(const TFileRegistryStore &store, std::string path) : FStore(store.Location()), FPath(std::move(path)) {}

    std::string Path() const override { return FPath; }

    bool ValueExists(const std::string &name) override {
        auto content = FStore.Load();
        return Find(content, name) != nullptr;
    }

    TRegValueType ValueType(const std::string &name) override {
        auto content = FStore.Load();
        const auto *v = Find(content, name);
        return v ? v->Type : TRegValueType::rtNone;
    }

    std::vector<std::string> ValueNames() override {
        auto content = FStore.Load();
        std::vector<std::string> names;
        if (auto *k = FindKey(content, FPath))
            for (auto &v : k->Values)
                if (!v.first.empty()) names.push_back(v.first);
        return names;
    }

    int32_t ReadInteger(const std::string &name) override { return Get(name, TRegValueType::rtNumber).Number; }
    std::string ReadString(const std::string &name) override { return Get(name, TRegValueType::rtText).Data; }
    std::vector<uint8_t> ReadBinary(const std::string &name) override {
        auto data = Get(name, TRegValueType::rtBinary).Data;
        return std::vector<uint8_t>(data.begin(), data.end());
    }

    void WriteInteger(const std::string &name, int32_t value) override {
        TFileRegistryStore::TValue v;
        v.Type = TRegValueType::rtNumber;
        v.Number = value;
        Put(name, std::move(v));
    }
    void WriteString(const std::string &name, const std::string &value) override {
        TFileRegistryStore::TValue v;
        v.Type = TRegValueType::rtText;
        v.Data = value;
        Put(name, std::move(v));
    }
    void WriteBinary(const std::string &name, const std::vector<uint8_t> &value) override {
        TFileRegistryStore::TValue v;
        v.Type = TRegValueType::rtBinary;
        v.Data.assign(value.begin(), value.end());
        Put(name, std::move(v));
    }

    bool DeleteValue(const std::string &name) override {
        auto content = FStore.Load();
        auto *k = FindKey(content, FPath);
        if (!k) return false;
        auto it = std::find_if(k->Values.begin(), k->Values.end(),
                               [&](auto &p) { return !p.first.empty() && SameName(p.first, name); });
        if (it == k->Values.end()) return false;
        k->Values.erase(it);
        FStore.Save(content);
        return true;
    }

private:
    // The result points into the caller's content, which must outlive it. Unnamed entries are
    // skipped so that an empty name does not match an unreadable line.
    const TFileRegistryStore::TValue *Find(TFileRegistryStore::TContent &content, const std::string &name) {
        auto *k = FindKey(content, FPath);
        if (!k) return nullptr;
        for (auto &v : k->Values)
            if (!v.first.empty() && SameName(v.first, name)) return &v.second;
        return nullptr;
    }

    TFileRegistryStore::TValue Get(const std::string &name, TRegValueType type) {
        auto content = FStore.Load();
        const auto *v = Find(content, name);
        if (!v) throw ERegistryError("value '" + name + "' does not exist under '" + FPath + "'");
        // Checked before the type comparison, so that the caller learns which line of the file is
        // at fault and why, instead of a mere type mismatch.
        if (v->Type == TRegValueType::rtNone) throw ERegistryError(v->Problem);
        if (v->Type != type)
            throw ERegistryError("value '" + name + "' under '" + FPath + "' is " + TypeName(v->Type) + ", not " +
                                 TypeName(type));
        return *v;
    }

    void Put(const std::string &name, TFileRegistryStore::TValue value) {
        auto content = FStore.Load();
        auto *k = FindKey(content, FPath);
        if (!k) {
            // The key was deleted behind our back: writing recreates it, as the
            // registry would refuse; a stand-in that loses the write would be worse.
            content.push_back({FPath, {}, {}});
            k = &content.back();
        }
        // Replacing the whole TValue also drops the Raw text of an unreadable line, which is how a
        // write makes such a value readable again.
        auto it = std::find_if(k->Values.begin(), k->Values.end(),
                               [&](auto &p) { return !p.first.empty() && SameName(p.first, name); });
        if (it != k->Values.end())
            it->second = std::move(value);
        else
            k->Values.emplace_back(name, std::move(value));
        FStore.Save(content);
    }

    TFileRegistryStore FStore;
    std::string FPath;
};

}  // namespace

TFileRegistryStore::TFileRegistryStore(std::string path) : FPath(std::move(path)) {}

std::string TFileRegistryStore::NormalizeKey(const std::string &key) {
    std::string out;
    size_t i = 0;
    while (i < key.size()) {
        size_t end = key.find('\\', i);
        if (end == std::string::npos) end = key.size();
        if (end > i) {
            if (!out.empty()) out += '\\';
            out.append(key, i, end - i);
        }
        i = end + 1;
    }
    return out;
}

// Reads line by line, with current pointing at the section that values go to. When a value name
// occurs twice in a key, the later line wins but takes the earlier one's place, and a repeated key
// header continues the first section of that name.
TFileRegistryStore::TContent TFileRegistryStore::Load(std::vector<std::string> *problems) const {
    TContent content;
    std::string text, error;
    if (!FileExists(FPath)) {
        // A missing file is an empty registry, but something else at that path must not pass for
        // one, or a later Save would try to write over it.
        if (access(FPath.c_str(), F_OK) == 0) throw ERegistryError("registry file '" + FPath + "' is not a plain file");
        return content;
    }
    if (!ReadWholeFile(FPath, text, &error)) throw ERegistryError(error);

    // Lines before the first key, and lines under a key line that could not be read, are kept
    // in keys without a path, where no one finds them.
    TKeyData *current = nullptr;
    size_t lineNo = 0, pos = 0;
    std::string line;
    auto describe = [&](const std::string &why) {
        std::string text = "registry file '" + FPath + "' line " + std::to_string(lineNo) + ": " + why;
        if (problems) problems->push_back(text);
        return text;
    };
    // An unreadable line: kept as it is, under `name` when the value's name could be read.
    auto keep = [&](const std::string &name, const std::string &why) {
        if (!current) {
            content.push_back({});
            current = &content.back();
        }
        // The type stays rtNone, which marks the value as unreadable for Get and makes Save print
        // Raw instead of building a line.
        TValue v;
        v.Raw = line;
        v.Problem = describe(why);
        auto it = name.empty() ? current->Values.end()
                               : std::find_if(current->Values.begin(), current->Values.end(),
                                              [&](auto &p) { return !p.first.empty() && SameName(p.first, name); });
        if (it != current->Values.end())
            it->second = std::move(v);
        else
            current->Values.emplace_back(name, std::move(v));
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            std::string path;
            // The tests depend on their order: a lone "[" fails the first one, so size() - 2
            // cannot wrap around, and NormalizeKey looks at the path that Unescape has just
            // filled.
            const char *why = line.back() != ']'                                 ? "unterminated key name"
                              : !Unescape(line.substr(1, line.size() - 2), path) ? "bad escape in key name"
                              : NormalizeKey(path).empty()                       ? "empty key name"
                                                                                 : nullptr;
            if (why) {
                content.push_back({});
                current = &content.back();
                current->RawHeader = line;
                describe(why);
                continue;
            }
            path = NormalizeKey(path);
            current = FindKey(content, path);
            if (!current) {
                content.push_back({path, {}, {}});
                current = &content.back();
            }
            continue;
        }
        size_t eq = line.find('=');
        size_t colon = eq == std::string::npos ? eq : line.find(':', eq + 1);
        std::string name, data;
        if (eq == std::string::npos || !Unescape(line.substr(0, eq), name) || name.empty()) {
            keep("", eq == std::string::npos ? "expected NAME=TYPE:VALUE" : "bad value name");
            continue;
        }
        if (!current || current->Path.empty()) {
            keep("", "value outside a key");
            continue;
        }
        if (colon == std::string::npos) {
            keep(name, "expected NAME=TYPE:VALUE");
            continue;
        }
        const std::string type = line.substr(eq + 1, colon - eq - 1), raw = line.substr(colon + 1);
        TValue v;
        std::string why;
        if (type == "number") {
            v.Type = TRegValueType::rtNumber;
            // from_chars reports a number outside int32_t through ec and stops at the first
            // foreign character, so "12x" parses as 12 but leaves p short of the end. A minus sign
            // is accepted, a plus sign or leading space is not.
            auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v.Number);
            if (ec != std::errc() || p != raw.data() + raw.size() || raw.empty()) why = "bad number '" + raw + "'";
        } else if (type == "text") {
            v.Type = TRegValueType::rtText;
            if (!Unescape(raw, v.Data)) why = "bad escape in text";
        } else if (type == "binary") {
            v.Type = TRegValueType::rtBinary;
            // The loop takes two digits at a time, so an odd count is refused first; raw[i + 1]
            // would otherwise lie past the last digit. For "00ff10" it yields the bytes 0, 255 and
            // 16.
            if (raw.size() % 2) why = "odd number of hex digits";
            for (size_t i = 0; why.empty() && i < raw.size(); i += 2) {
                int hi = HexDigit(raw[i]), lo = HexDigit(raw[i + 1]);
                if (hi < 0 || lo < 0) why = "bad hex digits";
                v.Data += char(hi * 16 + lo);
            }
        } else {
            why = "unknown type '" + type + "'";
        }
        if (!why.empty()) {
            keep(name, why + " in value '" + name + "'");
            continue;
        }
        auto it = std::find_if(current->Values.begin(), current->Values.end(),
                               [&](auto &p) { return !p.first.empty() && SameName(p.first, name); });
        if (it != current->Values.end())
            it->second = std::move(v);
        else
            current->Values.emplace_back(std::move(name), std::move(v));
    }
    return content;
}

std::vector<std::string> TFileRegistryStore::Damage() {
    std::vector<std::string> problems;
    Load(&problems);
    return problems;
}

// Prints the sections in content order, so the file keeps its layout apart from comments and blank
// lines, which Load does not hand over.
void TFileRegistryStore::Save(const TContent &content) const {
    std::string text = "; Vantrell's per-user store. Written by the program; edit only while it is not running.\n";
    for (const auto &k : content) {
        // A key with neither header nor path holds what stood before the first section. Load puts
        // it first in the list, so its lines come out ahead of the section headers again.
        if (!k.RawHeader.empty())
            text += "\n" + k.RawHeader + "\n";
        else if (!k.Path.empty())
            text += "\n[" + Escape(k.Path) + "]\n";
        for (const auto &[name, v] : k.Values) {
            if (v.Type == TRegValueType::rtNone) {
                text += v.Raw + "\n";
                continue;
            }
            text += Escape(name) + "=" + TypeName(v.Type) + ":";
            switch (v.Type) {
                case TRegValueType::rtNumber:
                    text += std::to_string(v.Number);
                    break;
                case TRegValueType::rtText:
                    text += Escape(v.Data);
                    break;
                case TRegValueType::rtBinary:
                    for (unsigned char c : v.Data) {
                        text += Hex[c >> 4];
                        text += Hex[c & 15];
                    }
                    break;
                default:
                    break;
            }
            text += "\n";
        }
    }
    std::string folder = ".";
    if (auto slash = FPath.rfind('/'); slash != std::string::npos) folder = slash == 0 ? "/" : FPath.substr(0, slash);
    if (!EnsureFolder(folder)) throw ERegistryError("cannot create folder '" + folder + "': " + std::strerror(errno));
    std::string error;
    if (!WriteFileAtomically(FPath, text, &error, 0600)) throw ERegistryError(error);
}

// The empty path stands for the root, which exists. A parent counts as existing when just a subkey
// is in the file, since sections are not nested: a section for A\B alone makes A exist.
bool TFileRegistryStore::KeyExists(const std::string &key) {
    const std::string path = NormalizeKey(key);
    auto content = Load();
    if (path.empty()) return true;
    for (auto &k : content)
        if (SameName(k.Path, path) || IsPrefixKey(path, k.Path)) return true;
    return false;
}

std::unique_ptr<TRegistryKey> TFileRegistryStore::OpenKey(const std::string &key, bool canCreate) {
    const std::string path = NormalizeKey(key);
    if (path.empty()) throw ERegistryError("empty key name");
    auto content = Load();
    bool exists = false;
    for (auto &k : content)
        if (SameName(k.Path, path) || IsPrefixKey(path, k.Path)) exists = true;
    if (!exists) {
        if (!canCreate) return nullptr;
        content.push_back({path, {}, {}});
        Save(content);
    }
    // The key takes the spelling found in the file, so Path() may differ in letter case from what
    // was asked for.
    if (auto *k = FindKey(content, path)) return std::make_unique<TFileKey>(*this, k->Path);
    // A parent known only through its subkeys has no section of its own; Put adds one with the
    // first write.
    return std::make_unique<TFileKey>(*this, path);
}

// Subkeys go with the key: each section carries its full path, and one left behind would keep the
// parent in existence.
bool TFileRegistryStore::DeleteKey(const std::string &key) {
    const std::string path = NormalizeKey(key);
    auto content = Load();
    auto before = content.size();
    content.erase(
        std::remove_if(content.begin(), content.end(),
                       [&](const TKeyData &k) { return SameName(k.Path, path) || IsPrefixKey(path, k.Path); }),
        content.end());
    if (content.size() == before) return false;
    Save(content);
    return true;
}

std::unique_ptr<TRegistryStore> OpenUserRegistry() {
    return std::make_unique<TFileRegistryStore>(VantrellConfigFolder() + "/registry.conf");
}

}  // namespace platform
