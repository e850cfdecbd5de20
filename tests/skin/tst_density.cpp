// Skins on dense screens: pictures with a twice-size variant are assembled in device pixels
// while every size, border and region stays in logical pixels, and the controls draw them
// one picture pixel to one screen pixel. This test runs its screen at 200%.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "skin/gsCheckBox.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsPanel.h"
#include "skin/gsResources.h"
#include "skin/gsSkinData.h"
#include "support/SkinPictures.h"

namespace {

// A 3-state picture whose twice-size variant is NOT a blow-up of it: every 2 x 2 block of
// the variant is a checker of two colours that average to the 1x pixel. An image assembled
// from the wrong picture, or scaled on the way, shows at once.
QImage Picture1x() {
    QImage p(150, 30, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) p.setPixel(x, y, qRgba(100 + x % 50, 60 + 3 * y, 40 * (x / 50), 255));
    return p;
}

QImage Picture2x() {
    const QImage base = Picture1x();
    QImage p(base.width() * 2, base.height() * 2, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb c = base.pixel(x / 2, y / 2);
            const int d = (x + y) % 2 ? 10 : -10;
            p.setPixel(x, y, qRgba(qRed(c) + d, qGreen(c) + d, qBlue(c) + (qBlue(c) >= 10 ? d : 0), 255));
        }
    p.setDevicePixelRatio(2.0);
    return p;
}

// Pixel-exact comparison of a w x h block.
bool SameBlock(const QImage &a, QPoint at, const QImage &b, QPoint from, QSize size) {
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (a.pixel(at.x() + x, at.y() + y) != b.pixel(from.x() + x, from.y() + y)) return false;
    return true;
}

QImage Render(QWidget &widget) {
    const qreal ratio = widget.devicePixelRatioF();
    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

class TestDensity : public QObject {
    Q_OBJECT

public:
    static void initMain() {
        qputenv("QT_SCALE_FACTOR", "2");
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    }

private Q_SLOTS:
    void screenIsAt200Percent() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

    void denseSkinIsAssembledInDevicePixels() {
        int rebuilds = 0;
        TgsSkinData skin([&] { ++rebuilds; });
        skin.SetPicture(Picture1x());
        skin.AddPictureVariant(Picture2x());
        skin.Border().SetAll(10);
        skin.SetWidthHeight(200, 40);
        QCOMPARE(skin.ActivePicture().devicePixelRatio(), 1.0);  // still at 100%

        rebuilds = 0;
        skin.SetDevicePixelRatio(2.0);
        QCOMPARE(rebuilds, 1);
        QCOMPARE(skin.Width(), 200);  // logical, as before
        QCOMPARE(skin.Height(), 40);
        QCOMPARE(skin.NaturalSize(), QSize(50, 30));
        const QImage dense = Picture2x();
        const QImage *images[3] = {&skin.NormalImage(), &skin.OverImage(), &skin.ActiveImage()};
        for (int k = 0; k < 3; ++k) {
            const QImage &image = *images[k];
            QCOMPARE(image.size(), QSize(400, 80));
            QCOMPARE(image.devicePixelRatio(), 2.0);
            QCOMPARE(image.deviceIndependentSize(), QSizeF(200, 40));
            // The 10-pixel corners are 20 device pixels of the dense slice, pixel for pixel.
            const int sx = k * 100;
            QVERIFY(SameBlock(image, {0, 0}, dense, {sx, 0}, {20, 20}));
            QVERIFY(SameBlock(image, {380, 0}, dense, {sx + 80, 0}, {20, 20}));
            QVERIFY(SameBlock(image, {380, 60}, dense, {sx + 80, 40}, {20, 20}));
            QVERIFY(SameBlock(image, {0, 60}, dense, {sx, 40}, {20, 20}));
        }
        QCOMPARE(skin.DisabledImage().devicePixelRatio(), 2.0);
        QCOMPARE(skin.DisabledImage().size(), QSize(400, 80));

        // The same ratio again, or another that picks the same variant, rebuilds nothing.
        rebuilds = 0;
        skin.SetDevicePixelRatio(2.0);
        skin.SetDevicePixelRatio(1.5);
        QCOMPARE(rebuilds, 0);
        QCOMPARE(skin.NormalImage().devicePixelRatio(), 2.0);
        skin.SetDevicePixelRatio(3.0);  // denser than any variant: the densest
        QCOMPARE(skin.NormalImage().devicePixelRatio(), 2.0);

        // Back at 100% the images are exactly those of a skin that never had a variant.
        skin.SetDevicePixelRatio(1.0);
        TgsSkinData plain;
        plain.SetPicture(Picture1x());
        plain.Border().SetAll(10);
        plain.SetWidthHeight(200, 40);
        QCOMPARE(skin.NormalImage(), plain.NormalImage());
        QCOMPARE(skin.NormalImage().devicePixelRatio(), 1.0);
    }

    void regionStaysInLogicalPixels() {
        // A window picture whose variant is the same picture drawn twice as fine: the region
        // at 200% is the one at 100%.
        TgsSkinData plain;
        plain.SetStates(1);
        plain.SetPicture(WindowPicture());
        plain.Border().SetAll(8);
        plain.SetWidthHeight(300, 200);

        TgsSkinData dense;
        dense.SetStates(1);
        dense.SetPicture(WindowPicture());
        QImage fine = WindowPicture().scaled(120, 120);
        fine.setDevicePixelRatio(2.0);
        dense.AddPictureVariant(fine);
        dense.Border().SetAll(8);
        dense.SetWidthHeight(300, 200);
        dense.SetDevicePixelRatio(2.0);
        QCOMPARE(dense.NormalImage().size(), QSize(600, 400));
        QCOMPARE(dense.Region(), QRegion(6, 6, 288, 188));
        QCOMPARE(dense.Region(), plain.Region());
    }

    void variantsFollowThePicture() {
        TgsSkinData skin;
        skin.SetPicture(Picture1x());
        QImage notDenser = Picture1x();
        skin.AddPictureVariant(notDenser);  // ratio 1 is no variant of a 1x picture
        QVERIFY(skin.PictureVariants().isEmpty());
        skin.AddPictureVariant(Picture2x());
        QCOMPARE(skin.PictureVariants().size(), 1);
        TgsSkinData copy;
        copy.Assign(skin);
        QCOMPARE(copy.PictureVariants().size(), 1);
        skin.SetPicture(Picture1x());  // a new picture drops the old one's variants
        QVERIFY(skin.PictureVariants().isEmpty());
    }

    void loadPictureFindsTheTwiceSizeSibling() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage dense = Picture2x();
        dense.setDevicePixelRatio(1.0);
        QVERIFY(Picture1x().save(dir.filePath(QStringLiteral("skin.png"))));
        QVERIFY(dense.save(dir.filePath(QStringLiteral("skin@2x.png"))));
        QVERIFY(Picture1x().save(dir.filePath(QStringLiteral("alone.png"))));

        TgsSkinData skin;
        skin.SetDevicePixelRatio(2.0);
        QVERIFY(skin.LoadPicture(dir.filePath(QStringLiteral("skin.png"))));
        QCOMPARE(skin.Picture().size(), QSize(150, 30));
        QCOMPARE(skin.ActivePicture().size(), QSize(300, 60));
        QCOMPARE(skin.ActivePicture().devicePixelRatio(), 2.0);
        QCOMPARE(skin.NormalImage().devicePixelRatio(), 2.0);

        QVERIFY(skin.LoadPicture(dir.filePath(QStringLiteral("alone.png"))));
        QVERIFY(skin.PictureVariants().isEmpty());
        QCOMPARE(skin.NormalImage().devicePixelRatio(), 1.0);  // drawn scaled, as before

        QVERIFY(!skin.LoadPicture(dir.filePath(QStringLiteral("missing.png"))));
        QCOMPARE(skin.Picture().size(), QSize(150, 30));  // nothing changed
    }

    void controlsDrawTheDensePictureOneToOne() {
        TgsFadeButton button;
        QVERIFY(button.Skin().LoadPicture(TgsResources::PicturePath(QStringLiteral("button"))));
        button.Skin().Border().SetAll(6);
        button.resize(162, 25);
        const QImage shot = Render(button);
        QCOMPARE(shot.size(), QSize(324, 50));
        const QImage &normal = button.Skin().NormalImage();
        QCOMPARE(normal.devicePixelRatio(), 2.0);
        QCOMPARE(normal.size(), QSize(324, 50));
        QCOMPARE(shot, normal);  // no caption: the button is its skin, pixel for pixel

        // Its corner is the twice-size picture's corner, not the small one blown up.
        const QImage dense = TgsResources::Picture(QStringLiteral("button"), 2.0);
        QCOMPARE(dense.size(), QSize(240, 50));
        QVERIFY(SameBlock(shot, {0, 0}, dense, {0, 0}, {12, 12}));
        QVERIFY(SameBlock(shot, {312, 38}, dense, {68, 38}, {12, 12}));

        // Hovering fades between dense images.
        button.SetAnimationSteps(5);
        button.Effect().MouseMove(10, 10);
        button.Effect().Tick();
        QCOMPARE(button.Effect().Image().devicePixelRatio(), 2.0);
        QCOMPARE(button.Effect().Image().size(), QSize(324, 50));
    }

    void checkBoxPanelAndWindowAreDenseToo() {
        TgsCheckBox box;
        box.ContainerSkin().LoadPicture(TgsResources::PicturePath(QStringLiteral("checkbox-container")));
        box.CheckBoxSkin().LoadPicture(TgsResources::PicturePath(QStringLiteral("checkbox")));
        box.resize(124, 25);
        Render(box);
        QCOMPARE(box.CheckBoxSkin().Width(), 18);  // natural size, logical
        QCOMPARE(box.CheckBoxSkin().ActiveImage().size(), QSize(36, 36));
        QCOMPARE(box.ContainerSkin().NormalImage().devicePixelRatio(), 2.0);

        TgsPanel panel;
        panel.ContainerSkin().LoadPicture(TgsResources::PicturePath(QStringLiteral("panel")));
        panel.ContainerSkin().Border().SetAll(20);
        panel.resize(300, 87);
        Render(panel);
        QCOMPARE(panel.ContainerSkin().NormalImage().size(), QSize(600, 174));

        QWidget form;
        TgsLayeredWindow layered(&form);
        layered.Skin().Border().SetAll(30);
        layered.Skin().LoadPicture(TgsResources::PicturePath(QStringLiteral("WINDOW_FRAME")));
        form.resize(543, 201);
        const QImage shot = Render(form);
        QCOMPARE(shot.size(), QSize(1086, 402));
        QCOMPARE(layered.Skin().NormalImage().size(), QSize(1086, 402));
        // The region, and so the resize bands, are in the form's own pixels.
        QVERIFY(layered.InputRegion().boundingRect().right() < 543);
        QVERIFY(layered.InputRegion().contains(QPoint(271, 100)));
        const QPoint edge(layered.InputRegion().boundingRect().right() - 1, 100);
        QCOMPARE(layered.CursorAt(edge), Qt::SizeHorCursor);
    }

    void picturesComeAtTwiceTheSize() {
        for (const QString &name : TgsResources::PictureNames()) {
            const QImage small = TgsResources::Picture(name);
            const QImage dense = TgsResources::Picture(name, 2.0);
            QVERIFY2(dense.size() == small.size() * 2, qPrintable(name));
            QCOMPARE(dense.devicePixelRatio(), 2.0);
        }
        QCOMPARE(TgsResources::Flag(QStringLiteral("de"), 20, 2.0).size(), QSize(40, 40));
        QCOMPARE(TgsResources::Flag(QStringLiteral("NN"), 26, 2.0).size(), QSize(52, 52));
        QVERIFY(TgsResources::PictureNames().filter(QStringLiteral("@2x")).isEmpty());
        QCOMPARE(TgsResources::Picture(QStringLiteral("button"), 1.0).devicePixelRatio(), 1.0);
    }
};

QTEST_MAIN(TestDensity)
#include "tst_density.moc"
