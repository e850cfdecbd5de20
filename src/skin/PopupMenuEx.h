#pragma once

// The skinned popup menu: a frameless per-pixel-alpha window showing a column of picture-backed
// items, with a picture scroll bar, an eased page animation, sub-menus and item hints.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include "skin/gsPicture.h"
#include "skin/gsScrollBar.h"
#include "skin/gsSkinData.h"
#include "skin/gsSkinFunctions.h"

class TImageList;
class TPopupMenuEx;
class TCustomPopupForm;

enum TgsHorizontalAnchor { haLeft, haCenter, haRight };
enum TgsVerticalAnchor { vaTop, vaCenter, vaBottom };
enum THideAction { haHide, haClose };

// A font together with its colour; menus share these objects with their sub-menus.
struct TMenuFont {
    QFont Font;
    QColor Color = Qt::black;
};
using TMenuFontRef = std::shared_ptr<TMenuFont>;

// Text of a shortcut the way the menu prints it: "Shift+", "Ctrl+", "Alt+" then the key's name.
QString ShortCutToText(QKeyCombination shortCut);

// One menu entry. Children added with Add are owned by the item.
class TMenuItemEx : public QObject {
    Q_OBJECT
public:
    explicit TMenuItemEx(QObject *AOwner = nullptr);
    ~TMenuItemEx() override;

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &v) { FCaption = v; }
    QString Hint() const { return FHint; }
    void SetHint(const QString &v) { FHint = v; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int v) { FImageIndex = v; }
    QKeyCombination ShortCut() const { return FShortCut; }
    void SetShortCut(QKeyCombination v) { FShortCut = v; }
    bool HasShortCut() const { return FShortCut.key() != Qt::Key_unknown && FShortCut.key() != Qt::Key(0); }

    std::function<void(TMenuItemEx *)> OnClick;
    void Click() {
        if (OnClick) OnClick(this);
    }

    int ImageIndex2() const { return FImageIndex2; }
    void SetImageIndex2(int v) { FImageIndex2 = v; }
    int Height() const { return FHeight; }
    void SetHeight(int v) { FHeight = v; }
    bool Separator() const { return FSeparator; }
    void SetSeparator(bool v);
    bool MouseOver() const { return FMouseOver; }
    void SetMouseOver(bool v) { FMouseOver = v; }
    bool Selected() const { return FSelected; }
    void SetSelected(bool v) { FSelected = v; }
    TImageList *SubImageList() const { return FSubImageList; }
    void SetSubImageList(TImageList *v) { FSubImageList = v; }
    TImageList *SubImageList2() const { return FSubImageList2; }
    void SetSubImageList2(TImageList *v) { FSubImageList2 = v; }
    int ShortCurSpace() const { return FShortCutSpace; }
    void SetShortCurSpace(int v) { FShortCutSpace = v; }
    int SubMenuTopItem() const { return FSubMenuTopItem; }
    void SetSubMenuTopItem(int v) { FSubMenuTopItem = v; }
    // The caller's object for this item, not owned and of any type (the tray menu keeps its
    // proxy entries here, which are not QObjects). The caller keeps it valid while the item
    // refers to it.
    void *Data() const { return FData; }
    void SetData(void *v) { FData = v; }
    template <class T>
    T *DataAs() const {
        return static_cast<T *>(FData);
    }
    // The caption's measured width, kept while caption and font stay the same (menus of
    // thousands of entries are measured on every opening).
    mutable QString FMeasuredCaption;
    mutable QString FMeasuredFont;
    mutable int FMeasuredWidth = -1;

    void Add(TMenuItemEx *Item);
    // Puts Item among the children at `index` (clamped to 0..Count; appended when past the end).
    void Insert(int index, TMenuItemEx *Item);
    void Remove(TMenuItemEx *Item);
    int IndexOf(const TMenuItemEx *Item) const { return int(FChildren.indexOf(const_cast<TMenuItemEx *>(Item))); }
    void Clear();  // frees the children
    int Count() const { return int(FChildren.size()); }
    TMenuItemEx *Items(int index) const { return FChildren.value(index); }
    const QList<TMenuItemEx *> &Children() const { return FChildren; }
    TMenuItemEx *Parent() const { return FParentItem; }

private:
    QString FCaption;
    QString FHint;
    bool FEnabled = true;
    int FImageIndex = -1;
    QKeyCombination FShortCut;
    QList<TMenuItemEx *> FChildren;
    TMenuItemEx *FParentItem = nullptr;

    int FImageIndex2 = -1;
    int FHeight = 35;
    bool FSeparator = false;
    bool FMouseOver = false;
    bool FSelected = false;
    TImageList *FSubImageList = nullptr;
    TImageList *FSubImageList2 = nullptr;
    int FShortCutSpace = 5;
    int FSubMenuTopItem = 0;
    void *FData = nullptr;
};

