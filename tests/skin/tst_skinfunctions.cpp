/*
 * Checks the skin drawing code pixel by pixel on small pictures made in memory. A picture holds
 * its states side by side, so state k starts at k times the slice width; TgsSkinData cuts the
 * slices, scales them to the wanted size and derives the region from them, with TgsSkinFunctions
 * doing the drawing. Expected pixels are worked out from that layout and compared exactly, so a
 * change in rounding, tiling or scaling shows up here. Pixels are premultiplied ARGB, written and
 * read as stored. The tests build their own objects and can run in any order.
 */
#include <QPainter>
#include <QtTest>

#include "skin/gsLargeImage.h"
#include "skin/gsSkinData.h"
#include "skin/gsSkinFunctions.h"

namespace {

// A picture whose every pixel differs from its neighbours, so a misplaced copy shows.
QImage NoisyPicture(int w, int h, int seed = 1) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha runs from 128 to 255, and each colour is taken modulo a + 1 so that it never
            // exceeds alpha, as premultiplied pixels require. At (0, 0) with seed 1 this gives a =
            // 129, r = 5, g = 3, b = 1.
            const int a = 128 + ((x * 7 + y * 13 + seed) % 128);
            const int r = (x * 31 + y * 17 + seed * 5) % (a + 1);
            const int g = (x * 11 + y * 29 + seed * 3) % (a + 1);
            const int b = (x * 19 + y * 23 + seed) % (a + 1);
            image.setPixel(x, y, qRgba(r, g, b, a));
        }
    return image;
}

// The value is stored as given, so the caller must pass colours already multiplied by alpha.
QImage Solid(int w, int h, QRgb premultiplied) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(premultiplied);
    return image;
}

// Compares the block `ra` of `a` with the block of the same size whose top left corner is `pb` in
// `b`. Both blocks must lie inside their images.
bool SameBlock(const QImage &a, const QRect &ra, const QImage &b, const QPoint &pb) {
    for (int y = 0; y < ra.height(); ++y)
        for (int x = 0; x < ra.width(); ++x)
            if (a.pixel(ra.x() + x, ra.y() + y) != b.pixel(pb.x() + x, pb.y() + y)) return false;
    return true;
}

}  // namespace

