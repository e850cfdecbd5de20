#include "core/HotKey.h"

#include <QStringList>
#include <atomic>

#include "platform/RegistryStore.h"

namespace {
std::atomic<int> ShortCutCounter{100000};
}

// The atomic increment gives items created on different threads distinct identifiers.
TShortCutData::TShortCutData() : FId(++ShortCutCounter) {}

void TShortCutData::SetShortCut(QChar Value) {
    const char16_t c = Value.unicode();
    // Upper-case ASCII letters lie 32 below lower-case ones: 97 (a) becomes 65 (A).
    FShortCut = (c >= u'a' && c <= u'z') ? QChar(char16_t(c - 32)) : Value;
}

QString TShortCutData::DisplayName() const {
    return FName.isEmpty() ? QStringLiteral("Unnamed") : FName;
}

// The flags are separate bits, so Ctrl with Shift gives 2 | 4 = 6.
unsigned TShortCutData::Modifiers() const {
    using platform::THotKeys;
    return (FAltKey ? THotKeys::hmAlt : 0u) | (FControlKey ? THotKeys::hmControl : 0u) |
           (FShiftKey ? THotKeys::hmShift : 0u) | (FWinKey ? THotKeys::hmWin : 0u);
}

void TShortCutData::Assign(const TPersistent &Source) {
    const auto *s = dynamic_cast<const TShortCutData *>(&Source);
    if (!s) AssignError(Source);
    FShortCut = s->FShortCut;
    FName = s->FName;
    FWinKey = s->FWinKey;
    FShiftKey = s->FShiftKey;
    FControlKey = s->FControlKey;
    FAltKey = s->FAltKey;
    FEnabled = s->FEnabled;
    OnShortCut = s->OnShortCut;
}

TQNHotkey::TQNHotkey(std::unique_ptr<platform::THotKeys> Backend) : FBackend(std::move(Backend)) {
    // The handler holds this object's address, which stays right because the class cannot be
    // copied.
    if (FBackend) FBackend->SetHandler([this](int id) { HotKeyPressed(id); });
}

TQNHotkey::~TQNHotkey() {
    if (FBackend) FBackend->UnregisterAll();
}

int TQNHotkey::Activate() {
    FRefused.clear();
    if (!FBackend) return 0;
    int registered = 0;
    for (int i = 0; i < FShortCuts.Count(); ++i) {
        const TShortCutData *s = FShortCuts.Items(i);
        if (!s->Enabled()) continue;
        if (FBackend->Register(s->Id(), s->Modifiers(), s->ShortCut().unicode()))
            ++registered;
        else
            FRefused.push_back(s);
    }
    return registered;
}

// Works from the current list, so call it before removing items: an item already gone is not
// unregistered here.
void TQNHotkey::Deactivate() {
    if (!FBackend) return;
    for (int i = 0; i < FShortCuts.Count(); ++i) FBackend->Unregister(FShortCuts.Items(i)->Id());
}

void TQNHotkey::HotKeyPressed(int Id) {
    if (Id < 0) return;
    // By index: a handler may change the list.
    for (int i = 0; i < FShortCuts.Count(); ++i) {
        const TShortCutData *s = FShortCuts.Items(i);
        // The search goes on after a match, and Count is read again on each pass, so a shortened
        // list ends the loop in time.
        if (s->Id() != Id || !s->OnShortCut) continue;
        const auto handler = s->OnShortCut;  // the handler may remove its own item
        handler(this);
    }
}

namespace {

// Keys with names, by their Windows virtual-key codes.
struct TKeyName {
    unsigned Code;
    const char *Name;
};
constexpr TKeyName KeyNames[] = {
    {0x20, "Space"}, {0x21, "PgUp"},  {0x22, "PgDown"}, {0x23, "End"},  {0x24, "Home"}, {0x25, "Left"},
    {0x26, "Up"},    {0x27, "Right"}, {0x28, "Down"},   {0x2d, "Ins"},  {0x2e, "Del"},  {0x13, "Pause"},
    {0x60, "Num0"},  {0x61, "Num1"},  {0x62, "Num2"},   {0x63, "Num3"}, {0x64, "Num4"}, {0x65, "Num5"},
    {0x66, "Num6"},  {0x67, "Num7"},  {0x68, "Num8"},   {0x69, "Num9"},
};

QString KeyText(unsigned code) {
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return QString(QChar(char16_t(code)));
    if (code >= 0x70 && code <= 0x87) return QStringLiteral("F%1").arg(code - 0x70 + 1);
    for (const TKeyName &k : KeyNames)
        if (k.Code == code) return QString::fromLatin1(k.Name);
    return {};
}

unsigned KeyCode(const QString &text) {
    if (text.size() == 1) {
        const char16_t c = QChar(text[0]).toUpper().unicode();
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return c;
        return 0;
    }
    if (text.size() >= 2 && text[0].toUpper() == QLatin1Char('F')) {
        bool ok = false;
        const int n = text.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 24) return unsigned(0x70 + n - 1);
    }
    for (const TKeyName &k : KeyNames)
        if (text.compare(QLatin1String(k.Name), Qt::CaseInsensitive) == 0) return k.Code;
    return 0;
}

