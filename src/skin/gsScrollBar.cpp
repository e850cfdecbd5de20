/*
 * Places the parts of a picture scroll bar, converts between row numbers and elevator positions,
 * and answers hit tests and paint calls. LayOut measures the skins' finished images, so pictures
 * and ratio must be set before it, and the other methods read the fields it stored. LayOut leaves
 * FScrollerY alone: ElevatorAt and ElevatorAtPageEnd only return a position for the caller to
 * store, while DragTo writes it itself.
 */
#include "skin/gsScrollBar.h"

#include <QPainter>
#include <algorithm>

#include "skin/gsSkinFunctions.h"

namespace {

// Nearest integer, ties to even (the default floating-point rounding mode).
int RoundEven(double v) {
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    return int(std::nearbyint(v));
}

// An image's size in logical pixels (skin images of dense screens carry their ratio).
QSize LogicalSize(const QImage &img) {
    if (img.isNull()) return QSize(0, 0);
    if (TgsSkinFunctions::SameRatio(img.devicePixelRatio(), 1.0)) return img.size();
    return img.deviceIndependentSize().toSize();
}

}  // namespace

void TgsScrollBar::SetStatePicture(TgsSkinData &skin, const TgsPicture &picture) {
    picture.ApplyTo(skin);
    // A 48 x 16 picture makes a 16 x 16 part. The division by three matches the skin's default of
    // three states, which is not set here.
    skin.SetWidthHeight(picture.Width() / 3, picture.Height());  // the plain picture's size is logical
}

void TgsScrollBar::SetPartsRatio(qreal ratio) {
    for (TgsSkinData *skin : {&FUpSkin, &FDownSkin, &FBodySkin, &FElevatorSkin}) skin->SetDevicePixelRatio(ratio);
}

void TgsScrollBar::LayOut(int x, int top, int bottom, bool alignRight, int overlap, int slackAbove, int slackBelow) {
    const QSize up = LogicalSize(FUpSkin.NormalImage());
    const QSize down = LogicalSize(FDownSkin.NormalImage());
    FScrlUpW = up.width();
    FScrlUpH = up.height();
    FScrlUpX = alignRight ? x - FScrlUpW : x;
    FScrlUpY = top;
    FScrlDnW = down.width();
    FScrlDnH = down.height();
    FScrlDnX = alignRight ? x - FScrlDnW : x;
    FScrlDnY = bottom - FScrlDnH;
    FScrollerX = FScrlUpX;
    // With top 0, bottom 200, buttons 16 high, overlap 2 and no slack, the track starts at 0 + 16
    // - 2 = 14 and is 184 + 2 - 14 = 172 high.
    FScrollerT = FScrlUpY + FScrlUpH - overlap - slackAbove;
    FScrollerH = FScrlDnY + overlap + slackBelow - FScrollerT;
    // The plain picture's width does not depend on the size DrawBody gives the body skin.
    FScrollerW = FBodySkin.Picture().width();
    FScrollerS = LogicalSize(FElevatorSkin.NormalImage()).height();
}

int TgsScrollBar::ElevatorAt(int first, int count, int shown) const {
    // The test avoids dividing by zero when all rows show. With 100 rows, 10 shown, first 45,
    // track top 14 and 152 pixels of travel, f is 0.5 and the result is 76 + 14 = 90.
    const double f = count == shown ? 1.0 : double(first) / double(count - shown);
    return RoundEven(f * (FScrollerH - FScrollerS)) + FScrollerT;
}

int TgsScrollBar::ElevatorAtPageEnd(int first, int count, int shown) const {
    // This equals first / (count - shown + 1), so the last page stops just short of the track's
    // end: 90 of 91 for 100 rows with 10 shown. When all rows show and first is 0, it gives the
    // track's top, unlike ElevatorAt.
    const double f = 1.0 - double(count - first - shown + 1) / double(count - shown + 1);
    return RoundEven(f * (FScrollerH - FScrollerS)) + FScrollerT;
}

