#include "shell/TrayMenuMirror.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include "shell/MainMenu.h"
#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"

namespace {

// The picture of `index`, and for an offered entry its stars to the right of the flag.
QIcon ItemIcon(const TImageList *left, int index, const TImageList *right, int index2) {
    const QImage a = left && index >= 0 ? left->Image(index, 2.0) : QImage();
    const QImage b = right && index2 >= 0 ? right->Image(index2, 2.0) : QImage();
    if (b.isNull()) return a.isNull() ? QIcon() : QIcon(QPixmap::fromImage(a));
    const int gap = a.isNull() ? 0 : 8;
    QImage both(a.width() + gap + b.width(), std::max(a.height(), b.height()), QImage::Format_ARGB32_Premultiplied);
    both.fill(Qt::transparent);
    QPainter p(&both);
    if (!a.isNull()) p.drawImage(0, (both.height() - a.height()) / 2, a);
    p.drawImage(a.width() + gap, (both.height() - b.height()) / 2, b);
    p.end();
    return QIcon(QPixmap::fromImage(both));
}

QString ActionText(QString caption) {
    return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

TTrayMenuMirror::TTrayMenuMirror(TMainMenu &menu, QObject *parent)
    : QObject(parent), FMenu(menu), FRoot(std::make_unique<QMenu>()) {
    FRebuild.setSingleShot(true);
    FRebuild.setInterval(0);
    connect(&FRebuild, &QTimer::timeout, this, &TTrayMenuMirror::Rebuild);
    connect(&menu, &TMainMenu::Changed, &FRebuild, qOverload<>(&QTimer::start));
    Rebuild();
}

TTrayMenuMirror::~TTrayMenuMirror() = default;

void TTrayMenuMirror::Rebuild() {
    FRebuild.stop();
    // Runs from the timer, never inside an action's own handler, so everything can go at once.
    FRoot->clear();
    for (QMenu *sub : FRoot->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) delete sub;
    Fill(FRoot.get(), FMenu.MainMenu->Items(), FMenu.MainMenu->ImageList(), nullptr);
}

void TTrayMenuMirror::Fill(QMenu *menu, const QList<TMenuItemEx *> &items, const TImageList *left,
                           const TImageList *right) {
    for (TMenuItemEx *item : items) {
        if (item->Separator()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = nullptr;
        if (item->Count() > 0 || item == FMenu.SelectProxy || item == FMenu.About) {
            auto *sub = new QMenu(ActionText(item->Caption()), menu);
            Fill(sub, item->Children(), item->SubImageList() ? item->SubImageList() : left, item->SubImageList2());
            action = menu->addMenu(sub);
        } else {
            action = menu->addAction(ActionText(item->Caption()));
            QPointer<TMenuItemEx> target(item);
            connect(action, &QAction::triggered, this, [target] {
                if (target && target->Enabled()) target->Click();
            });
        }
        action->setIcon(ItemIcon(left, item->ImageIndex(), right, right ? item->ImageIndex2() : -1));
        action->setEnabled(item->Enabled());
        if (item->HasShortCut()) action->setShortcut(QKeySequence(item->ShortCut()));
        action->setToolTip(item->Hint());
        // The connection's state, and the active one of the offered entries.
        if (item == FMenu.EnableProxy) {
            action->setCheckable(true);
            action->setChecked(FMenu.ProxyEnabled());
        } else if (item->Parent() == FMenu.SelectProxy) {
            action->setCheckable(true);
            action->setChecked(item->Selected());
        }
    }
}
