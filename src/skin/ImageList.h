#pragma once

#include <QImage>
#include <QList>

class QPainter;

// A list of same-sized pictures addressed by index, the way menus pick their icons.
class TImageList
{
public:
    TImageList(int width = 16, int height = 16);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }

    // Pictures of another size are scaled to the list's size so every slot lines up.
    int Add(const QImage& image);
    void Clear() { FImages.clear(); }
    QImage Image(int index) const;

    // Draws picture `index` with its top-left corner at (x, y); out-of-range indexes draw nothing.
    void Draw(QPainter& painter, int x, int y, int index) const;

private:
    int FWidth;
    int FHeight;
    QList<QImage> FImages;
};
