#pragma once

// A drop-down list: a skinned edit whose button opens a skinned popup menu of its items.

#include <QStringList>
#include <memory>

#include "skin/PopupMenuEx.h"
#include "skin/gsEdit.h"

// The look the combo box hands to its drop-down menu.
class TPopupMenuParams {
public:
    TPopupMenuParams();
    ~TPopupMenuParams();

    int BorderWidth = 10;
    TgsBorder &FrameBorder() { return *FFrameBorder; }
    // Pictures may bring variants for dense screens (a plain QImage converts).
    TgsPicture FrameImage;
    TgsPicture BackgroudImage;
    int MaxHeight = 0;  // 0 or less: the screen's height
    int MaxWidth = 0;
    TMenuFontRef Font, SelectedFont, DisabledFont, ShortCutFont;
    TgsPicture ScrollBarUpImage, ScrollBarDownImage, ScrollBarBodyImage, ScrollBarElevatorImage;
    int ScrollbarOverLap = 0;
    TgsPicture MenuItemImage;
    TgsBorder &MenuItemBorder() { return *FMenuItemBorder; }
    int HorizontalSpace = 0;
    int VerticalSpace = 0;
    int ItemSpace = 3;

private:
    std::unique_ptr<TgsBorder> FFrameBorder, FMenuItemBorder;
};

class TgsComboBox : public TgsEdit {
    Q_OBJECT
public:
    explicit TgsComboBox(QWidget *AOwner = nullptr);
    ~TgsComboBox() override;

    QStringList &Items() { return FItems; }
    void SetItems(const QStringList &v) { FItems = v; }
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int v);
    TPopupMenuParams &PopupMenuSkin() { return *FPopupMenuSkin; }
    int PopupMenuSpace() const { return FPopupMenuSpace; }
    void SetPopupMenuSpace(int v) { FPopupMenuSpace = v; }
    TPopupMenuEx *PopupMenu() const { return FPopupMenu; }
    bool DropDownShown() const { return FDropDownShown; }

    // The button's click: opens the list, or hides it when it is marked shown.
    void ButtonClick();
    std::function<void()> OnSelect;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Reached with Tab; Space, Down, Enter or F4 opens the list, which the arrows and Enter then work.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void ShowDropDown();
    void HideDropDown();
    void Choose(int index, const QString &caption);

    QStringList FItems;
    int FItemIndex = -1;
    TPopupMenuEx *FPopupMenu;
    std::unique_ptr<TPopupMenuParams> FPopupMenuSkin;
    bool FDropDownShown = false;
    int FPopupMenuSpace = 0;
    QList<TMenuItemEx *> FMenuItems;
};
