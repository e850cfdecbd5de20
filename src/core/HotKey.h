#pragma once

// System-wide key combinations of the program: the list of combinations with their handlers,
// and the component that registers them with the system and dispatches the presses.

#include <QChar>
#include <QString>
#include <functional>
#include <memory>

#include "common/MyCollection.h"
#include "platform/HotKeys.h"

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

    // Registers every combination in list order; one the system refuses is skipped and the
    // rest still registered. Returns how many were registered.
    int Activate();
    // Unregisters every combination.
    void Deactivate();
    // A press arrived: every item with that identifier, in list order, gets its OnShortCut.
    void HotKeyPressed(int Id);

private:
    TShortCutCollection FShortCuts;
    std::unique_ptr<platform::THotKeys> FBackend;
};
