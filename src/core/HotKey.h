#pragma once

// System-wide key combinations of the program: the list of combinations with their handlers,
// and the component that registers them with the system and dispatches the presses.

#include <QChar>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "common/MyCollection.h"
#include "platform/HotKeys.h"

namespace platform {
class TRegistryStore;
}
class TQNHotkey;

// One combination: a key (its code is the Windows virtual-key code) and its modifiers.
class TShortCutData : public TMyCollectionItem {
public:
    using TShortCutEvent = std::function<void(TQNHotkey *Sender)>;

    // Takes the next identifier of the process-wide counter (the first item gets 100001).
    TShortCutData();

    QString ClassName() const override { return QStringLiteral("TShortCutData"); }

    QChar ShortCut() const { return FShortCut; }
    // "a".."z" are stored upper-case (the virtual-key codes of letters); others as they are.
    void SetShortCut(QChar Value);
    // Stores a virtual-key code as it is: the function and keypad keys have codes in the range
    // of the lower-case letters, which SetShortCut would turn into other keys.
    void SetKeyCode(unsigned Code) { FShortCut = QChar(char16_t(Code)); }
    QString Name() const { return FName; }
    void SetName(const QString &Value) { FName = Value; }
    // Name, or "Unnamed" when it is empty.
    QString DisplayName() const;
    bool WinKey() const { return FWinKey; }
    void SetWinKey(bool Value) { FWinKey = Value; }
    bool ShiftKey() const { return FShiftKey; }
    void SetShiftKey(bool Value) { FShiftKey = Value; }
    bool ControlKey() const { return FControlKey; }
    void SetControlKey(bool Value) { FControlKey = Value; }
    bool AltKey() const { return FAltKey; }
    void SetAltKey(bool Value) { FAltKey = Value; }
    // The modifier bits given to the system (Alt 1, Ctrl 2, Shift 4, Windows 8).
    unsigned Modifiers() const;
    // The identifier given to the system; not copied by Assign.
    int Id() const { return FId; }
    // Whether Activate registers it (the user turns each combination on or off).
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }

    TShortCutEvent OnShortCut;

    // Copies the key, modifiers, name and handler of another TShortCutData.
    void Assign(const TPersistent &Source) override;

private:
    QChar FShortCut;
    QString FName;
    bool FWinKey = false;
    bool FShiftKey = false;
    bool FControlKey = false;
    bool FAltKey = false;
    bool FEnabled = true;
    int FId = 0;
};

class TShortCutCollection : public TMyCollection {
public:
    QString ClassName() const override { return QStringLiteral("TShortCutCollection"); }
    TShortCutData *Add() { return static_cast<TShortCutData *>(TMyCollection::Add()); }
    TShortCutData *Items(int Index) const { return static_cast<TShortCutData *>(TMyCollection::Items(Index)); }

protected:
    std::unique_ptr<TMyCollectionItem> CreateItem() const override { return std::make_unique<TShortCutData>(); }
};

// Registers its combinations with the system and calls a combination's OnShortCut when it is
// pressed, whichever program has the focus. Without a backend (a desktop that offers no global
// keys) nothing is registered and nothing arrives.
class TQNHotkey {
public:
    explicit TQNHotkey(std::unique_ptr<platform::THotKeys> Backend);
    ~TQNHotkey();
    TQNHotkey(const TQNHotkey &) = delete;
    TQNHotkey &operator=(const TQNHotkey &) = delete;

    TShortCutCollection &ShortCuts() { return FShortCuts; }
    void SetShortCuts(const TShortCutCollection &Value) { FShortCuts.Assign(Value); }
    bool HasBackend() const { return FBackend != nullptr; }

    // Registers every enabled combination in list order; one the system refuses is skipped and
    // the rest still registered. Returns how many were registered.
    int Activate();
    // The enabled combinations the last Activate could not register (another program holds
    // them, or the keyboard has no such key).
    const std::vector<const TShortCutData *> &Refused() const { return FRefused; }
    // Unregisters every combination.
    void Deactivate();
    // A press arrived: every item with that identifier, in list order, gets its OnShortCut.
    void HotKeyPressed(int Id);

private:
    TShortCutCollection FShortCuts;
    std::unique_ptr<platform::THotKeys> FBackend;
    std::vector<const TShortCutData *> FRefused;
};

// A combination as text, the way menus print it: "Shift+", "Ctrl+", "Alt+", "Win+" and the key
// ("M", "5", "F5", "Space", "Home"...); empty without a key.
QString ShortCutText(const TShortCutData &Item);
// Reads such a text into the key and modifiers of Item; false (Item unchanged) for a text that
// names no key the program can register.
bool ReadShortCutText(const QString &Text, TShortCutData &Item);
// A combination that leaves the user's typing alone: it holds Ctrl, Alt or the Windows key.
bool ShortCutLeavesTyping(const TShortCutData &Item);

// The user's choice of each combination (its keys, on or off), kept as values of the program's
// registry key beside the settings: "HotKey_" + the item's name without blanks (text, as
// ShortCutText writes it) and "HotKeyOn_" + that name (number). Items without stored values keep
// their keys and get `DefaultOn`; a stored text that names no usable key is passed over.
void LoadHotKeyChoices(platform::TRegistryStore &Store, TShortCutCollection &Items, bool DefaultOn);
// Writes every item's keys and state; throws platform::ERegistryError when the store cannot be written.
void SaveHotKeyChoices(platform::TRegistryStore &Store, const TShortCutCollection &Items);
// Whether the combinations are on before the user chose: on Windows they are, as they always
// were; elsewhere they would take common keys from every program (copy in a terminal, a
// browser's tools), so the user turns them on.
#ifdef _WIN32
inline constexpr bool HotKeysOnByDefault = true;
#else
inline constexpr bool HotKeysOnByDefault = false;
#endif
