// Skin speed beside the plain Qt drawing it stands on, in one run: rebuilding a window skin at
// every resize step (the checker's 950 x 698 window) and one fade frame of a 162 x 25 button,
// each against one QPainter::drawImage of the same size. Prints a table, then the ratios.

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "skin/gsLayeredWindow.h"
#include "skin/gsResources.h"
#include "skin/gsSkinData.h"

namespace {

// Median milliseconds of `run`, repeated until `count` runs or `budget` seconds have passed.
double MedianMs(const std::function<void(int)> &run, int count, double budget = 3.0) {
    using clock = std::chrono::steady_clock;
    std::vector<double> times;
    const auto start = clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = clock::now();
        run(i);
        const auto t1 = clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // The budget is checked only once five samples exist, so slow work may overrun it: runs of
        // one second each stop after five seconds, not three. Fast work ends at count instead.
        if (std::chrono::duration<double>(t1 - start).count() > budget && times.size() >= 5) break;
    }
    std::sort(times.begin(), times.end());
    // For an even number of samples this is the upper middle one. At least one run is needed, so
    // count must be positive.
    return times[times.size() / 2];
}

// The yardstick for the ratios: one full draw of a picture already scaled to the size. Scaling and
// conversion happen before the timing, and source and target share the premultiplied format, so no
// pixel conversion is measured. Clearing the target and setting up the painter are included.
double DrawImageMs(QSize size, int count) {
    QImage source = TgsResources::Picture(QStringLiteral("WINDOW_FRAME")).scaled(size);
    source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    return MedianMs(
        [&](int) {
            target.fill(Qt::transparent);
            QPainter p(&target);
            p.drawImage(0, 0, source);
        },
        count);
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QImage frame = TgsResources::Picture(QStringLiteral("WINDOW_FRAME"));
    const QImage button = TgsResources::Picture(QStringLiteral("button"));
    // Without these pictures there is nothing to assemble, and DrawImageMs scales the same frame,
    // so the run ends before anything is timed.
    if (frame.isNull() || button.isNull()) {
        std::fprintf(stderr, "bench_skin: the program's pictures are missing\n");
        return 1;
    }

    // Window skin: every resize step changes the size by a pixel or two.
    TgsSkinData skin;
    skin.SetStates(1);
    skin.Border().SetAll(30);
    skin.SetPicture(frame);
    // The size alternates between 950 x 698 and 951 x 699, so no call repeats the size of the one
    // before it.
    const double rebuild = MedianMs([&](int i) { skin.SetWidthHeight(950 + (i % 2), 698 + (i % 2)); }, 200);

    // Where the rebuild's time goes.
    QImage surface;
    // The last surface assembled stays in the variable and is the input of the grey and region
    // measurements below, so this step must come first.
    const double assemble = MedianMs(
        [&](int i) { surface = TgsSkinFunctions::PrepareSurface(950 + i % 2, 698, frame, skin.Border(), true); }, 100);
    QImage grey;
    const double greyMs = MedianMs([&](int) { grey = TgsSkinFunctions::ConvertToGrayscale(surface); }, 100);
    QRegion region;
    const double regionMs =
        MedianMs([&](int) { region = TgsSkinFunctions::RegionFromImage(surface, 200, false); }, 100);

    // The same through the layered window: skin, region and resize bands.
    QWidget form;
    TgsLayeredWindow layered(&form);
    layered.Skin().Border().SetAll(30);
    layered.Skin().SetPicture(frame);
    // Qt holds back resize events for a hidden widget, so the form is shown first and each later
    // resize is handled within its own timing.
    form.show();
    form.resize(950, 698);
    // The first run asks for the size the form already has; the following ones each change it, so
    // the median reflects real resizes.
    const double window = MedianMs([&](int i) { form.resize(950 + (i % 2), 698 + (i % 2)); }, 200);
    const double drawWindow = DrawImageMs(QSize(950, 698), 400);

    // One fade frame of a 162 x 25 button, at the screen density given.
    volatile int sink = 0;
    // Builds the button skin for one pixel ratio and takes both state images before the timing
    // starts, so only the blending of a frame is measured. The requested size stays 162 x 25 for
    // both ratios.
    auto fadeMs = [&](qreal ratio) {
        TgsSkinData buttonSkin;
        buttonSkin.Border().SetAll(6);
        buttonSkin.LoadPicture(TgsResources::PicturePath(QStringLiteral("button")));
        buttonSkin.SetDevicePixelRatio(ratio);
        buttonSkin.SetWidthHeight(162, 25);
        const QImage normal = buttonSkin.NormalImage(), over = buttonSkin.OverImage();
        return MedianMs(
            [&](int i) {
                // The step runs from 1 to 9 of 10, leaving out both end points, and the flag flips
                // on each run. As 9 is odd, 18 runs cover each step with both flags: step 1 comes
                // with false at i = 0 and with true at i = 9.
                const QImage f = TgsSkinFunctions::PrepareFadeStep(normal, over, 10, uint8_t(1 + i % 9), i % 2);
                // The volatile write uses each result, so the compiler cannot drop the work as
                // unused.
                sink = sink + f.width();
            },
            5000);
    };
    const double fade = fadeMs(1.0);
    const double drawButton = DrawImageMs(QSize(162, 25), 5000);

    // The same at 200%: the twice-size pictures assembled in device pixels.
    TgsSkinData dense;
    dense.SetStates(1);
    dense.Border().SetAll(30);
    dense.LoadPicture(TgsResources::PicturePath(QStringLiteral("WINDOW_FRAME")));
    dense.SetDevicePixelRatio(2.0);
    const double rebuild2x = MedianMs([&](int i) { dense.SetWidthHeight(950 + (i % 2), 698 + (i % 2)); }, 100);
    // The yardstick has twice the width and height, matching the device pixels of a 950 x 698
    // window at ratio 2.
    const double drawWindow2x = DrawImageMs(QSize(1900, 1396), 200);
    const double fade2x = fadeMs(2.0);
    const double drawButton2x = DrawImageMs(QSize(324, 50), 5000);

    std::printf("%-44s %10s\n", "operation (median of runs)", "ms");
    std::printf("%-44s %10.3f\n", "skin rebuild, 950 x 698 window", rebuild);
    std::printf("%-44s %10.3f\n", "  of which nine-slice assembly", assemble);
    std::printf("%-44s %10.3f\n", "grey image (made on first disabled use)", greyMs);
    std::printf("%-44s %10.3f\n", "  of which region scan", regionMs);
    std::printf("%-44s %10.3f\n", "layered window resize step, 950 x 698", window);
    std::printf("%-44s %10.3f\n", "QPainter::drawImage, 950 x 698", drawWindow);
    std::printf("%-44s %10.4f\n", "fade frame, 162 x 25 button", fade);
    std::printf("%-44s %10.4f\n", "QPainter::drawImage, 162 x 25", drawButton);
    std::printf("%-44s %10.3f\n", "skin rebuild at 200%, 950 x 698 window", rebuild2x);
    std::printf("%-44s %10.3f\n", "QPainter::drawImage, 1900 x 1396", drawWindow2x);
    std::printf("%-44s %10.4f\n", "fade frame at 200%, 162 x 25 button", fade2x);
    std::printf("%-44s %10.4f\n", "QPainter::drawImage, 324 x 50", drawButton2x);
    // The first verdict judges the whole layered resize, with region and bands, while the one at
    // 200% judges the skin rebuild alone.
    std::printf("targets: window rebuild < 16 ms: %s (at 200%%: %s); fade frame < 0.2 ms: %s (at 200%%: %s)\n",
                window < 16 ? "met" : "MISSED", rebuild2x < 16 ? "met" : "MISSED", fade < 0.2 ? "met" : "MISSED",
                fade2x < 0.2 ? "met" : "MISSED");
    std::printf(
        "ratios: window_rebuild/drawImage=%.2f layered_resize/drawImage=%.2f fade_frame/drawImage=%.2f "
        "window_rebuild_200/drawImage=%.2f fade_frame_200/drawImage=%.2f\n",
        rebuild / drawWindow, window / drawWindow, fade / drawButton, rebuild2x / drawWindow2x, fade2x / drawButton2x);
    return 0;
}
