#pragma once

// The tray menu as a plain QMenu, for tray hosts that draw the menu themselves from what the
// program publishes over D-Bus (StatusNotifierItem hosts: GNOME's AppIndicator extension,
// KDE, waybar; every Wayland session). It has the skinned menu's items, texts, shortcuts,
// enabled and check states (the connection, the active entry), the offered entries with
// their flags and stars as icons, and the sub-menus; choosing an item runs the skinned
// item's own click. It follows every change of the skinned menu.

#include <QObject>
#include <QTimer>
#include <memory>

class QMenu;
class TImageList;
class TMainMenu;
class TMenuItemEx;

class TTrayMenuMirror : public QObject {
    Q_OBJECT
public:
    explicit TTrayMenuMirror(TMainMenu &menu, QObject *parent = nullptr);
    ~TTrayMenuMirror() override;

    QMenu *Menu() const { return FRoot.get(); }

private:
    // Builds the mirror again; changes of the skinned menu ask for it on the next turn of the
    // event loop, once for a burst of them.
    void Rebuild();
    void Fill(QMenu *menu, const QList<TMenuItemEx *> &items, const TImageList *left, const TImageList *right);

    TMainMenu &FMenu;
    std::unique_ptr<QMenu> FRoot;
    QTimer FRebuild;
};
