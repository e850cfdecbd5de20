#pragma once
// The FAQ page every message of the program links to, in the interface languages. The texts
// live in resources/service/faq/LANG.txt ("title:", "intro:", then "# question" lines each
// followed by its answer) and are turned into HTML once.
#include <map>
#include <string>

namespace service {

class TFaq {
public:
    TFaq();
    // The page in lang (English for a language without texts).
    const std::string &Page(const std::string &lang) const;
    bool Has(const std::string &lang) const { return FPages.count(lang) != 0; }

private:
    std::map<std::string, std::string> FPages;
};

}  // namespace service
