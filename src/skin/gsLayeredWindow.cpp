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

#ifdef VT_XCB_INPUT_SHAPE
// Qt has no call for an input-only window shape (QWidget::setMask also cuts what is drawn,
// which would lose the soft shadow), so on X11 the shape extension is called directly
// through the libraries the platform plugin has already loaded.
struct XcbRectangle {
    int16_t x, y;
    uint16_t width, height;
};
struct XcbVoidCookie {
    unsigned int sequence;
};
using ShapeRectanglesFn = XcbVoidCookie (*)(void *, uint8_t, uint8_t, uint8_t, uint32_t, int16_t, int16_t, uint32_t,
                                            const XcbRectangle *);
using FlushFn = int (*)(void *);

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
        const int x0 = int(std::floor(r.x() * ratio)), y0 = int(std::floor(r.y() * ratio));
        const int x1 = int(std::ceil((r.x() + r.width()) * ratio)), y1 = int(std::ceil((r.y() + r.height()) * ratio));
        rects.push_back({int16_t(x0), int16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)});
    }
    constexpr uint8_t kShapeSet = 0, kShapeInput = 2, kUnsorted = 0;
    shapeRectangles(x11->connection(), kShapeSet, kShapeInput, kUnsorted, uint32_t(form->winId()), 0, 0,
                    uint32_t(rects.size()), rects.data());
    flush(x11->connection());
    return true;
}
#endif

}  // namespace

TgsLayeredWindow::TgsLayeredWindow(QWidget *form) : QObject(form), FForm(form), FSkin([this] { Changed(); }) {
    FSkin.SetStates(1);
    if (FForm) {
        FForm->setWindowFlags(FForm->windowFlags() | Qt::Window | Qt::FramelessWindowHint);
        FForm->setAttribute(Qt::WA_TranslucentBackground);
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

void TgsLayeredWindow::Changed() {
    if (!FCreated || !FForm || FRebuilding) return;
    FRebuilding = true;
    FSkin.SetDevicePixelRatio(FForm->devicePixelRatioF());
    FSkin.SetStates(1);
    FSkin.SetWidthHeight(FForm->width(), FForm->height());
    FRebuilding = false;
    if (FSkin.NormalImage().isNull()) return;
    const QRegion &region = FSkin.Region();
    FRightBand = region - region.translated(-kBand, 0);
    FBottomBand = region - region.translated(0, -kBand);
    FCornerBand = FRightBand & FBottomBand;
    ApplyInputRegion();
    FForm->update();
}

void TgsLayeredWindow::ApplyInputRegion() {
#ifdef VT_XCB_INPUT_SHAPE
    if (FForm && FForm->testAttribute(Qt::WA_WState_Created) && !FSkin.Region().isEmpty()) {
        FShapeRatio = FForm->devicePixelRatioF();
        SetXcbInputShape(FForm, FSkin.Region(), FShapeRatio);
    }
#endif
}

Qt::Edges TgsLayeredWindow::ResizeEdgesAt(const QPoint &p) const {
    if (!FCanResize) return {};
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
            painter.setCompositionMode(QPainter::CompositionMode_Source);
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
    FDragStart = event->globalPosition().toPoint();
    FDragOrigin = FForm->pos();
    FDragSize = FForm->size();
    return true;
}

bool TgsLayeredWindow::MouseMove(QMouseEvent *event) {
    const QPoint p = event->position().toPoint();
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
