#include "skin/ImageList.h"

#include <QPainter>

TImageList::TImageList(int width, int height) : FWidth(width > 0 ? width : 1), FHeight(height > 0 ? height : 1) {}

int TImageList::Add(const QImage& image)
{
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (img.size() != QSize(FWidth, FHeight))
        img = img.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FImages.append(img);
    return int(FImages.size()) - 1;
}

QImage TImageList::Image(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return FImages.at(index);
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const
{
    if (index < 0 || index >= Count())
        return;
    painter.drawImage(x, y, FImages.at(index));
}
