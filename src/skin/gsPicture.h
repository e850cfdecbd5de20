#pragma once

#include <QImage>
#include <QList>
#include <QString>

class TgsSkinData;

// A picture together with variants of it for denser screens, each with its devicePixelRatio
// set (the program's own pictures come as NAME.png and NAME@2x.png). A plain QImage converts
// to a picture without variants, so a control that takes a TgsPicture takes a QImage as
// before. Sizes a control derives from a picture are those of the plain one (Image()), its
// logical size; the variants only make it sharper.
class TgsPicture {
public:
    TgsPicture() = default;
    TgsPicture(const QImage &image) : FImage(image) {}  // NOLINT(google-explicit-constructor)

    // "PATH.png" with its "PATH@2x.png" sibling as the variant for 200% when there is one;
    // null when the picture cannot be read.
    static TgsPicture Load(const QString &path);
    // Qt's name for a picture's twice-size sibling: "name.png" -> "name@2x.png".
    static QString DensePath(const QString &path);

    const QImage &Image() const { return FImage; }
    bool IsNull() const { return FImage.isNull(); }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }

    const QList<QImage> &Variants() const { return FVariants; }
    // Adds a variant; its devicePixelRatio (above the plain picture's) says for which screens.
    // One variant per ratio: a second one replaces the first.
    void AddVariant(const QImage &variant);

    // The image to draw where one logical pixel covers `ratio` device pixels: the least dense
    // one at least as dense as that, else the densest (drawn at its ratio it then needs no
    // scaling, or only scaling down).
    const QImage &ForRatio(qreal ratio) const;

    // Gives a skin this picture and its variants.
    void ApplyTo(TgsSkinData &skin) const;

private:
    QImage FImage;
    QList<QImage> FVariants;  // by rising ratio
};
