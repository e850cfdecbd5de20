#pragma once

#include <QImage>

// Images of a window's size (a popup menu's layers, a window skin, a fade frame: up to a few
// megabytes each) in the platform's large-block memory (platform/LargeMemory.h), offered for
// transparent huge pages. A fresh heap block of that size costs hundreds of 4 KiB page faults
// on first touch, which on some machines outweighs all the drawing; a 2 MiB page costs one.
// Released blocks are kept for the next images (up to 48 MiB), so reopening a menu or the
// next fade frame finds its memory warm. The pixels are not initialised: fill or overwrite
// them. Small images are ordinary QImages, and so are copies and conversions.
QImage NewLargeImage(int Width, int Height, QImage::Format Format = QImage::Format_ARGB32_Premultiplied);
// A copy of Source in such memory, pixel for pixel.
QImage CopyToLargeImage(const QImage &Source);
