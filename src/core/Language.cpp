/*
 * Supplies the program's interface texts from a language file built into the program, with English
 * defaults in the code. The embedded bytes are decoded and parsed once into sections of keys and
 * values, and later reads are lookups in that shared object. LoadMessageStrings fills a caller's
 * structure from the MessageFields table and publishes a copy, from which EntryTextOf answers
 * requests for proxy type names. ProgramLanguageKeys lists the keys the program uses together with
 * their defaults, and takes its message part from the same table.
 */
#include "core/Language.h"

#include <memory>
#include <mutex>

#include "BuildInfo.h"
#include "common/EntryTexts.h"

// The array is declared without a length, so the size has to come from the separate variable
// below.
extern const unsigned char vtInterfaceLang[];
extern const std::size_t vtInterfaceLangSize;

namespace {

// GetPrivateProfileString-sized reads: longer values are cut.
constexpr qsizetype kMaxValue = 2047;

// Joined to the text before it by the compiler, so it works beside string literals and not beside
// variables. The leading space separates the two sentences.
#define VT_FAQ_TAIL " For more information please refer to FAQ at " VT_PRODUCT_URL

QString Text(const char *utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

// A view of the embedded bytes without a copy; they live as long as the program, so the view may
// be kept.
std::string_view InterfaceLangResource() {
    return std::string_view(reinterpret_cast<const char *>(vtInterfaceLang), vtInterfaceLangSize);
}

// Picks the encoding from the first bytes: FF FE is little-endian UTF-16, FE FF big-endian UTF-16,
// and everything else is read as UTF-8. The length is tested before the bytes, so empty input is
// not read and gives a file without sections.
TLanguageFile TLanguageFile::FromBytes(std::string_view bytes) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        // Counts whole 16-bit units after the two-byte mark; an odd last byte is dropped. Seven
        // bytes give (7 - 2) / 2 = 2 units.
        const std::size_t units = (n - 2) / 2;
        // The characters start undefined, which is fine because the loop below writes every one of
        // them.
        QString text(static_cast<qsizetype>(units), Qt::Uninitialized);
        char16_t *d = reinterpret_cast<char16_t *>(text.data());
        for (std::size_t i = 0; i < units; ++i) {
            // These are the first and second byte of the unit as stored, which are low and high in
            // the little-endian case alone. The bytes 41 04 there, and 04 41 in big-endian order,
            // both give 0x0441.
            const unsigned char lo = b[2 + 2 * i], hi = b[3 + 2 * i];
            d[i] = little ? static_cast<char16_t>(lo | (hi << 8)) : static_cast<char16_t>(hi | (lo << 8));
        }
        return FromText(text);
    }
    // The mark is skipped so that it does not become part of the first line, where it would hide
    // an opening bracket or a comment sign.
    std::size_t skip = (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ? 3 : 0;
    return FromText(QString::fromUtf8(bytes.data() + skip, static_cast<qsizetype>(n - skip)));
}

// Reads INI-style text line by line, with current pointing to the section that receives the keys.
// Names are folded to lower case for lookup, while the spelling first seen is kept for listing. A
// section that appears twice is continued, not replaced.
TLanguageFile TLanguageFile::FromText(const QString &text) {
    TLanguageFile file;
    TSection *current = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        // Trimming also removes the CR that a CR LF line end leaves after the split at LF.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("//")) || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            qsizetype end = line.indexOf(QLatin1Char(']'));
            // A header without its closing bracket counts as running to the end of the line:
            // "[French" has end 7, and mid(1, 6) gives "French".
            if (end < 0) end = line.size();
            const QString name = line.mid(1, end - 1).trimmed();
            const QString folded = name.toLower();
            if (!file.FSections.contains(folded)) file.FSectionNames.append(name);
            // Creates the section or finds the existing one. The pointer stays usable because
            // nothing is inserted into FSections until the next header, which sets it afresh.
            current = &file.FSections[folded];
            continue;
        }
        // Entries ahead of the first section header belong nowhere and are dropped.
        if (!current) continue;
        // The first equals sign divides the line, so "a=b=c" gives key "a" and value "b=c". A line
        // without one, or with nothing before it, is ignored.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        const QString folded = key.toLower();
        if (current->Values.contains(folded)) continue;  // the first occurrence counts
        // Blanks go before the cut, so the limit counts characters of the value itself, in UTF-16
        // units.
        current->Values.insert(folded, line.mid(eq + 1).trimmed().left(kMaxValue));
        current->Order.append(key);
    }
    return file;
}

