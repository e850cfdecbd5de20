#include "skin/gsComboBox.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMargins>
#include <QPainter>

#include "skin/gsSkinFunctions.h"

namespace {

// The band of the menu's frame around its body, at the size the menu will have: a soft
// shadow, say, that the window holds but nobody sees as the list. The body is what a window
// region counts (alpha from 200).
QMargins FrameShadow(const TPopupMenuEx &menu) {
    const int w = menu.MenuWidth(menu.VisibleItemCount() < menu.Count()), h = menu.Height();
    const QImage frame = TgsSkinFunctions::PrepareSurface(w, h, menu.FrameImage(), *menu.FrameBorder(), true);
    const QRect body = TgsSkinFunctions::RegionFromImage(frame, 200, false).boundingRect();
    if (body.isEmpty()) return {};
    return {body.left(), body.top(), w - 1 - body.right(), h - 1 - body.bottom()};
}

}  // namespace

TPopupMenuParams::TPopupMenuParams()
    : Font(std::make_shared<TMenuFont>()),
      SelectedFont(std::make_shared<TMenuFont>()),
      DisabledFont(std::make_shared<TMenuFont>()),
      ShortCutFont(std::make_shared<TMenuFont>()),
      FFrameBorder(std::make_unique<TgsBorder>()),
      FMenuItemBorder(std::make_unique<TgsBorder>()) {
    DisabledFont->Color = Qt::gray;
}

TPopupMenuParams::~TPopupMenuParams() = default;

TgsComboBox::TgsComboBox(QWidget *AOwner) : TgsEdit(AOwner) {
    setFocusPolicy(Qt::TabFocus);
    // The list's entries are chosen, not typed.
    SetEditable(false);
    FPopupMenuSkin = std::make_unique<TPopupMenuParams>();
    FPopupMenu = new TPopupMenuEx(this);
    // The list is a window of its own; as the combo's child it belongs to the combo's window,
    // so a modal window around the combo does not keep the pointer and keys away from it.
    QWidget *list = FPopupMenu->PopupForm();
    list->setParent(this, list->windowFlags());
    // However the list goes (a choice, a press elsewhere, the focus elsewhere), it is marked
    // hidden, so that the next click on the button opens it.
    list->installEventFilter(this);
    OnButtonClick = [this] { ButtonClick(); };
}

bool TgsComboBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched == FPopupMenu->PopupForm() && event->type() == QEvent::Hide) FDropDownShown = false;
    return TgsEdit::eventFilter(watched, event);
}

TgsComboBox::~TgsComboBox() {
    // The menu goes first because it was given pointers to the items, which this class owns.
    delete FPopupMenu;
    qDeleteAll(FMenuItems);
}

void TgsComboBox::SetItemIndex(int v) {
    // With three items, 2 is kept while 3 becomes -1 and clears the text. A negative index clears
    // the text too.
    FItemIndex = v > FItems.size() - 1 ? -1 : v;
    SetText(FItemIndex >= 0 ? FItems.at(FItemIndex) : QString());
}

void TgsComboBox::ButtonClick() {
    if (FDropDownShown)
        HideDropDown();
    else
        ShowDropDown();
}

void TgsComboBox::HideDropDown() {
    FPopupMenu->Hide();
    FDropDownShown = false;
}

void TgsComboBox::ShowDropDown() {
    FDropDownShown = true;
    FPopupMenu->ClearItems();
    qDeleteAll(FMenuItems);
    FMenuItems.clear();
    for (int i = 0; i < FItems.size(); ++i) {
        auto *item = new TMenuItemEx;
        item->SetCaption(FItems.at(i));
        item->SetHeight(20);
        item->SetMouseOver(i == FItemIndex);
        item->OnClick = [this](TMenuItemEx *sender) { Choose(FPopupMenu->ItemIndex(), sender->Caption()); };
        FMenuItems.append(item);
        FPopupMenu->Add(item);
    }
    TPopupMenuParams &p = *FPopupMenuSkin;
    TPopupMenuEx &m = *FPopupMenu;
    m.SetBorderWidth(p.BorderWidth);
    m.SetMaxHeight(p.MaxHeight > 0 ? p.MaxHeight : -1);
    m.SetMaxWidth(p.MaxWidth);
    m.SetFont(p.Font);
    m.SetSelectedFont(p.SelectedFont);
    m.SetDisabledFont(p.DisabledFont);
    m.SetShortCutFont(p.ShortCutFont);
    m.SetFrameBorder(p.FrameBorder());
    m.SetBackgroudImage(p.BackgroudImage);
    m.SetFrameImage(p.FrameImage);
    m.SetHorizontalAnchor(haLeft);
    m.SetVerticalAnchor(vaTop);
    m.SetScrollBarUpImage(p.ScrollBarUpImage);
    m.SetScrollBarDownImage(p.ScrollBarDownImage);
    m.SetScrollBarBodyImage(p.ScrollBarBodyImage);
    m.SetScrollBarElevatorImage(p.ScrollBarElevatorImage);
    m.SetMenuItemImage(p.MenuItemImage);
    m.SetMenuItemBorder(p.MenuItemBorder());
    m.SetScrollbarOverLap(p.ScrollbarOverLap);
    m.SetItemSpace(p.ItemSpace);
    m.SetHorizontalSpace(0);
    m.SetVerticalSpace(0);
    // The list as seen (its frame's body) starts at the box's left edge and bottom and is at
    // least as wide as the box.
    m.SetMinWidth(width());
    const QMargins shadow = FrameShadow(m);
    m.SetMinWidth(width() + shadow.left() + shadow.right());
    const QPoint at = mapToGlobal(QPoint(-shadow.left(), height() + FPopupMenuSpace - shadow.top()));
    m.Show(at.x(), at.y());
    // The keys go on from the chosen item.
    if (FItemIndex >= 0 && FItemIndex < m.Count()) m.PopupForm()->FSelectedItem = FItemIndex;
}

// OnSelect comes last, so its handler sees the new index and text and a list no longer marked
// shown.
void TgsComboBox::Choose(int index, const QString &caption) {
    SetItemIndex(index);
    SetText(caption);
    FDropDownShown = false;
    if (OnSelect) OnSelect();
}

void TgsComboBox::keyPressEvent(QKeyEvent *event) {
    const int k = event->key();
    const bool opens = k == Qt::Key_Space || k == Qt::Key_F4 || k == Qt::Key_Down ||
                       ((k == Qt::Key_Return || k == Qt::Key_Enter) && !event->modifiers());
    if (opens && isEnabled() && !FDropDownShown) {
        ButtonClick();
        event->accept();
        return;
    }
    TgsEdit::keyPressEvent(event);
}

void TgsComboBox::paintEvent(QPaintEvent *event) {
    TgsEdit::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    TgsSkinFunctions::DrawFocusMark(painter, rect().adjusted(3, 3, -3, -3), FontColor());
}

void TgsComboBox::focusInEvent(QFocusEvent *event) {
    TgsEdit::focusInEvent(event);
    update();
}

void TgsComboBox::focusOutEvent(QFocusEvent *event) {
    TgsEdit::focusOutEvent(event);
    update();
}