// The small window that shows a hovered item's hint after the application's hint pause.
class TMenuItemHint : public QWidget {
    Q_OBJECT
public:
    // The classic desktop pauses: shown after half a second, gone after two and a half.
    static constexpr int HintPause = 500;
    static constexpr int HintHidePause = 2500;

    explicit TMenuItemHint(QWidget *parent = nullptr);
    ~TMenuItemHint() override;

    void DoActivateHint(const QString &hint);
    void ShowHintNow();
    void HideHintNow();

    QTimer showTimer;
    QTimer hideTimer;
    QString HintText() const { return FHint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString FHint;
};

// The popup window of a TPopupMenuEx. Its fields are open to the menu, which drives it.
class TCustomPopupForm : public QWidget, public TgsScrollBar {
    Q_OBJECT
public:
    explicit TCustomPopupForm(TPopupMenuEx *menu);
    ~TCustomPopupForm() override;

    TPopupMenuEx *Menu() const { return FMenu; }

    // Handlers, callable directly (tests and the benchmark drive them without a real pointer).
    void FormCreate();
    void FormDestroy();
    // Page Up/Down page; Up/Down move the hovered item (scrolling to it); Right or Enter open
    // its sub-menu, Enter clicks an item without; Left closes a sub-menu, Escape a sub-menu or
    // the menu.
    void FormKeyDown(int key);
    // Runs item i as a press on it does: opens its sub-menu or hides the menu and clicks it.
    // False when nothing happened (no such item, disabled, no handler).
    bool ChooseItem(int i);
    void FormMouseDown(Qt::MouseButton button, int X, int Y);
    void FormMouseMove(int X, int Y);
    void FormMouseUp();
    void FormMouseWheel(int delta);
    void FormShow() { ShowMenu(); }
    void ATimerTimer();
    // What the window does when another window takes the focus (null: none of ours).
    void FocusLost(QWidget *newFocus);

    void DrawMenu();
    void ShowMenu();
    // Device pixels per logical pixel of the images composed at the last ShowMenu.
    qreal Ratio() const { return FRatio; }
    void LineUp();
    void LineDown();
    void PageUp();
    void PageDown();
    void StartPageScroll(int a);

    void BuildBackground(int W, int H);
    QPoint AnchorOffset(int W, int H) const;
    void UpdateLayered(int alpha);
    void DrawScrollBarState(TScrollerItem part, bool push);
    // Draws items [first, first + count) into a colour and a mask layer and merges them.
    QImage RenderItems(int first, int count, int width, int height) const;
    // Closes or hides, as the window's hide action says.
    void HideOrClose();
    // A press at a screen point outside this window (the window holds the pointer while it
    // shows, since a tray host may never let it take the focus): on the menu this one came
    // from, that menu takes the press; anywhere else the menus close.
    void PressOutside(Qt::MouseButton button, QPoint global);
    // The press that closed the menus goes on to this program's window under the pointer, as
    // it would had the menus closed on losing the focus (a left click on the tray icon still
    // toggles the connection, a button in another window is pressed); not to the widget the
    // menu belongs to. Its release follows it there: the window system hands the release to
    // the window that saw the press, this one, which drops it once hidden: without this the
    // press would click nothing (a button pressed with a list open stayed pressed).
    void PassPressOn(Qt::MouseButton button, QPoint global);
    // Drawn opaque and clipped to the frame (no compositing manager).
    bool Opaque() const { return FOpaque; }

    bool AnimationRunning() const { return ATimer.isActive(); }