// The names are trimmed and lower-cased in the same way as in FromText, otherwise lookups would
// miss. The default stands in for a missing section or key; a key that is present with an empty
// value returns the empty text.
QString TLanguageFile::Read(const QString &section, const QString &key, const QString &def) const {
    const auto s = FSections.constFind(section.trimmed().toLower());
    if (s == FSections.constEnd()) return def;
    const auto v = s->Values.constFind(key.trimmed().toLower());
    return v == s->Values.constEnd() ? def : *v;
}

bool TLanguageFile::HasSection(const QString &section) const {
    return FSections.contains(section.trimmed().toLower());
}

// Gives the keys in file order and in the spelling of their first occurrence, without duplicates;
// an unknown section gives an empty list.
QStringList TLanguageFile::Keys(const QString &section) const {
    const auto s = FSections.constFind(section.trimmed().toLower());
    return s == FSections.constEnd() ? QStringList() : s->Order;
}

// Parsed at the first call. The language makes that initialisation safe against simultaneous first
// calls, and the object is not changed afterwards, so threads can read it without a lock.
const TLanguageFile &InterfaceLanguageFile() {
    static const TLanguageFile file = TLanguageFile::FromBytes(InterfaceLangResource());
    return file;
}

QString ReadLanguageText(const QString &Section, const QString &Key, const QString &Default) {
    return InterfaceLanguageFile().Read(Section, Key, Default);
}

// Undoes the doubling that shows a literal ampersand in a caption: "Save && Exit" becomes "Save &
// Exit". A single ampersand is left as it is.
QString CaptionText(const QString &text) {
    QString out = text;
    out.replace(QLatin1String("&&"), QLatin1String("&"));
    return out;
}

// Maps a language's own name, in any letter case, to the English name. Whatever is not recognised,
// an empty string included, gives "english". English names are not recognised as input: "german"
// also gives "english", so the result must not be passed through a second time.
QString TranslateLangugae(const QString &Language) {
    const QString l = Language.toLower();
    if (l == Text("русский")) return QStringLiteral("russian");
    if (l == Text("український")) return QStringLiteral("ukrainian");
    if (l == Text("française")) return QStringLiteral("french");
    if (l == Text("español")) return QStringLiteral("spanish");
    if (l == Text("deutsch")) return QStringLiteral("german");
    return QStringLiteral("english");
}

// Every name here except "english" has its own branch in TranslateLangugae, and "english" is its
// fallback. A language added here needs a branch there too, or choosing it would select English.
QStringList SelectableLanguages() {
    return {QStringLiteral("english"), Text("русский"), Text("український"),
            Text("française"),         Text("español"), QStringLiteral("deutsch")};
}

// One row per message: the member to fill, its key in the language file and the English default.
// Loading and the key list both walk this table, so a new message needs a member and a row here,
// with no change to either loop. It is built once, and the returned reference stays valid.
const std::vector<TMessageField> &MessageFields() {
    using M = TMessageStrings;
    static const std::vector<TMessageField> fields = {
        {&M::sTransparent, "sTransparent", Text("Transparent")},
        {&M::sAnonymous, "sAnonymous", Text("Anonymous")},
        {&M::sElite, "sElite", Text("Elite")},
        {&M::sAlive, "sAlive", Text("Alive")},
        {&M::sDead, "sDead", Text("Dead")},
        {&M::sYes, "sYes", Text("Yes")},
        {&M::sNo, "sNo", Text("No")},
        {&M::sPending, "sPending", Text("Pending")},
        {&M::sChecking, "sChecking", Text("Checking")},
        {&M::sDone, "sDone", Text("Done")},
        {&M::sError, "sError", Text("Error")},
        {&M::sCheckinNotFinished, "sCheckinNotFinished",
         Text("You cannot close the window until the proxy checking is not finished. Try to stop the process and "
              "after close the window.")},
        {&M::sCheckingFinished, "sCheckingFinished",
         Text("Proxy checking is finished. Now you can remove dead proxy servers and save the result.")},
        {&M::sLoading, "sLoading", Text("Loading...")},
        {&M::sInvalidCustomUrl, "sInvalidCustomUrl", Text("Custom URL is not valid")},
        {&M::sSelectCountry, "sSelectCountry", Text("Please select a proxy country")},
        {&M::sSelectPort, "sSelectPort", Text("Please select a proxy port")},
        {&M::sErrorLoadingData, "sErrorLoadingData", Text("Cannot loading data from server")},
        {&M::sErrorLoadingProxyList, "sErrorLoadingProxyList", Text("Cannot download proxy list")},
        {&M::sProxyDownloadedTitle, "sProxyDownloadedTitle", Text("Total proxy servers were downloaded")},
        {&M::sProxyDownloadedMsg, "sProxyDownloadedMsg", Text("Total proxy servers downloaded")},
        {&M::sProxyChangedTitle, "sProxyChangedTitle", Text("Proxy server changed")},
        {&M::sProxyChangedProxy, "sProxyChangedProxy", Text("Proxy")},
        {&M::sProxyChangedCountry, "sProxyChangedCountry", Text("Country")},
        {&M::sCannotRunTwoCopies, "sCannotRunTwoCopies",
         Text("You cannot run two copies of that program." VT_FAQ_TAIL)},
        {&M::sCloseFirefox, "sCloseFirefox",
         Text("To do this operaton, please close Firefox browser first." VT_FAQ_TAIL)},
        {&M::sCloseOpera, "sCloseOpera", Text("To do this operaton, please close Opera browser first." VT_FAQ_TAIL)},
        {&M::sCannotSetupIE, "sCannotSetupIE",
         Text("Program cannot be prepare for Internet Explorer, Google Chrome and Safari!" VT_FAQ_TAIL)},
        {&M::sCannotSetupFF, "sCannotSetupFF", Text("Program cannot be prepare for Firefox!" VT_FAQ_TAIL)},
        {&M::sCannotSetupOP, "sCannotSetupOP", Text("Program cannot be prepare for Opera!" VT_FAQ_TAIL)},
        {&M::sCloseToUpdate, "sCloseToUpdate", Text("Please restart the program to make changes affect!" VT_FAQ_TAIL)},
        {&M::sCannotSetupLocalProxy, "sCannotSetupLocalProxy",
         Text("Cannot setup local proxy server. Make sure that you entered values in proper format, following two "
              "formats are allowed: ip:port and user:pass@ip:port!" VT_FAQ_TAIL)},
    };
    return fields;
}

