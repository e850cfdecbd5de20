#pragma once

#include <QFont>
#include <QImage>
#include <QString>

#include "skin/gsPicture.h"

// The program's own pictures and font, compiled into vt_skin as Qt resources (rendered from
// the SVG sources under resources/ by tools/render-pictures.sh). Pictures are found by the
// names the windows and menus use: "WINDOW_FRAME", "setup", "stars-5", "FLAG_DE", "NN", ...
class TgsResources {
public:
    // Resource path of a named picture, e.g. ":/pictures/WINDOW_FRAME.png".
    static QString PicturePath(const QString &name);
    static bool HasPicture(const QString &name);
    // The picture in the toolkit's format (premultiplied ARGB32); a null image when the
    // program carries no picture of that name. With `devicePixelRatio` above 1 (a screen at
    // more than 100%) the picture drawn at twice the size is given where there is one, with
    // its ratio set, so it is drawn at the same logical size, only sharper.
    static QImage Picture(const QString &name, qreal devicePixelRatio = 1.0);
    // A country flag: "FLAG_" + the upper-case code, 26 x 26 (menus) or 20 x 20 (lists);
    // "NN" gives the no-country picture. Null when there is none. `devicePixelRatio` as for
    // Picture.
    static QImage Flag(const QString &code, int size = 26, qreal devicePixelRatio = 1.0);
    // The picture, or the flag, together with its twice-size variant when a screen of this
    // session is dense enough to use it (QGuiApplication::devicePixelRatio, the densest
    // screen's). The variants are not read otherwise: a large one (the window frame's) costs
    // more to decode than all the rest of a window.
    static TgsPicture DensePicture(const QString &name);
    static TgsPicture DenseFlag(const QString &code, int size = 26);
    // A font of the family at `pixels` pixels high.
    static QFont PixelFont(const QString &family, int pixels, bool bold = false);
    // All names of one picture folder ("" for the main one, "20" for the small flags); the
    // twice-size variants ("NAME@2x") are not listed.
    static QStringList PictureNames(const QString &folder = QString());

    // Registers the program's font (a Helvetica-metric face, regular and bold) for this
    // process and makes "Helvetica" resolve to it. Safe to call more than once; returns
    // the family name, empty when the font could not be registered (no QGuiApplication).
    static QString RegisterProgramFont();
    // Removes the program's font again (at shutdown).
    static void UnregisterProgramFont();
    // The family name of the program's font once registered, else empty.
    static QString ProgramFontFamily();
};