    QTimer ATimer;
    TMenuItemHint *FMenuItemHint = nullptr;
    int FItemsX = 0, FItemsY = 0, FItemsHeight = 0, FItemsWidth = 0;
    bool FScrollerChanged = false;
    bool FMouseClicked = false;
    QImage FBitmap;
    QImage FMenuBitmap;
    QImage FOutBitmap;
    int FTopIndex = 0;
    int FDisplayItemCnt = 0;
    TMoveDirection FDirection = mdNone;
    TScrollerItem FPressedItem = siNone;
    int FMaxHeight = 0;
    int FMaxWidth = 0;
    int FItemX = 0, FItemY = 0;
    int FSelectedItem = -1;
    bool FScroll = false;
    bool FSubMenuShowed = false;
    QPointer<TPopupMenuEx> FSubmenu;  // owned; guarded since it also has the menu's owner as parent
    bool FScrollerShow = false;
    THideAction FHideAction = haHide;
    int FAnimationStep = 0;
    static constexpr int kPageSteps = 40;  // ticks of a page slide, 20 ms apart
    // How many times the composed image was pushed to the screen, and with which alpha.
    int FPushCount = 0;
    int FLayeredAlpha = 255;
    // The composed images (FBitmap, FMenuBitmap, FOutBitmap) have the logical size times
    // this ratio and carry it; positions and sizes above are logical.
    qreal FRatio = 1.0;

protected:
    bool event(QEvent *e) override;
    // Watches this window's own events for the release of a press passed on.
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void GrabPointer();
    // The menu this one was opened from, while it shows.
    TCustomPopupForm *VisibleParentForm() const;
    bool FOpaque = false;
    QColor FBackdrop;
    // The widget PassPressOn sent the last press to, until its release follows.
    QPointer<QWidget> FPassedTo;
    Qt::MouseButton FPassedButton = Qt::NoButton;
    void DragElevator(int Y);
    void OpenSubMenu(int index);
    void MoveHover(int step);
    void SetHover(int i);
    void OpenFromKeys();
    void BackToParent();
    void ClampIndexes();

    TPopupMenuEx *FMenu;
};

class TPopupMenuEx : public QObject {
    Q_OBJECT
public:
    explicit TPopupMenuEx(QObject *AOwner = nullptr);
    ~TPopupMenuEx() override;

    void Show(int X, int Y);
    void Hide();
    void Add(TMenuItemEx *Item) { FItems.append(Item); }
    // Puts Item at `index` (clamped to 0..Count).
    void Insert(int index, TMenuItemEx *Item) { FItems.insert(std::clamp(index, 0, Count()), Item); }
    void ClearItems() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    const QList<TMenuItemEx *> &Items() const { return FItems; }

    int MenuWidth(bool withScrollBar) const;
    int VisibleItemCount() const;
    TMenuItemEx *GetItem(int index) const;
    int ItemTextWidth(const TMenuItemEx *item) const;
    // Item index under y (window pixels), walking from `first`; -1 for none.
    int ItemAtY(int first, int y) const;
    // Draws one item on the colour and mask layers.
    void DrawItem(QPainter &colour, QPainter &mask, int width, TMenuItemEx *item, int y, int x) const;
    void DrawItems(QPainter &colour, QPainter &mask, int first, int count, int width) const;