namespace {

// The message texts last loaded, for the proxy entry's type names. Check workers may read
// them while the interface thread loads new ones, hence the lock.
std::mutex gEntryTextsLock;
// Points to a constant snapshot. Loading swaps in a new one and never edits the old, which lives
// on until its last reader lets go.
std::shared_ptr<const TMessageStrings> gEntryTexts;
// Lets the provider be installed once, however often the language is changed.
std::once_flag gEntryTextsInstalled;

// Takes a reference to the snapshot under the lock and reads from it after releasing the lock, so
// a load at the same time cannot free the texts in use. Returns a null string before the first
// load and for names other than the three below.
QString EntryTextOf(std::string_view name) {
    std::shared_ptr<const TMessageStrings> ms;
    {
        std::lock_guard<std::mutex> lock(gEntryTextsLock);
        ms = gEntryTexts;
    }
    if (!ms) return QString();
    if (name == "sTransparent") return ms->sTransparent;
    if (name == "sAnonymous") return ms->sAnonymous;
    if (name == "sElite") return ms->sElite;
    return QString();
}

}  // namespace

// Fills every member listed in MessageFields, so nothing of the previous language remains in them.
// A section the file does not have leaves the English defaults, and a section with gaps gives a
// mixture of both.
void LoadMessageStrings(const QString &Language, TMessageStrings &ms) {
    const TLanguageFile &file = InterfaceLanguageFile();
    for (const TMessageField &f : MessageFields())
        ms.*(f.Field) = file.Read(Language, QString::fromLatin1(f.Key), f.Default);
    {
        std::lock_guard<std::mutex> lock(gEntryTextsLock);
        // Stores a copy, so the caller can go on changing its own structure without affecting
        // threads that read the snapshot.
        gEntryTexts = std::make_shared<const TMessageStrings>(ms);
    }
    // Comes after the snapshot is stored, so the provider has texts to give from its first call.
    std::call_once(gEntryTextsInstalled, [] { SetEntryTextProvider(&EntryTextOf); });
}