bool TgsScrollBar::DragTo(int Y, int count, int shown, int &first) {
    const int T = FScrollerT, H = FScrollerH, S = FScrollerS, D = FScrollerDelta;
    // D is added to the pointer to get the elevator's top, so this accepts pointers that put that
    // top between T and T + H - S - 1. It is tested first, and the two jumps to an end handle only
    // pointers outside that range.
    if (T - D <= Y && Y <= T + H - S - D - 1) {
        FScrollerY = Y + D;
        const double frac = H - S != 0 ? double(FScrollerY - T) / double(H - S) : 0.0;
        // For 100 rows with 10 shown, frac 0 gives -1 + 1 = 0, and frac 0.5 gives 44.5, rounded to
        // 44, plus 1 = 45. A frac near 1 can reach 91, which the clamp brings back to 90.
        const int top = RoundEven(count - (1.0 - frac) * (count - shown + 1) - shown) + 1;
        first = std::clamp(top, 0, std::max(0, count - shown));
        return true;
    }
    if (Y < T) {
        first = 0;
        FScrollerY = T;
        return true;
    }
    if (Y > FScrlDnY) {
        first = std::max(0, count - shown);
        FScrollerY = T + H - S;
        return true;
    }
    return false;
}

const TgsSkinData *TgsScrollBar::Skin(TScrollerItem part) const {
    switch (part) {
        case siUpBtn:
            return &FUpSkin;
        case siDownBtn:
            return &FDownSkin;
        case siScroller:
            return &FElevatorSkin;
        case siNone:
            break;
    }
    return nullptr;
}

QPoint TgsScrollBar::PartPos(TScrollerItem part) const {
    switch (part) {
        case siUpBtn:
            return QPoint(FScrlUpX, FScrlUpY);
        case siDownBtn:
            return QPoint(FScrlDnX, FScrlDnY);
        case siScroller:
            return QPoint(FScrollerX, FScrollerY);
        case siNone:
            break;
    }
    return QPoint();
}

bool TgsScrollBar::OnPart(TScrollerItem part, int X, int Y) const {
    const TgsSkinData *skin = Skin(part);
    // The region's coordinates start at the part's own corner, so the point is shifted by the
    // part's position first.
    return skin && skin->Region().contains(QPoint(X, Y) - PartPos(part));
}

TScrollerItem TgsScrollBar::PartAt(int X, int Y) const {
    // The track may reach into the buttons, so where the elevator overlaps one, the button wins.
    for (TScrollerItem part : {siUpBtn, siDownBtn, siScroller})
        if (OnPart(part, X, Y)) return part;
    return siNone;
}

bool TgsScrollBar::OnTrackAbove(int X, int Y) const {
    return FScrollerX <= X && X <= FScrollerX + FScrollerW && FScrollerT <= Y && Y <= FScrollerY;
}

bool TgsScrollBar::OnTrackBelow(int X, int Y) const {
    return FScrollerX <= X && X <= FScrollerX + FScrollerW && FScrollerY + FScrollerS <= Y &&
           Y <= FScrollerT + FScrollerH;
}

const QImage &TgsScrollBar::PartImage(TScrollerItem part, TPartState state) const {
    // A static image gives siNone something to refer to after the call returns.
    static const QImage none;
    const TgsSkinData *skin = Skin(part);
    if (!skin) return none;
    switch (state) {
        case psOver:
            return skin->OverImage();
        case psActive:
            return skin->ActiveImage();
        case psNormal:
            break;
    }
    return skin->NormalImage();
}

void TgsScrollBar::DrawPart(QPainter &painter, TScrollerItem part, TPartState state) const {
    TgsSkinFunctions::DrawImage(painter, PartPos(part), PartImage(part, state));
}

void TgsScrollBar::DrawBody(QPainter &painter, const QRect &rect, TBodyFill fill) {
    if (FBodySkin.Picture().isNull()) return;
    if (fill == bfStretch) {
        // Stretching draws straight from the variant that suits the paint device and leaves the
        // body skin's surface as it is.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawImage(rect, FBodySkin.Pictures().ForRatio(ratio));
        return;
    }
    // A skin starts with three states, which would cut the body picture into thirds. Both setters
    // return early when nothing changes, so repainting at the same size rebuilds nothing.
    FBodySkin.SetStates(1);
    FBodySkin.SetWidthHeight(rect.width(), rect.height());
    TgsSkinFunctions::DrawImage(painter, rect.topLeft(), FBodySkin.NormalImage());
}
