/*
 * Answers a name with the installed provider's text, falling back to fixed English words when
 * there is no provider or its text is empty.
 */
#include "common/EntryTexts.h"

namespace {
// Created on first use, so it is ready even during static initialisation.
TEntryTextProvider &Provider() {
    static TEntryTextProvider provider;
    return provider;
}
}  // namespace

void SetEntryTextProvider(TEntryTextProvider Provider_) {
    Provider() = std::move(Provider_);
}

QString EntryTextDefault(std::string_view Name) {
    if (Name == "sTransparent") return QStringLiteral("Transparent");
    if (Name == "sAnonymous") return QStringLiteral("Anonymous");
    if (Name == "sElite") return QStringLiteral("Elite");
    return QString();
}

QString EntryText(std::string_view Name) {
    if (const auto &provider = Provider()) {
        QString text = provider(Name);
        if (!text.isEmpty()) return text;
    }
    return EntryTextDefault(Name);
}
