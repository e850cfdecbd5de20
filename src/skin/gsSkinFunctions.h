#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>

class QPainter;

// Four edge sizes of a nine-slice picture (or an inner margin). Every change of a side
// tells the owner through the callback given at construction, so a skin rebuilds itself.
class TgsBorder {
public:
    explicit TgsBorder(std::function<void()> ownerChanged = {});
    TgsBorder(const TgsBorder &) = delete;
    TgsBorder &operator=(const TgsBorder &) = delete;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Right() const { return FRight; }
    int Bottom() const { return FBottom; }
    // Negative sizes are taken as 0: a border is a width in pixels.
    void SetLeft(int value);
    void SetTop(int value);
    void SetRight(int value);
    void SetBottom(int value);
    // Sets all four sides (through the setters, so the owner hears of each change).
    void SetAll(int value);

    // Copies the four sides through their setters, left, top, right, bottom.
    void Assign(const TgsBorder &source);

    // Replaces the owner's callback (used by owners that are built after their border).
    void SetOnChanged(std::function<void()> ownerChanged) { FOnChanged = std::move(ownerChanged); }

protected:
    void Changed();

private:
    void SetSide(int &side, int value);

    int FLeft = 0;
    int FTop = 0;
    int FRight = 0;
    int FBottom = 0;
    std::function<void()> FOnChanged;
};

// The toolkit's drawing helpers. All images are QImage::Format_ARGB32_Premultiplied;
// images of any other format are converted first. Blending is source-over of premultiplied
// colour scaled by a constant factor 0..255 (255 onto a transparent target is a plain copy);
// stretched blends scale with nearest-pixel sampling, so an edge piece never bleeds into
// its neighbour. The functions that make an image return a new one owned by the caller;
// large ones come from a recycled buffer pool, so a window resized step by step does not
// pay for fresh memory at every step.
class TgsSkinFunctions {
public:
    // Nine-slice assembly of `srcImage` to width x height: corners copied unscaled, edges
    // stretched (or tiled when `stretchBorder` is false), centre always stretched.
    static QImage PrepareSurface(int width, int height, const QImage &srcImage, const TgsBorder &border,
                                 bool stretchBorder);
    // One frame of a cross-fade from `srcImage` to `dstImage` (stretched to the source's
    // size). Step 0 shows the source, step `steps` the target; `reversed` puts the target
    // underneath and fades the source out over it instead. Images drawn for dense screens
    // keep their device pixel ratio; the frame takes the finer of the two.
    static QImage PrepareFadeStep(const QImage &srcImage, const QImage &dstImage, uint8_t steps, uint8_t step,
                                  bool reversed);
    // The factor PrepareFadeStep uses for the upper image: round(255 / steps * k), ties to
    // even, clamped to 0..255.
    static int FadeFactor(uint8_t steps, int k);
    // Grey copy: red, green and blue := round(0.3 r + 0.59 g + 0.11 b), ties to even;
    // alpha kept.
    static QImage ConvertToGrayscale(const QImage &image);

    // Text. The font's size in points is used as a size in pixels (a font given in pixels
    // is converted to points at 96 dpi first), so text comes out as the pictures expect
    // it whatever the screen's resolution. Strike-out is not carried.
    static QFont SkinFont(const QFont &font);
    // Anti-aliased text in `color` with its layout origin (top-left of the line box) at
    // (x, y).
    static void TextOut(QPainter &canvas, const QFont &font, const QColor &color, int x, int y, const QString &text);
    // Width of the text's box, rounded (ties to even).
    static int TextWidth(const QFont &font, const QString &text);
    // The mark of the control that has the keyboard: a dotted frame just inside `r`.
    static void DrawFocusMark(QPainter &painter, const QRect &r, const QColor &colour);
    // Height of the text's line box, always measured bold, rounded (ties to even).
    static int TextHeight(const QFont &font, const QString &text);

    // Colour and mask layers for drawing paths that carry no alpha: the colour target gets
    // the source's red, green, blue with alpha 255, the mask target grey equal to the
    // source's alpha. The targets are (re)made the source's size.
    static void SplitToColorAndMask(const QImage &source, QImage &color, QImage &mask);
    // The inverse: red, green, blue from `color` and alpha from the mask's red channel.
    // Colour channels are limited to the alpha, since the result is premultiplied.
    static void MergeColorAndMask(const QImage &color, const QImage &mask, QImage &target);

    // Region of the pixels that count as inside: with `colorMode` false those whose alpha is
    // at least `transparency`, with `colorMode` true those whose red, green and blue are all 0
    // (whatever their alpha). Rows with equal runs are merged into taller rectangles. An
    // image drawn for a dense screen gives its region in logical pixels (ToLogicalPixels).
    static QRegion RegionFromImage(const QImage &image, uint8_t transparency, bool colorMode);
    // An image with a device pixel ratio above 1 brought to its logical size, each logical
    // pixel the mean of the device pixels it covers; other images as they are.
    static QImage ToLogicalPixels(const QImage &image);

    // Low-level blend used by all of the above: the `sourceRect` part of `source`, scaled to
    // `targetRect`, blended onto `target` with `factor` (0..255), clipped to `clip` (when not
    // null) and to the target.
    static void Blend(QImage &target, const QRect &targetRect, const QImage &source, const QRect &sourceRect,
                      int factor = 255, const QRect &clip = QRect());
    // Tiles the `sourceRect` part of `source` unscaled across `targetRect`, from its top-left
    // corner; the last tiles of a row or column are cut short where the target ends.
    static void Tile(QImage &target, const QRect &targetRect, const QImage &source, const QRect &sourceRect);

    // Draws a skin image at `at` in its logical size (its pixel size over its device pixel
    // ratio); one picture pixel to one device pixel when the ratios agree, smoothly scaled
    // when they do not (a screen at 150% drawing the pictures made for 200%).
    static void DrawImage(QPainter &painter, const QPoint &at, const QImage &image);
    // Device pixel ratios that are equal for drawing purposes.
    static bool SameRatio(qreal a, qreal b) { return qAbs(a - b) < 0.01; }

    // The text colour of disabled controls (labels, check boxes, buttons, edits, memos). The
    // grey picture of a disabled skin alone hardly shows on a pale skin.
    static QColor GrayText() { return QColor(109, 109, 109); }

    // A fully transparent premultiplied image.
    static QImage NewImage(int width, int height);
    // `image` in the toolkit's format (shares the data when it already is).
    static QImage ToPremultiplied(const QImage &image);
};
