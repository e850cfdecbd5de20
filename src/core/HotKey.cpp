/*
 * Keeps the key combinations and connects them to the system's hot-key backend. Activate registers
 * each item under its own identifier; a press comes back with that identifier through the handler
 * set in the constructor, and HotKeyPressed finds the matching items and runs their handlers.
 */
#include "core/HotKey.h"

#include <atomic>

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
    if (!FBackend) return 0;
    int registered = 0;
    for (int i = 0; i < FShortCuts.Count(); ++i) {
        const TShortCutData *s = FShortCuts.Items(i);
        if (FBackend->Register(s->Id(), s->Modifiers(), s->ShortCut().unicode())) ++registered;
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
