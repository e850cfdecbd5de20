#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// What a store held before the program changed it: every value a change will touch, by
// name, with its exact text, or marked absent when there was none. Kept as one text in the
// bookkeeping so that the store can be put back exactly, even by a later run.
class TStoreRecord {
public:
    using TEntry = std::pair<std::string, std::optional<std::string>>;

    // Adds or replaces an entry; nullopt records the value as absent.
    void Set(const std::string &name, std::optional<std::string> value);
    bool Has(const std::string &name) const;
    // The recorded text; nullopt when absent or not recorded at all.
    std::optional<std::string> Get(const std::string &name) const;
    // In the order they were set.
    const std::vector<TEntry> &Entries() const { return FEntries; }

    // One line per entry: "+name=text" or "-name", with backslash, CR and LF escaped.
    std::string Encode() const;
    // False for a text Encode did not write (the record is then unusable).
    static bool Decode(const std::string &text, TStoreRecord &out);

private:
    std::vector<TEntry> FEntries;
};

}  // namespace platform