    int Width() const;
    int Height() const;
    bool Visible() const;
    int ItemIndex() const { return FItemIndex; }
    TCustomPopupForm *PopupForm() const { return FPopupForm; }
    QObject *Owner() const { return FOwner; }

    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v) { FBorderWidth = v; }
    TImageList *ImageList() const { return FImageList; }
    void SetImageList(TImageList *v) { FImageList = v; }
    TImageList *ImageList2() const { return FImageList2; }
    void SetImageList2(TImageList *v) { FImageList2 = v; }
    bool IsSubMenu() const { return FIsSubMenu; }
    void SetIsSubMenu(bool v) { FIsSubMenu = v; }
    int MaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(int v);
    int MaxWidth() const { return FMaxWidth; }
    void SetMaxWidth(int v) { FMaxWidth = v; }
    int MinWidth() const { return FMinWidth; }
    void SetMinWidth(int v) { FMinWidth = v; }
    TMenuFontRef Font() const { return FFont; }
    void SetFont(TMenuFontRef v) { FFont = std::move(v); }
    TMenuFontRef SelectedFont() const { return FSelectedFont; }
    void SetSelectedFont(TMenuFontRef v) { FSelectedFont = std::move(v); }
    TMenuFontRef DisabledFont() const { return FDisabledFont; }
    void SetDisabledFont(TMenuFontRef v) { FDisabledFont = std::move(v); }
    TMenuFontRef ShortCutFont() const { return FShortCutFont; }
    void SetShortCutFont(TMenuFontRef v) { FShortCutFont = std::move(v); }
    // Pictures may bring variants for dense screens (a plain QImage converts to a TgsPicture).
    const QImage &BackgroudImage() const { return FBackgroungImage.Image(); }
    void SetBackgroudImage(const TgsPicture &v);
    const QImage &FrameImage() const { return FBorderImage.Image(); }
    void SetFrameImage(const TgsPicture &v);
    TgsBorder *MenuItemBorder() const { return FItemBorder.get(); }
    void SetMenuItemBorder(const TgsBorder &v);
    TgsBorder *FrameBorder() const { return FBorder.get(); }
    void SetFrameBorder(const TgsBorder &v);
    TCustomPopupForm *ParentForm() const { return FParentForm; }
    void SetParentForm(TCustomPopupForm *v) { FParentForm = v; }
    // The scroll bar's parts live with the window that draws them.
    TgsSkinData *ScrollBarUpSkin() const { return &FPopupForm->UpSkin(); }
    TgsSkinData *ScrollBarDownSkin() const { return &FPopupForm->DownSkin(); }
    TgsSkinData *ScrollBarBodySkin() const { return &FPopupForm->BodySkin(); }
    TgsSkinData *ScrollBarElevatorSkin() const { return &FPopupForm->ElevatorSkin(); }
    TgsSkinData *SubMenuSkin() const { return FSubMenuSkin.get(); }
    TgsSkinData *MenuItemSkin() const { return FMenuItemSkin.get(); }
    QImage ScrollBarUpImage() const;
    void SetScrollBarUpImage(const TgsPicture &v);
    QImage ScrollBarDownImage() const;
    void SetScrollBarDownImage(const TgsPicture &v);
    QImage ScrollBarBodyImage() const;
    void SetScrollBarBodyImage(const TgsPicture &v);
    QImage ScrollBarElevatorImage() const;
    void SetScrollBarElevatorImage(const TgsPicture &v);
    QImage SubMenuImage() const;
    void SetSubMenuImage(const TgsPicture &v);
    QImage MenuItemImage() const;
    void SetMenuItemImage(const TgsPicture &v);
    const QImage &MenuSeparatorImage() const { return FMenuSeparatorImage.Image(); }
    void SetMenuSeparatorImage(const TgsPicture &v);
    TgsHorizontalAnchor HorizontalAnchor() const { return FHorizontalAnchor; }
    void SetHorizontalAnchor(TgsHorizontalAnchor v) { FHorizontalAnchor = v; }
    TgsVerticalAnchor VerticalAnchor() const { return FVerticalAnchor; }
    void SetVerticalAnchor(TgsVerticalAnchor v) { FVerticalAnchor = v; }
    int HorizontalSpace() const { return FHorizontalSpace; }
    void SetHorizontalSpace(int v) { FHorizontalSpace = v; }
    int VerticalSpace() const { return FVerticalSpace; }
    void SetVerticalSpace(int v) { FVerticalSpace = v; }
    int ItemSpace() const { return FItemSpace; }
    void SetItemSpace(int v) { FItemSpace = v; }
    int SubMenuDistance() const { return FSubMenuDistance; }
    void SetSubMenuDistance(int v) { FSubMenuDistance = v; }
    int ScrollbarOverLap() const { return FScrollbarOverLap; }
    void SetScrollbarOverLap(int v) { FScrollbarOverLap = v; }
    TMenuItemEx *ParentItem() const { return FParentItem; }
    void SetParentItem(TMenuItemEx *v) { FParentItem = v; }

    // The screen the menu keeps itself on; the primary screen unless set (tests use a fixed one).
    static QSize ScreenSize();
    static void SetScreenSizeOverride(QSize size);

private:
    friend class TCustomPopupForm;
    void SetSkinPicture(TgsSkinData *skin, const TgsPicture &picture, bool threeStates);

    QObject *FOwner;
    TCustomPopupForm *FPopupForm = nullptr;
    int FBorderWidth = 10;
    TImageList *FImageList = nullptr;
    TImageList *FImageList2 = nullptr;
    QList<TMenuItemEx *> FItems;
    bool FIsSubMenu = false;
    int FMaxHeight = 0;
    int FMaxWidth = 0;
    int FMinWidth = 0;
    TMenuFontRef FFont, FSelectedFont, FDisabledFont, FShortCutFont;
    TgsPicture FBackgroungImage;
    TgsPicture FBorderImage;
    std::unique_ptr<TgsBorder> FItemBorder;
    std::unique_ptr<TgsBorder> FBorder;
    QPointer<TCustomPopupForm> FParentForm;
    std::unique_ptr<TgsSkinData> FSubMenuSkin, FMenuItemSkin;
    TgsPicture FMenuSeparatorImage;
    TgsHorizontalAnchor FHorizontalAnchor = haLeft;
    TgsVerticalAnchor FVerticalAnchor = vaTop;
    int FHorizontalSpace = 0;
    int FVerticalSpace = 0;
    int FItemSpace = 3;
    int FSubMenuDistance = -6;
    int FScrollbarOverLap = 0;
    TMenuItemEx *FParentItem = nullptr;
    int FItemIndex = -1;
};
