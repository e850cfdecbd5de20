/*
 * Builds and converts skin images by working directly on 32-bit premultiplied ARGB pixels, and
 * measures and draws skin text. Blend is the general path: it converts, clips, scales by nearest
 * pixel and composes, and Tile and the overlapping case of PrepareSurface go through it. Where the
 * result is known to be simpler, as with nine-slice pieces that do not overlap or two fade images
 * of equal size, a direct row loop replaces it. Images that come from PooledImage without a fill
 * must have every pixel written by their user. TgsBorder holds the four side widths and tells its
 * owner when one changes.
 */
#include "skin/gsSkinFunctions.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QVector>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "skin/gsLargeImage.h"

// ---------------------------------------------------------------------------------------
// TgsBorder

TgsBorder::TgsBorder(std::function<void()> ownerChanged) : FOnChanged(std::move(ownerChanged)) {}

// Negative widths become 0, and the owner hears only of a real change. Setting -5 on a side that
// is already 0 therefore causes no callback.
void TgsBorder::SetSide(int &side, int value) {
    value = std::max(value, 0);
    if (side == value) return;
    side = value;
    Changed();
}

void TgsBorder::SetLeft(int value) {
    SetSide(FLeft, value);
}
void TgsBorder::SetTop(int value) {
    SetSide(FTop, value);
}
void TgsBorder::SetRight(int value) {
    SetSide(FRight, value);
}
void TgsBorder::SetBottom(int value) {
    SetSide(FBottom, value);
}

// Each side that changes calls the owner separately, so there can be four callbacks, and during
// the first three the border is a mix of old and new widths.
void TgsBorder::SetAll(int value) {
    SetLeft(value);
    SetTop(value);
    SetRight(value);
    SetBottom(value);
}

// Copies the widths only; the callback stays this border's own. As in SetAll, each side that
// differs gives its own callback.
void TgsBorder::Assign(const TgsBorder &source) {
    if (&source == this) return;
    SetLeft(source.FLeft);
    SetTop(source.FTop);
    SetRight(source.FRight);
    SetBottom(source.FBottom);
}

void TgsBorder::Changed() {
    // Calling an empty std::function would throw, and a border may have no owner to tell.
    if (FOnChanged) FOnChanged();
}

// ---------------------------------------------------------------------------------------
// Pixel helpers

