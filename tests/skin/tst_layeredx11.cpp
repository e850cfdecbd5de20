// The layered window on a real X server (an Xvfb this test starts itself): the window's input
// shape follows the skin's region, so clicks on the faint shadow reach what lies beneath,
// while its drawn shape stays whole so the shadow shows.

#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include "skin/gsLayeredWindow.h"
#include "support/SkinPictures.h"

namespace {

pid_t gXvfb = -1;

// Starts Xvfb on a free display; returns its number or -1.
int StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    gXvfb = fork();
    if (gXvfb < 0) return -1;
    if (gXvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    pollfd pfd{fds[0], POLLIN, 0};
    for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {  // at most ~10 s
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    close(fds[0]);
    return text.find('\n') == std::string::npos ? -1 : std::atoi(text.c_str());
}

void StopXvfb() {
    if (gXvfb <= 0) return;
    kill(gXvfb, SIGTERM);
    int status = 0;
    waitpid(gXvfb, &status, 0);
    gXvfb = -1;
}

struct XcbCookie {
    unsigned int sequence;
};
struct XcbRectangle {
    int16_t x, y;
    uint16_t width, height;
};

// The window's shape of one kind (0 bounding, 2 input) as the server has it.
QRegion ServerShape(QWidget &window, uint8_t kind) {
    static void *lib = dlopen("libxcb-shape.so.0", RTLD_NOW);
    if (!lib) return QRegion();
    using GetFn = XcbCookie (*)(void *, uint32_t, uint8_t);
    using ReplyFn = void *(*)(void *, XcbCookie, void **);
    using RectsFn = XcbRectangle *(*)(void *);
    using LengthFn = int (*)(void *);
    static auto get = reinterpret_cast<GetFn>(dlsym(lib, "xcb_shape_get_rectangles"));
    static auto reply = reinterpret_cast<ReplyFn>(dlsym(lib, "xcb_shape_get_rectangles_reply"));
    static auto rects = reinterpret_cast<RectsFn>(dlsym(lib, "xcb_shape_get_rectangles_rectangles"));
    static auto length = reinterpret_cast<LengthFn>(dlsym(lib, "xcb_shape_get_rectangles_rectangles_length"));
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!get || !reply || !rects || !length || !x11) return QRegion();
    void *answer = reply(x11->connection(), get(x11->connection(), uint32_t(window.winId()), kind), nullptr);
    if (!answer) return QRegion();
    QRegion region;
    for (int i = 0; i < length(answer); ++i) {
        const XcbRectangle &r = rects(answer)[i];
        region += QRect(r.x, r.y, r.width, r.height);
    }
    free(answer);
    return region;
}

// Owns the screen's compositing-manager selection while it lives, as a compositor does.
class TFakeCompositor {
public:
    TFakeCompositor() { SetOwner(uint32_t(FOwner.winId())); }
    ~TFakeCompositor() { SetOwner(0); }

private:
    static void SetOwner(uint32_t window) {
        static void *lib = dlopen("libxcb.so.1", RTLD_NOW);
        using InternFn = XcbCookie (*)(void *, uint8_t, uint16_t, const char *);
        using InternReplyFn = void *(*)(void *, XcbCookie, void **);
        using SetOwnerFn = XcbCookie (*)(void *, uint32_t, uint32_t, uint32_t);
        using FlushFn = int (*)(void *);
        static auto intern = reinterpret_cast<InternFn>(dlsym(lib, "xcb_intern_atom"));
        static auto internReply = reinterpret_cast<InternReplyFn>(dlsym(lib, "xcb_intern_atom_reply"));
        static auto setOwner = reinterpret_cast<SetOwnerFn>(dlsym(lib, "xcb_set_selection_owner"));
        static auto flush = reinterpret_cast<FlushFn>(dlsym(lib, "xcb_flush"));
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        const QByteArray name = "_NET_WM_CM_S0";
        void *reply = internReply(x11->connection(),
                                  intern(x11->connection(), 0, uint16_t(name.size()), name.constData()), nullptr);
        QVERIFY(reply);
        const uint32_t atom = static_cast<const uint32_t *>(reply)[2];  // after type, pad, sequence, length
        free(reply);
        setOwner(x11->connection(), window, atom, 0);
        flush(x11->connection());
    }
    QWidget FOwner;
};

}  // namespace

class TestLayeredX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inputShapeFollowsTheSkinRegion() {
        TFakeCompositor compositor;  // the shadow is blended, so the window is drawn whole
        QVERIFY(TgsLayeredWindow::CompositingAvailable());
        QWidget form;
        TgsLayeredWindow layered(&form);
        layered.Skin().Border().SetAll(8);
        layered.Skin().SetPicture(WindowPicture());
        form.resize(300, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The skin's region is in the window's own pixels; the server counts device pixels
        // (twice as many when this test runs with QT_SCALE_FACTOR=2).
        const int r = qRound(form.devicePixelRatioF());
        QCOMPARE(layered.InputRegion(), QRegion(6, 6, 288, 188));
        QTRY_COMPARE(ServerShape(form, 2), QRegion(6 * r, 6 * r, 288 * r, 188 * r));
        QCOMPARE(ServerShape(form, 0), QRegion(0, 0, 300 * r, 200 * r));  // drawn whole, shadow included

        form.resize(400, 260);
        QTRY_COMPARE(ServerShape(form, 2), QRegion(6 * r, 6 * r, 388 * r, 248 * r));
    }

    void withoutCompositorTheWindowIsClippedToItsRegion() {
        // A bare X server: translucent pixels would show black, so the window is opaque and
        // its drawn shape is the skin's region, shadow left out.
        QVERIFY(!TgsLayeredWindow::CompositingAvailable());
        QWidget form;
        TgsLayeredWindow layered(&form);
        QVERIFY(layered.Opaque());
        layered.Skin().Border().SetAll(8);
        layered.Skin().SetPicture(WindowPicture());
        form.resize(300, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int r = qRound(form.devicePixelRatioF());
        QTRY_COMPARE(ServerShape(form, 0), QRegion(6 * r, 6 * r, 288 * r, 188 * r));
    }
};

// The status CTest takes for "skipped" (SKIP_RETURN_CODE in tests/skin/CMakeLists.txt).
constexpr int SkipStatus = 77;

int main(int argc, char **argv) {
    const int display = StartXvfb();
    if (display < 0) {
        std::printf("SKIP: Xvfb could not be started\n");
        StopXvfb();
        return SkipStatus;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        QApplication app(argc, argv);
        TestLayeredX11 test;
        result = QTest::qExec(&test, argc, argv);
    }
    StopXvfb();
    return result;
}

#include "tst_layeredx11.moc"
