#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <QWidget>
#include <optional>

#include "skin/gsSkinData.h"

// Turns a top-level widget (the "form") into a borderless window whose outline, frame and
// soft shadow come from one skin picture with per-pixel alpha. Create it with the form as
// its parent before the form is first shown; it is a component, not a widget.
//
// The form becomes a frameless translucent top-level that paints the skin's NormalImage
// under its own content. Its input region follows the skin's Region (pixels whose alpha is
// at least RegionTransparency), so clicks on the faint shadow go to whatever lies beneath
// (on X11 through the window's input shape; elsewhere such clicks are at least ignored).
// The rightmost and bottom 4 pixels of the region resize the window (when CanResize), and
// a press anywhere else on the window's body that no child takes drags the window.
//
// Without a compositing manager (a plain X server) translucent windows show black where they
// should be see-through; there the form is drawn opaque instead and clipped to the skin's
// region (the faint shadow is left out).
class TgsLayeredWindow : public QObject {
    Q_OBJECT

public:
    explicit TgsLayeredWindow(QWidget *form);
    ~TgsLayeredWindow() override;

    TgsSkinData &Skin() { return FSkin; }
    const TgsSkinData &Skin() const { return FSkin; }
    QWidget *Form() const { return FForm; }

    bool CanResize() const { return FCanResize; }
    void SetCanResize(bool canResize);

    // Rebuilds the skin at the form's size, the input region and the resize bands.
    void Changed();

    // The area that takes the mouse (the skin's region).
    const QRegion &InputRegion() const { return FSkin.Region(); }
    const QRegion &RightBand() const { return FRightBand; }
    const QRegion &BottomBand() const { return FBottomBand; }
    const QRegion &CornerBand() const { return FCornerBand; }
    // The form is drawn opaque and clipped to the skin's region (no compositing manager).
    bool Opaque() const { return FOpaque; }

    // Whether the desktop blends translucent windows: on X11 when a compositing manager owns
    // the screen's "_NET_WM_CM_S<n>" selection; elsewhere always. Asked anew on each call.
    static bool CompositingAvailable();
    // Forces the answer (tests); nullopt asks the desktop again.
    static void SetCompositingOverride(std::optional<bool> value);
    // The opaque colour an opaque skinned window's half-transparent edge is blended over: the
    // picture's centre colour (its body), else light grey.
    static QColor OpaqueBackdrop(const QImage &picture);

    // The edges a press at `p` (form coordinates) would resize; none when CanResize is off.
    Qt::Edges ResizeEdgesAt(const QPoint &p) const;
    // The cursor the form shows at `p`.
    Qt::CursorShape CursorAt(const QPoint &p) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ApplyInputRegion();
    bool MousePress(QMouseEvent *event);
    bool MouseMove(QMouseEvent *event);
    bool MouseRelease(QMouseEvent *event);

    QPointer<QWidget> FForm;
    TgsSkinData FSkin;
    bool FCanResize = true;
    bool FOpaque = false;
    bool FCreated = false;
    bool FRebuilding = false;
    qreal FShapeRatio = 1.0;  // device pixel ratio the input shape was last set for
    QRegion FRightBand, FBottomBand, FCornerBand;

    // Fallback when the window system cannot move or resize for us (offscreen, some
    // Wayland compositors): the drag is followed by hand.
    enum class TDrag { None, Move, Resize };
    TDrag FDrag = TDrag::None;
    Qt::Edges FDragEdges;
    QPoint FDragStart;
    QPoint FDragOrigin;
    QSize FDragSize;
};
