#pragma once

#include <QImage>

// Images of a window's size (a popup menu's layers: about a megabyte each) in memory offered
// for transparent huge pages. A fresh heap block of that size costs hundreds of 4 KiB page
// faults on first touch, which on some machines outweighs all the drawing; a 2 MiB page
// costs one. Released blocks are kept for the next images (a few at most), so reopening a
// menu finds its memory warm. The pixels are not initialised: fill or overwrite them. Falls
// back to an ordinary QImage elsewhere or when the system refuses the mapping. Copies and
// conversions are ordinary QImages.
QImage NewLargeImage(int Width, int Height, QImage::Format Format = QImage::Format_ARGB32_Premultiplied);
// A copy of Source in such memory, pixel for pixel.
QImage CopyToLargeImage(const QImage &Source);
