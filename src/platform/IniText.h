#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/StoreRecord.h"

namespace platform {

// An INI file's text edited in place: reading a key, and changing, adding or removing keys
// while every other byte stays exactly as it was (each line keeps its own line end). Section
// and key names compare with or without ASCII case as the file's owner does (Windows INI
// files and Opera's preferences ignore case; KDE's configuration files do not).
class TIniText {
public:
    explicit TIniText(const std::string &text = {}, bool ignoreCase = true);

    bool HasSection(const std::string &section) const;
    // The value (blanks around it removed) of the first such key in the first such section.
    std::optional<std::string> Read(const std::string &section, const std::string &key) const;
    // That key's whole line as the file has it (without its line end).
    std::optional<std::string> Line(const std::string &section, const std::string &key) const;
    // The key names of a section, in file order.
    std::vector<std::string> Keys(const std::string &section) const;
    // Sets the key: its line is replaced (keeping the key's spelling), or a new line goes
    // after the section's last entry, or a new section is added at the end.
    void Write(const std::string &section, const std::string &key, const std::string &value);
    // As Write, with `line` as the key's whole line.
    void SetLine(const std::string &section, const std::string &key, const std::string &line);
    // Removes the key's line; false when there was none.
    bool Remove(const std::string &section, const std::string &key);
    // Section names in file order.
    std::vector<std::string> Sections() const;

    std::string Text() const;

    // Records what Write of these keys would change (each key's line, or its absence, and
    // whether the section and its blank separator line would be new), for PutBack.
    TStoreRecord Record(const std::string &section, const std::vector<std::string> &keys) const;
    // Undoes writes of the recorded keys: their lines back as they were, lines that were
    // absent removed, and a section that was new removed once nothing else is in it.
    void PutBack(const std::string &section, const TStoreRecord &record);

private:
    struct TLine {
        std::string Text;
        std::string Eol;  // "\n", "\r\n", or "" for a last line without one
    };
    bool Same(const std::string &a, const std::string &b) const;
    // Index range [first, last) of the section's body lines; false when it is missing.
    bool SectionRange(const std::string &section, size_t &first, size_t &last) const;
    // Index of the key's line, or npos.
    size_t FindKey(const std::string &section, const std::string &key) const;
    // Line edits that undo each other exactly: a line added at the end of a file without a
    // final line end takes that place, and giving it up hands it back.
    void InsertLine(size_t at, const std::string &text);
    void RemoveLine(size_t at);
    bool WillAddSeparator() const;
    static bool IsBlank(const std::string &line);
    static bool IsSectionLine(const std::string &line, std::string *name);
    static bool SplitKeyLine(const std::string &line, std::string &key, std::string &value);

    std::vector<TLine> FLines;
    std::string FEol = "\n";
    bool FIgnoreCase;
};

}  // namespace platform