namespace {

// Scales all four premultiplied channels of `p` by f/255, rounded to nearest (x / 255 as
// (x + 128 + ((x + 128) >> 8)) >> 8), two channels at a time in 16-bit lanes
// (255 * 255 + 128 still fits a lane).
inline uint32_t ScalePixel(uint32_t p, uint32_t f) {
    // Channel 200 with f = 128: 25600 + 128 = 25728, plus 25728 >> 8 = 100 gives 25828, and >> 8
    // gives 100. `f` must not exceed 255, or a lane spills into its neighbour.
    uint32_t rb = (p & 0x00ff00ffu) * f + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((p >> 8) & 0x00ff00ffu) * f + 0x00800080u;
    // Alpha and green were shifted down before the multiplication, so their results already lie in
    // the high byte of each lane, where the pixel needs them; no shift back is made.
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// Premultiplied source-over of `s` onto `d`; each channel s + d * (255 - sa) / 255, limited
// to 255.
inline uint32_t Over(uint32_t s, uint32_t d) {
    const uint32_t sa = s >> 24;
    if (sa == 255) return s;
    // Tests the whole pixel and not just alpha: a pixel with zero alpha but some colour still adds
    // that colour to `d`.
    if (s == 0) return d;
    const uint32_t under = ScalePixel(d, 255 - sa);
    uint32_t rb = (s & 0x00ff00ffu) + (under & 0x00ff00ffu);
    uint32_t ag = ((s >> 8) & 0x00ff00ffu) + ((under >> 8) & 0x00ff00ffu);
    // A sum of 300 is 0x12c: bit 8 is set, so 0xff is or-ed in and the mask leaves 255. A sum up
    // to 255 has bit 8 clear and stays as it is.
    rb = (rb | (((rb >> 8) & 0x00010001u) * 0xffu)) & 0x00ff00ffu;  // lanes above 255 become 255
    ag = (ag | (((ag >> 8) & 0x00010001u) * 0xffu)) & 0x00ff00ffu;
    return rb | (ag << 8);
}

// `upper` scaled by factor/255 and composed over `lower`: the one composition of Blend and of
// a fade frame (most targets start transparent, most pictures have transparent parts).
inline uint32_t Compose(uint32_t lower, uint32_t upper, uint32_t factor) {
    // An empty upper pixel changes nothing at any factor, and an empty lower one needs no
    // composition, so both skip the arithmetic without changing the result.
    if (upper == 0) return lower;
    if (factor != 255) upper = ScalePixel(upper, factor);
    return lower == 0 ? upper : Over(upper, lower);
}

// A row of them; `out` may be `lower`.
inline void ComposeRow(uint32_t *out, const uint32_t *lower, const uint32_t *upper, int n, uint32_t factor) {
    for (int x = 0; x < n; ++x) out[x] = Compose(lower[x], upper[x], factor);
}

// Round to nearest, ties to even (the default floating-point rounding mode).
inline int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TgsSkinFunctions

namespace {

// The pixels must be taken as undefined: NewImage clears them, and the other users here write each
// one.
QImage PooledImage(int width, int height) {
    return NewLargeImage(width, height, QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// A width or height of zero or less gives a null image, which callers pass on as an empty result.
QImage TgsSkinFunctions::NewImage(int width, int height) {
    if (width <= 0 || height <= 0) return QImage();
    QImage image = PooledImage(width, height);
    image.fill(Qt::transparent);
    return image;
}

QImage TgsSkinFunctions::ToPremultiplied(const QImage &image) {
    // QImage shares its data, so an image already in this format is returned without copying
    // pixels.
    if (image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied) return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Composes sourceRect over targetRect with opacity factor / 255, picking the nearest source pixel
// when the sizes differ. A factor above 255 counts as 255; one of 0 or less leaves the target
// untouched. Parts of sourceRect outside the source draw nothing, and a target in another format
// is converted in place, so the caller's image changes format.
void TgsSkinFunctions::Blend(QImage &target, const QRect &targetRect, const QImage &sourceIn, const QRect &sourceRect,
                             int factor, const QRect &clip) {
    if (target.isNull() || sourceIn.isNull() || factor <= 0) return;
    if (targetRect.width() <= 0 || targetRect.height() <= 0) return;
    if (sourceRect.width() <= 0 || sourceRect.height() <= 0) return;
    if (target.format() != QImage::Format_ARGB32_Premultiplied)
        target = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // This handle keeps the source data alive and shared. If the target is the same image, its
    // first scanLine call detaches it, and the loop goes on reading the original pixels.
    const QImage source = ToPremultiplied(sourceIn);
    factor = std::min(factor, 255);

    QRect area = targetRect.intersected(target.rect());
    // A null clip means no clipping at all; a clip that is not null but misses the target leaves
    // nothing to draw.
    if (!clip.isNull()) area = area.intersected(clip);
    if (area.isEmpty()) return;

    const int dw = targetRect.width(), dh = targetRect.height();
    const int sw = sourceRect.width(), sh = sourceRect.height();
    const bool scaled = dw != sw || dh != sh;
    // Nearest-pixel column map, computed once per call.
    std::vector<int> columns(area.width());
    for (int x = area.left(); x <= area.right(); ++x) {
        // Counted from targetRect and not from the clipped area, so clipping cuts the picture
        // without shifting its scale. A source 3 wide starting at 10, drawn 6 wide, gives columns
        // 10, 10, 11, 11, 12, 12. The product is 64-bit so that large sizes cannot overflow it.
        const int rel = x - targetRect.left();
        columns[x - area.left()] =
            sourceRect.left() + (scaled ? static_cast<int>(static_cast<int64_t>(rel) * sw / dw) : rel);
    }
    // The columns never decrease, so checking the first and last against these bounds covers the
    // whole row.
    const QRect srcBounds = source.rect();
    // Unscaled and inside the source: the row is a run of source pixels.
    const bool contiguous = !scaled && columns.front() >= srcBounds.left() && columns.back() <= srcBounds.right();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int rel = y - targetRect.top();
        const int sy = sourceRect.top() + (scaled ? static_cast<int>(static_cast<int64_t>(rel) * sh / dh) : rel);
        // Rows that fall outside the source leave the target's pixels as they were.
        if (sy < srcBounds.top() || sy > srcBounds.bottom()) continue;
        const auto *srcLine = reinterpret_cast<const uint32_t *>(source.constScanLine(sy));
        auto *dstLine = reinterpret_cast<uint32_t *>(target.scanLine(y)) + area.left();
        if (contiguous) {
            ComposeRow(dstLine, dstLine, srcLine + columns.front(), area.width(), uint32_t(factor));
            continue;
        }
        for (int i = 0; i < area.width(); ++i) {
            const int sx = columns[i];
            if (sx >= srcBounds.left() && sx <= srcBounds.right())
                dstLine[i] = Compose(dstLine[i], srcLine[sx], uint32_t(factor));
        }
    }
}

// Repeats sourceRect unscaled from the top left of targetRect. Each copy has the source's size,
// and targetRect is passed as the clip to cut the last ones: a piece 10 wide over 25 pixels starts
// at 0, 10 and 20, and the third shows 5 columns.
void TgsSkinFunctions::Tile(QImage &target, const QRect &targetRect, const QImage &source, const QRect &sourceRect) {
    // A step of zero would keep the loops below from ever ending.
    if (sourceRect.width() <= 0 || sourceRect.height() <= 0) return;
    if (targetRect.width() <= 0 || targetRect.height() <= 0) return;
    for (int y = targetRect.top(); y <= targetRect.bottom(); y += sourceRect.height()) {
        for (int x = targetRect.left(); x <= targetRect.right(); x += sourceRect.width()) {
            Blend(target, QRect(QPoint(x, y), sourceRect.size()), source, sourceRect, 255, targetRect);
        }
    }
}

namespace {

// Blend with factor 255 onto a fully transparent part of `target`: the same result as
// TgsSkinFunctions::Blend there (every pixel becomes the source's), without the per-pixel
// composition, and with each repeated source row copied from the row made before it (a
// stretched window centre repeats most of its rows).
void CopyOntoTransparent(QImage &target, const QRect &targetRect, const QImage &source, const QRect &sourceRect) {
    // Unlike Blend this converts nothing: both images must already be 32-bit premultiplied, as
    // PrepareSurface makes sure.
    if (targetRect.width() <= 0 || targetRect.height() <= 0) return;
    if (sourceRect.width() <= 0 || sourceRect.height() <= 0) return;
    const QRect area = targetRect.intersected(target.rect());
    if (area.isEmpty()) return;
    const int dw = targetRect.width(), dh = targetRect.height();
    const int sw = sourceRect.width(), sh = sourceRect.height();
    std::vector<int> columns(area.width());
    // Only the widths matter here: a piece stretched just in height still copies each new row in
    // one run.
    bool identity = dw == sw;
    for (int x = area.left(); x <= area.right(); ++x) {
        const int rel = x - targetRect.left();
        columns[x - area.left()] = sourceRect.left() + static_cast<int>(static_cast<int64_t>(rel) * sw / dw);
    }
    const QRect srcBounds = source.rect();
    identity = identity && columns.front() >= srcBounds.left() && columns.back() <= srcBounds.right();
    // Source rows start at 0, so -1 matches none and the first row drawn is read from the source.
    int previousRow = -1, previousY = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int rel = y - targetRect.top();
        const int sy = sourceRect.top() + static_cast<int>(static_cast<int64_t>(rel) * sh / dh);
        if (sy < srcBounds.top() || sy > srcBounds.bottom()) continue;
        auto *dstLine = reinterpret_cast<uint32_t *>(target.scanLine(y)) + area.left();
        // Source rows never decrease as y grows, so equal ones follow each other. A piece 2 rows
        // high stretched to 6 uses rows 0, 0, 0, 1, 1, 1: two are built from the source and four
        // are copied.
        if (sy == previousRow) {
            std::memcpy(dstLine, reinterpret_cast<const uint32_t *>(target.constScanLine(previousY)) + area.left(),
                        size_t(area.width()) * 4);
        } else {
            const auto *srcLine = reinterpret_cast<const uint32_t *>(source.constScanLine(sy));
            if (identity) {
                std::memcpy(dstLine, srcLine + columns.front(), size_t(area.width()) * 4);
            } else {
                for (int i = 0; i < area.width(); ++i) {
                    const int sx = columns[i];
                    if (sx >= srcBounds.left() && sx <= srcBounds.right()) dstLine[i] = srcLine[sx];
                }
            }
        }
        previousRow = sy;
        previousY = y;
    }
}

}  // namespace

// Corners keep their size, edges grow along one direction and the centre along both. A 30 x 30
// picture with borders of 10, made 100 x 50, keeps 10 x 10 corners, while its 10 x 10 centre
// becomes 80 x 30. All sizes, the borders included, count image pixels; no device pixel ratio is
// read here.
QImage TgsSkinFunctions::PrepareSurface(int width, int height, const QImage &srcIn, const TgsBorder &border,
                                        bool stretchBorder) {
    QImage result = NewImage(width, height);
    // A missing picture still gives a transparent image of the wanted size, but a size of zero or
    // less gives a null one.
    if (srcIn.isNull() || width <= 0 || height <= 0) return result;
    const QImage src = ToPremultiplied(srcIn);
    const int L = border.Left(), T = border.Top(), R = border.Right(), B = border.Bottom();
    const int w = src.width(), h = src.height();
    const int W = width, H = height;

    // The nine pieces do not overlap when the borders fit, so each lands on transparent
    // pixels and is a plain copy; otherwise later pieces are composed over earlier ones.
    const bool disjoint = L + R <= W && T + B <= H;
    // Borders that leave no room between them make the width or height of an edge or the centre
    // zero or negative; both functions return at once for such a piece.
    auto put = [&](const QRect &to, const QRect &from) {
        if (disjoint)
            CopyOntoTransparent(result, to, src, from);
        else
            Blend(result, to, src, from);
    };

    // Corners, unscaled.
    put(QRect(0, 0, L, T), QRect(0, 0, L, T));
    put(QRect(W - R, 0, R, T), QRect(w - R, 0, R, T));
    put(QRect(W - R, H - B, R, B), QRect(w - R, h - B, R, B));
    put(QRect(0, H - B, L, B), QRect(0, h - B, L, B));

    // Edges.
    const QRect srcTop(L, 0, w - L - R, T), dstTop(L, 0, W - L - R, T);
    const QRect srcRight(w - R, T, R, h - T - B), dstRight(W - R, T, R, H - T - B);
    const QRect srcBottom(L, h - B, w - L - R, B), dstBottom(L, H - B, W - L - R, B);
    const QRect srcLeft(0, T, L, h - T - B), dstLeft(0, T, L, H - T - B);
    // Tiling keeps the pattern of an edge at its drawn size. Tile composes through Blend, which
    // gives the same pixels as a copy where the target is still transparent.
    if (stretchBorder) {
        put(dstTop, srcTop);
        put(dstRight, srcRight);
        put(dstBottom, srcBottom);
        put(dstLeft, srcLeft);
    } else {
        Tile(result, dstTop, src, srcTop);
        Tile(result, dstRight, src, srcRight);
        Tile(result, dstBottom, src, srcBottom);
        Tile(result, dstLeft, src, srcLeft);
    }

    // Centre, always stretched.
    put(QRect(L, T, W - L - R, H - T - B), QRect(L, T, w - L - R, h - T - B));
    // The corners were put first, so where borders overlap, the edges and the centre lie over
    // them.
    return result;
}

// Opacity of step k out of `steps`. With 10 steps each adds 25.5: k = 1 gives 26 and k = 3 gives
// 76, as ties go to the even number. Values of k outside 0 to `steps` end at 0 or 255, and with no
// steps any positive k is the finished fade.
int TgsSkinFunctions::FadeFactor(uint8_t steps, int k) {
    if (steps == 0) return k > 0 ? 255 : 0;
    const double f = 255.0 / steps;
    return std::clamp(RoundEven(f * k), 0, 255);
}

// Forward, the destination fades in over a full source; reversed, the source fades out over a full
// destination. At step 3 of 10 the upper image has factor 76 forward and 178 reversed. They differ
// at the ends where pictures are transparent: forward starts with exactly the source, while
// reversed ends with exactly the destination.
QImage TgsSkinFunctions::PrepareFadeStep(const QImage &srcImage, const QImage &dstImage, uint8_t steps, uint8_t step,
                                         bool reversed) {
    // The frame has the source's logical size, at the finer resolution of the two images (a
    // fade that began before its owner moved to a denser screen ends at the new density).
    const qreal srcRatio = srcImage.devicePixelRatio();
    const qreal ratio = dstImage.isNull() ? srcRatio : std::max(srcRatio, dstImage.devicePixelRatio());
    if (!srcImage.isNull() && srcImage.size() == dstImage.size() &&
        srcImage.format() == QImage::Format_ARGB32_Premultiplied &&
        dstImage.format() == QImage::Format_ARGB32_Premultiplied) {
        // The usual case, two state images of one skin: both blends in one pass, with the
        // same arithmetic as Blend (lower image copied, upper scaled and composed over it).
        const QImage &lower = reversed ? dstImage : srcImage;
        const QImage &upper = reversed ? srcImage : dstImage;
        const uint32_t factor =
            uint32_t(reversed ? FadeFactor(steps, int(steps) - int(step)) : FadeFactor(steps, step));
        const int width = srcImage.width(), height = srcImage.height();
        // No fill is needed, since each row is either copied or composed in full.
        QImage result = PooledImage(width, height);
        for (int y = 0; y < height; ++y) {
            const auto *lo = reinterpret_cast<const uint32_t *>(lower.constScanLine(y));
            const auto *up = reinterpret_cast<const uint32_t *>(upper.constScanLine(y));
            auto *out = reinterpret_cast<uint32_t *>(result.scanLine(y));
            if (factor == 0)
                std::memcpy(out, lo, size_t(width) * 4);
            else
                ComposeRow(out, lo, up, width, factor);
        }
        result.setDevicePixelRatio(ratio);
        return result;
    }
    // A source of 100 x 40 at ratio 1 fading to an image at ratio 2 gets a 200 x 80 frame, so its
    // logical size stays 100 x 40. The frame must start transparent because Blend composes onto
    // it.
    QImage result = ratio == srcRatio ? NewImage(srcImage.width(), srcImage.height())
                                      : NewImage(qRound(srcImage.width() / srcRatio * ratio),
                                                 qRound(srcImage.height() / srcRatio * ratio));
    if (srcImage.isNull()) return result;
    result.setDevicePixelRatio(ratio);
    // Both images are stretched over the whole frame, whatever their own pixel sizes.
    const QRect whole = result.rect();
    const QRect dstRect = dstImage.rect();
    if (!reversed) {
        Blend(result, whole, srcImage, srcImage.rect(), 255);
        if (!dstImage.isNull()) Blend(result, whole, dstImage, dstRect, FadeFactor(steps, step));
    } else {
        if (!dstImage.isNull()) Blend(result, whole, dstImage, dstRect, 255);
        Blend(result, whole, srcImage, srcImage.rect(), FadeFactor(steps, int(steps) - int(step)));
    }
    return result;
}

// Weighs red, green and blue by 30, 59 and 11 percent and keeps alpha. The channels stay
// premultiplied: a weighted mean of values not above alpha is not above alpha either, so the
// result is valid without dividing by alpha.
QImage TgsSkinFunctions::ConvertToGrayscale(const QImage &image) {
    if (image.isNull()) return QImage();
    // grey[v] for v = 30 r + 59 g + 11 b: v / 100 rounded, ties to even.
    static const auto grey = [] {
        // The weights add up to 100, so the largest index is 255 * 100 = 25500. The table is
        // filled once, on the first call.
        std::array<uint8_t, 25501> table{};
        for (uint32_t v = 0; v < table.size(); ++v) {
            uint32_t q = v / 100;
            const uint32_t rem = v % 100;
            // Red 200, green 100 and blue 50 give 12450: the remainder is 50 and 124 is even, so
            // the grey is 124.
            if (rem > 50 || (rem == 50 && (q & 1))) ++q;
            table[v] = uint8_t(q);
        }
        return table;
    }();
    const QImage source = ToPremultiplied(image);
    const int width = source.width(), height = source.height();
    QImage result = PooledImage(width, height);
    for (int y = 0; y < height; ++y) {
        const auto *in = reinterpret_cast<const uint32_t *>(source.constScanLine(y));
        auto *line = reinterpret_cast<uint32_t *>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uint32_t p = in[x];
            const uint32_t q = grey[30 * ((p >> 16) & 0xff) + 59 * ((p >> 8) & 0xff) + 11 * (p & 0xff)];
            line[x] = (p & 0xff000000u) | (q << 16) | (q << 8) | q;
        }
    }
    result.setDevicePixelRatio(source.devicePixelRatio());
    return result;
}

// Uses the point size as a pixel size, so 12 points become 12 pixels at any screen resolution.
// Pass the original font, never a result of this function: a second pass would read 12 pixels as 9
// points and shrink the text.
QFont TgsSkinFunctions::SkinFont(const QFont &font) {
    QFont f(font);
    double points = font.pointSizeF();
    // A font set in pixels reports no point size; its pixels are converted at 96 per inch, so 16
    // pixels count as 12 points.
    if (points <= 0 && font.pixelSize() > 0) points = font.pixelSize() * 72.0 / 96.0;
    if (points <= 0) points = 12;
    f.setPixelSize(std::max(1, RoundEven(points)));
    f.setStrikeOut(false);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// `y` is the top of the line, while drawText expects the baseline, hence the added ascent. The
// colour's alpha is dropped.
void TgsSkinFunctions::TextOut(QPainter &canvas, const QFont &font, const QColor &color, int x, int y,
                               const QString &text) {
    if (text.isEmpty()) return;
    const QFont f = SkinFont(font);
    canvas.save();
    canvas.setRenderHint(QPainter::TextAntialiasing, true);
    canvas.setFont(f);
    canvas.setPen(QColor(color.red(), color.green(), color.blue()));  // opaque solid brush
    canvas.drawText(QPointF(x, y + QFontMetricsF(f).ascent()), text);
    canvas.restore();
}

// Measures with the same font that TextOut draws with, so both agree on the width. This is the
// advance, where following text would start, and not the extent of the ink.
int TgsSkinFunctions::TextWidth(const QFont &font, const QString &text) {
    return RoundEven(QFontMetricsF(SkinFont(font)).horizontalAdvance(text));
}

// Measured in bold whatever the font's own weight, so a caption keeps its line height when it
// switches to bold. The text plays no part: the result is the height of one line.
int TgsSkinFunctions::TextHeight(const QFont &font, const QString &) {
    QFont f = SkinFont(font);
    f.setBold(true);
    return RoundEven(QFontMetricsF(f).height());
}

// Splits an image into two opaque ones: the colour as stored, still multiplied by alpha, and the
// alpha as grey. Pixel 0x80402010 gives colour 0xff402010 and mask 0xff808080, and
// MergeColorAndMask turns these back into 0x80402010 without a division.
void TgsSkinFunctions::SplitToColorAndMask(const QImage &sourceIn, QImage &color, QImage &mask) {
    const QImage source = ToPremultiplied(sourceIn);
    color = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
    mask = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        const auto *s = reinterpret_cast<const uint32_t *>(source.constScanLine(y));
        auto *c = reinterpret_cast<uint32_t *>(color.scanLine(y));
        auto *m = reinterpret_cast<uint32_t *>(mask.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const uint32_t a = s[x] >> 24;
            c[x] = 0xff000000u | (s[x] & 0x00ffffffu);
            m[x] = 0xff000000u | (a << 16) | (a << 8) | a;
        }
    }
    color.setDevicePixelRatio(source.devicePixelRatio());
    mask.setDevicePixelRatio(source.devicePixelRatio());
}

void TgsSkinFunctions::MergeColorAndMask(const QImage &colorIn, const QImage &maskIn, QImage &target) {
    const QImage color = ToPremultiplied(colorIn);
    const QImage mask = ToPremultiplied(maskIn);
    // Only the area common to both images is merged, counted from the top left.
    const QSize size = color.size().boundedTo(mask.size());
    // Every pixel is written below: a target of the right kind is reused as it is.
    if (target.size() != size || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        const auto *c = reinterpret_cast<const uint32_t *>(color.constScanLine(y));
        const auto *m = reinterpret_cast<const uint32_t *>(mask.constScanLine(y));
        auto *t = reinterpret_cast<uint32_t *>(target.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The mask is taken as grey, so its red channel stands for all three.
            const uint32_t a = (m[x] >> 16) & 0xff;
            // A premultiplied channel may not exceed its alpha; the limit matters when colour or
            // mask was changed after the split.
            const uint32_t r = std::min<uint32_t>((c[x] >> 16) & 0xff, a);
            const uint32_t g = std::min<uint32_t>((c[x] >> 8) & 0xff, a);
            const uint32_t b = std::min<uint32_t>(c[x] & 0xff, a);
            t[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    target.setDevicePixelRatio(color.devicePixelRatio());
}

// Smoothing is switched on only when the image's ratio differs from the device's, and the
// painter's hint is put back afterwards. The painter's own transform plays no part in that choice.
void TgsSkinFunctions::DrawImage(QPainter &painter, const QPoint &at, const QImage &image) {
    if (image.isNull()) return;
    const qreal deviceRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool scaled = !SameRatio(image.devicePixelRatio(), deviceRatio);
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    if (scaled && !smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(at, image);
    if (scaled && !smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

QImage TgsSkinFunctions::ToLogicalPixels(const QImage &imageIn) {
    const qreal ratio = imageIn.devicePixelRatio();
    if (imageIn.isNull() || SameRatio(ratio, 1.0)) return imageIn;
    const QImage image = ToPremultiplied(imageIn);
    const int k = qRound(ratio);
    // A ratio such as 1.5 has no whole block of pixels to average, so 150 pixels are scaled
    // smoothly to 100.
    if (!SameRatio(ratio, k) || k < 1) {
        QImage scaled = image.scaled(qRound(image.width() / ratio), qRound(image.height() / ratio),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The scaled image can carry the old ratio along, which would make it count as smaller
        // than it now is.
        scaled.setDevicePixelRatio(1.0);
        return scaled;
    }
    // Whole ratios: each logical pixel is the mean of the k x k device pixels it covers, the
    // value a picture drawn at 100% has there.
    const int width = image.width() / k, height = image.height() / k;
    QImage result = PooledImage(width, height);
    if (k == 2) {
        // Two channels at a time in 16-bit lanes: four 8-bit values sum to at most 1020.
        for (int y = 0; y < height; ++y) {
            const auto *a = reinterpret_cast<const uint32_t *>(image.constScanLine(2 * y));
            const auto *b = reinterpret_cast<const uint32_t *>(image.constScanLine(2 * y + 1));
            auto *out = reinterpret_cast<uint32_t *>(result.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const uint32_t p0 = a[2 * x], p1 = a[2 * x + 1], p2 = b[2 * x], p3 = b[2 * x + 1];
                // The added 2 in each lane rounds to nearest with halves up: 10 + 10 + 11 + 11 =
                // 42, plus 2 is 44, and >> 2 gives 11. The averaging is done on premultiplied
                // values, so transparent pixels do not tint the result.
                const uint32_t rb =
                    (p0 & 0x00ff00ffu) + (p1 & 0x00ff00ffu) + (p2 & 0x00ff00ffu) + (p3 & 0x00ff00ffu) + 0x00020002u;
                const uint32_t ag = ((p0 >> 8) & 0x00ff00ffu) + ((p1 >> 8) & 0x00ff00ffu) + ((p2 >> 8) & 0x00ff00ffu) +
                                    ((p3 >> 8) & 0x00ff00ffu) + 0x00020002u;
                out[x] = ((rb >> 2) & 0x00ff00ffu) | (((ag >> 2) & 0x00ff00ffu) << 8);
            }
        }
        return result;
    }
    // The same mean for larger blocks; at ratio 3, n is 9 and adding 4 before the division rounds
    // to nearest.
    const uint32_t n = uint32_t(k * k);
    for (int y = 0; y < height; ++y) {
        auto *out = reinterpret_cast<uint32_t *>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < k; ++dy) {
                const auto *in = reinterpret_cast<const uint32_t *>(image.constScanLine(y * k + dy)) + x * k;
                for (int dx = 0; dx < k; ++dx) {
                    const uint32_t p = in[dx];
                    sum[0] += p >> 24;
                    sum[1] += (p >> 16) & 0xff;
                    sum[2] += (p >> 8) & 0xff;
                    sum[3] += p & 0xff;
                }
            }
            out[x] = ((sum[0] + n / 2) / n) << 24 | ((sum[1] + n / 2) / n) << 16 | ((sum[2] + n / 2) / n) << 8 |
                     (sum[3] + n / 2) / n;
        }
    }
    return result;
}

// Collects the runs of inside pixels per row and joins equal neighbouring rows into one band. Rows
// 0 to 4 with the run [2, 8) and rows 5 to 9 with [0, 10) give two rectangles, 6 x 5 at (2, 0) and
// 10 x 5 at (0, 5). The region is in logical pixels. In colour mode a transparent pixel without
// colour counts as inside too.
QRegion TgsSkinFunctions::RegionFromImage(const QImage &imageIn, uint8_t transparency, bool colorMode) {
    QRegion region;
    if (imageIn.isNull()) return region;
    const QImage image = ToPremultiplied(ToLogicalPixels(imageIn));
    const int width = image.width();
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previous, current;  // runs [x0, x1) of the row band
    int bandTop = 0;
    size_t bandStart = 0;  // index in rects where the open band's rectangles begin
    auto closeBand = [&](int bottom) {
        for (size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(bottom);
    };
    // A pixel is inside when (p & mask) compares as wanted: alpha >= transparency, or no colour.
    const int height = image.height();
    auto scanRow = [&](const uint32_t *line, auto inside) {
        int x = 0;
        while (x < width) {
            while (x < width && !inside(line[x])) ++x;
            const int x0 = x;
            while (x < width && inside(line[x])) ++x;
            if (x > x0) current.emplace_back(x0, x);
        }
    };
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        current.clear();
        if (colorMode)
            scanRow(line, [](uint32_t p) { return (p & 0x00ffffffu) == 0; });
        else
            scanRow(line, [transparency](uint32_t p) { return (p >> 24) >= transparency; });
        if (y > 0 && current == previous) continue;  // the open band grows by one row
        // The old band must get its bottom before bandStart moves on, or its rectangles would stay
        // one row high. At y = 0 there are none yet.
        closeBand(y - 1);
        bandTop = y;
        bandStart = rects.size();
        for (const auto &[x0, x1] : current) rects.emplace_back(x0, bandTop, x1 - x0, 1);
        // Leaves the older runs in `current`, which is cleared at the start of the next row.
        previous.swap(current);
    }
    closeBand(height - 1);
    // setRects takes the list as it is and needs it sorted by top, then left, without overlaps and
    // with equal tops and heights within a band; the scan order provides that.
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

void TgsSkinFunctions::DrawFocusMark(QPainter &painter, const QRect &r, const QColor &colour) {
    painter.save();
    painter.setPen(QPen(colour, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws one pixel beyond the rectangle's width and height, so a 10 x 10 mark
    // is drawn as 9 x 9 to stay inside `r`.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.restore();
}
