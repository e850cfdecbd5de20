/*
 * Gives assistive tools a readable view of the skinned widgets and popup menus, which Qt's stock
 * accessibility cannot name by itself. Install registers Factory with Qt; when Qt is asked for an
 * object's interface, Factory picks a wrapper by the object's class. Widget wrappers take the name
 * set on the widget first and otherwise fall back to a caption, which for fields is found by
 * BuddyName from neighbouring widgets. Menu items are plain QObjects without geometry, so their
 * wrapper works out position, state and parent from the popup form whose menu holds them.
 * FocusChanged goes the other way and tells the tools which menu item now has the focus.
 */
#include "skin/gsAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <mutex>

#include "skin/PopupMenuEx.h"
#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsListView.h"
#include "skin/gsMemo.h"
#include "skin/gsPanel.h"

namespace {

// Only labels and check boxes yield a text. The empty result for any other widget is what makes
// BuddyName pass over it.
QString CaptionOf(const QWidget *w) {
    if (auto *l = qobject_cast<const TgsLabel *>(w)) return l->Caption().trimmed();
    if (auto *c = qobject_cast<const TgsCheckBox *>(w)) return c->Caption().trimmed();
    return {};
}

// Name: the one set on the widget, else `fallback`.
QString NameOr(const QWidget *w, const QString &fallback) {
    const QString set = w->accessibleName();
    return set.isEmpty() ? fallback : set;
}

// A button's name is tried in order: accessible name, caption, tooltip. The last step serves
// picture buttons that carry no text.
class TButtonAccessible : public QAccessibleWidget {
public:
    explicit TButtonAccessible(TgsFadeButton *b) : QAccessibleWidget(b, QAccessible::Button) {
        // Registers the signal with Qt as a controlling one, so that objects connected to OnClick
        // can be reported as controlled by this button.
        addControllingSignal(QStringLiteral("OnClick()"));
    }
    TgsFadeButton *Button() const { return static_cast<TgsFadeButton *>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        QString name = NameOr(widget(), Button()->Caption());
        return name.isEmpty() ? widget()->toolTip() : name;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override {
        // The signal is emitted directly, past the widget's mouse and key handling, so the enabled
        // test has to be made here.
        if (action == pressAction() && widget()->isEnabled()) Q_EMIT Button()->OnClick();
    }
};

class TCheckBoxAccessible : public QAccessibleWidget {
public:
    explicit TCheckBoxAccessible(TgsCheckBox *c) : QAccessibleWidget(c, QAccessible::CheckBox) {}
    TgsCheckBox *Box() const { return static_cast<TgsCheckBox *>(widget()); }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? NameOr(widget(), Box()->Caption().trimmed()) : QAccessibleWidget::text(t);
    }
    // The base state knows nothing of the check mark; both flags are added on each query from the
    // box's current value.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Box()->Checked();
        return s;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString &action) override {
        if (action == toggleAction() && widget()->isEnabled()) Box()->SetChecked(!Box()->Checked());
    }
};

// Labels and panels: named by their caption.
class TCaptionAccessible : public QAccessibleWidget {
public:
    TCaptionAccessible(QWidget *w, QAccessible::Role role, QString caption)
        : QAccessibleWidget(w, role), FCaptionOf([caption](const QWidget *) { return caption; }) {}
    // The function is kept rather than its result, so each name query reads the caption as it is
    // at that moment.
    TCaptionAccessible(QWidget *w, QAccessible::Role role, std::function<QString(const QWidget *)> captionOf)
        : QAccessibleWidget(w, role), FCaptionOf(std::move(captionOf)) {}
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? NameOr(widget(), FCaptionOf(widget())) : QAccessibleWidget::text(t);
    }

private:
    std::function<QString(const QWidget *)> FCaptionOf;
};

// Edits, memos, combo boxes and the list view: named by the caption beside them; the text
// field inside, which takes the typing, carries the same name.
class TFieldAccessible : public QAccessibleWidget {
public:
    TFieldAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    // Asking for the name has a side effect: the same name is copied to the inner text field,
    // since that is the widget holding the keyboard focus while the user types.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = NameOr(widget(), TgsAccessible::BuddyName(widget()));
            NameInner(name);
            return name;
        }
        if (t == QAccessible::Value) {
            if (auto *e = qobject_cast<TgsEdit *>(widget())) return e->Text();
            if (auto *m = qobject_cast<TgsMemo *>(widget())) return m->InternalMemo()->toPlainText();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return qobject_cast<TgsComboBox *>(widget()) ? QStringList{showMenuAction()} : QStringList{};
    }
    void doAction(const QString &action) override {
        if (auto *c = qobject_cast<TgsComboBox *>(widget()); c && action == showMenuAction() && c->isEnabled())
            c->ButtonClick();
    }

