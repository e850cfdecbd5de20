#pragma once

// What the popup menu and the list view share of their picture scroll bars: the parts of the
// bar, which way a page moves, and the eased slide that moves it (each control keeps its own
// number of steps: 40 for the menu, 30 for the list).

#include <cmath>
#include <numbers>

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
