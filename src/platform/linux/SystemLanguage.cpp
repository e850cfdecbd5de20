#include "platform/SystemLanguage.h"

#include <cctype>
#include <cstdlib>

namespace platform {

std::string SystemLanguageCode() {
    // The locale as the C library picks it for messages: LC_ALL, then LC_MESSAGES, then LANG.
    const char *locale = nullptr;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = std::getenv(name);
        if (locale && *locale) break;
    }
    std::string code;
    for (const char *p = locale ? locale : ""; *p && *p != '_' && *p != '.' && *p != '@'; ++p)
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return code;
}

}  // namespace platform
