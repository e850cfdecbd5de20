#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// An INI file's text edited in place: reading a key, and changing or adding keys while every
// other line, comment and blank stays exactly as it was (line endings too). Section and key
// names compare with or without ASCII case as the file's owner does (Windows INI files and
// Opera's preferences ignore case; KDE's configuration files do not).
class TIniText {
public:
    explicit TIniText(const std::string &text = {}, bool ignoreCase = true);

    bool HasSection(const std::string &section) const;
    // The value (blanks around it removed) of the first such key in the first such section.
    std::optional<std::string> Read(const std::string &section, const std::string &key) const;
    // The key names of a section, in file order.
    std::vector<std::string> Keys(const std::string &section) const;
    // Sets the key: its line is replaced (keeping the key's spelling), or a new line goes
    // after the section's last entry, or a new section is added at the end.
    void Write(const std::string &section, const std::string &key, const std::string &value);
    // Section names in file order.
    std::vector<std::string> Sections() const;

    std::string Text() const;

private:
    bool Same(const std::string &a, const std::string &b) const;
    // Index range [first, last) of the section's body lines; false when it is missing.
    bool SectionRange(const std::string &section, size_t &first, size_t &last) const;
    static bool IsSectionLine(const std::string &line, std::string *name);
    static bool SplitKeyLine(const std::string &line, std::string &key, std::string &value);

    std::vector<std::string> FLines;
    std::string FEol = "\n";
    bool FTrailingEol = true;
    bool FIgnoreCase;
};

}  // namespace platform