std::string ValueName(const char *prefix, const TShortCutData &item) {
    QString name = item.Name();
    name.remove(QLatin1Char(' '));
    return prefix + name.toStdString();
}

}  // namespace

QString ShortCutText(const TShortCutData &Item) {
    const QString key = KeyText(Item.ShortCut().unicode());
    if (key.isEmpty()) return {};
    QString text;
    if (Item.ShiftKey()) text += QStringLiteral("Shift+");
    if (Item.ControlKey()) text += QStringLiteral("Ctrl+");
    if (Item.AltKey()) text += QStringLiteral("Alt+");
    if (Item.WinKey()) text += QStringLiteral("Win+");
    return text + key;
}

bool ReadShortCutText(const QString &Text, TShortCutData &Item) {
    const QStringList parts = Text.trimmed().split(QLatin1Char('+'));
    if (parts.isEmpty()) return false;
    bool shift = false, ctrl = false, alt = false, win = false;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString m = parts[i].trimmed().toLower();
        bool *flag = m == u"shift"                     ? &shift
                     : m == u"ctrl" || m == u"control" ? &ctrl
                     : m == u"alt"                     ? &alt
                     : m == u"win" || m == u"meta"     ? &win
                                                       : nullptr;
        if (!flag || *flag) return false;
        *flag = true;
    }
    const unsigned code = KeyCode(parts.last().trimmed());
    if (!code) return false;
    Item.SetKeyCode(code);
    Item.SetShiftKey(shift);
    Item.SetControlKey(ctrl);
    Item.SetAltKey(alt);
    Item.SetWinKey(win);
    return true;
}

bool ShortCutLeavesTyping(const TShortCutData &Item) {
    return Item.ControlKey() || Item.AltKey() || Item.WinKey();
}

namespace {
constexpr const char *ProgramKey = "\\Software\\VTL\\";
}

void LoadHotKeyChoices(platform::TRegistryStore &Store, TShortCutCollection &Items, bool DefaultOn) {
    std::unique_ptr<platform::TRegistryKey> key;
    try {
        key = Store.OpenKey(ProgramKey, false);
    } catch (const platform::ERegistryError &) {
        key.reset();  // an unreadable store: the defaults
    }
    for (int i = 0; i < Items.Count(); ++i) {
        TShortCutData *item = Items.Items(i);
        item->SetEnabled(DefaultOn);
        if (!key) continue;
        try {
            const std::string keysName = ValueName("HotKey_", *item);
            if (key->ValueType(keysName) == platform::TRegValueType::rtText) {
                TShortCutData read;
                if (ReadShortCutText(QString::fromStdString(key->ReadString(keysName)), read) &&
                    ShortCutLeavesTyping(read))
                    ReadShortCutText(QString::fromStdString(key->ReadString(keysName)), *item);
            }
            const std::string onName = ValueName("HotKeyOn_", *item);
            if (key->ValueType(onName) == platform::TRegValueType::rtNumber) item->SetEnabled(key->ReadBool(onName));
        } catch (const platform::ERegistryError &) {
            // A damaged value: this item keeps its defaults.
        }
    }
}

void SaveHotKeyChoices(platform::TRegistryStore &Store, const TShortCutCollection &Items) {
    const std::unique_ptr<platform::TRegistryKey> key = Store.OpenKey(ProgramKey, true);
    for (int i = 0; i < Items.Count(); ++i) {
        const TShortCutData *item = Items.Items(i);
        key->WriteString(ValueName("HotKey_", *item), ShortCutText(*item).toStdString());
        key->WriteBool(ValueName("HotKeyOn_", *item), item->Enabled());
    }
}
