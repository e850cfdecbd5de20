#pragma once

#include <QString>
#include <functional>
#include <string_view>

// Texts of the proxy entry that follow the interface language: "sTransparent", "sAnonymous"
// and "sElite". The interface language installs a provider once at start-up; until then, and
// for any name the provider answers with an empty text, the English words are used.
using TEntryTextProvider = std::function<QString(std::string_view Name)>;

// Installs (or, with an empty function, removes) the provider. Call it before other threads
// read entry texts; it is not meant to change while they do.
void SetEntryTextProvider(TEntryTextProvider Provider);

// The text called Name in the interface language.
QString EntryText(std::string_view Name);

// The English default of a text, or an empty text for a name this unit does not know.
QString EntryTextDefault(std::string_view Name);
