#pragma once

// Captions that fit their controls in every language: a caption wider than its control's room
// is drawn in a smaller font, a pixel at a time, down to a size that is still read easily.

class QString;
class QWidget;

namespace TgsFitText {

// The narrowest font the fitting goes down to, in pixels.
inline constexpr int MinimumPixels = 10;

// The room a control's caption has, in pixels: a label's width, a check box's width less its
// box, a button's width within its skin's margins, a panel's tab within its margins. -1 for a
// control whose caption may take any room (a wrapping label, a tab as wide as its caption).
int CaptionRoom(QWidget *control);
// How wide the control's caption is in the font it is drawn in.
int CaptionWidth(const QWidget *control);
// Gives the control the largest font, up to the one it was designed with, in which its
// caption fits its room.
void Fit(QWidget *control);
// Fit for every skinned label, check box, button and panel inside `window`.
void FitAll(QWidget *window);

}  // namespace TgsFitText
