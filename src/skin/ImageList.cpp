/*
 * Keeps pictures fitted to one cell size. Add sends the base image and each variant through Fit,
 * and Image and Draw then choose the one for the wanted density.
 */
#include "skin/ImageList.h"

#include <QPaintDevice>
#include <QPainter>

#include "skin/gsSkinFunctions.h"

TImageList::TImageList(int width, int height) : FWidth(width > 0 ? width : 1), FHeight(height > 0 ? height : 1) {}

QImage TImageList::Fit(const QImage &image) const {
    const qreal ratio = image.devicePixelRatio();
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The cell is counted in device pixels: 16 logical pixels at ratio 1.5 make 24, so a variant
    // of another size is scaled to 24 x 24.
    const QSize cell(qRound(FWidth * ratio), qRound(FHeight * ratio));
    if (img.size() != cell) {
        img = img.scaled(cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        img.setDevicePixelRatio(ratio);
    }
    return img;
}

int TImageList::Add(const TgsPicture &picture) {
    // The variants are fitted separately, each at its own ratio.
    TgsPicture fitted(Fit(picture.Image()));
    for (const QImage &variant : picture.Variants()) fitted.AddVariant(Fit(variant));
    FImages.append(fitted);
    return int(FImages.size()) - 1;
}

QImage TImageList::Image(int index, qreal ratio) const {
    if (index < 0 || index >= Count()) return {};
    return FImages.at(index).ForRatio(ratio);
}

void TImageList::Draw(QPainter &painter, int x, int y, int index) const {
    if (index < 0 || index >= Count()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    TgsSkinFunctions::DrawImage(painter, QPoint(x, y), FImages.at(index).ForRatio(ratio));
}
