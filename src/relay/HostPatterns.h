#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// A list of host patterns, matched against the lower-case host of a request:
//   "*" anywhere    a wildcard over the whole name: "*.bank.example" (every name under
//                   bank.example), "mail.*", "10.1.*"; "*" stands for any run of characters
//   ".name.tld"     name.tld itself and every name under it (".local": every name in .local)
//   "name.tld"      the same: a dotted name is a domain (not "othername.tld")
//   anything else   a fragment that matches where it occurs in the host: "." (every name with
//                   a dot), "intranet", "192.168." (a trailing dot keeps a dotted text a fragment)
// Domains and wildcards ignore letter case; fragments are compared as written. Lookups of
// domains and of the common "*.domain" form cost a few hash probes whatever the list's length.
namespace relay {

// Hashes any text form alike, so that sets of strings are searched with string_views.
struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TTextSet = std::unordered_set<std::string, TTextHash, std::equal_to<>>;

class THostPatterns {
public:
    THostPatterns() = default;
    explicit THostPatterns(const std::vector<std::string> &patterns) { Assign(patterns); }
    void Assign(const std::vector<std::string> &patterns);
    bool Empty() const { return FCount == 0; }
    bool Matches(std::string_view host) const;

    // The patterns of a comma- or blank-separated text ("a.com, *.b.org  .c.net"), in order.
    static std::vector<std::string> Split(std::string_view text);

private:
    size_t FCount = 0;
    TTextSet FDomains;                    // "name.tld": itself and names under it
    TTextSet FSubdomains;                 // from "*.name.tld": names under it only
    std::vector<std::string> FWildcards;  // other patterns with "*"
    std::vector<std::string> FFragments;
};

// True when text matches the wildcard pattern ("*" = any run of characters, also none).
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace relay
