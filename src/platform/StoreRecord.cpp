/*
 * Keeps an ordered list of named texts and turns it into one text and back, so that a recorded
 * setting can be restored later. Set builds the list, Encode writes a header line and then a line
 * per entry, and Decode checks that header and rebuilds the list through Set. Escape and Unescape
 * are an inverse pair that keeps a line break inside a value from being taken for the end of an
 * entry.
 */
#include "platform/StoreRecord.h"

namespace platform {

namespace {

const char *const Header = "record 1";

std::string Escape(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// A backslash at the end or before an unknown letter makes the text invalid, since Escape writes
// neither.
bool Unescape(const std::string &s, std::string &out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return false;
        switch (s[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

// Replacing a value keeps the entry's old place, which matters to a caller that replays the
// entries in order.
void TStoreRecord::Set(const std::string &name, std::optional<std::string> value) {
    for (auto &e : FEntries)
        if (e.first == name) {
            e.second = std::move(value);
            return;
        }
    FEntries.emplace_back(name, std::move(value));
}

bool TStoreRecord::Has(const std::string &name) const {
    for (const auto &e : FEntries)
        if (e.first == name) return true;
    return false;
}

std::optional<std::string> TStoreRecord::Get(const std::string &name) const {
    for (const auto &e : FEntries)
        if (e.first == name) return e.second;
    return std::nullopt;
}

std::string TStoreRecord::Encode() const {
    std::string out = Header;
    out += '\n';
    for (const auto &[name, value] : FEntries) {
        out += value ? '+' : '-';
        out += Escape(name);
        // An empty text still gets its "=", so "+a=" (set but empty) stays distinct from "-a"
        // (absent).
        if (value) out += "=" + Escape(*value);
        out += '\n';
    }
    return out;
}

bool TStoreRecord::Decode(const std::string &text, TStoreRecord &out) {
    out.FEntries.clear();
    size_t pos = text.find('\n');
    if (pos == std::string::npos || text.compare(0, pos, Header) != 0) return false;
    ++pos;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;  // cut short
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 2) return false;
        std::string name, value;
        if (line[0] == '-') {
            if (!Unescape(line.substr(1), name)) return false;
            out.Set(name, std::nullopt);
        } else if (line[0] == '+') {
            // The first '=' ends the name and later ones belong to the text: "+a=b=c" has eq 2 and
            // gives the name "a" and the text "b=c".
            const size_t eq = line.find('=');
            if (eq == std::string::npos || !Unescape(line.substr(1, eq - 1), name) ||
                !Unescape(line.substr(eq + 1), value))
                return false;
            out.Set(name, value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace platform
