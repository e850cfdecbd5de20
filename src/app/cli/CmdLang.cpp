// vantrell-cli lang: the interface texts of a language, as the program reads them.
#include <QHash>
#include <iostream>

#include "Cli.h"
#include "core/Language.h"

namespace {

// With only a language, prints the whole catalog in its order; with keys, prints just those, in
// the order given. Both ways end in ReadLanguageText with a default worked out here.
int RunLang(const cli::TArgs &args) {
    cli::TCliArgs a(args, {});
    if (!a.Ok()) return cli::UsageError("lang", a.Error());
    const auto &pos = a.Positional();
    if (pos.empty()) return cli::UsageError("lang", "a language is needed");
    const QString language = QString::fromStdString(pos[0]);
    const auto &catalog = ProgramLanguageKeys();

    // Texts read so far, for the menu hints whose default is their caption's text.
    QHash<QString, QString> read;
    // An entry with DefaultFromKey falls back to the text already read for that key, so the
    // catalog must list the source entry first; otherwise the default is empty. Keys are stored in
    // lower case so that the lookup ignores case.
    auto textOf = [&](const TLanguageKey &k) {
        const QString def = k.DefaultFromKey.isEmpty() ? k.Default : read.value(k.DefaultFromKey.toLower());
        const QString text = ReadLanguageText(language, k.Key, def);
        read.insert(k.Key.toLower(), text);
        return text;
    };

    if (pos.size() == 1) {
        QHash<QString, bool> printed;
        for (const TLanguageKey &k : catalog) {
            const QString text = textOf(k);
            // The check comes after textOf on purpose of order: a repeated key still updates the
            // texts kept for later entries, but only its first text is printed.
            if (printed.contains(k.Key.toLower())) continue;
            printed.insert(k.Key.toLower(), true);
            std::cout << k.Key.toStdString() << "=" << text.toStdString() << "\n";
        }
        return 0;
    }
    for (std::size_t i = 1; i < pos.size(); ++i) {
        const QString key = QString::fromStdString(pos[i]);
        const TLanguageKey *found = nullptr;
        for (const TLanguageKey &k : catalog) {
            if (k.Key.compare(key, Qt::CaseInsensitive) == 0) {
                found = &k;
                break;
            }
        }
        QString def;
        // Nothing has been read before in this branch, so the source entry's text is read here
        // first. This goes one step only: the source entry's own Default is used, even if it names
        // a further key.
        if (found && !found->DefaultFromKey.isEmpty()) {
            for (const TLanguageKey &k : catalog)
                if (k.Key == found->DefaultFromKey) {
                    def = ReadLanguageText(language, k.Key, k.Default);
                    break;
                }
        } else if (found) {
            def = found->Default;
        }
        // The key is printed as typed. One that the catalog does not hold is still read, with an
        // empty default.
        std::cout << key.toStdString() << "=" << ReadLanguageText(language, key, def).toStdString() << "\n";
    }
    return 0;
}

}  // namespace

VT_CLI_COMMAND("lang", "lang LANGUAGE [KEY...]",
               "print interface texts of a language (every text the program reads when no key is given)", RunLang);
