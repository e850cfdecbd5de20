#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <string_view>
#include <vector>

// The interface language: the built-in language file "INTERFACE_LANG" (an INI text in UTF-16LE
// with one section per language, named by the language's own name in lower case), the message
// texts, and the language names the proxy service understands.

// The language file as the program carries it: UTF-16LE with a byte-order mark, CR LF lines.
std::string_view InterfaceLangResource();

// One parsed language file. Sections and keys match without regard to letter case; within a
// section the first occurrence of a key counts; blanks and tabs around keys and values are
// dropped; "//" and ";" lines and lines without "=" carry no key; values are cut at 2047
// characters.
class TLanguageFile {
public:
    TLanguageFile() = default;
    // From the file's bytes: UTF-16LE/BE with a byte-order mark, or else UTF-8.
    static TLanguageFile FromBytes(std::string_view bytes);
    static TLanguageFile FromText(const QString &text);

    // The value of `key` in `section`; `def` when the section or the key is missing. A key
    // present with an empty value gives the empty text.
    QString Read(const QString &section, const QString &key, const QString &def) const;
    bool HasSection(const QString &section) const;
    // Section names in file order.
    const QStringList &Sections() const { return FSectionNames; }
    // The keys of a section in file order, each once.
    QStringList Keys(const QString &section) const;

private:
    struct TSection {
        QHash<QString, QString> Values;  // lower-cased key -> value
        QStringList Order;               // keys as written, first occurrences
    };
    QHash<QString, TSection> FSections;  // lower-cased section name
    QStringList FSectionNames;
};

// The built-in language file, parsed once.
const TLanguageFile &InterfaceLanguageFile();

// The common reading step: the text of `Key` in the section `Section` of the built-in file.
QString ReadLanguageText(const QString &Section, const QString &Key, const QString &Default);

// A text shown as a caption: "&&" stands for a single "&".
QString CaptionText(const QString &text);

// The English name of a language given by its own name, as the proxy service and the update
// check expect it: "русский" -> "russian" ...; anything unknown (and "slovak") -> "english".
QString TranslateLangugae(const QString &Language);

// The languages the user can choose, by their own names, in the order the file holds them.
QStringList SelectableLanguages();

// The language-dependent message texts, each read with its field's name as key.
struct TMessageStrings {
    QString sTransparent;
    QString sAnonymous;
    QString sElite;
    QString sAlive;
    QString sDead;
    QString sYes;
    QString sNo;
    QString sPending;
    QString sChecking;
    QString sDone;
    QString sError;
    QString sCheckinNotFinished;
    QString sCheckingFinished;
    QString sLoading;
    QString sInvalidCustomUrl;
    QString sSelectCountry;
    QString sSelectPort;
    QString sErrorLoadingData;
    QString sErrorLoadingProxyList;
    QString sProxyDownloadedTitle;
    QString sProxyDownloadedMsg;
    QString sProxyChangedTitle;
    QString sProxyChangedProxy;
    QString sProxyChangedCountry;
    QString sCannotRunTwoCopies;
    QString sCloseFirefox;
    QString sCloseOpera;
    QString sCannotSetupIE;
    QString sCannotSetupFF;
    QString sCannotSetupOP;
    QString sCloseToUpdate;
    QString sCannotSetupLocalProxy;
};

// Fills `ms` from the section of `Language`, each field falling back to its built-in default.
// The proxy entries' type names follow the texts loaded last.
void LoadMessageStrings(const QString &Language, TMessageStrings &ms);

struct TMessageField {
    QString TMessageStrings::*Field;
    const char *Key;
    QString Default;
};
// The 32 fields in order, with their keys and built-in defaults.
const std::vector<TMessageField> &MessageFields();

// Every text the program reads from the language file, in the order its loaders read them:
// the tray menu, the message texts, the checker, the preferences, the manage-proxies window,
// the message window. A key may be read by more than one loader.
struct TLanguageKey {
    QString Key;
    QString Default;
    // When set, the default is the text just read for this other key (the menu's hints).
    QString DefaultFromKey;
};
const std::vector<TLanguageKey> &ProgramLanguageKeys();
