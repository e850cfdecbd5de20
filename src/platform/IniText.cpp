/*
 * Splits an INI text into lines that each keep their own line end, edits single lines, and joins
 * them again, so unedited text comes back byte for byte. Look-ups and edits go through
 * SectionRange and FindKey, which scan the lines afresh on each call, so an insertion or removal
 * leaves no index to repair. Lines are added and dropped through InsertLine and RemoveLine, which
 * preserve whether the text ends in a newline. To make a change reversible, call Record before the
 * writes and PutBack after them, with the same section.
 */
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
// Record entry names.
const char *const EntrySection = "section";
const char *const EntrySeparator = "separator";
// The prefix keeps key entries apart from the two fixed names: a key called "section" is recorded
// as "key:section".
const std::string KeyPrefix = "key:";
}  // namespace

TIniText::TIniText(const std::string &text, bool ignoreCase) : FIgnoreCase(ignoreCase) {
    // One CRLF anywhere makes CRLF the line end of added lines; lines already there keep their
    // own.
    if (text.find("\r\n") != std::string::npos) FEol = "\r\n";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            FLines.push_back({text.substr(pos), ""});
            break;
        }
        TLine line{text.substr(pos, end - pos), "\n"};
        if (!line.Text.empty() && line.Text.back() == '\r') {
            line.Text.pop_back();
            line.Eol = "\r\n";
        }
        FLines.push_back(std::move(line));
        pos = end + 1;
    }
}

bool TIniText::Same(const std::string &a, const std::string &b) const {
    if (!FIgnoreCase) return a == b;
    // Equal sizes must be checked first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool TIniText::IsBlank(const std::string &line) {
    return Trim(line).empty();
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
    // The first '=' splits, so "url=a=b" gives key "url" and value "a=b"; a ';' after the value
    // stays part of it.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

bool TIniText::SectionRange(const std::string &section, size_t &first, size_t &last) const {
    std::string name;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (!IsSectionLine(FLines[i].Text, &name) || !Same(name, section)) continue;
        first = i + 1;
        // A header directly followed by another gives first == last, an empty body. A later
        // section of the same name is never reached.
        last = first;
        while (last < FLines.size() && !IsSectionLine(FLines[last].Text, nullptr)) ++last;
        return true;
    }
    return false;
}

size_t TIniText::FindKey(const std::string &section, const std::string &key) const {
    size_t first, last;
    if (!SectionRange(section, first, last)) return std::string::npos;
    std::string k, v;
    for (size_t i = first; i < last; ++i)
        if (SplitKeyLine(FLines[i].Text, k, v) && Same(k, key)) return i;
    return std::string::npos;
}

bool TIniText::HasSection(const std::string &section) const {
    size_t a, b;
    return SectionRange(section, a, b);
}

std::vector<std::string> TIniText::Sections() const {
    std::vector<std::string> out;
    std::string name;
    for (auto &l : FLines)
        if (IsSectionLine(l.Text, &name)) out.push_back(name);
    return out;
}

std::optional<std::string> TIniText::Read(const std::string &section, const std::string &key) const {
    const size_t i = FindKey(section, key);
    if (i == std::string::npos) return std::nullopt;
    std::string k, v;
    SplitKeyLine(FLines[i].Text, k, v);
    return v;
}

std::optional<std::string> TIniText::Line(const std::string &section, const std::string &key) const {
    const size_t i = FindKey(section, key);
    if (i == std::string::npos) return std::nullopt;
    return FLines[i].Text;
}

std::vector<std::string> TIniText::Keys(const std::string &section) const {
    std::vector<std::string> out;
    size_t first, last;
    if (!SectionRange(section, first, last)) return out;
    std::string k, v;
    for (size_t i = first; i < last; ++i)
        if (SplitKeyLine(FLines[i].Text, k, v)) out.push_back(k);
    return out;
}

void TIniText::InsertLine(size_t at, const std::string &text) {
    TLine line{text, FEol};
    // Appending "b=2" to "a=1" without a final newline gives "a=1\nb=2": the old last line gains a
    // line end and the new one goes without.
    if (at == FLines.size() && !FLines.empty() && FLines.back().Eol.empty()) {
        FLines.back().Eol = FEol;
        line.Eol.clear();
    }
    FLines.insert(FLines.begin() + static_cast<long>(at), std::move(line));
}