private:
    // Leaves inner null for fields that are neither edit nor memo, and then does nothing.
    // Comparing first avoids a needless name change notification on every query.
    void NameInner(const QString &name) const {
        QWidget *inner = nullptr;
        if (auto *e = qobject_cast<TgsEdit *>(widget())) inner = e->InternalEdit();
        if (auto *m = qobject_cast<TgsMemo *>(widget())) inner = m->InternalMemo();
        if (inner && inner->accessibleName() != name) inner->setAccessibleName(name);
    }
};

// Finds the form by searching the application's top-level widgets for one whose menu lists the
// item. Hidden forms are found too, so callers that need the menu on screen test isVisible
// themselves. Null means that no form's menu contains the item.
TCustomPopupForm *FormShowing(const TMenuItemEx *item) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TCustomPopupForm *>(w); f && f->Menu()->Items().contains(item)) return f;
    return nullptr;
}

// The entries are not child widgets of the form, so the child methods are overridden to walk the
// menu's item list instead. Child indexes are therefore item indexes, including entries scrolled
// out of view.
class TMenuAccessible : public QAccessibleWidget {
public:
    explicit TMenuAccessible(TCustomPopupForm *f) : QAccessibleWidget(f, QAccessible::PopupMenu) {}
    TPopupMenuEx *Menu() const { return static_cast<TCustomPopupForm *>(widget())->Menu(); }
    int childCount() const override { return Menu()->Count(); }
    QAccessibleInterface *child(int index) const override {
        TMenuItemEx *item = Menu()->GetItem(index);
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        // An interface for some other kind of object casts to null, which is not found in the list
        // and gives -1.
        return child ? int(Menu()->Items().indexOf(qobject_cast<TMenuItemEx *>(child->object()))) : -1;
    }
    QAccessibleInterface *focusChild() const override {
        auto *f = static_cast<TCustomPopupForm *>(widget());
        return child(f->FSelectedItem);
    }
};

class TMenuItemAccessible : public QAccessibleObject {
public:
    explicit TMenuItemAccessible(TMenuItemEx *item) : QAccessibleObject(item) {}
    TMenuItemEx *Item() const { return static_cast<TMenuItemEx *>(object()); }
    QAccessible::Role role() const override {
        return Item()->Separator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return Item()->Caption();
            case QAccessible::Description:
                return Item()->Hint();
            case QAccessible::Accelerator:
                return Item()->HasShortCut() ? ShortCutToText(Item()->ShortCut()) : QString();
            default:
                return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        TCustomPopupForm *f = FormShowing(Item());
        s.disabled = !Item()->Enabled();
        s.focusable = Item()->Enabled() && !Item()->Separator();
        s.hasPopup = Item()->Count() > 0;
        // Both flags follow Selected, so an unselected item is reported as not checkable at all
        // rather than as unchecked.
        s.checkable = s.checked = Item()->Selected();
        if (f) {
            const int i = int(f->Menu()->Items().indexOf(Item()));
            // Both conditions must hold: the form's hovered index points at this item and the item
            // itself is marked as hovered.
            s.focused = s.selected = i == f->FSelectedItem && Item()->MouseOver();
            // Only the scrolled window of items counts as visible. With FTopIndex 3 and
            // FDisplayItemCnt 5, items 3 to 7 are visible while 2 and 8 are not.
            s.invisible = !f->isVisible() || i < f->FTopIndex || i >= f->FTopIndex + f->FDisplayItemCnt;
            s.offscreen = s.invisible;
        } else {
            s.invisible = true;
        }
        return s;
    }
    QRect rect() const override {
        TCustomPopupForm *f = FormShowing(Item());
        if (!f || !f->isVisible()) return {};
        const TPopupMenuEx *m = f->Menu();
        const int index = int(m->Items().indexOf(Item()));
        if (index < f->FTopIndex || index >= f->FTopIndex + f->FDisplayItemCnt) return {};
        int y = f->FItemY;
        // Items have no stored position, so the heights and gaps of the displayed items before
        // this one are added up. With FTopIndex 2, index 4, heights of 35 and a space of 3, the
        // item starts 76 below FItemY.
        for (int i = f->FTopIndex; i < index; ++i) y += m->Items().at(i)->Height() + m->ItemSpace();
        return QRect(f->mapToGlobal(QPoint(f->FItemX, y)), QSize(f->FMaxWidth, Item()->Height()));
    }
    QAccessibleInterface *parent() const override {
        TCustomPopupForm *f = FormShowing(Item());
        return f ? QAccessible::queryAccessibleInterface(f) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    // QAccessibleObject, unlike QAccessibleWidget, brings no action interface, so a member object
    // supplies it. The cast matters: the caller turns the void pointer back into a
    // QAccessibleActionInterface, so it must point at exactly that base.
    void *interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(&FActions) : nullptr;
    }

private:
    // Lives inside the wrapper it points back to, so Owner stays valid for as long as this object
    // exists.
    struct TActions : QAccessibleActionInterface {
        explicit TActions(TMenuItemAccessible *owner) : Owner(owner) {}
        QStringList actionNames() const override { return {pressAction()}; }
        void doAction(const QString &action) override {
            TCustomPopupForm *f = FormShowing(Owner->Item());
            // The index is looked up at the time of the call, since items may have been inserted
            // or removed since the wrapper was made. ChooseItem then decides between opening a
            // sub-menu and clicking.
            if (action == pressAction() && f) f->ChooseItem(int(f->Menu()->Items().indexOf(Owner->Item())));
        }
        QStringList keyBindingsForAction(const QString &) const override { return {}; }
        TMenuItemAccessible *Owner;
    } FActions{this};
};

