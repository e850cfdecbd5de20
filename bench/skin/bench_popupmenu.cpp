// Opening a 5,000-item skinned menu (layout plus first draw) and one page-animation tick,
// beside a plain drawImage of the menu's size in the same run. Prints a table, then ratios.
//
// Usage: bench_popupmenu [rounds]   (runs offscreen unless QT_QPA_PLATFORM says otherwise)

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../BenchTiming.h"
#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsResources.h"

namespace {

using bench::Median;

// Measures a skinned menu by driving its popup form directly, with no event loop running. This
// function supplies the skin: the named resource if there is one, else a drawn strip with the
// states side by side, so three states of 19 by 18 make 57 by 18, each a step lighter. main
// dresses the menu, adds the items and times a first opening. Each round then times a new opening,
// the ticks of one page move and a plain drawImage of the same size, from which the table and
// ratios come.
QImage Picture(const char *name, int states, int w, int h, QColor base) {
    QImage img = TgsResources::Picture(QString::fromLatin1(name));
    if (!img.isNull()) return img;
    img = QImage(w * states, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    for (int k = 0; k < states; ++k) p.fillRect(k * w, 0, w, h, base.lighter(100 + 25 * k));
    return img;
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before QApplication, which picks its platform when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    // Must precede the family lookup below; an empty family there falls back to Helvetica.
    TgsResources::RegisterProgramFont();

    TPopupMenuEx menu;
    menu.SetBorderWidth(25);
    // At most 1000 pixels, or less on a lower screen, so the size and the times depend on the
    // screen.
    menu.SetMaxHeight(std::min(1000, TPopupMenuEx::ScreenSize().height()));
    menu.SetFrameImage(Picture("WINDOW_FRAME", 1, 695, 696, QColor(40, 40, 48)));
    menu.FrameBorder()->SetAll(30);
    menu.MenuItemBorder()->SetAll(2);
    menu.SetScrollbarOverLap(-2);
    menu.SetScrollBarUpImage(Picture("SCROLLBAR_BUTTON_UP", 3, 19, 18, QColor(90, 90, 110)));
    menu.SetScrollBarDownImage(Picture("SCROLLBAR_BUTTON_DOWN", 3, 19, 19, QColor(90, 90, 110)));
    menu.SetScrollBarElevatorImage(Picture("SCROLLBAR_ELEVATOR", 3, 19, 60, QColor(120, 120, 150)));
    menu.SetScrollBarBodyImage(Picture("SCROLLBAR_BACKGROUND", 1, 19, 1, QColor(60, 60, 70)));
    menu.SetSubMenuImage(Picture("MENU_ARROR", 3, 12, 13, QColor(200, 200, 200)));
    menu.SetMenuItemImage(Picture("MENU_ITEM", 3, 5, 21, QColor(70, 70, 90)));
    menu.SetMenuSeparatorImage(Picture("MENU_SEPARATOR", 1, 274, 2, QColor(150, 150, 150)));
    const QString family = TgsResources::ProgramFontFamily();
    for (const TMenuFontRef &f : {menu.Font(), menu.SelectedFont(), menu.DisabledFont(), menu.ShortCutFont()}) {
        f->Font = QFont(family.isEmpty() ? QStringLiteral("Helvetica") : family);
        f->Font.setPointSize(13);
    }
    TImageList icons(28, 28);
    icons.Add(Picture("setup", 1, 28, 28, QColor(30, 140, 220)));
    menu.SetImageList(&icons);

    QObject owner;
    for (int i = 0; i < 5000; ++i) {
        auto *item = new TMenuItemEx(&owner);
        item->SetCaption(QStringLiteral("Entry number %1 of the long list").arg(i));
        item->SetImageIndex(0);
        // Items 49, 99 and so on: 100 of the 5,000 become separators.
        if (i % 50 == 49) item->SetSeparator(true);
        menu.Add(item);
    }

    TCustomPopupForm *form = menu.PopupForm();
    std::vector<double> open, tick, plain;
    QElapsedTimer t;
    // The first opening measures every caption; later ones find the widths kept in the items.
    t.start();
    menu.Show(20, 0);
    const double cold = t.nsecsElapsed() / 1e6;
    std::vector<double> last;
    for (int r = 0; r < rounds; ++r) {
        menu.Hide();
        // The page move of the round before leaves the list further down. Going back to the top,
        // before the clock starts, makes every opening draw the same items.
        form->FTopIndex = 0;
        t.start();
        menu.Show(20, 0);
        open.push_back(t.nsecsElapsed() / 1e6);

        // Starts the animation timer. As no events are processed here, the timer can't fire by
        // itself; the loop calls its handler back to back until a tick stops it.
        form->PageDown();
        while (form->ATimer.isActive()) {
            t.start();
            form->ATimerTimer();
            const double ms = t.nsecsElapsed() / 1e6;
            // The 41st tick also redraws the settled page (DrawMenu); it is reported apart.
            (form->ATimer.isActive() ? tick : last).push_back(ms);
        }

        // Made and filled before the clock starts, so only the drawing counts.
        QImage target(form->FOutBitmap.size(), QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        t.start();
        {
            // The braces end the painter before the time is read, so work it finishes on closing
            // is included.
            QPainter p(&target);
            p.drawImage(0, 0, form->FOutBitmap);
        }
        plain.push_back(t.nsecsElapsed() / 1e6);
    }

    const double o = Median(open), k = Median(tick), d = Median(plain), l = Median(last);
    std::sort(tick.begin(), tick.end());
    // Needs the sorted order and at least one tick. With 15 rounds of 40 ordinary ticks there are
    // 600 values, and index 570 is taken.
    const double k95 = tick[tick.size() * 95 / 100];
    const double kMax = tick.back();
    std::printf("menu %dx%d, 5000 items, %d shown, %d rounds\n", form->FOutBitmap.width(), form->FOutBitmap.height(),
                form->FDisplayItemCnt, rounds);
    std::printf("%-40s %10s\n", "measure", "ms");
    std::printf("%-40s %10.3f\n", "open, first (measures 5000 captions)", cold);
    std::printf("%-40s %10.3f\n", "open (layout + first draw), median", o);
    std::printf("%-40s %10.3f\n", "page-animation tick, median", k);
    std::printf("%-40s %10.3f\n", "page-animation tick, 95th percentile", k95);
    std::printf("%-40s %10.3f\n", "page-animation tick, worst", kMax);
    std::printf("%-40s %10.3f\n", "last tick with the settled redraw, median", l);
    std::printf("%-40s %10.3f\n", "plain drawImage of the menu's size", d);
    std::printf(
        "targets: first open < 50 ms: %s; open < 50 ms: %s; tick < 5 ms (median): %s; "
        "every tick inside the 20 ms beat: %s\n",
        cold < 50 ? "met" : "MISSED", o < 50 ? "met" : "MISSED", k < 5 ? "met" : "MISSED",
        std::max(kMax, l) < 20 ? "met" : "MISSED");
    // A drawImage too quick for the clock gives 0, and the ratios then print 0.0 instead of
    // dividing by it.
    std::printf("ratios: first open/drawImage %.1f, open/drawImage %.1f, tick/drawImage %.1f\n", d > 0 ? cold / d : 0.0,
                d > 0 ? o / d : 0.0, d > 0 ? k / d : 0.0);
    return 0;
}
