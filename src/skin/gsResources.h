#pragma once

#include <QImage>
#include <QString>

// The program's own pictures and font, compiled into vt_skin as Qt resources (rendered from
// the SVG sources under resources/ by tools/render-pictures.sh). Pictures are found by the
// names the windows and menus use: "WINDOW_FRAME", "setup", "stars-5", "FLAG_DE", "NN", ...
class TgsResources {
public:
    // Resource path of a named picture, e.g. ":/pictures/WINDOW_FRAME.png".
    static QString PicturePath(const QString &name);
    static bool HasPicture(const QString &name);
    // The picture in the toolkit's format (premultiplied ARGB32); a null image when the
    // program carries no picture of that name.
    static QImage Picture(const QString &name);
    // A country flag: "FLAG_" + the upper-case code, 26 x 26 (menus) or 20 x 20 (lists);
    // "NN" gives the no-country picture. Null when there is none.
    static QImage Flag(const QString &code, int size = 26);
    // All names of one picture folder ("" for the main one, "20" for the small flags).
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
