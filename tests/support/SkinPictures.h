#pragma once

#include <QImage>

// A window skin for the tests: an opaque body with a faint 6-pixel shadow round it.
inline QImage WindowPicture() {
    QImage picture(60, 60, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgba(0, 0, 0, 60));
    for (int y = 6; y < 54; ++y)
        for (int x = 6; x < 54; ++x) picture.setPixel(x, y, qRgba(250, 250, 250, 255));
    return picture;
}
