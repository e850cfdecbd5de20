#pragma once

// The part of a window that scrolls when the window cannot show it whole (a small screen, a
// large scale): the window's controls moved into it keep the window's coordinates, so the
// window lays them out as before and only says which of its area shows and how far the
// content reaches.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <optional>

class QScrollBar;

class TgsScrollRegion : public QWidget {
    Q_OBJECT
public:
    explicit TgsScrollRegion(QWidget *window);

    // Moves these children of the window into the region (their places stay as they were).
    void Adopt(const QList<QWidget *> &widgets);
    // The window's area that shows the content, and the content's right and bottom ends, both
    // in the window's coordinates. Scroll bars appear inside the area where the content is
    // larger; the scroll position is kept within the new range.
    void SetView(const QRect &view, const QSize &extent);
    QRect View() const { return FView; }
    // How far the content is scrolled (0, 0 when all of it shows).
    QPoint Offset() const;
    void ScrollTo(QPoint offset);
    // Scrolls just far enough to show `w` (a widget inside the region).
    void EnsureVisible(const QWidget *w);
    QScrollBar *VerticalBar() const { return FVertical; }
    QScrollBar *HorizontalBar() const { return FHorizontal; }
    QWidget *Content() const { return FContent; }

    // The screen area a window keeps inside: the available area of the screen it is on (or
    // the primary one). Tests set one of their own.
    static QRect AvailableArea(const QWidget *window);
    static void SetAvailableAreaOverride(std::optional<QRect> area);
    // Moves the window so that as much of it as fits lies inside the available area.
    static void KeepOnScreen(QWidget *window);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void Place();
    QWidget *FContent;
    QScrollBar *FVertical;
    QScrollBar *FHorizontal;
    QRect FView;
    QSize FExtent;
};
