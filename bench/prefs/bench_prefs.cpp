// The preferences window: opening it (created, filled from the settings, drawn) and folding a
// group (relayout and redraw), beside a plain Qt widget window of the same size with the same
// controls (group boxes, combo boxes, line edits, check boxes, buttons) doing the same in the
// same run. Prints a table, then the ratios (ours / plain Qt).
//
// Usage: bench_prefs [rounds]   (runs offscreen unless QT_QPA_PLATFORM says otherwise)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../BenchTiming.h"
#include "core/ProgramConfig.h"
#include "shell/OptionsFormCode.h"
#include "skin/gsResources.h"
#include "skin/gsScrollRegion.h"

namespace {

using bench::Median;
using bench::Ms;

// Renders straight into an image, so painting is finished when the call returns and is part of the
// timed span. The flags ask for the children but not for the window background, alike for both
// windows.
void Draw(QWidget &w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
}

// The same window in plain Qt widgets: three groups with their members, the two source boxes,
// the buttons, placed where the skinned window places them.
class TPlainOptions : public QDialog {
public:
    // Everything is placed by fixed coordinates without a Qt layout, so the times hold no layout
    // manager's work. Each widget has a parent that deletes it, which is why most pointers are not
    // kept.
    explicit TPlainOptions(const TProgramConfig &c) {
        resize(695, 753);
        new QLabel(QStringLiteral("Preferences - VTL 4.0.0"), this);
        auto group = [this](const QString &title, int y, int h) {
            auto *g = new QGroupBox(title, this);
            g->setGeometry(22, y, 650, h);
            return g;
        };
        Vip = group(QStringLiteral("Use our premium VIP service"), 59, 224);
        Other = group(QStringLiteral("Use your own URL"), 286, 97);
        Settings = group(QStringLiteral("General program settings"), 386, 314);
        auto combo = [](QWidget *p, int x, int y, int w, const QStringList &items, const QString &current) {
            auto *b = new QComboBox(p);
            b->addItems(items);
            // A text that is not among the items changes nothing, so a box given an empty
            // `current` stays on its first item.
            b->setCurrentText(current);
            b->setGeometry(x, y, w, 24);
        };
        auto edit = [](QWidget *p, int x, int y, int w, const QString &text) {
            auto *e = new QLineEdit(text, p);
            e->setGeometry(x, y, w, 24);
        };
        auto label = [](QWidget *p, int x, int y, const QString &text) { (new QLabel(text, p))->move(x, y); };
        const QStringList countries{"United States", "Germany", "France"}, ports{"80", "8080"};
        // Rows lie 33 pixels apart, with labels 6 pixels below the top of their controls: row 2
        // has its labels at 118 and its boxes at 112.
        for (int i = 0; i < 4; ++i) {
            label(Vip, 21, 52 + 33 * i, QStringLiteral("Label %1").arg(i));
            label(Vip, 333, 52 + 33 * i, QStringLiteral("Label %1").arg(i + 4));
            combo(Vip, 165, 46 + 33 * i, 155, i == 0 ? countries : ports, {});
            edit(Vip, 533, 46 + 33 * i, 94, QString::number(c.MiniSpeed() + i));
        }
        (new QCheckBox(QStringLiteral("Active"), this))->setGeometry(542, 62, 102, 25);
        (new QCheckBox(QStringLiteral("Inactive"), this))->setGeometry(542, 289, 102, 25);
        label(Other, 21, 53, QStringLiteral("URL"));
        edit(Other, 60, 47, 567, c.CustomURL());
        for (int i = 0; i < 6; ++i) {
            auto *b = new QCheckBox(QStringLiteral("Option %1").arg(i), Settings);
            b->setGeometry(21, 42 + 31 * i, 475, 25);
            b->setChecked(i % 2);
            // Row 4 has a check box but no edit, so the group holds six options and five edits.
            if (i != 4) edit(Settings, 502, 42 + 31 * i, 125, QString::number(i * 10));
        }
        label(Settings, 21, 232, QStringLiteral("Please choose your browser"));
        combo(Settings, 502, 232, 125, {"all browsers", "google chrome", "mozilla firefox"}, c.Browser());
        label(Settings, 21, 263, QStringLiteral("Language"));
        // Uses the program's own language list, so this box is filled with as many items as there
        // are languages to choose from.
        combo(Settings, 502, 264, 125, SelectableLanguages(), c.Language());
        // The two buttons are kept in members because ToggleSettings() has to move them.
        Ok = new QPushButton(QStringLiteral("Save settings"), this);
        Ok->setGeometry(87, 706, 162, 25);
        Clear = new QPushButton(QStringLiteral("Clear proxy history"), this);
        Clear->setGeometry(447, 706, 162, 25);
    }
    // Folds or unfolds the general group: members hidden, group and buttons moved, window resized.
    void ToggleSettings() {
        Folded = !Folded;
        // Direct children are enough: hiding a combo box hides its inner parts with it, and
        // touching those one by one would disturb the visibility Qt manages itself.
        for (QWidget *w : Settings->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) w->setVisible(!Folded);
        Settings->resize(650, Folded ? 50 : 314);
        // Everything below follows from the group's new height. Folded: 386 + 50 + 6 puts the
        // buttons at 442 and makes the window 489 high. Unfolded: 386 + 314 + 6 gives 706 and 753,
        // the same figures the constructor uses, so two calls restore the start.
        const int y = Settings->y() + Settings->height() + 6;
        Ok->move(87, y);
        Clear->move(447, y);
        resize(695, y + 25 + 22);
    }

