/*
 * Gives a form its skin-shaped window by filtering the form's events rather than subclassing it.
 * Changed() rebuilds the skin at the form's size and density and derives from its region the
 * resize bands and the window shape; it runs from the constructor, from skin changes, on resize,
 * and from a paint that finds the skin out of date. Painting draws the skin picture first and lets
 * the form's own content follow. Presses go to the window system's move or resize, and a drag
 * followed by hand takes over when that is refused.
 */
#include "skin/gsLayeredWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

#if defined(Q_OS_LINUX) && __has_include(<dlfcn.h>) && __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>
#define VT_XCB_INPUT_SHAPE 1
#endif

namespace {

constexpr int kBand = 4;

std::optional<bool> gCompositingOverride;

#ifdef VT_XCB_INPUT_SHAPE
// Qt has no call for an input-only window shape (QWidget::setMask also cuts what is drawn,
// which would lose the soft shadow), so on X11 the shape extension is called directly
// through the libraries the platform plugin has already loaded.
struct XcbRectangle {
    // Field order and widths must match xcb_rectangle_t, since the array is handed to the library
    // as it is.
    int16_t x, y;
    uint16_t width, height;
};
struct XcbVoidCookie {
    unsigned int sequence;
};
using ShapeRectanglesFn = XcbVoidCookie (*)(void *, uint8_t, uint8_t, uint8_t, uint32_t, int16_t, int16_t, uint32_t,
                                            const XcbRectangle *);
using FlushFn = int (*)(void *);

// Prefers the copy already in the process (RTLD_NOLOAD loads nothing) and loads the library only
// if there is none. Callers keep the handle in a static and never close it, so the looked-up
// functions stay valid.
void *OpenLoaded(const char *name) {
    void *handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    return handle ? handle : dlopen(name, RTLD_NOW);
}

bool SetXcbInputShape(QWidget *form, const QRegion &region, qreal ratio) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    static void *shapeLib = OpenLoaded("libxcb-shape.so.0");
    static void *xcbLib = OpenLoaded("libxcb.so.1");
    if (!shapeLib || !xcbLib) return false;
    static auto shapeRectangles = reinterpret_cast<ShapeRectanglesFn>(dlsym(shapeLib, "xcb_shape_rectangles"));
    static auto flush = reinterpret_cast<FlushFn>(dlsym(xcbLib, "xcb_flush"));
    if (!shapeRectangles || !flush) return false;
    std::vector<XcbRectangle> rects;
    // The window system counts device pixels; cover every one a logical pixel touches.
    for (const QRect &r : region) {
        // Left and top round down, right and bottom round up: at ratio 1.5 a rectangle with x 1
        // and width 3 runs from floor(1.5) = 1 to ceil(6) = 6, so its width is 5.
        const int x0 = int(std::floor(r.x() * ratio)), y0 = int(std::floor(r.y() * ratio));
        const int x1 = int(std::ceil((r.x() + r.width()) * ratio)), y1 = int(std::ceil((r.y() + r.height()) * ratio));
        rects.push_back({int16_t(x0), int16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)});
    }
    // Rounding outwards can make neighbouring rectangles overlap, so no sorted or banded order is
    // promised to the server.
    constexpr uint8_t kShapeSet = 0, kShapeInput = 2, kUnsorted = 0;
    shapeRectangles(x11->connection(), kShapeSet, kShapeInput, kUnsorted, uint32_t(form->winId()), 0, 0,
                    uint32_t(rects.size()), rects.data());
    flush(x11->connection());
    return true;
}

// Whether an X screen has a compositing manager: the owner of the selection
// "_NET_WM_CM_S<screen>" (the desktops' convention), asked through the libraries the platform
// plugin has loaded.
struct XcbAtomCookie {
    unsigned int sequence;
};
struct XcbAtomReply {
    uint8_t response_type, pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t atom;
};
struct XcbOwnerReply {
    uint8_t response_type, pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t owner;
};
using InternAtomFn = XcbAtomCookie (*)(void *, uint8_t, uint16_t, const char *);
using InternAtomReplyFn = XcbAtomReply *(*)(void *, XcbAtomCookie, void **);
using GetOwnerFn = XcbAtomCookie (*)(void *, uint32_t);
using GetOwnerReplyFn = XcbOwnerReply *(*)(void *, XcbAtomCookie, void **);

