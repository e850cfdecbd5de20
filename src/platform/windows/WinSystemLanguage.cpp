#include <windows.h>

#include <cctype>

#include "platform/SystemLanguage.h"

namespace platform {

std::string SystemLanguageCode() {
    // The system's default language, as its two-letter name.
    char name[16] = {};
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SISO639LANGNAME, name, sizeof name) <= 0) return {};
    std::string code;
    for (const char *p = name; *p; ++p) code += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return code;
}

}  // namespace platform
