#pragma once

#include <string>

namespace platform {

// The two-letter language code (ISO 639-1, lower case) of the language the user's system
// speaks, or "" when it names none.
std::string SystemLanguageCode();

}  // namespace platform