    QGroupBox *Vip, *Other, *Settings;
    QPushButton *Ok, *Clear;
    bool Folded = false;
};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Drawn offscreen: the windows at their designed sizes, not cut to the offscreen screen.
    TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 4000, 4000));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    TgsResources::RegisterProgramFont();

    TProgramConfig config;
    config.SetLanguage(QStringLiteral("english"));
    config.SetGroupBoxVIPState(true);
    config.SetGroupBoxFreeState(true);
    config.SetGroupBoxSettingsState(true);
    config.SetCountry(QStringLiteral("de"));
    QStringList country{"us=United States", "de=Germany", "fr=France"}, ports{"80=80", "8080=8080"};
    TMessageStrings ms;
    LoadMessageStrings(QStringLiteral("english"), ms);
    TOptionsContext context;
    context.Config = &config;
    context.Country = &country;
    context.Ports = &ports;
    context.Messages = &ms;
    context.ShowWarning = [](const QString &, const QString &) {};

    std::vector<double> open, toggle, plainOpen, plainToggle;
    QElapsedTimer t;
    // One of each first, so that pictures and fonts are loaded before timing.
    {
        TOptions warm(context);
        warm.show();
        Draw(warm);
        TPlainOptions plain(config);
        plain.show();
        Draw(plain);
    }
    for (int r = 0; r < rounds; ++r) {
        t.start();
        auto *w = new TOptions(context);
        w->show();
        Draw(*w);
        open.push_back(Ms(t));
        for (int k = 0; k < 4; ++k) {
            t.start();
            w->GroupBoxSettingsCaptionClick();
            Draw(*w);
            toggle.push_back(Ms(t));
        }
        delete w;

        t.start();
        auto *p = new TPlainOptions(config);
        p->show();
        Draw(*p);
        plainOpen.push_back(Ms(t));
        for (int k = 0; k < 4; ++k) {
            t.start();
            p->ToggleSettings();
            Draw(*p);
            plainToggle.push_back(Ms(t));
        }
        delete p;
    }
    const double o = Median(open), g = Median(toggle), po = Median(plainOpen), pg = Median(plainToggle);
    std::printf("%-34s %12s %12s %10s\n", "median of rounds (ms)", "preferences", "plain Qt", "goal");
    std::printf("%-34s %12.2f %12.2f %10s\n", "open (created, filled, drawn)", o, po, "< 100");
    std::printf("%-34s %12.2f %12.2f %10s\n", "group toggle (relayout, drawn)", g, pg, "< 16");
    std::printf("rounds=%d open_ok=%s toggle_ok=%s\n", rounds, o < 100 ? "yes" : "no", g < 16 ? "yes" : "no");
    std::printf("ratio open=%.2f toggle=%.2f\n", o / po, g / pg);
    return 0;
}