void TIniText::RemoveLine(size_t at) {
    // The reverse of InsertLine: dropping "b=2" from "a=1\nb=2" also takes the newline after
    // "a=1".
    if (at + 1 == FLines.size() && FLines[at].Eol.empty() && at > 0) FLines[at - 1].Eol.clear();
    FLines.erase(FLines.begin() + static_cast<long>(at));
}

bool TIniText::WillAddSeparator() const {
    return !FLines.empty() && !IsBlank(FLines.back().Text);
}

void TIniText::SetLine(const std::string &section, const std::string &key, const std::string &line) {
    size_t first, last;
    if (!SectionRange(section, first, last)) {
        // Each insertion appends at the current size, so the order of these calls is the order in
        // the file.
        if (WillAddSeparator()) InsertLine(FLines.size(), "");
        InsertLine(FLines.size(), "[" + section + "]");
        InsertLine(FLines.size(), line);
        return;
    }
    if (const size_t i = FindKey(section, key); i != std::string::npos) {
        FLines[i].Text = line;
        return;
    }
    // After the section's last entry, before the blank lines that part it from the next.
    size_t at = last;
    while (at > first && IsBlank(FLines[at - 1].Text)) --at;
    // With lines "[A]", "x=1", "", "[B]", first is 1 and last is 3; at steps back to 2, so the
    // entry lands right below "x=1".
    InsertLine(at, line);
}

void TIniText::Write(const std::string &section, const std::string &key, const std::string &value) {
    std::string spelling = key, k, v;
    if (const size_t i = FindKey(section, key); i != std::string::npos) {
        SplitKeyLine(FLines[i].Text, k, v);
        // With case ignored, writing "y" to "path" over "Path = x" gives "Path=y": the file's
        // spelling stays, the blanks around '=' do not.
        spelling = k;
    }
    SetLine(section, key, spelling + "=" + value);
}

bool TIniText::Remove(const std::string &section, const std::string &key) {
    const size_t i = FindKey(section, key);
    if (i == std::string::npos) return false;
    RemoveLine(i);
    return true;
}

std::string TIniText::Text() const {
    std::string out;
    for (const auto &l : FLines) out += l.Text + l.Eol;
    return out;
}

TStoreRecord TIniText::Record(const std::string &section, const std::vector<std::string> &keys) const {
    TStoreRecord record;
    const bool hasSection = HasSection(section);
    record.Set(EntrySection, hasSection ? "1" : "0");
    record.Set(EntrySeparator, !hasSection && WillAddSeparator() ? "1" : "0");
    // An absent key is stored without a line, which PutBack takes as the order to remove it.
    for (const auto &key : keys) record.Set(KeyPrefix + key, Line(section, key));
    return record;
}

void TIniText::PutBack(const std::string &section, const TStoreRecord &record) {
    for (const auto &[name, line] : record.Entries()) {
        if (name.compare(0, KeyPrefix.size(), KeyPrefix) != 0) continue;
        const std::string key = name.substr(KeyPrefix.size());
        // A key recorded as absent had no line in the section, so Remove repeats until it finds
        // none.
        if (line)
            SetLine(section, key, *line);
        else
            while (Remove(section, key)) {
            }
    }
    // Without this entry the section counts as having been there before, and stays.
    if (record.Get(EntrySection).value_or("1") != "0") return;
    // A section that only the change brought: gone again once it holds nothing else.
    std::string name;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (!IsSectionLine(FLines[i].Text, &name) || !Same(name, section)) continue;
        size_t end = i + 1;
        while (end < FLines.size() && !IsSectionLine(FLines[end].Text, nullptr)) {
            if (!IsBlank(FLines[end].Text)) return;
            ++end;
        }
        // Back to front, so the indexes still to be removed stay valid; the header at i goes last.
        for (size_t n = end; n > i; --n) RemoveLine(n - 1);
        // After the removal, i equals the size only if the section was the last one; then the
        // blank line before it is the separator SetLine added.
        if (record.Get(EntrySeparator).value_or("0") == "1" && i > 0 && i == FLines.size() &&
            IsBlank(FLines[i - 1].Text))
            RemoveLine(i - 1);
        return;
    }
}

}  // namespace platform