class TestSkinFunctions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grayscale_data() {
        QTest::addColumn<QRgb>("input");
        QTest::addColumn<QRgb>("expected");
        // The expected greys fit weights of 0.30, 0.59 and 0.11 for red, green and blue: 255 *
        // 0.30 = 76.5, which goes to the even 76.
        QTest::newRow("red rounds 76.5 to even") << qRgba(255, 0, 0, 255) << qRgba(76, 76, 76, 255);
        QTest::newRow("green") << qRgba(0, 255, 0, 255) << qRgba(150, 150, 150, 255);
        QTest::newRow("blue") << qRgba(0, 0, 255, 255) << qRgba(28, 28, 28, 255);
        QTest::newRow("white") << qRgba(255, 255, 255, 255) << qRgba(255, 255, 255, 255);
        // 100 * 0.30 + 50 * 0.59 + 10 * 0.11 = 60.6, so 61; alpha stays at 128.
        QTest::newRow("alpha kept") << qRgba(100, 50, 10, 128) << qRgba(61, 61, 61, 128);
        QTest::newRow("transparent") << qRgba(0, 0, 0, 0) << qRgba(0, 0, 0, 0);
    }
    void grayscale() {
        QFETCH(QRgb, input);
        QFETCH(QRgb, expected);
        const QImage grey = TgsSkinFunctions::ConvertToGrayscale(Solid(3, 2, input));
        QCOMPARE(grey.size(), QSize(3, 2));
        // The last pixel of the 3 x 2 image, which a conversion stopping a row or column early
        // would miss.
        QCOMPARE(grey.pixel(2, 1), expected);
    }

    void fadeFrames_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("factor");
        // Five steps split 255 into parts of 51. Both ends are included: step 0 is the pure
        // source, step 5 the pure target.
        for (int k = 0; k <= 5; ++k) QTest::addRow("step %d", k) << k << k * 51;
    }
    void fadeFrames() {
        QFETCH(int, step);
        QFETCH(int, factor);
        QCOMPARE(TgsSkinFunctions::FadeFactor(5, step), factor);
        const QImage red = Solid(4, 3, qRgba(255, 0, 0, 255));
        const QImage blue = Solid(4, 3, qRgba(0, 0, 255, 255));
        // Not reversed: the target fades in over the source.
        QImage frame = TgsSkinFunctions::PrepareFadeStep(red, blue, 5, step, false);
        // At step 2 the factor is 102, which gives red 153 and blue 102. Both pictures are opaque,
        // so the reversed order below must give the same mix.
        QCOMPARE(frame.pixel(3, 2), qRgba(255 - factor, 0, factor, 255));
        // Reversed: the target lies underneath and the source fades out.
        frame = TgsSkinFunctions::PrepareFadeStep(red, blue, 5, step, true);
        QCOMPARE(frame.pixel(0, 0), qRgba(255 - factor, 0, factor, 255));
        // A smaller target is stretched to the source's size.
        frame = TgsSkinFunctions::PrepareFadeStep(red, Solid(1, 1, qRgba(0, 0, 255, 255)), 5, step, false);
        QCOMPARE(frame.pixel(3, 2), qRgba(255 - factor, 0, factor, 255));
    }

    // Window-sized layers live in mappings that are kept and handed out again: a copy is
    // pixel for pixel, a released block serves the next image whole, and painting works.
    void largeImagesCopyAndReuse() {
        const QImage source = NoisyPicture(317, 769, 3);  // about a megabyte
        // Both images are destroyed at the end of each round, so later rounds can meet used
        // blocks. The layer grows by a column a round, so its row length changes too.
        for (int round = 0; round < 12; ++round) {
            QImage copy = CopyToLargeImage(source);
            QCOMPARE(copy.size(), source.size());
            QCOMPARE(copy.format(), source.format());
            QCOMPARE(copy, source);
            QImage layer = NewLargeImage(317 + round, 769);
            layer.fill(QColor(0, 0, 0, 255));
            {
                // The inner scope ends the painter before the layer is read.
                QPainter p(&layer);
                // Source mode replaces pixels. The default mode would blend the translucent copy
                // with the black below, and the comparison with the source would fail.
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.drawImage(0, 0, copy);
            }
            QCOMPARE(layer.copy(0, 0, 317, 769), source);
            // The copy covers columns 0 to 316, so the layer's last column must still be black.
            // Round 0 has no such extra column and is skipped.
            if (round > 0) QCOMPARE(layer.pixel(317 + round - 1, 768), qRgba(0, 0, 0, 255));
        }
        QImage indexed(600, 600, QImage::Format_Indexed8);
        // Comparing indexed images goes through the colour table, so a copy that lost the table
        // would not be equal.
        indexed.setColorTable({qRgb(1, 2, 3), qRgb(200, 100, 50)});
        for (int y = 0; y < indexed.height(); ++y)
            for (int x = 0; x < indexed.width(); ++x) indexed.setPixel(x, y, (x ^ y) & 1);
        QCOMPARE(CopyToLargeImage(indexed), indexed);
        // Far smaller than the images above, yet the copy must be just as exact.
        QCOMPARE(CopyToLargeImage(Solid(3, 2, qRgba(9, 9, 9, 255))), Solid(3, 2, qRgba(9, 9, 9, 255)));
        QVERIFY(NewLargeImage(0, 10).isNull());
    }

    void fadeFactorRoundsHalfToEven() {
        // 255 / 10 = 25.5: step 1 rounds to 26 (even), step 3 gives 76.5 -> 76.
        QCOMPARE(TgsSkinFunctions::FadeFactor(10, 1), 26);
        // This is the check that tells the rounding rules apart: rounding halves up would also
        // give 26 above, but 77 here.
        QCOMPARE(TgsSkinFunctions::FadeFactor(10, 3), 76);
        QCOMPARE(TgsSkinFunctions::FadeFactor(10, 11), 255);  // an overrun step stays opaque
    }

    void nineSliceKeepsCornersPixelForPixel() {
        const QImage picture = NoisyPicture(150, 30);
        TgsSkinData skin;
        skin.Border().SetAll(10);
        skin.SetPicture(picture);
        skin.SetWidthHeight(200, 40);
        const QImage *images[] = {&skin.NormalImage(), &skin.OverImage(), &skin.ActiveImage()};
        for (int k = 0; k < 3; ++k) {
            const QImage &img = *images[k];
            QCOMPARE(img.size(), QSize(200, 40));
            // Slices are 150 / 3 = 50 wide. For the active state sx is 100, so its right corners
            // come from column 140 and land at 200 - 10 = 190.
            const int sx = k * 50;
            QVERIFY(SameBlock(picture, QRect(sx, 0, 10, 10), img, QPoint(0, 0)));
            QVERIFY(SameBlock(picture, QRect(sx + 40, 0, 10, 10), img, QPoint(190, 0)));
            QVERIFY(SameBlock(picture, QRect(sx + 40, 20, 10, 10), img, QPoint(190, 30)));
            QVERIFY(SameBlock(picture, QRect(sx, 20, 10, 10), img, QPoint(0, 30)));
        }
        // A three-state picture has no slice of its own for the region, so this image stays null.
        QVERIFY(skin.RegionImage().isNull());
        // Three states leave no picture for the disabled look either; it is the normal image
        // turned grey.
        QCOMPARE(skin.DisabledImage(), TgsSkinFunctions::ConvertToGrayscale(skin.NormalImage()));
    }

    void stretchedEdgesStayInTheirSlice() {
        // Each state's slice has its own colour: no stretched edge may pick up a neighbour's.
        QImage picture(30, 10, QImage::Format_ARGB32_Premultiplied);
        const QRgb colours[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255)};
        for (int x = 0; x < 30; ++x)
            for (int y = 0; y < 10; ++y) picture.setPixel(x, y, colours[x / 10]);
        TgsSkinData skin;
        skin.Border().SetAll(3);
        skin.SetPicture(picture);
        // With a border of 3, a middle piece 4 pixels wide is stretched to 91. A smoothing stretch
        // that read past the slice would mix in the next colour.
        skin.SetWidthHeight(97, 41);
        const QImage *images[] = {&skin.NormalImage(), &skin.OverImage(), &skin.ActiveImage()};
        // The steps of 5 and 3 end exactly on the last row, 40, and the last column, 96, so the
        // outer edges are checked too.
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < 41; y += 5)
                for (int x = 0; x < 97; x += 3) QCOMPARE(images[k]->pixel(x, y), colours[k]);
    }

    void tiledEdgeCutsTheLastTile() {
        // Top edge: source piece 10 wide (columns 2..11 of a 14-wide picture, border 2),
        // target 25 wide: tiles of 10, 10 and 5 pixels.
        QImage picture(14, 6, QImage::Format_ARGB32_Premultiplied);
        // Each pixel's colour spells out its own column and row, so a tile that starts at the
        // wrong place cannot match.
        for (int x = 0; x < 14; ++x)
            for (int y = 0; y < 6; ++y) picture.setPixel(x, y, qRgba(x * 10, y * 10, 0, 255));
        TgsBorder border;
        border.SetAll(2);
        // The last argument is false for tiling and true for stretching. The width is 2 + 25 + 2,
        // and the height equals the picture's.
        const QImage surface = TgsSkinFunctions::PrepareSurface(29, 6, picture, border, false);
        // For x from 20 to 24 the source columns are 2 to 6: the last tile is cut, not squeezed.
        for (int x = 0; x < 25; ++x)
            for (int y = 0; y < 2; ++y) QCOMPARE(surface.pixel(2 + x, y), picture.pixel(2 + x % 10, y));

        // Nothing is drawn outside the tiled rectangle.
        QImage target = TgsSkinFunctions::NewImage(40, 10);
        // Tiling also works downwards: the source is 2 rows high and the target 3, so the third
        // row repeats source row 0.
        TgsSkinFunctions::Tile(target, QRect(5, 2, 25, 3), picture, QRect(2, 0, 10, 2));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool inside = x >= 5 && x < 30 && y >= 2 && y < 5;
                QCOMPARE(qAlpha(target.pixel(x, y)) == 255, inside);
                if (inside) QCOMPARE(target.pixel(x, y), picture.pixel(2 + (x - 5) % 10, (y - 2) % 2));
            }
    }

    void zeroBorderStretchesTheWholeSlice() {
        QImage picture(2, 2, QImage::Format_ARGB32_Premultiplied);
        picture.setPixel(0, 0, qRgba(255, 0, 0, 255));
        picture.setPixel(1, 0, qRgba(0, 255, 0, 255));
        picture.setPixel(0, 1, qRgba(0, 0, 255, 255));
        picture.setPixel(1, 1, qRgba(0, 0, 0, 128));
        // A new border is zero on all sides, so there are no corners or edges and the middle piece
        // is the whole picture.
        TgsBorder border;
        const QImage surface = TgsSkinFunctions::PrepareSurface(6, 4, picture, border, true);
        // Each source pixel becomes a block of 3 x 2 with no blending, so (4, 3) must equal source
        // pixel (1, 1).
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) QCOMPARE(surface.pixel(x, y), picture.pixel(x / 3, y / 2));
    }

    void surfaceSmallerThanItsBorders() {
        // A requested size below the borders' sum must not crash or write outside the image.
        TgsBorder border;
        border.SetAll(10);
        // The left and right borders alone need 20 pixels, and only 12 are given.
        const QImage surface = TgsSkinFunctions::PrepareSurface(12, 5, NoisyPicture(30, 30), border, false);
        QCOMPARE(surface.size(), QSize(12, 5));
        // A width of zero gives a null image instead of an empty surface.
        QVERIFY(TgsSkinFunctions::PrepareSurface(0, 5, NoisyPicture(30, 30), border, true).isNull());
    }

    void regionAlphaThreshold() {
        QImage picture = TgsSkinFunctions::NewImage(4, 2);
        picture.setPixel(0, 0, qRgba(0, 0, 0, 199));
        picture.setPixel(1, 0, qRgba(0, 0, 0, 200));
        picture.setPixel(2, 0, qRgba(0, 0, 0, 255));
        picture.setPixel(1, 1, qRgba(0, 0, 0, 200));
        TgsSkinData skin;
        // With one state the whole picture is a single slice.
        skin.SetStates(1);
        skin.SetPicture(picture);
        // Zero means the natural size. Unscaled, the region has the same coordinates as the
        // picture.
        skin.SetWidthHeight(0, 0);
        // The default threshold is 200 and counts as inside: alpha 200 belongs to the region, 199
        // does not.
        QCOMPARE(skin.RegionTransparency(), uint8_t(200));
        QVERIFY(!skin.Region().contains(QPoint(0, 0)));
        QVERIFY(skin.Region().contains(QPoint(1, 0)));
        QVERIFY(skin.Region().contains(QPoint(2, 0)));
        QVERIFY(!skin.Region().contains(QPoint(3, 0)));
        QCOMPARE(skin.Region(), QRegion(1, 0, 2, 1) + QRegion(1, 1, 1, 1));
        // Setting the threshold is enough to rebuild the region; no other call is needed.
        skin.SetRegionTransparency(199);
        QVERIFY(skin.Region().contains(QPoint(0, 0)));
    }

    void regionOfAThreeStateSkinIsTheUnion() {
        QImage picture = TgsSkinFunctions::NewImage(9, 1);
        picture.setPixel(0, 0, qRgba(0, 0, 0, 255));  // normal: x 0
        picture.setPixel(4, 0, qRgba(0, 0, 0, 255));  // over: x 1
        picture.setPixel(8, 0, qRgba(0, 0, 0, 255));  // active: x 2
        TgsSkinData skin;
        skin.SetPicture(picture);
        skin.SetWidthHeight(0, 0);
        // Slices are 3 wide and each state adds one pixel of its own. The normal state alone would
        // give a region of one pixel.
        QCOMPARE(skin.Region(), QRegion(0, 0, 3, 1));
    }

    void regionInColourModeForFourStates() {
        // The fourth slice marks the region with black, whatever its alpha.
        QImage picture = TgsSkinFunctions::NewImage(8, 2);
        // White and opaque everywhere, so a region made by alpha would cover the whole 2 x 2 slice
        // instead of the two black pixels.
        picture.fill(qRgba(255, 255, 255, 255));
        picture.setPixel(6, 0, qRgba(0, 0, 0, 255));
        // Slices are 2 wide and the fourth starts at column 6, so (7, 1) is (1, 1) in the region.
        picture.setPixel(7, 1, qRgba(0, 0, 0, 0));
        TgsSkinData skin;
        skin.SetStates(4);
        skin.SetPicture(picture);
        skin.SetWidthHeight(0, 0);
        QCOMPARE(skin.Region(), QRegion(0, 0, 1, 1) + QRegion(1, 1, 1, 1));
    }

    void regionMergesEqualRows() {
        // A rounded frame: identical rows become one rectangle each band.
        QImage picture = TgsSkinFunctions::NewImage(20, 20);
        QPainter p(&picture);
        p.fillRect(QRect(2, 0, 16, 20), Qt::black);
        p.fillRect(QRect(0, 2, 20, 16), Qt::black);
        p.end();
        // With false the region goes by alpha, so the transparent corners stay out although their
        // colour values are zero, like black.
        const QRegion region = TgsSkinFunctions::RegionFromImage(picture, 200, false);
        QCOMPARE(region, QRegion(2, 0, 16, 20) + QRegion(0, 2, 20, 16));
        // Rows 0 to 1 and 18 to 19 are 16 wide and rows 2 to 17 are 20 wide, which makes three
        // bands.
        QCOMPARE(region.rectCount(), 3);
    }

    void naturalSize() {
        TgsSkinData skin;
        // The size before any picture is set. It happens to equal the natural size of the picture
        // below, 150 / 3 by 30.
        QCOMPARE(skin.Width(), 50);
        QCOMPARE(skin.Height(), 30);
        skin.SetPicture(NoisyPicture(150, 30));
        skin.SetWidthHeight(200, 40);
        skin.SetWidthHeight(0, 0);
        QCOMPARE(skin.Width(), 50);
        QCOMPARE(skin.Height(), 30);
        QCOMPARE(skin.NormalImage().size(), QSize(50, 30));
    }

    void pictureNarrowerThanStatesKeepsThePreviousLook() {
        TgsSkinData skin;
        skin.SetPicture(NoisyPicture(150, 30));
        const QImage before = skin.NormalImage();
        const QRegion region = skin.Region();
        QVERIFY(!before.isNull());
        // Two columns cannot be shared among three states: the slice width would be 2 / 3 = 0. The
        // images and region built before must survive.
        skin.SetPicture(NoisyPicture(2, 30));
        QCOMPARE(skin.NormalImage(), before);
        QCOMPARE(skin.Region(), region);
        // A null picture does not clear the look either.
        skin.SetPicture(QImage());
        QCOMPARE(skin.NormalImage(), before);
    }

    void changesRebuildAndTellTheOwner() {
        int told = 0;
        // The callback holds `told` by reference, so the counter is declared first and outlives
        // the skin.
        TgsSkinData skin([&] { ++told; });
        skin.SetPicture(NoisyPicture(90, 30));
        QCOMPARE(told, 1);
        // These three calls pass the values already in force, so they must neither rebuild nor
        // notify.
        skin.SetStates(3);  // unchanged
        skin.SetStretch(true);
        skin.SetWidthHeight(50, 30);
        QCOMPARE(told, 1);
        skin.Border().SetLeft(4);
        skin.Border().SetLeft(4);
        QCOMPARE(told, 2);
        skin.Margin().SetAll(2);
        // SetAll counts as four changes, one for each side, so the count goes from 2 to 6.
        QCOMPARE(told, 6);
        skin.SetWidthHeight(80, 0);
        // Both dimensions change in one call and the owner is told once. The height of 0 takes the
        // picture's natural 30.
        QCOMPARE(told, 7);
        QCOMPARE(skin.NormalImage().size(), QSize(80, 30));

        TgsSkinData copy;
        copy.Assign(skin);
        QCOMPARE(copy.States(), 3);
        QCOMPARE(copy.Border().Left(), 4);
        QCOMPARE(copy.Margin().Bottom(), 2);
        QCOMPARE(copy.Width(), 80);
        QCOMPARE(copy.NormalImage(), skin.NormalImage());
        QCOMPARE(copy.Region(), skin.Region());
    }

    void borderAssignUsesTheSettersInOrder() {
        QStringList seen;
        TgsBorder source;
        source.SetLeft(1);
        source.SetTop(2);
        source.SetRight(3);
        source.SetBottom(4);
        // The callback needs the border it belongs to, which does not exist yet when the lambda is
        // written. It reads this pointer by reference, set right after construction; a
        // notification from the constructor would find it null.
        TgsBorder *target = nullptr;
        TgsBorder border([&] {
            seen << QStringLiteral("%1,%2,%3,%4")
                        .arg(target->Left())
                        .arg(target->Top())
                        .arg(target->Right())
                        .arg(target->Bottom());
        });
        target = &border;
        border.Assign(source);
        // Each call comes after its side is stored and before the next one is set, so the owner
        // sees the half-assigned states as well.
        QCOMPARE(seen, QStringList({"1,0,0,0", "1,2,0,0", "1,2,3,0", "1,2,3,4"}));
        // Negative widths are raised to 0.
        border.SetRight(-5);
        QCOMPARE(border.Right(), 0);
    }

    void colourAndMaskRoundTrip() {
        const QImage source = NoisyPicture(7, 5, 3);
        QImage colour, mask, merged;
        TgsSkinFunctions::SplitToColorAndMask(source, colour, mask);
        QCOMPARE(qAlpha(colour.pixel(3, 3)), 255);
        // The colour image keeps the stored premultiplied value and does not divide by alpha. That
        // is why merging can restore the source exactly, with no rounding loss.
        QCOMPARE(qRed(colour.pixel(3, 3)), qRed(source.pixel(3, 3)));
        // The mask is an opaque grey whose brightness is the source's alpha.
        QCOMPARE(mask.pixel(3, 3),
                 qRgba(qAlpha(source.pixel(3, 3)), qAlpha(source.pixel(3, 3)), qAlpha(source.pixel(3, 3)), 255));
        TgsSkinFunctions::MergeColorAndMask(colour, mask, merged);
        QCOMPARE(merged, source);
    }

    void textRules() {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(18);
        font.setStrikeOut(true);
        const QFont used = TgsSkinFunctions::SkinFont(font);
        QCOMPARE(used.pixelSize(), 18);  // points used as pixels
        QVERIFY(!used.strikeOut());
        QFont px(font);
        px.setPixelSize(16);  // 16 px are 12 pt at 96 dpi
        // 16 * 72 / 96 = 12 points, and that number is then used as pixels.
        QCOMPARE(TgsSkinFunctions::SkinFont(px).pixelSize(), 12);

        QFont bold(font);
        bold.setBold(true);
        // The height does not depend on weight, so text switched to bold keeps its line height.
        QCOMPARE(TgsSkinFunctions::TextHeight(font, "Wg"), TgsSkinFunctions::TextHeight(bold, "Wg"));
        QVERIFY(TgsSkinFunctions::TextHeight(font, "x") >= 18);
        const int w1 = TgsSkinFunctions::TextWidth(font, "Proxy");
        QVERIFY(w1 > 0);
        QVERIFY(TgsSkinFunctions::TextWidth(font, "Proxy checker") > w1);
        QCOMPARE(TgsSkinFunctions::TextWidth(font, ""), 0);

        // Text lands below and right of its origin, opaque in its colour.
        QImage canvas = TgsSkinFunctions::NewImage(200, 60);
        QPainter p(&canvas);
        // The colour's alpha of 10 must be ignored: fully opaque red pixels are counted below.
        TgsSkinFunctions::TextOut(p, font, QColor(255, 0, 0, 10), 20, 10, QStringLiteral("HHHH"));
        p.end();
        int opaqueRed = 0;
        QRect drawn;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x) {
                const QRgb c = canvas.pixel(x, y);
                if (qAlpha(c) == 0) continue;
                drawn |= QRect(x, y, 1, 1);
                // Smoothed edges may have any alpha, but their colour must be pure red.
                QCOMPARE(qGreen(c), 0);
                if (c == qRgba(255, 0, 0, 255)) ++opaqueRed;
            }
        // Edge pixels are only partly opaque, so a modest minimum is asked for rather than an
        // exact count, which depends on the glyphs.
        QVERIFY(opaqueRed > 20);
        QVERIFY(drawn.left() >= 20 && drawn.top() >= 10);
        // The measured width and height must bound what is really drawn, since layout relies on
        // them.
        QVERIFY(drawn.right() <= 20 + TgsSkinFunctions::TextWidth(font, "HHHH"));
        QVERIFY(drawn.bottom() <= 10 + TgsSkinFunctions::TextHeight(font, "HHHH"));
    }
};

QTEST_MAIN(TestSkinFunctions)
#include "tst_skinfunctions.moc"