int XScreenNumber() {
    // DISPLAY is "[host]:display[.screen]".
    const QByteArray display = qgetenv("DISPLAY");
    // The dot is searched only after the last colon, so dots in a host name do not count:
    // "my.host:0.1" gives 1 and "my.host:0" gives 0. Text that is not a number also gives 0.
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

// Returns nullopt when the question could not be asked or answered, which is different from false,
// the answer that nobody owns the selection. It waits for two server replies, one for the atom and
// one for its owner.
std::optional<bool> XcbCompositing() {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return std::nullopt;
    static void *xcbLib = OpenLoaded("libxcb.so.1");
    if (!xcbLib) return std::nullopt;
    static auto internAtom = reinterpret_cast<InternAtomFn>(dlsym(xcbLib, "xcb_intern_atom"));
    static auto internAtomReply = reinterpret_cast<InternAtomReplyFn>(dlsym(xcbLib, "xcb_intern_atom_reply"));
    static auto getOwner = reinterpret_cast<GetOwnerFn>(dlsym(xcbLib, "xcb_get_selection_owner"));
    static auto getOwnerReply = reinterpret_cast<GetOwnerReplyFn>(dlsym(xcbLib, "xcb_get_selection_owner_reply"));
    if (!internAtom || !internAtomReply || !getOwner || !getOwnerReply) return std::nullopt;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(XScreenNumber());
    // The 0 asks the server to create the atom if it does not exist yet, so a missing manager
    // shows up as an unowned selection rather than a missing atom.
    XcbAtomReply *atom = internAtomReply(
        x11->connection(), internAtom(x11->connection(), 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom) return std::nullopt;
    const uint32_t selection = atom->atom;
    free(atom);
    XcbOwnerReply *owner = getOwnerReply(x11->connection(), getOwner(x11->connection(), selection), nullptr);
    if (!owner) return std::nullopt;
    const bool running = owner->owner != 0;
    free(owner);
    return running;
}
#endif

}  // namespace

bool TgsLayeredWindow::CompositingAvailable() {
    if (gCompositingOverride) return *gCompositingOverride;
#ifdef VT_XCB_INPUT_SHAPE
    // An unanswered question counts as yes, so translucency is given up only on a definite no.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return XcbCompositing().value_or(true);
#endif
    return true;
}

void TgsLayeredWindow::SetCompositingOverride(std::optional<bool> value) {
    gCompositingOverride = value;
}

QColor TgsLayeredWindow::OpaqueBackdrop(const QImage &picture) {
    if (!picture.isNull()) {
        QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        if (c.alpha() > 0) {
            c.setAlpha(255);
            return c;
        }
    }
    return QColor(235, 235, 235);
}

// FOpaque is decided once here, since translucency has to be set before the native window exists;
// a manager that starts or stops later does not change it. Skin callbacks that arrive before
// FCreated is set are ignored, and the final Changed() does the first build.
TgsLayeredWindow::TgsLayeredWindow(QWidget *form)
    : QObject(form), FForm(form), FSkin([this] { Changed(); }), FOpaque(!CompositingAvailable()) {
    FSkin.SetStates(1);
    if (FForm) {
        FForm->setWindowFlags(FForm->windowFlags() | Qt::Window | Qt::FramelessWindowHint);
        FForm->setAttribute(Qt::WA_TranslucentBackground, !FOpaque);
        FForm->setMouseTracking(true);
        FForm->installEventFilter(this);
    }
    FCreated = true;
    Changed();
}

TgsLayeredWindow::~TgsLayeredWindow() {
    if (FForm) {
        FForm->removeEventFilter(this);
        FForm->unsetCursor();
    }
}

void TgsLayeredWindow::SetCanResize(bool canResize) {
    FCanResize = canResize;
    if (!FCanResize && FForm) FForm->unsetCursor();
}

// The skin reports its changes back to this method, so FRebuilding stops the setters below from
// re-entering it.
void TgsLayeredWindow::Changed() {
    if (!FCreated || !FForm || FRebuilding) return;
    FRebuilding = true;
    FSkin.SetDevicePixelRatio(FForm->devicePixelRatioF());
    FSkin.SetStates(1);
    FSkin.SetWidthHeight(FForm->width(), FForm->height());
    FRebuilding = false;
    if (FSkin.NormalImage().isNull()) return;
    const QRegion &region = FSkin.Region();
    // Subtracting the region shifted 4 pixels left keeps the pixels that have nothing of the
    // region 4 further right: a row covering x 0 to 99 shifts to -4 to 95, leaving 96 to 99. The
    // bottom band works the same way downwards.
    FRightBand = region - region.translated(-kBand, 0);
    FBottomBand = region - region.translated(0, -kBand);
    FCornerBand = FRightBand & FBottomBand;
    if (FOpaque && !region.isEmpty()) FForm->setMask(region);  // clips drawing and input alike
    ApplyInputRegion();
    FForm->update();
}

void TgsLayeredWindow::ApplyInputRegion() {
#ifdef VT_XCB_INPUT_SHAPE
    // winId() would force a native window into being, so the shape waits until one exists; the
    // Show event calls this again. An opaque form is skipped, as its mask already limits the
    // input.
    if (!FOpaque && FForm && FForm->testAttribute(Qt::WA_WState_Created) && !FSkin.Region().isEmpty()) {
        FShapeRatio = FForm->devicePixelRatioF();
        SetXcbInputShape(FForm, FSkin.Region(), FShapeRatio);
    }
#endif
}

Qt::Edges TgsLayeredWindow::ResizeEdgesAt(const QPoint &p) const {
    if (!FCanResize) return {};
    // Corner pixels lie in both side bands, so the corner has to be tested first.
    if (FCornerBand.contains(p)) return Qt::RightEdge | Qt::BottomEdge;
    if (FRightBand.contains(p)) return Qt::RightEdge;
    if (FBottomBand.contains(p)) return Qt::BottomEdge;
    return {};
}

Qt::CursorShape TgsLayeredWindow::CursorAt(const QPoint &p) const {
    const Qt::Edges edges = ResizeEdgesAt(p);
    if (edges == (Qt::RightEdge | Qt::BottomEdge)) return Qt::SizeFDiagCursor;
    if (edges == Qt::RightEdge) return Qt::SizeHorCursor;
    if (edges == Qt::BottomEdge) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

bool TgsLayeredWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched != FForm) return false;
    switch (event->type()) {
        case QEvent::Resize:
            Changed();
            FForm->update();
            break;
        case QEvent::Show:
            ApplyInputRegion();
            break;
        case QEvent::Paint: {
            // Also when the window has moved to a screen of another density.
            if (FSkin.Width() != FForm->width() || FSkin.Height() != FForm->height() ||
                !TgsSkinFunctions::SameRatio(FSkin.DevicePixelRatio(), FForm->devicePixelRatioF()))
                Changed();
            else if (!TgsSkinFunctions::SameRatio(FShapeRatio, FForm->devicePixelRatioF()))
                ApplyInputRegion();  // same picture, but the shape is set in device pixels
            QPainter painter(FForm);
            if (FOpaque) {
                painter.fillRect(FForm->rect(), OpaqueBackdrop(FSkin.NormalImage()));
            } else {
                // Source mode writes the picture's alpha into the window instead of blending it
                // over what is there, which is what lets the desktop show through the shadow.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
            }
            TgsSkinFunctions::DrawImage(painter, QPoint(0, 0), FSkin.NormalImage());
            break;  // the form's own painting follows on top
        }
        case QEvent::MouseButtonPress:
            return MousePress(static_cast<QMouseEvent *>(event));
        case QEvent::MouseMove:
            return MouseMove(static_cast<QMouseEvent *>(event));
        case QEvent::MouseButtonRelease:
            return MouseRelease(static_cast<QMouseEvent *>(event));
        default:
            break;
    }
    return false;
}

