/*
 * Draws the popup menu, the list view and the text controls in chosen states and passes each
 * picture to the save callback. The look helpers put the program's pictures, fonts and colours on
 * a control, and the three page functions then fill it and drive it by calling its mouse and timer
 * handlers directly. No real pointer or running event loop is involved, so a picture taken
 * half-way through an animation comes out after a fixed number of ticks. Menu windows are
 * top-level, so they are composed from their own bitmaps, while ordinary widgets go through
 * Render.
 */
#include "MenuPages.h"

#include <QApplication>
#include <QPainter>
#include <memory>

#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsListView.h"
#include "skin/gsMemo.h"
#include "skin/gsResources.h"

namespace {

using TSave = std::function<bool(const QImage &, const QString &, const QString &)>;

// A picture of the program with its twice-size variant, so each pass draws it at its density.
TgsPicture Pic(const QString &name) {
    TgsPicture picture(TgsResources::Picture(name));
    picture.AddVariant(TgsResources::Picture(name, 2.0));
    return picture;
}

TgsPicture Pic(const char *name) {
    return Pic(QString::fromLatin1(name));
}

// The flag counterpart of Pic: the variant is asked for at 26 logical pixels and a ratio of 2.
TgsPicture FlagPic(const char *code) {
    TgsPicture picture(TgsResources::Flag(QString::fromLatin1(code)));
    picture.AddVariant(TgsResources::Flag(QString::fromLatin1(code), 26, 2.0));
    return picture;
}

// `picture` at w x h logical pixels, each variant at that size times its ratio.
TgsPicture Scaled(const TgsPicture &picture, int w, int h) {
    // The aspect ratio is kept, so a picture that is not of the shape w : h comes out smaller than
    // the box on one side.
    TgsPicture out(picture.Image().scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    for (const QImage &variant : picture.Variants()) {
        const qreal r = variant.devicePixelRatio();
        // scaled() counts device pixels: for 20 x 20 and a variant of ratio 2 it must be asked for
        // 40 x 40. Setting the ratio afterwards makes those 40 pixels count as 20 logical ones
        // again.
        QImage dense = variant.scaled(qRound(w * r), qRound(h * r), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        dense.setDevicePixelRatio(r);
        out.AddVariant(dense);
    }
    return out;
}

// An image w x h logical pixels at the pass's density.
QImage Canvas(QSize size) {
    const qreal ratio = qApp->devicePixelRatio();
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is painted over
    // it.
    image.fill(Qt::transparent);
    return image;
}

QFont Font(int points, bool bold = false) {
    // Falls back to Helvetica when no program font family is known, for example after its
    // registration failed.
    QFont f(TgsResources::ProgramFontFamily().isEmpty() ? QStringLiteral("Helvetica")
                                                        : TgsResources::ProgramFontFamily());
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// The tray menu's look: frame, scroll bar, item, arrow and separator pictures.
void MenuLook(TPopupMenuEx &m) {
    m.SetBorderWidth(25);
    // The cap follows the screen: on one 800 logical pixels high the menu may take 800, on one
    // 1400 high only 1000.
    m.SetMaxHeight(std::min(1000, TPopupMenuEx::ScreenSize().height()));
    m.SetFrameImage(Pic("WINDOW_FRAME"));
    m.FrameBorder()->SetAll(30);
    m.MenuItemBorder()->SetAll(2);
    m.SetScrollbarOverLap(-2);
    m.SetScrollBarUpImage(Pic("SCROLLBAR_BUTTON_UP"));
    m.SetScrollBarDownImage(Pic("SCROLLBAR_BUTTON_DOWN"));
    m.SetScrollBarElevatorImage(Pic("SCROLLBAR_ELEVATOR"));
    m.SetScrollBarBodyImage(Pic("SCROLLBAR_BACKGROUND"));
    m.SetSubMenuImage(Pic("MENU_ARROR"));
    m.SetMenuItemImage(Pic("MENU_ITEM"));
    m.SetMenuSeparatorImage(Pic("MENU_SEPARATOR"));
    m.Font()->Font = Font(13);
    m.Font()->Color = QColor(35, 31, 32);
    m.SelectedFont()->Font = Font(13, true);
    m.SelectedFont()->Color = QColor(20, 60, 140);
    m.DisabledFont()->Font = Font(13);
    m.DisabledFont()->Color = QColor(150, 150, 150);
    m.ShortCutFont()->Font = Font(11);
    m.ShortCutFont()->Color = QColor(90, 90, 90);
}

// Every visible menu window composed at its place on one transparent sheet.
QImage Sheet(const QList<TCustomPopupForm *> &forms) {
    // Starts as a null rectangle, which a union ignores, so the screen's origin is not pulled into
    // the sheet.
    QRect all;
    for (TCustomPopupForm *f : forms) all |= QRect(f->pos(), f->size());
    QImage sheet = Canvas(all.size());
    QPainter p(&sheet);
    // Positions are on the screen, so the sheet's corner is subtracted: windows at (40, 40) and
    // (300, 60) are drawn at (0, 0) and (260, 20).
    for (TCustomPopupForm *f : forms) p.drawImage(f->pos() - all.topLeft(), f->FOutBitmap);
    return sheet;
}

// The y of an item's centre inside the menu window, for aiming the mouse handlers. It starts below
// the border and adds the height and spacing of each item from the first displayed one up to the
// wanted one; for index 2 of an unscrolled menu that is items 0 and 1 plus half of item 2. The
// menu must have its popup form, and index must not lie above FTopIndex, or the loop adds nothing
// and the top row is hit.
int ItemMiddle(TPopupMenuEx &m, int index) {
    TCustomPopupForm *f = m.PopupForm();
    int y = m.BorderWidth() + m.VerticalSpace();
    for (int i = f->FTopIndex; i < index; ++i) y += m.Items().at(i)->Height() + m.ItemSpace();
    return y + m.Items().at(index)->Height() / 2;
}

void Menus(const TSave &save) {
    // Locals are destroyed in reverse order, so the owner and the image lists, which the menus get
    // by address, outlive the menus.
    QObject owner;
    TImageList icons(28, 28), stars(95, 16);
    // The order fixes the icon numbers used in the rows below: setup is 0, select is 2, close is
    // 10. A new icon belongs at the end, or those numbers shift.
    for (const char *n :
         {"setup", "import", "select", "delete", "direct", "proxy", "refresh", "checker", "settings", "share", "close"})
        icons.Add(Pic(n));
    // Eleven pictures, so index k is the picture named stars-k.
    for (int k = 0; k <= 10; ++k) stars.Add(Pic(QStringLiteral("stars-%1").arg(k)));
    TImageList flags(26, 26);
    for (const char *c : {"DE", "FR", "US", "JP", "BR", "NN"}) flags.Add(FlagPic(c));

    TPopupMenuEx menu(&owner);
    MenuLook(menu);
    menu.SetImageList(&icons);
    menu.SetImageList2(&stars);
    struct Row {
        const char *caption;
        int icon;
        int stars;
        QKeyCombination shortcut;
    };
    // -1 stands for no picture, and the row with an empty caption becomes the separator. The later
    // indices 3, 4 and 0 count these rows from the top.
    const Row rows[] = {
        {"Select proxy", 2, -1, QKeyCombination()},
        {"Switch proxy", 6, 7, QKeyCombination()},
        {"Edit proxy list", 1, -1, QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_M)},
        {"Delete proxy", 3, -1, QKeyCombination(Qt::ControlModifier, Qt::Key_Delete)},
        {"Direct connection", 4, -1, QKeyCombination()},
        {"", -1, -1, QKeyCombination()},
        {"Load proxy list", 5, 10, QKeyCombination()},
        {"Check proxies", 7, -1, QKeyCombination(Qt::ControlModifier, Qt::Key_F5)},
        {"Preferences", 8, -1, QKeyCombination()},
        {"Share", 9, -1, QKeyCombination()},
        {"About", 0, -1, QKeyCombination()},
        {"Exit", 10, -1, QKeyCombination(Qt::AltModifier, Qt::Key_F4)},
    };
    for (const Row &r : rows) {
        auto *item = new TMenuItemEx(&owner);
        item->SetCaption(QString::fromLatin1(r.caption));
        item->SetImageIndex(r.icon);
        item->SetImageIndex2(r.stars);
        item->SetShortCut(r.shortcut);
        if (!*r.caption) item->SetSeparator(true);
        // An empty handler, so that clicking an entry here starts nothing.
        item->OnClick = [](TMenuItemEx *) {};
        menu.Add(item);
    }
    menu.Items().at(3)->SetEnabled(false);  // disabled
    menu.Items().at(4)->SetSelected(true);  // selected
    TMenuItemEx *parent = menu.Items().at(0);
    parent->SetSubImageList(&flags);
    parent->SetSubImageList2(&stars);
    const char *entries[] = {"81.169.1.2:3128", "51.15.7.9:8080",  "23.94.3.1:80",
                             "133.18.2.7:3128", "177.54.9.8:8080", "10.20.30.40:8000"};
    // Entry i takes flag i, so the addresses follow the order of the flag list. The stars fall
    // from 10 to 5, and the second entry is the selected one.
    for (int i = 0; i < 6; ++i) {
        auto *e = new TMenuItemEx;
        e->SetCaption(QString::fromLatin1(entries[i]));
        e->SetImageIndex(i);
        e->SetImageIndex2(10 - i);
        e->SetSelected(i == 1);
        parent->Add(e);
    }

    // The popup form's bitmap and item positions are read only after the menu has been shown.
    menu.Show(40, 40);
    TCustomPopupForm *f = menu.PopupForm();
    save(menu.PopupForm()->FOutBitmap, QStringLiteral("menu-12.png"),
         QStringLiteral("Menu of 12 items: icons, rank stars, shortcuts, a separator, a disabled and a selected item"));
    f->FormMouseMove(f->FItemX + 20, ItemMiddle(menu, 2));
    save(f->FOutBitmap, QStringLiteral("menu-12-hover.png"), QStringLiteral("Pointer over \"Edit proxy list\""));
    // A press and release on the first item, the one with entries of its own, opens its sub-menu;
    // FSubmenu stays null if it did not open, hence the checks.
    f->FormMouseDown(Qt::LeftButton, f->FItemX + 20, ItemMiddle(menu, 0));
    f->FormMouseUp();
    if (f->FSubmenu)
        save(Sheet({f, f->FSubmenu->PopupForm()}), QStringLiteral("menu-12-submenu.png"),
             QStringLiteral("The proxy sub-menu open beside its item"));
    if (f->FSubmenu) f->FSubmenu->Hide();
    menu.Hide();

    // The same look with 200 items: the scroll bar at the top, in the middle and mid-animation.
    TPopupMenuEx big(&owner);
    MenuLook(big);
    big.SetImageList(&icons);
    // Replaces the cap set by MenuLook, so that 200 items need scrolling.
    big.SetMaxHeight(600);
    for (int i = 0; i < 200; ++i) {
        auto *item = new TMenuItemEx(&owner);
        item->SetCaption(QStringLiteral("Proxy entry %1").arg(i + 1));
        // Cycles through the eleven icons: the twelfth entry, i = 11, has icon 0 again.
        item->SetImageIndex(i % 11);
        big.Add(item);
    }
    big.Show(40, 40);
    TCustomPopupForm *b = big.PopupForm();
    save(b->FOutBitmap, QStringLiteral("menu-200-top.png"), QStringLiteral("200 items, scrolled to the top"));
    // Half of the hidden items go above the window: with 20 of 200 displayed, the top index is 90.
    // Setting the field alone repaints nothing, so DrawMenu follows.
    b->FTopIndex = (200 - b->FDisplayItemCnt) / 2;
    b->DrawMenu();
    save(b->FOutBitmap, QStringLiteral("menu-200-middle.png"), QStringLiteral("200 items, in the middle"));
    b->FormMouseMove(b->FScrlDnX + 8, b->FScrlDnY + 8);
    save(b->FOutBitmap, QStringLiteral("menu-200-hover-down.png"), QStringLiteral("Pointer over the down button"));
    b->FormMouseDown(Qt::LeftButton, b->FScrlDnX + 8, b->FScrlDnY + 8);
    // The timer's handler is called by hand, which stops the page movement at the same frame in
    // every run.
    for (int k = 0; k < 8; ++k) b->ATimerTimer();
    save(b->FOutBitmap, QStringLiteral("menu-200-animation.png"),
         QStringLiteral("Page down, 8 of 41 animation ticks, down button pressed"));
    // Runs the rest of the animation. By the caption above, 33 of the 41 ticks remain; the limit
    // of 60 ends the loop even if the timer stays active.
    for (int k = 0; k < 60 && b->ATimer.isActive(); ++k) b->ATimerTimer();
    b->FormMouseUp();
    save(b->FOutBitmap, QStringLiteral("menu-200-after.png"), QStringLiteral("After the page animation"));
    big.Hide();
}

// Gives the list view its container, header and scroll bar skins, with the same scroll bar
// pictures and overlap as the menus.
void ListLook(TgsListView &lv) {
    lv.setFont(Font(12));
    lv.ContainerSkin().Border().SetAll(8);
    lv.ContainerSkin().Margin().SetAll(4);
    Pic("listview").ApplyTo(lv.ContainerSkin());
    lv.HeaderSkin().Border().SetAll(6);
    Pic("listview-header").ApplyTo(lv.HeaderSkin());
    TScrollerSkin &s = lv.ScrollBarSkin();
    s.SetScrollBarUpImage(Pic("SCROLLBAR_BUTTON_UP"));
    s.SetScrollBarDownImage(Pic("SCROLLBAR_BUTTON_DOWN"));
    s.SetScrollBarElevatorImage(Pic("SCROLLBAR_ELEVATOR"));
    s.SetScrollBarBodyImage(Pic("SCROLLBAR_BACKGROUND"));
    s.SetScrollbarOverLap(-2);
    lv.SetSelectedColor(QColor(205, 225, 250));
    lv.SetOddLineColor(QColor(255, 255, 255));
    lv.SetEvenLineColor(QColor(243, 246, 250));
}

QImage Render(QWidget &w) {
    QImage image = Canvas(w.size());
    // DrawChildren without DrawWindowBackground leaves the sheet transparent wherever the widget
    // and its children paint nothing.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void Lists(const TSave &save) {
    TgsListView lv;
    lv.resize(760, 300);
    ListLook(lv);
    lv.SetColumnCount(9);
    const char *captions[] = {"Country", "Address", "Port", "Alive", "Anonymity", "Bot-net", "POST", "Speed", "Ping"};
    // The widths add up to 690, which leaves room for the borders and the scroll bar in a list 760
    // wide.
    const int widths[] = {90, 120, 60, 60, 90, 70, 60, 80, 60};
    for (int j = 0; j < 9; ++j) {
        lv.SetColumnCaption(j, QString::fromLatin1(captions[j]));
        lv.SetColumnWidth(j, widths[j]);
    }
    const char *countries[] = {"Germany", "France", "United States", "Japan", "Brazil"};
    for (int i = 0; i < 40; ++i) {
        const int row = lv.AddItem(QString::fromLatin1(countries[i % 5]));
        // The item's own text fills the first column, and these eight texts fill the other eight
        // in caption order. The remainders vary the rows without chance: row 1 is France, port
        // 8080, alive, Anonymous, no bot-net, POST, 23 KB/s and 0.25 s.
        lv.ItemAt(row)->SubItems()
            << QStringLiteral("%1.%2.%3.%4").arg(81 + i).arg(i * 7 % 255).arg(i * 13 % 255).arg(i + 2)
            << QString::number(i % 3 ? 8080 : 3128) << (i % 4 ? "Yes" : "No")
            << (i % 3 == 0   ? "Elite"
                : i % 3 == 1 ? "Anonymous"
                             : "Transparent")
            << (i % 7 ? "No" : "Yes") << (i % 5 ? "Yes" : "No") << QStringLiteral("%1 KB/s").arg(20 + i * 3)
            << QStringLiteral("%1 s").arg(0.2 + i * 0.05, 0, 'f', 2);
    }
    save(Render(lv), QStringLiteral("listview.png"), QStringLiteral("List view, 9 columns"));
    // Three item heights and 5 pixels below the first row lies inside the fourth row.
    lv.DoMouseMove(lv.FItemsX + 40, lv.FItemsY + 3 * lv.ItemHeight() + 5);
    save(Render(lv), QStringLiteral("listview-hover-row.png"), QStringLiteral("The highlight follows the pointer"));
    lv.DoMouseMove(lv.FScrlDnX + 8, lv.FScrlDnY + 8);
    save(Render(lv), QStringLiteral("listview-hover-down.png"), QStringLiteral("Pointer over the down arrow"));
    // The press starts a page down; eight ticks by hand catch it under way, and the loop below
    // lets it finish within 40 more.
    lv.DoMouseDown(Qt::LeftButton, lv.FScrlDnX + 8, lv.FScrlDnY + 8);
    for (int k = 0; k < 8; ++k) lv.AnimationTick();
    save(Render(lv), QStringLiteral("listview-paging.png"), QStringLiteral("Page down under way, arrow pressed"));
    for (int k = 0; k < 40 && lv.AnimationRunning(); ++k) lv.AnimationTick();
    save(Render(lv), QStringLiteral("listview-paged.png"), QStringLiteral("After the page"));
}

// Shared by edits and combo boxes, which differ here only in the name of the container picture.
void EditLook(TgsEdit &e, const char *container) {
    e.SetFont(Font(12));
    e.ContainerSkin().Border().SetAll(6);
    e.ContainerSkin().Margin().SetAll(4);
    Pic(container).ApplyTo(e.ContainerSkin());
}

void TextControls(const TSave &save) {
    QWidget page;
    page.resize(720, 360);
    page.setAttribute(Qt::WA_TranslucentBackground);

    auto edit = [&](int x, int y, const QString &text) {
        // The page is the parent and deletes its controls, so the pointers these helpers return
        // must not outlive it.
        auto *e = new TgsEdit(&page);
        EditLook(*e, "edit");
        e->setGeometry(x, y, 220, 26);
        e->SetText(text);
        return e;
    };
    edit(10, 10, QStringLiteral("An editable field"));
    edit(10, 46, QStringLiteral("Disabled field"))->SetEnabled(false);
    TgsEdit *withIcon = edit(10, 82, QStringLiteral("With an icon"));
    // The icon is brought to 20 x 20 to fit a field 26 high.
    withIcon->SetIcon(Scaled(Pic("proxy"), 20, 20));
    withIcon->IconMargin().SetLeft(2);
    TgsEdit *readOnly = edit(10, 118, QStringLiteral("Drawn by the control, right aligned"));
    readOnly->SetEditable(false);
    readOnly->SetAligment(taRightJustify);

    auto *memo = new TgsMemo(&page);
    memo->ContainerSkin().Border().SetAll(6);
    memo->ContainerSkin().Margin().SetAll(5);
    Pic("memo").ApplyTo(memo->ContainerSkin());
    memo->SetFont(Font(12));
    memo->setGeometry(250, 10, 220, 134);
    memo->SetLines({"81.169.1.2:3128", "51.15.7.9:8080", "23.94.3.1:80"});
    auto *memoOff = new TgsMemo(&page);
    memoOff->ContainerSkin().Border().SetAll(6);
    memoOff->ContainerSkin().Margin().SetAll(5);
    Pic("memo").ApplyTo(memoOff->ContainerSkin());
    memoOff->setGeometry(490, 10, 220, 134);
    memoOff->SetLines({"A disabled memo"});
    memoOff->SetEnabled(false);

    // Makes a combo box with four entries and skins both the closed control and the list it will
    // drop. The third entry is far longer than the control is wide, so choosing index 2 shows how
    // text is cut.
    auto combo = [&](int x, int y, int index) {
        auto *c = new TgsComboBox(&page);
        EditLook(*c, "combo");
        Pic("combo-button").ApplyTo(c->ButtonSkin());
        c->setGeometry(x, y, 200, 24);
        c->Items() << "Germany"
                   << "France"
                   << "United States of America and its outlying islands"
                   << "Japan";
        c->SetItemIndex(index);
        TPopupMenuParams &p = c->PopupMenuSkin();
        p.BorderWidth = 12;
        p.FrameImage = Pic("WINDOW_FRAME");
        p.FrameBorder().SetAll(14);
        p.MenuItemImage = Pic("MENU_ITEM");
        p.MenuItemBorder().SetAll(2);
        p.ScrollBarUpImage = Pic("SCROLLBAR_BUTTON_UP");
        p.ScrollBarDownImage = Pic("SCROLLBAR_BUTTON_DOWN");
        p.ScrollBarElevatorImage = Pic("SCROLLBAR_ELEVATOR");
        p.ScrollBarBodyImage = Pic("SCROLLBAR_BACKGROUND");
        p.Font->Font = Font(12);
        p.SelectedFont->Font = Font(12, true);
        p.MaxHeight = 200;
        return c;
    };
    combo(10, 170, 0);
    combo(10, 206, 2);  // text cut at the end
    combo(10, 242, 1)->SetEnabled(false);
    TgsComboBox *open = combo(250, 170, 1);

    page.show();
    save(Render(page), QStringLiteral("text-controls.png"),
         QStringLiteral("Edits (normal, disabled, icon, self-drawn), memos, combo boxes (chosen, cut, disabled)"));

    // Opens the list. It has a window of its own, which rendering the page does not include, so
    // its bitmap is painted over the page's picture.
    open->ButtonClick();
    TCustomPopupForm *f = open->PopupMenu()->PopupForm();
    QImage withList = Render(page);
    {
        QPainter p(&withList);
        p.drawImage(f->pos() - page.mapToGlobal(QPoint(0, 0)), f->FOutBitmap);
    }
    save(withList, QStringLiteral("combo-open.png"), QStringLiteral("A combo box with its list open"));
    // The second click closes the list again before the page is destroyed.
    open->ButtonClick();
}

}  // namespace

// Each section is opened before its pictures are saved, because the gallery files a picture under
// the section opened last.
void MenuAndListPages(const std::function<void(const QString &)> &section, const TSave &save) {
    section(QStringLiteral("Popup menu"));
    Menus(save);
    section(QStringLiteral("List view"));
    Lists(save);
    section(QStringLiteral("Edits, memos and combo boxes"));
    TextControls(save);
}
