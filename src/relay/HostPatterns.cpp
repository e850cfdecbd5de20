#include "relay/HostPatterns.h"

namespace relay {

namespace {

std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A dotted name that is meant as a domain: a dot inside, none at either end.
bool IsDomain(std::string_view p) {
    return p.size() >= 3 && p.front() != '.' && p.back() != '.' && p.find('.') != std::string_view::npos;
}

// What follows the dot of ".name": a name with no dot at either end.
bool IsSuffix(std::string_view p) {
    return !p.empty() && p.front() != '.' && p.back() != '.';
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view text) {
    // Greedy match with one back-track point: linear in practice, never exponential.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

void THostPatterns::Assign(const std::vector<std::string> &patterns) {
    FCount = 0;
    FDomains.clear();
    FSubdomains.clear();
    FWildcards.clear();
    FFragments.clear();
    for (const auto &raw : patterns) {
        if (raw.empty()) continue;  // an empty line matches nothing
        ++FCount;
        if (raw.find('*') != std::string::npos) {
            std::string p = Lowered(raw);
            std::string_view rest = std::string_view(p).substr(p.size() > 2 ? 2 : p.size());
            if (p.size() > 2 && p[0] == '*' && p[1] == '.' && rest.find('*') == std::string_view::npos)
                FSubdomains.emplace(rest);
            else
                FWildcards.push_back(std::move(p));
        } else if (raw.size() > 1 && raw.front() == '.' && IsSuffix(std::string_view(raw).substr(1))) {
            FDomains.insert(Lowered(std::string_view(raw).substr(1)));
        } else if (IsDomain(raw)) {
            FDomains.insert(Lowered(raw));
        } else {
            FFragments.push_back(raw);
        }
    }
}

bool THostPatterns::Matches(std::string_view host) const {
    if (FCount == 0 || host.empty()) return false;
    for (const auto &f : FFragments)
        if (host.find(f) != std::string_view::npos) return true;
    if (!FDomains.empty() || !FSubdomains.empty()) {
        std::string lower = Lowered(host);
        std::string_view h = lower;
        if (FDomains.find(h) != FDomains.end()) return true;
        // Every suffix that follows a dot: a.b.c -> b.c -> c
        for (size_t dot = h.find('.'); dot != std::string_view::npos; dot = h.find('.', dot + 1)) {
            std::string_view key = h.substr(dot + 1);
            if (FDomains.find(key) != FDomains.end() || FSubdomains.find(key) != FSubdomains.end()) return true;
        }
        for (const auto &w : FWildcards)
            if (WildcardMatch(w, h)) return true;
        return false;
    }
    if (!FWildcards.empty()) {
        std::string lower = Lowered(host);
        for (const auto &w : FWildcards)
            if (WildcardMatch(w, lower)) return true;
    }
    return false;
}

std::vector<std::string> THostPatterns::Split(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ';' || static_cast<unsigned char>(text[i]) <= ' ')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != ';' && static_cast<unsigned char>(text[i]) > ' ') ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace relay
