#pragma once

// The picture scroll bar of the popup menu and the list view: its four part skins (up and down
// buttons, body, elevator), its geometry in the owner's logical pixels, the drawing of the parts
// in their states and the hit tests; and the eased slide that moves a page (each control keeps
// its own number of steps: 40 for the menu, 30 for the list).

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cmath>
#include <numbers>

#include "skin/gsPicture.h"
#include "skin/gsSkinData.h"

class QPainter;

enum TMoveDirection { mdUp, mdDown, mdNone };
enum TScrollerItem { siUpBtn, siDownBtn, siScroller, siNone };

namespace pageslide {

// How far along the slide is after `step` of `steps` ticks: 0 at the start, nearly 1 at the
// end (tanh(step * pi / steps)).
inline double Eased(int step, int steps) {
    return std::tanh(step * std::numbers::pi / steps);
}

// The slide ends once the step counter passes `steps`.
inline bool Done(int step, int steps) {
    return step > steps;
}

// The first visible pixel row of the strip that holds both pages, `range` rows taller than the
// view, at progress `eased`: moving down the view starts at the top of the strip, moving up at
// its bottom.
inline int StripOffset(TMoveDirection direction, int range, double eased) {
    const int moved = static_cast<int>(std::nearbyint(range * eased));
    return direction == mdUp ? range - moved : moved;
}

}  // namespace pageslide

// The owner keeps the bar as a base, so the geometry below reads as its own fields.
class TgsScrollBar {
public:
    enum TPartState { psNormal, psOver, psActive };
    // How the body picture fills the bar: as a one-state skin surface of the bar's size (the
    // menu), or the picture stretched over it (the list).
    enum TBodyFill { bfSurface, bfStretch };

    TgsScrollBar() = default;
    TgsScrollBar(const TgsScrollBar &) = delete;
    TgsScrollBar &operator=(const TgsScrollBar &) = delete;

    TgsSkinData &UpSkin() { return FUpSkin; }
    TgsSkinData &DownSkin() { return FDownSkin; }
    TgsSkinData &BodySkin() { return FBodySkin; }
    TgsSkinData &ElevatorSkin() { return FElevatorSkin; }
    const TgsSkinData &UpSkin() const { return FUpSkin; }
    const TgsSkinData &DownSkin() const { return FDownSkin; }
    const TgsSkinData &BodySkin() const { return FBodySkin; }
    const TgsSkinData &ElevatorSkin() const { return FElevatorSkin; }

    // Gives a button or the elevator its picture: three states side by side, a third of the
    // plain picture's width and its height being the part's logical size.
    static void SetStatePicture(TgsSkinData &skin, const TgsPicture &picture);
    // Where the owner paints (QWidget::devicePixelRatioF).
    void SetPartsRatio(qreal ratio);

    // Lays the bar out: the buttons' left edge at `x` (their right edge with `alignRight`), the
    // up button's top at `top`, the down button's bottom at `bottom`. The track runs from the up
    // button's bottom to the down button's top, reaching `overlap` pixels into each, and
    // `slackAbove` / `slackBelow` pixels further. The elevator's place is left as it was.
    void LayOut(int x, int top, int bottom, bool alignRight, int overlap, int slackAbove, int slackBelow);

    // The elevator's top with rows from `first` showing, `shown` of `count` (at the bottom of
    // the track when all show).
    int ElevatorAt(int first, int count, int shown) const;
    // Where a page slide ends the elevator (the menu's rule, counting one row more).
    int ElevatorAtPageEnd(int first, int count, int shown) const;
    // The elevator held FScrollerDelta above the pointer, dragged to `Y`: moves it and sets
    // `first` to the first row to show; false (nothing moved) with the pointer below the track
    // but not past the down button's top.
    bool DragTo(int Y, int count, int shown, int &first);

    // Hit tests in the owner's coordinates: inside a part picture's region; the part under the
    // point (up, down, elevator, in that order); the track above and below the elevator.
    bool OnPart(TScrollerItem part, int X, int Y) const;
    TScrollerItem PartAt(int X, int Y) const;
    bool OnTrackAbove(int X, int Y) const;
    bool OnTrackBelow(int X, int Y) const;

    QPoint PartPos(TScrollerItem part) const;
    const QImage &PartImage(TScrollerItem part, TPartState state) const;
    void DrawPart(QPainter &painter, TScrollerItem part, TPartState state) const;
    // Draws the body over `rect`; nothing without a body picture.
    void DrawBody(QPainter &painter, const QRect &rect, TBodyFill fill);

    // The geometry, as of the last layout.
    int FScrlUpX = 0, FScrlUpY = 0, FScrlUpW = 0, FScrlUpH = 0;
    int FScrlDnX = 0, FScrlDnY = 0, FScrlDnW = 0, FScrlDnH = 0;
    // Elevator column, track top, elevator top, track height, bar width, elevator height.
    int FScrollerT = 0, FScrollerX = 0, FScrollerY = 0, FScrollerH = 0, FScrollerW = 0, FScrollerS = 0;
    QRect FScrollerRect;
    // A page slide's elevator ends; the elevator's distance above the pointer while dragged.
    int FScrollerStart = 0, FScrollerEnd = 0, FScrollerDelta = 0;

private:
    const TgsSkinData *Skin(TScrollerItem part) const;

    TgsSkinData FUpSkin, FDownSkin, FBodySkin, FElevatorSkin;
};