// The class name is ignored and casts decide. Menu items come first because they are not widgets
// and would be dropped by the widget test. Returning null leaves the object to Qt's other
// factories; Qt takes ownership of a wrapper that is returned.
QAccessibleInterface *Factory(const QString &, QObject *object) {
    if (auto *item = qobject_cast<TMenuItemEx *>(object)) return new TMenuItemAccessible(item);
    auto *w = qobject_cast<QWidget *>(object);
    if (!w) return nullptr;
    if (auto *b = qobject_cast<TgsFadeButton *>(w)) return new TButtonAccessible(b);
    if (auto *c = qobject_cast<TgsCheckBox *>(w)) return new TCheckBoxAccessible(c);
    if (qobject_cast<TgsLabel *>(w))
        return new TCaptionAccessible(w, QAccessible::StaticText, [](const QWidget *x) { return CaptionOf(x); });
    if (qobject_cast<TgsPanel *>(w))
        return new TCaptionAccessible(w, QAccessible::Grouping,
                                      [](const QWidget *x) { return static_cast<const TgsPanel *>(x)->Caption(); });
    // Tested before the edits, so a widget matching both casts is still reported as a combo box.
    if (qobject_cast<TgsComboBox *>(w)) return new TFieldAccessible(w, QAccessible::ComboBox);
    if (qobject_cast<TgsEdit *>(w) || qobject_cast<TgsMemo *>(w))
        return new TFieldAccessible(w, QAccessible::EditableText);
    if (qobject_cast<TgsListView *>(w)) return new TFieldAccessible(w, QAccessible::List);
    if (auto *f = qobject_cast<TCustomPopupForm *>(w)) return new TMenuAccessible(f);
    return nullptr;
}

}  // namespace

namespace TgsAccessible {

// Repeated calls do nothing. An object queried earlier keeps the interface Qt has already cached
// for it, so this belongs before the first query.
void Install() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}

// Picks the nearest captioned sibling to the left on the same row, else the nearest one above that
// overlaps horizontally. For a field at 100,50 sized 200x24, a label at 10,52 sized 80x20 has its
// right edge at 89 and its middle at 61, so it is beside; one at 100,30 sized 80x16 ends at 45 and
// counts as above. Without a parent or a match the result is empty.
QString BuddyName(const QWidget *field) {
    const QWidget *parent = field->parentWidget();
    if (!parent) return {};
    const QRect f = field->geometry();
    const QWidget *beside = nullptr, *above = nullptr;
    for (const QObject *o : parent->children()) {
        auto *w = qobject_cast<const QWidget *>(o);
        // isVisibleTo ignores whether the parent itself is shown, so names can be found before the
        // window appears.
        if (!w || w == field || !w->isVisibleTo(parent) || CaptionOf(w).isEmpty()) continue;
        const QRect g = w->geometry();
        const int mid = g.center().y();
        if (g.right() <= f.left() + 4 && mid >= f.top() - 4 && mid <= f.bottom() + 4) {
            // The rightmost candidate is the closest to the field. On a tie the earlier child
            // stays, as the comparison is strict.
            if (!beside || g.right() > beside->geometry().right()) beside = w;
        } else if (g.bottom() <= f.top() + 4 && g.left() < f.right() && g.right() > f.left()) {
            if (!above || g.bottom() > above->geometry().bottom()) above = w;
        }
    }
    // A caption on the left wins even when one above is nearer.
    if (beside) return CaptionOf(beside);
    return above ? CaptionOf(above) : QString();
}

// Qt sends focus events for widgets, not for plain objects like menu items, so this one is sent by
// hand. It is skipped when no assistive tool is active or there is no item.
void FocusChanged(TMenuItemEx *item) {
    if (!QAccessible::isActive() || !item) return;
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

}  // namespace TgsAccessible
