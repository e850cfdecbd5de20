/*
 * Scrolls a window's controls by moving one content widget that holds them behind a region that
 * clips it. SetView stores the view and the extent, decides which bars show and sets their ranges;
 * a change of a bar's value runs Place, which shifts the content. Wheel, focus and ScrollTo all go
 * through the bars, so the bars alone hold the scroll position. The static functions fit a window
 * into its screen's area, or into an override shared by the whole process.
 */
#include "skin/gsScrollRegion.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace {
std::optional<QRect> gAreaOverride;
constexpr int kBar = 12;  // scroll bar thickness
}  // namespace

TgsScrollRegion::TgsScrollRegion(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("scrollRegion"));
    FContent = new QWidget(this);
    FContent->setObjectName(QStringLiteral("scrollContent"));
    FVertical = new QScrollBar(Qt::Vertical, window);
    FHorizontal = new QScrollBar(Qt::Horizontal, window);
    for (QScrollBar *b : {FVertical, FHorizontal}) {
        b->hide();
        connect(b, &QScrollBar::valueChanged, this, [this] { Place(); });
    }
    FVertical->setSingleStep(31);
    FHorizontal->setSingleStep(31);
    // A field reached with Tab comes into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && FContent->isAncestorOf(now)) EnsureVisible(now);
    });
    lower();
}

void TgsScrollRegion::Adopt(const QList<QWidget *> &widgets) {
    for (QWidget *w : widgets) {
        if (!w || w == this || w == FVertical || w == FHorizontal) continue;
        const QRect at = w->geometry();
        // setParent hides the widget and moves it, so both states are read first. isHidden is used
        // because isVisible is also false for every control while the window itself is not shown
        // yet.
        const bool shown = !w->isHidden();
        w->setParent(FContent);
        w->setGeometry(at);
        w->setVisible(shown);
    }
}

void TgsScrollRegion::SetView(const QRect &view, const QSize &extent) {
    // Stored before the ranges change: setRange can clamp a bar's value, and that signal runs
    // Place, which reads both.
    FView = view;
    FExtent = extent;
    // A bar takes room from the other direction, which may then need its own bar too.
    bool needV = false, needH = false;
    // For a 100 x 100 view at (0, 0) and an extent of 95 x 105, the first pass finds only the
    // vertical bar; the second has 88 pixels of width left and adds the horizontal one.
    for (int pass = 0; pass < 2; ++pass) {
        const int w = view.width() - (needV ? kBar : 0);
        const int h = view.height() - (needH ? kBar : 0);
        needH = extent.width() > view.left() + w;
        needV = extent.height() > view.top() + h;
    }
    const int w = view.width() - (needV ? kBar : 0);
    const int h = view.height() - (needH ? kBar : 0);
    setGeometry(view.left(), view.top(), std::max(w, 0), std::max(h, 0));
    FVertical->setVisible(needV);
    FHorizontal->setVisible(needH);
    FVertical->setGeometry(view.left() + w, view.top(), kBar, h);
    FHorizontal->setGeometry(view.left(), view.top() + h, w, kBar);
    FVertical->setRange(0, std::max(0, extent.height() - view.top() - h));
    FHorizontal->setRange(0, std::max(0, extent.width() - view.left() - w));
    FVertical->setPageStep(std::max(h, 1));
    FHorizontal->setPageStep(std::max(w, 1));
    FVertical->raise();
    FHorizontal->raise();
    Place();
}

void TgsScrollRegion::Place() {
    // Cancels the region's own position, so a control at window coordinate x shows at x minus the
    // offset.
    FContent->setGeometry(-FView.left() - FHorizontal->value(), -FView.top() - FVertical->value(),
                          std::max(FExtent.width(), FView.right() + 1), std::max(FExtent.height(), FView.bottom() + 1));
}

QPoint TgsScrollRegion::Offset() const {
    return QPoint(FHorizontal->value(), FVertical->value());
}

void TgsScrollRegion::ScrollTo(QPoint offset) {
    FHorizontal->setValue(offset.x());
    FVertical->setValue(offset.y());
}

void TgsScrollRegion::EnsureVisible(const QWidget *w) {
    // The whole control, not only the part inside it that has the focus.
    while (w->parentWidget() && w->parentWidget() != FContent) w = w->parentWidget();
    const QRect r(w->mapTo(FContent, QPoint(0, 0)), w->size());  // in the window's coordinates
    QPoint o = Offset();
    // With a view top of 10, a height of 100 and no offset, a control on rows 150 to 169 gives
    // offset 169 - 10 - 100 + 4 = 63.
    const int top = FView.top() + o.y(), bottom = top + height();
    if (r.top() < top)
        o.setY(r.top() - FView.top() - 4);
    else if (r.bottom() > bottom)
        o.setY(r.bottom() - FView.top() - height() + 4);
    const int left = FView.left() + o.x(), right = left + width();
    if (r.left() < left)
        o.setX(r.left() - FView.left() - 4);
    else if (r.right() > right)
        o.setX(r.right() - FView.left() - width() + 4);
    ScrollTo(o);
}

void TgsScrollRegion::wheelEvent(QWheelEvent *event) {
    QScrollBar *bar = FVertical->isVisible() ? FVertical : FHorizontal->isVisible() ? FHorizontal : nullptr;
    if (!bar) return QWidget::wheelEvent(event);
    const int steps = event->angleDelta().y() / 120;
    // One notch is 120, so it moves the bar by 3 * 31 = 93 pixels.
    bar->setValue(bar->value() - steps * 3 * bar->singleStep());
    event->accept();
}

QRect TgsScrollRegion::AvailableArea(const QWidget *window) {
    if (gAreaOverride) return *gAreaOverride;
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void TgsScrollRegion::SetAvailableAreaOverride(std::optional<QRect> area) {
    gAreaOverride = area;
}

void TgsScrollRegion::KeepOnScreen(QWidget *window) {
    const QRect area = AvailableArea(window);
    QPoint p = window->pos();
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires; a window wider than the area goes to its left edge.
    p.setX(std::clamp(p.x(), area.left(), std::max(area.left(), area.right() + 1 - window->width())));
    p.setY(std::clamp(p.y(), area.top(), std::max(area.top(), area.bottom() + 1 - window->height())));
    if (p != window->pos()) window->move(p);
}