// The keys in reading order, built once. It is a sequence and not a set: Options_Country, for
// instance, stands in both the checker and the preferences part, so code that indexes it by key
// must expect repeats.
const std::vector<TLanguageKey> &ProgramLanguageKeys() {
    static const std::vector<TLanguageKey> keys = [] {
        std::vector<TLanguageKey> k;
        // Adds a key, its fixed default and, optionally, the key whose text serves as the default
        // instead. EditProxyHint has an empty fixed default and names EditProxy, while EditProxy
        // itself carries its text and a null third field.
        auto add = [&](const char *key, const char *def, const char *from = nullptr) {
            k.push_back({Text(key), Text(def), from ? Text(from) : QString()});
        };
        // Tray menu: caption, then its hint, whose default is the caption just read.
        add("SelectProxy", "Select proxy server");
        // A hint has to follow the caption it names, since that caption must have been read by
        // then.
        add("SelectProxyHint", "", "SelectProxy");
        add("EditProxy", "Manage proxy server");
        add("EditProxyHint", "", "EditProxy");
        add("SwitchProxy", "Switch proxy server");
        add("SwitchProxyHint", "", "SwitchProxy");
        add("DeleteProxy", "Delete selected proxy server");
        add("DeleteProxyHint", "", "DeleteProxy");
        add("EnableProxy", "Enable proxy server");
        add("EnableProxyHint", "", "EnableProxy");
        add("DisableProxy", "Disable proxy server");
        add("DisableProxyHint", "", "DisableProxy");
        add("LoadBtn", "Download proxy servers");
        add("AboutBtnHint", "", "LoadBtn");
        add("PreferencesBtn", "Preferences...");
        add("PreferencesBtnHint", "", "PreferencesBtn");
        add("AboutBtn", "About Vantrell");
        add("AboutBtnHint", "", "AboutBtn");
        add("TestProxyBtn", "Test Proxy....");
        add("TesatProxyBtnHint", "", "TestProxyBtn");
        add("ExitBtn", "Exit");
        add("ExitBtnHint", "", "ExitBtn");
        // Taken from the table so that the message keys and defaults here cannot drift from those
        // LoadMessageStrings uses.
        for (const TMessageField &f : MessageFields()) k.push_back({Text(f.Key), f.Default, QString()});
        // Proxy checker.
        add("Options_Country", " Proxy Country");
        add("Options_Port", "Proxy Port");
        add("Options_Type", "Proxy Type");
        add("ProxyIsBotnet", "Proxy is BotNet");
        add("Options_SSL", "Support SSL/HTTPS");
        add("Options_POST_GET", "Support POST / GET");
        add("Options_MiniSpped", "Min. Proxy Speed (kb/sec)");
        add("Options_MaxPing", "Max. Proxy Ping (sec)");
        add("Tests_Threads", "Threads");
        add("Tests_TimeOutBasic", "Timeout basic tests");
        add("Tests_TimeOutSpeed", "Timeout speed tests");
        add("Tests_Tests", "Tests");
        add("Tests_Speed", "Speed");
        add("Tests_Botnet", "Botnet");
        add("Tests_Info", "Info");
        add("Tests_SSL", "SSL");
        add("Tests_Cancel", "Cancel");
        add("Tests_Save", "Save");
        add("Tests_DelDead", "Delete Dead");
        add("Tests_Stop", "Stop");
        add("Tests_Start", "Start");
        add("Tests_Reset", "Reset All Data");
        add("Tests_Proxysettings", "Proxy checker settings");
        add("Tests_Filter", "Filter proxy servers by");
        // The bounds are inclusive, giving nine keys from Tests_TableCol0 to Tests_TableCol8. They
        // have neither a default text nor a source key.
        for (int n = 0; n <= 8; ++n) k.push_back({QStringLiteral("Tests_TableCol%1").arg(n), QString(), QString()});
        add("sTitleChecker", "Proxy checker");
        // Preferences.
        add("Options_GroupVIP", "Use our premium VIP service");
        add("Options_GroupGeneral", "General program settings");
        // This key and the four after it repeat checker entries with the same defaults; a changed
        // default has to be changed in both places.
        add("Options_Country", " Proxy Country");
        add("Options_Port", "Proxy Port");
        add("Options_Type", "Proxy Type");
        add("Options_SSL", "Support SSL/HTTPS");
        add("Options_MiniSpped", "Min. Proxy Speed (kb/sec)");
        add("Options_MiniUpTime", "Min. Uptime (%)");
        add("Options_MiniUpTimeH", "Min. Uptime ( Hours)");
        add("Options_TimeIntaval", "Time Intaval (min)");
        add("Options_GroupOther", "Use your own URL (3rd party proxy service)");
        add("Options_AutoDownload", "Automaticlly download");
        add("Options_AutoSwitch", "Automaticlly change");
        add("Options_RemoveProxySwitch", "Remove proxy server on switch");
        add("Options_GroupSort", "Sort proxy servers by");
        add("Options_GroupSort1", "country");
        add("Options_GroupSort2", "port");
        add("Options_GroupSort3", "rating");
        add("Options_KeepHistory", "Keep proxy history for");
        add("Options_UseLocalProxy", "Use local proxy server");
        add("Options_URL", "URL");
        add("Options_Browser", "Please choose your browser");
        add("Options_Languag", "Language");
        add("Btn_ClearHostory", "Clear History");
        add("OKBtn", "OK");
        add("sTitlePreferences", "Preferences");
        // Manage proxy servers.
        add("BrowseBtn", "Browse");
        add("SaveBtn", "OK");
        add("sTitleManageProxy", "Manage proxy servers");
        // Message window.
        add("sTitleWarning", "Warning");
        return k;
    }();
    return keys;
}
