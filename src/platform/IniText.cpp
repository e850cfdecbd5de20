#include "platform/IniText.h"

#include <algorithm>

namespace platform {

namespace {
std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
}  // namespace

TIniText::TIniText(const std::string &text, bool ignoreCase) : FIgnoreCase(ignoreCase) {
    if (text.find("\r\n") != std::string::npos) FEol = "\r\n";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            FLines.push_back(text.substr(pos));
            FTrailingEol = false;
            break;
        }
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        FLines.push_back(std::move(line));
        pos = end + 1;
    }
    if (!FLines.empty() && !FLines.back().empty() && FLines.back().back() == '\r') FLines.back().pop_back();
}

bool TIniText::Same(const std::string &a, const std::string &b) const {
    if (!FIgnoreCase) return a == b;
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool TIniText::IsSectionLine(const std::string &line, std::string *name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool TIniText::SplitKeyLine(const std::string &line, std::string &key, std::string &value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

bool TIniText::SectionRange(const std::string &section, size_t &first, size_t &last) const {
    std::string name;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (!IsSectionLine(FLines[i], &name) || !Same(name, section)) continue;
        first = i + 1;
        last = first;
        while (last < FLines.size() && !IsSectionLine(FLines[last], nullptr)) ++last;
        return true;
    }
    return false;
}

bool TIniText::HasSection(const std::string &section) const {
    size_t a, b;
    return SectionRange(section, a, b);
}

std::vector<std::string> TIniText::Sections() const {
    std::vector<std::string> out;
    std::string name;
    for (auto &l : FLines)
        if (IsSectionLine(l, &name)) out.push_back(name);
    return out;
}

std::optional<std::string> TIniText::Read(const std::string &section, const std::string &key) const {
    size_t first, last;
    if (!SectionRange(section, first, last)) return std::nullopt;
    std::string k, v;
    for (size_t i = first; i < last; ++i)
        if (SplitKeyLine(FLines[i], k, v) && Same(k, key)) return v;
    return std::nullopt;
}

std::vector<std::string> TIniText::Keys(const std::string &section) const {
    std::vector<std::string> out;
    size_t first, last;
    if (!SectionRange(section, first, last)) return out;
    std::string k, v;
    for (size_t i = first; i < last; ++i)
        if (SplitKeyLine(FLines[i], k, v)) out.push_back(k);
    return out;
}

void TIniText::Write(const std::string &section, const std::string &key, const std::string &value) {
    size_t first, last;
    if (!SectionRange(section, first, last)) {
        if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.push_back("");
        FLines.push_back("[" + section + "]");
        FLines.push_back(key + "=" + value);
        FTrailingEol = true;
        return;
    }
    std::string k, v;
    for (size_t i = first; i < last; ++i) {
        if (SplitKeyLine(FLines[i], k, v) && Same(k, key)) {
            FLines[i] = k + "=" + value;
            return;
        }
    }
    // After the section's last entry, before the blank lines that part it from the next.
    size_t at = last;
    while (at > first && Trim(FLines[at - 1]).empty()) --at;
    FLines.insert(FLines.begin() + static_cast<long>(at), key + "=" + value);
    if (at == FLines.size() - 1) FTrailingEol = true;
}

std::string TIniText::Text() const {
    std::string out;
    for (size_t i = 0; i < FLines.size(); ++i) {
        out += FLines[i];
        if (i + 1 < FLines.size() || FTrailingEol) out += FEol;
    }
    return out;
}

}  // namespace platform
