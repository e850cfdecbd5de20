#pragma once

#include <QImage>
#include <QList>

#include "skin/gsPicture.h"

class QPainter;

// A list of same-sized pictures addressed by index, the way menus pick their icons. Width and
// Height are the cell's logical size; a picture can bring variants for denser screens, and
// Draw uses the one that suits the device it paints on.
class TImageList {
public:
    TImageList(int width = 16, int height = 16);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }

    // Pictures of another size are scaled to the list's size so every slot lines up (a
    // variant to the size times its device pixel ratio).
    int Add(const TgsPicture &picture);
    void Clear() { FImages.clear(); }
    // Picture `index` for a device of `ratio` (null when out of range).
    QImage Image(int index, qreal ratio = 1.0) const;

    // Draws picture `index` with its top-left corner at (x, y), in the cell's logical size;
    // out-of-range indexes draw nothing.
    void Draw(QPainter &painter, int x, int y, int index) const;

private:
    QImage Fit(const QImage &image) const;

    int FWidth;
    int FHeight;
    QList<TgsPicture> FImages;
};
