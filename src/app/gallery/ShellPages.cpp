/*
 * Draws the program's tray menu, message window and splash from their real classes. Sample entries
 * are added to two lists, and the menu is built from vectors of pointers to them, then opened and
 * clicked through its form's mouse handlers. Open menus are composed on a sheet from their
 * bitmaps, while the two plain windows go through Snapshot. The lists must stay alive as long as
 * the menu, which is why they are declared first.
 */
#include "ShellPages.h"

#include <QApplication>
#include <QPainter>

#include "common/ProxyList.h"
#include "shell/MainMenu.h"
#include "shell/SplashForm.h"
#include "shell/WarningMessage.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsLabel.h"

namespace {

// A widget and its children on a transparent sheet at the pass's density.
QImage Snapshot(QWidget &w) {
    const qreal ratio = w.devicePixelRatioF();
    QImage image((QSizeF(w.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // render() also draws a widget that was never shown, which the message window and the splash
    // rely on.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Every given menu window composed at its place on one transparent sheet.
QImage Sheet(const QList<TCustomPopupForm *> &forms) {
    // A null rectangle does not count in a union, so the sheet covers just the menus.
    QRect all;
    for (TCustomPopupForm *f : forms) all |= QRect(f->pos(), f->size());
    const qreal ratio = qApp->devicePixelRatio();
    QImage sheet((QSizeF(all.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(Qt::transparent);
    QPainter p(&sheet);
    for (TCustomPopupForm *f : forms) p.drawImage(f->pos() - all.topLeft(), f->FOutBitmap);
    return sheet;
}

// Adds up heights and spacing from the first displayed item to reach the centre of the wanted one.
// The index has to be at or below the top item, and the popup form must exist.
int ItemMiddle(TPopupMenuEx &m, int index) {
    int y = m.BorderWidth() + m.VerticalSpace();
    for (int i = m.PopupForm()->FTopIndex; i < index; ++i) y += m.Items().at(i)->Height() + m.ItemSpace();
    return y + m.Items().at(index)->Height() / 2;
}

}  // namespace

void ShellPages(const std::function<void(const QString &title)> &section,
                const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save) {
    section(QStringLiteral("The program's windows"));

    // The tray menu with the user's entries, the separator and downloaded entries: flags
    // (one code without a flag shows the "NN" picture), rank stars, the active entry marked.
    TProxyCollection userList, vipList;
    // These vectors do not own the entries; the pointers come from the collections' Add.
    std::vector<TProxtData *> user, vip;
    user.push_back(
        userList.Add(QStringLiteral("Germany"), QStringLiteral("DE"), 4.9, QStringLiteral("81.169.1.2"), 3128));
    user.push_back(
        userList.Add(QStringLiteral("France"), QStringLiteral("FR"), 2.5, QStringLiteral("51.15.7.9"), 8080));
    const struct {
        const char *country, *code;
        double rank;
        const char *ip;
        int port;
    } downloaded[] = {
        {"United States", "US", 5.0, "23.94.3.1", 80},   {"Japan", "JP", 3.75, "133.18.2.7", 3128},
        {"Brazil", "BR", 1.0, "177.54.9.8", 8080},       {"Unknown", "", 0.0, "10.20.30.40", 8000},
        {"Netherlands", "NL", 4.25, "185.12.4.3", 1080},
    };
    for (const auto &d : downloaded)
        vip.push_back(vipList.Add(QString::fromLatin1(d.country), QString::fromLatin1(d.code), d.rank,
                                  QString::fromLatin1(d.ip), d.port));
    TMainMenu menu;
    menu.LoadMenuTexts(QStringLiteral("english"), true);
    // The last argument names the active entry as address:port, here the first downloaded one. It
    // has to match an entry's address and port exactly for the mark to appear.
    menu.ReBuildProxyItems(user, vip, QStringLiteral("23.94.3.1:80"));
    menu.DeleteProxy->SetEnabled(true);
    const QSize screen = TPopupMenuEx::ScreenSize();
    // Opens near the bottom right corner, where a tray icon commonly sits, so the menu has to
    // unfold away from the screen's edges.
    menu.Popup(QPoint(screen.width() - 20, screen.height() - 20));
    TCustomPopupForm *f = menu.MainMenu->PopupForm();
    save(f->FOutBitmap, QStringLiteral("tray-menu.png"),
         QStringLiteral("The tray menu in English, proxying on (its item offers the direct connection)"));
    // A click on the first item opens the entries; the sub-menu pointer is null if nothing opened,
    // and the picture is then left out.
    f->FormMouseDown(Qt::LeftButton, f->FItemX + 20, ItemMiddle(*menu.MainMenu, 0));
    f->FormMouseUp();
    if (f->FSubmenu) {
        TCustomPopupForm *s = f->FSubmenu->PopupForm();
        // Index 1 is the user's second entry, above the separator.
        s->FormMouseMove(s->FItemX + 20, ItemMiddle(*f->FSubmenu, 1));
        save(Sheet({f, s}), QStringLiteral("tray-menu-entries.png"),
             QStringLiteral("The offered entries: the user's, a separator, the downloaded ones; flags, rank stars, "
                            "the active entry marked, the pointer over the second"));
        f->FSubmenu->Hide();
    }
    // Closing and reopening puts the menu back to its plain state before the next sub-menu. The
    // form pointer f is used again, so the menu has to keep the same form between the two calls.
    menu.Hide();
    menu.Popup(QPoint(screen.width() - 20, screen.height() - 20));
    // Index 9 is the item that opens the share sub-menu; it must follow the order of the items in
    // the tray menu.
    f->FormMouseDown(Qt::LeftButton, f->FItemX + 20, ItemMiddle(*menu.MainMenu, 9));
    f->FormMouseUp();
    if (f->FSubmenu) {
        save(Sheet({f, f->FSubmenu->PopupForm()}), QStringLiteral("tray-menu-share.png"),
             QStringLiteral("The share sub-menu"));
        f->FSubmenu->Hide();
    }
    menu.Hide();

    TWarningMessageForm message(QStringLiteral("english"));
    message.wlMessage->SetCaption(
        QStringLiteral("Program cannot be prepare for Firefox! For more information please refer to FAQ at "
                       "https://vantrell.org/"));
    save(Snapshot(message), QStringLiteral("window-message.png"), QStringLiteral("The message window (543 x 201)"));

    TSplashWindow splash;
    save(Snapshot(splash), QStringLiteral("window-splash.png"), QStringLiteral("The splash (695 x 117)"));
}