bool TgsLayeredWindow::MousePress(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return false;
    const QPoint p = event->position().toPoint();
    if (!FSkin.Region().contains(p)) return true;  // the shadow is not the window's to click
    const Qt::Edges edges = ResizeEdgesAt(p);
    QWindow *window = FForm->windowHandle();
    if (edges) {
        if (window && window->startSystemResize(edges)) return true;
        FDrag = TDrag::Resize;
        FDragEdges = edges;
    } else {
        if (window && window->startSystemMove()) return true;
        FDrag = TDrag::Move;
    }
    // The start is kept in global coordinates, because a form-relative position changes as the
    // form itself moves under the pointer.
    FDragStart = event->globalPosition().toPoint();
    FDragOrigin = FForm->pos();
    FDragSize = FForm->size();
    return true;
}

bool TgsLayeredWindow::MouseMove(QMouseEvent *event) {
    // A drag whose release went elsewhere (to a control of the window, or to a menu that
    // closed on the press) ends with the button.
    if (!(event->buttons() & Qt::LeftButton)) FDrag = TDrag::None;
    const QPoint p = event->position().toPoint();
    // Measured from the press rather than from the last move, so rounding and size limits do not
    // accumulate.
    const QPoint delta = event->globalPosition().toPoint() - FDragStart;
    switch (FDrag) {
        case TDrag::Move:
            FForm->move(FDragOrigin + delta);
            return true;
        case TDrag::Resize: {
            // Never smaller than the frame's corners.
            const TgsBorder &b = FSkin.Border();
            const QSize least(std::max(b.Left() + b.Right(), 1), std::max(b.Top() + b.Bottom(), 1));
            QSize size = FDragSize;
            if (FDragEdges & Qt::RightEdge) size.setWidth(FDragSize.width() + delta.x());
            if (FDragEdges & Qt::BottomEdge) size.setHeight(FDragSize.height() + delta.y());
            // From 300x200, dragged by the right edge with delta (25, -10), the size becomes
            // 325x200, as the height follows only the bottom edge. The maximum is applied last and
            // so wins over both minimums.
            FForm->resize(size.expandedTo(least).expandedTo(FForm->minimumSize()).boundedTo(FForm->maximumSize()));
            return true;
        }
        case TDrag::None:
            break;
    }
    if (!FCanResize) return false;
    const Qt::CursorShape shape = CursorAt(p);
    if (shape == Qt::ArrowCursor)
        FForm->unsetCursor();
    else
        FForm->setCursor(shape);
    return false;
}

bool TgsLayeredWindow::MouseRelease(QMouseEvent *event) {
    if (FDrag == TDrag::None || event->button() != Qt::LeftButton) return false;
    FDrag = TDrag::None;
    return true;
}
