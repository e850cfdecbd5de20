// vantrell-gallery [--scale N] OUTDIR: draws every skinned control in each of its states, and
// a skinned window of each size the program uses, offscreen into PNG files, with an
// index.html that shows them side by side. It also copies out every picture the program
// carries. Without --scale it draws everything at 100% and then, in a second process, at
// 200% into OUTDIR/2x, the way a screen at that scale shows it.

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "CheckerPage.h"
#include "ManagePage.h"
#include "MenuPages.h"
#include "OptionsPages.h"
#include "ShellPages.h"
#include "skin/gsCheckBox.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsPanel.h"
#include "skin/gsResources.h"
#include "skin/gsScrollRegion.h"

namespace {

// One picture in the index. File is relative to the output directory and also serves as the
// image's source in the page, so the directory can be moved as a whole.
struct TShot {
    QString File;
    QString Caption;
};
// A heading and its pictures, in the order they were saved.
struct TSection {
    QString Title;
    QList<TShot> Shots;
};

QColor Ink() {
    return QColor(35, 31, 32);
}

QFont Font(const QString &family, int points, bool bold = false) {
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Collects the pictures under section headings and writes the index and the overview sheets from
// them. A section must be opened before the first picture is saved, since each picture is added to
// the last section. A failed write does not stop the drawing: it is remembered in FFailed and the
// caller asks for it at the end.
class TGallery {
public:
    explicit TGallery(const QString &dir) : FDir(dir) {}

    void Section(const QString &title) { FSections.append({title, {}}); }

    // Renders the widget off screen and passes the result on to SaveImage. A button of 162 x 25
    // becomes 162 x 25 pixels at a ratio of 1 and 324 x 50 at a ratio of 2.
    bool Save(QWidget &widget, const QString &file, const QString &caption) {
        // At the widget's own density, as its screen would show it.
        const qreal ratio = widget.devicePixelRatioF();
        QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // The pixels of a new image are undefined, and parts the skin leaves uncovered must stay
        // transparent.
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return SaveImage(image, file, caption);
    }

    bool SaveImage(const QImage &image, const QString &file, const QString &caption) {
        // The image is kept for the overview even if writing its own file fails.
        if (FOverview) FOverviewImages.append(image);
        // The format follows from the file name's ending. Directories are not created here, so a
        // name with a path in it needs them made beforehand.
        if (!image.save(FDir.filePath(file))) {
            std::fprintf(stderr, "vantrell-gallery: cannot write %s\n", qPrintable(FDir.filePath(file)));
            FFailed = true;
            return false;
        }
        // Reached only after a successful write, so the index does not point to a picture that
        // could not be saved.
        FSections.last().Shots.append({file, caption});
        return true;
    }

    // Writes the page from the sections gathered so far, so it must be called after the last
    // picture.
    bool WriteIndex() {
        QFile file(FDir.filePath(QStringLiteral("index.html")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QTextStream out(&file);
        // The checkerboard behind the pictures shows where they are transparent, and pixelated
        // rendering keeps the browser from smoothing them when they are enlarged.
        out << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Vantrell skin gallery</title>\n"
               "<style>body{font:14px sans-serif;background:#eef1f5;color:#231f20;margin:24px}"
               "h2{margin:28px 0 8px}figure{display:inline-block;margin:8px;vertical-align:top;text-align:center}"
               "figure img{background:repeating-conic-gradient(#fff 0 25%,#e3e7ec 0 50%) 0 0/16px 16px;"
               "padding:6px;border:1px solid #d5dce5;image-rendering:pixelated}"
               "figcaption{font-size:12px;color:#555;margin-top:4px}</style></head><body>\n"
               "<h1>Vantrell skin gallery</h1>\n";
        // Written without escaping because the note may hold a link. Titles and captions are
        // escaped; some captions contain quotation marks, which would otherwise end the alt
        // attribute early.
        if (!FNote.isEmpty()) out << "<p>" << FNote << "</p>\n";
        for (const TSection &section : std::as_const(FSections)) {
            out << "<h2>" << section.Title.toHtmlEscaped() << "</h2>\n";
            for (const TShot &shot : section.Shots)
                out << "<figure><img src=\"" << shot.File << "\" alt=\"" << shot.Caption.toHtmlEscaped()
                    << "\"><figcaption>" << shot.Caption.toHtmlEscaped() << "</figcaption></figure>\n";
        }
        out << "</body></html>\n";
        return out.status() == QTextStream::Ok && file.flush();
    }

    // A line of HTML under the title (a link to the same gallery at another scale).
    void SetNote(const QString &html) { FNote = html; }

    // Shots saved from now on also go into the next overview sheet, side by side on a light
    // ground, for a quick look at everything at once.
    void CollectOverview(bool on) { FOverview = on; }
    // Works in two passes, because the sheet's height is known only after every picture has its
    // place: the first finds the positions, the second paints. Pictures fill rows from left to
    // right, and each row is as high as its tallest picture.
    bool WriteOverview(const QString &file) {
        // Laid out in logical pixels, drawn at the density of the shots.
        const int width = 1000, gap = 10;
        int x = gap, y = gap, row = 0;
        qreal ratio = 1.0;
        QList<QPoint> at;
        for (const QImage &image : std::as_const(FOverviewImages)) {
            const QSize size = image.deviceIndependentSize().toSize();
            // The sheet takes the highest density among the pictures, so none of them loses
            // detail.
            ratio = std::max(ratio, image.devicePixelRatio());
            // With pictures 162 wide, five fit in a row, at x = 10, 182, 354, 526 and 698; the
            // sixth would need 870 + 172 = 1042 and moves down. The second condition keeps a
            // picture that is too wide at the start of its row instead of leaving an empty row
            // above it.
            if (x + size.width() + gap > width && x > gap) {
                x = gap;
                y += row + gap;
                row = 0;
            }
            at.append(QPoint(x, y));
            x += size.width() + gap;
            row = std::max(row, size.height());
        }
        // y is the top of the last row, so its height and one gap complete the sheet. Without
        // pictures the sheet is 20 high.
        QImage sheet((QSizeF(width, y + row + gap) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(ratio);
        sheet.fill(QColor(0xee, 0xf1, 0xf5));
        QPainter p(&sheet);
        for (int i = 0; i < FOverviewImages.size(); ++i) p.drawImage(at[i], FOverviewImages[i]);
        // The painter has to let go of the image before it is saved.
        p.end();
        // Empties the collection, so the next overview starts with its own pictures only.
        FOverviewImages.clear();
        return sheet.save(FDir.filePath(file));
    }

    bool Failed() const { return FFailed; }
    QDir Dir() const { return FDir; }

private:
    QDir FDir;
    QList<TSection> FSections;
    // Set by a failed picture and not reset, so one failure marks the whole run.
    bool FFailed = false;
    bool FOverview = false;
    // Pictures waiting for the next overview; QImage shares its data, so keeping them here copies
    // no pixels.
    QList<QImage> FOverviewImages;
    QString FNote;
};

// A skin picture of the program, with its twice-size variant for dense screens.
void LoadSkin(TgsSkinData &skin, const char *name) {
    skin.LoadPicture(TgsResources::PicturePath(QString::fromLatin1(name)));
}

// The program's standard looks for its controls.
void ButtonLook(TgsFadeButton &button, const QString &caption) {
    LoadSkin(button.Skin(), "button");
    button.Skin().Border().SetAll(6);
    button.Skin().Margin().SetLeft(4);
    button.Skin().Margin().SetRight(4);
    // The state functions in Buttons count their ticks from this number of steps, so a change here
    // carries over to them.
    button.SetAnimationSteps(5);
    button.SetAnimationDelay(20);
    button.setFont(Font(QStringLiteral("Helvetica"), 16));
    button.SetFontColor(Qt::black);
    button.SetCaption(caption);
}

void CloseLook(TgsFadeButton &button) {
    LoadSkin(button.Skin(), "button-close");
    button.SetAnimationSteps(5);
    button.SetAnimationDelay(20);
}

// The picture argument makes the control look like a check box or a radio button; the container
// and the text style are the same for both.
void CheckLook(TgsCheckBox &box, const QString &caption, const QString &picture) {
    LoadSkin(box.ContainerSkin(), "checkbox-container");
    box.CheckBoxSkin().LoadPicture(TgsResources::PicturePath(picture));
    box.CheckBoxSkin().Margin().SetLeft(2);
    box.CheckBoxSkin().Margin().SetRight(6);
    box.setFont(Font(QStringLiteral("Helvetica"), 15));
    box.SetFontColor(Ink());
    box.SetCaption(caption);
}

// Without tab the caption gets no background picture, though its border and margins are set all
// the same.
void PanelLook(TgsPanel &panel, const QString &caption, bool tab = true) {
    LoadSkin(panel.ContainerSkin(), "panel");
    panel.ContainerSkin().Border().SetAll(20);
    if (tab) LoadSkin(panel.CaptionSkin(), "panel-caption");
    panel.CaptionSkin().Border().SetAll(12);
    panel.CaptionSkin().Margin().SetLeft(14);
    panel.CaptionSkin().Margin().SetRight(14);
    panel.CaptionSkin().Margin().SetTop(4);
    panel.CaptionSkin().Margin().SetBottom(4);
    panel.setFont(Font(QStringLiteral("Helvetica"), 16, true));
    panel.SetFontColor(Ink());
    panel.SetCaption(caption);
}

// Sends an enter event straight to the widget. sendEvent returns after the widget has handled it,
// so the caller can go on ticking the animation at once.
void Enter(QWidget &w) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(&w, &enter);
}

// A left press without a release. The point is given in the widget's own coordinates.
void Press(QWidget &w, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
}

// Draws both kinds of button in five states. Each state gets a new button, so nothing is left over
// from the state before, and the fades are moved on by calling Tick instead of waiting for a
// timer.
void Buttons(TGallery &g) {
    g.Section(QStringLiteral("Fade buttons"));
    struct TState {
        QString Name;
        std::function<void(TgsFadeButton &)> Apply;
    };
    const QList<TState> states = {
        {QStringLiteral("normal"), [](TgsFadeButton &) {}},
        {QStringLiteral("over"),
         [](TgsFadeButton &b) {
             b.Effect().MouseMove(b.width() / 2, b.height() / 2);
             // One tick more than there are steps, six for five, so the fade has surely reached
             // its end.
             for (int i = 0; i <= b.AnimationSteps(); ++i) b.Effect().Tick();
         }},
        {QStringLiteral("pressed"),
         [](TgsFadeButton &b) {
             b.Effect().MouseMove(b.width() / 2, b.height() / 2);
             b.Effect().MouseDown(Qt::LeftButton, b.width() / 2, b.height() / 2);
             // Two fades' worth of ticks and one over: eleven for five steps, enough for the
             // pointer's fade and the press.
             for (int i = 0; i <= 2 * b.AnimationSteps(); ++i) b.Effect().Tick();
         }},
        {QStringLiteral("mid-fade"),
         [](TgsFadeButton &b) {
             b.Effect().MouseMove(b.width() / 2, b.height() / 2);
             // Two of five steps, which leaves the button visibly between two pictures.
             b.Effect().Tick();
             b.Effect().Tick();
         }},
        {QStringLiteral("disabled"), [](TgsFadeButton &b) { b.setEnabled(false); }},
    };
    for (const TState &state : states) {
        TgsFadeButton button;
        ButtonLook(button, QStringLiteral("Start proxy check"));
        button.resize(162, 25);
        // Comes after the look and the size are set and before the state is applied, so the state
        // starts from the finished button.
        button.Changed();
        state.Apply(button);
        g.Save(button, QStringLiteral("button-%1.png").arg(state.Name), QStringLiteral("button, ") + state.Name);
    }
    for (const TState &state : states) {
        TgsFadeButton button;
        CloseLook(button);
        button.resize(25, 25);
        button.Changed();
        state.Apply(button);
        g.Save(button, QStringLiteral("close-%1.png").arg(state.Name), QStringLiteral("close, ") + state.Name);
    }
    TgsFadeButton narrow;
    ButtonLook(narrow, QStringLiteral("Reset check results"));
    // Too narrow for the caption, to show how the text is cut.
    narrow.resize(90, 25);
    narrow.Changed();
    g.Save(narrow, QStringLiteral("button-cut-caption.png"), QStringLiteral("caption cut to fit"));
}

void CheckBoxes(TGallery &g) {
    g.Section(QStringLiteral("Check boxes and radio buttons"));
    struct TState {
        QString Name;
        std::function<void(TgsCheckBox &)> Apply;
    };
    // Lets a running fade finish; the limit of 40 ticks keeps a fade that does not end from
    // hanging the run.
    auto settle = [](TgsCheckBox &b) {
        for (int i = 0; i < 40 && b.Animating(); ++i) b.Tick();
    };
    const QList<TState> states = {
        {QStringLiteral("unchecked"), [](TgsCheckBox &) {}},
        {QStringLiteral("unchecked-over"),
         [&](TgsCheckBox &b) {
             Enter(b);
             settle(b);
         }},
        {QStringLiteral("checked"), [](TgsCheckBox &b) { b.SetChecked(true); }},
        {QStringLiteral("checked-over"),
         [&](TgsCheckBox &b) {
             b.SetChecked(true);
             Enter(b);
             settle(b);
         }},
        {QStringLiteral("mid-fade"),
         [](TgsCheckBox &b) {
             // Enter and press start the fades, and only two ticks follow, so the picture shows
             // them under way. The point lies near the left edge, half-way down the box of height
             // 25.
             Enter(b);
             Press(b, QPoint(8, 12));
             b.Tick();
             b.Tick();
         }},
        {QStringLiteral("disabled"), [](TgsCheckBox &b) { b.setEnabled(false); }},
        {QStringLiteral("checked-disabled"),
         [](TgsCheckBox &b) {
             b.SetChecked(true);
             b.setEnabled(false);
         }},
    };
    // The kind is used three times: as the name of the skin picture, as the start of the file name
    // and in the caption. Two kinds in seven states give fourteen pictures, such as
    // radio-checked-over.png.
    for (const QString &kind : {QStringLiteral("checkbox"), QStringLiteral("radio")}) {
        for (const TState &state : states) {
            TgsCheckBox box;
            CheckLook(box, kind == QLatin1String("radio") ? QStringLiteral("Active") : QStringLiteral("SSL/HTTPS"),
                      kind);
            box.resize(124, 25);
            box.Changed();
            state.Apply(box);
            g.Save(box, QStringLiteral("%1-%2.png").arg(kind, state.Name), kind + QStringLiteral(", ") + state.Name);
        }
    }
}

// Shows a panel with a caption, with a wide centred one and with none, then a plain, a justified
// and a disabled label. Each control is a local of its own, so settings do not spread from one to
// the next.
void Panels(TGallery &g) {
    g.Section(QStringLiteral("Panels and labels"));
    TgsPanel panel;
    PanelLook(panel, QStringLiteral("Aditional proxy test"));
    panel.resize(459, 87);
    panel.Changed();
    g.Save(panel, QStringLiteral("panel-caption.png"), QStringLiteral("panel with caption"));

    TgsPanel wide;
    PanelLook(wide, QStringLiteral("Proxy service"));
    // A fixed caption width, wider than the text, makes the centring visible.
    wide.SetCaptionWidth(350);
    wide.SetCaptionTextAlign(ctaCenter);
    wide.resize(650, 120);
    wide.Changed();
    g.Save(wide, QStringLiteral("panel-wide-caption.png"), QStringLiteral("panel, caption 350 wide, centred"));

    TgsPanel empty;
    PanelLook(empty, QString());
    empty.resize(300, 87);
    empty.Changed();
    g.Save(empty, QStringLiteral("panel-empty.png"), QStringLiteral("panel without caption"));

    TgsLabel title;
    title.setFont(Font(QStringLiteral("Verdana"), 16, true));
    title.SetFontColor(Ink());
    title.SetCaption(QStringLiteral("Proxy Checker"));
    title.resize(168, 25);
    g.Save(title, QStringLiteral("label-title.png"), QStringLiteral("label"));

    TgsLabel message;
    message.setFont(Font(QStringLiteral("Helvetica"), 12));
    message.SetFontColor(Ink());
    message.SetJustify(true);
    message.SetCaption(QStringLiteral(
        "The proxy list could not be loaded. Check your connection and the address of the list, then try again; "
        "click here to read the answers to common questions."));
    message.resize(414, 65);
    g.Save(message, QStringLiteral("label-justified.png"), QStringLiteral("justified label"));

    TgsLabel disabled;
    disabled.setFont(Font(QStringLiteral("Helvetica"), 15));
    disabled.SetCaption(QStringLiteral("Use threads per check"));
    disabled.setEnabled(false);
    disabled.resize(168, 25);
    g.Save(disabled, QStringLiteral("label-disabled.png"), QStringLiteral("label, disabled"));
}

// A skinned window of the given size with the title and close button every window has.
void Window(TGallery &g, const QString &file, const QString &title, QSize size, int border,
            const std::function<void(QWidget &)> &content = {}) {
    QWidget form;
    // Declared after the form it works on, so it is destroyed before the form.
    TgsLayeredWindow layered(&form);
    layered.Skin().Border().SetAll(border);
    layered.Skin().Margin().SetAll(10);
    LoadSkin(layered.Skin(), "WINDOW_FRAME");
    form.resize(size);
    auto *label = new TgsLabel(&form);
    label->setFont(Font(QStringLiteral("Verdana"), 16, true));
    label->SetFontColor(Ink());
    label->SetCaption(title);
    // With extra content the title starts 30 pixels further right, at 54 instead of 24.
    label->setGeometry(content ? 54 : 24, 24, 300, 25);
    auto *close = new TgsFadeButton(&form);
    CloseLook(*close);
    // The button is 25 wide, so starting 44 from the right edge leaves 19 beside it, the same as
    // above it. In a window 300 wide it covers x from 256 to 281.
    close->setGeometry(size.width() - 44, 19, 25, 25);
    close->Changed();
    if (content) content(form);
    // Called once the size and all children are in place.
    layered.Changed();
    g.Save(form, file, QStringLiteral("%1 (%2 x %3)").arg(title).arg(size.width()).arg(size.height()));
}

void Windows(TGallery &g) {
    g.Section(QStringLiteral("Skinned windows"));
    Window(g, QStringLiteral("window-manage.png"), QStringLiteral("Manage proxy servers"), QSize(300, 396), 30);
    Window(g, QStringLiteral("window-preferences.png"), QStringLiteral("Program settings"), QSize(695, 784), 30);
}

// Writes the program's pictures at the density of this pass, first everything that is not a flag,
// then the flags in two sizes.
void Pictures(TGallery &g) {
    const qreal ratio = qApp->devicePixelRatio();
    g.Section(QStringLiteral("The program's pictures"));
    QDir dir = g.Dir();
    // Creates both levels at once; saving a picture would fail if its directory were not there.
    dir.mkpath(QStringLiteral("pictures/20"));
    for (const QString &name : TgsResources::PictureNames()) {
        if (name.startsWith(QLatin1String("FLAG_"))) continue;
        g.SaveImage(TgsResources::Picture(name, ratio), QStringLiteral("pictures/%1.png").arg(name), name);
    }
    g.Section(QStringLiteral("Flags, 26 x 26 and 20 x 20"));
    for (const QString &name : TgsResources::PictureNames()) {
        // NN, the picture for an unknown country, lacks the flag prefix and is let through by
        // name.
        if (!name.startsWith(QLatin1String("FLAG_")) && name != QLatin1String("NN")) continue;
        g.SaveImage(TgsResources::Picture(name, ratio), QStringLiteral("pictures/%1.png").arg(name), name);
        // Cuts off the five characters of the prefix, so FLAG_DE gives the code DE; NN is a code
        // already.
        const QString code = name == QLatin1String("NN") ? name : name.mid(5);
        g.SaveImage(TgsResources::Flag(code, 20, ratio), QStringLiteral("pictures/20/%1.png").arg(name), QString());
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Offscreen unless told otherwise: the gallery needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The scale must be known before the application starts: it is the screen's.
    QString outDir;
    int scale = 0;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--scale") && i + 1 < argc) {
            bool ok = false;
            scale = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            usage = usage || !ok || scale < 1 || scale > 4;
        } else if (arg.startsWith(QLatin1Char('-')) || !outDir.isEmpty()) {
            usage = true;
        } else {
            outDir = arg;
        }
    }
    if (usage || outDir.isEmpty()) {
        std::fprintf(stderr,
                     "usage: vantrell-gallery [--scale N] OUTDIR\n"
                     "Draws every skinned control in each state and the skinned windows into OUTDIR\n"
                     "(PNG files and index.html), at 100%% and again at 200%% into OUTDIR/2x; with\n"
                     "--scale N only at N x 100%% (N from 1 to 4).\n");
        return 2;
    }
    // The headless screen is 800 x 800 device pixels; scaled, it would shrink to 800 / N
    // logical pixels and the menus, which size themselves by the screen, would come out
    // smaller. A screen N times larger keeps every pass at the same logical size.
    QTemporaryFile screenConfig(QDir::tempPath() + QStringLiteral("/vantrell-gallery-XXXXXX.json"));
    if (scale > 0) {
        qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screenConfig.open()) {
            const QByteArray side = QByteArray::number(800 * scale);
            screenConfig.write("{\"screens\": [{\"name\": \"gallery\", \"x\": 0, \"y\": 0, \"width\": " + side +
                               ", \"height\": " + side + "}]}\n");
            screenConfig.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screenConfig.fileName()));
        }
    } else {
        qunsetenv("QT_SCALE_FACTOR");  // the first pass is at 100% whatever the caller's setting
    }
    QApplication app(argc, argv);
    // Drawn offscreen: the windows at their designed sizes, not cut to the offscreen screen.
    TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 4000, 4000));
    QDir dir(outDir);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "vantrell-gallery: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    if (TgsResources::RegisterProgramFont().isEmpty())
        std::fprintf(stderr, "vantrell-gallery: the program's font could not be registered\n");

    TGallery gallery(dir.absolutePath());
    if (scale == 0)
        gallery.SetNote(QStringLiteral("Drawn at 100%. <a href=\"2x/index.html\">The same at 200%</a>."));
    else
        gallery.SetNote(QStringLiteral("Drawn at %1%, shown pixel for pixel.").arg(scale * 100));
    gallery.CollectOverview(true);
    Buttons(gallery);
    CheckBoxes(gallery);
    Panels(gallery);
    MenuAndListPages([&](const QString &title) { gallery.Section(title); },
                     [&](const QImage &image, const QString &file, const QString &caption) {
                         return gallery.SaveImage(image, file, caption);
                     });
    bool ok = gallery.WriteOverview(QStringLiteral("overview-controls.png"));
    gallery.CollectOverview(false);
    Windows(gallery);
    ShellPages([&](const QString &title) { gallery.Section(title); },
               [&](const QImage &image, const QString &file, const QString &caption) {
                   return gallery.SaveImage(image, file, caption);
               });
    CheckerPage([&](const QString &title) { gallery.Section(title); },
                [&](const QImage &image, const QString &file, const QString &caption) {
                    return gallery.SaveImage(image, file, caption);
                });
    OptionsPages([&](const QString &title) { gallery.Section(title); },
                 [&](const QImage &image, const QString &file, const QString &caption) {
                     return gallery.SaveImage(image, file, caption);
                 });
    ManagePage([&](const QString &title) { gallery.Section(title); },
               [&](const QImage &image, const QString &file, const QString &caption) {
                   return gallery.SaveImage(image, file, caption);
               });
    gallery.CollectOverview(true);
    Pictures(gallery);
    ok = gallery.WriteOverview(QStringLiteral("overview-pictures.png")) && ok;
    if (!ok || !gallery.WriteIndex() || gallery.Failed()) {
        std::fprintf(stderr, "vantrell-gallery: writing to %s failed\n", qPrintable(dir.absolutePath()));
        return 1;
    }
    if (scale == 0) {
        // The second pass needs its own process: the scale is fixed once the application runs.
        QProcess pass;
        pass.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // one index path on stdout
        pass.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--scale"), QStringLiteral("2"), dir.absoluteFilePath(QStringLiteral("2x"))});
        if (!pass.waitForFinished(-1) || pass.exitStatus() != QProcess::NormalExit || pass.exitCode() != 0) {
            std::fprintf(stderr, "vantrell-gallery: drawing at 200%% failed\n");
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(dir.absoluteFilePath(QStringLiteral("index.html"))));
    return 0;
}
