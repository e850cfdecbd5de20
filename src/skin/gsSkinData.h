#pragma once

#include <QImage>
#include <QList>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <vector>

#include "skin/gsPicture.h"
#include "skin/gsSkinFunctions.h"

// One skin picture cut into up to four state images laid side by side (normal, over,
// active, region), each assembled by nine-slice to the size the owner asks for, plus the
// window region derived from them. The derived images are rebuilt on every change of the
// picture, states, borders, stretch mode, transparency or size, and kept until the next
// change, so owners paint them without assembling anything per paint.
//
// After each rebuild the owner's callback runs (a fade effect, panel, check box, edit or
// layered window rebuilds its own look from it).
//
// Dense screens: besides the picture for screens at 100%, a skin can hold variants of the
// same picture drawn at a higher resolution (QImage::devicePixelRatio says which; the
// program's own pictures come as NAME.png and NAME@2x.png). The owner says how many device
// pixels one of its pixels covers (SetDevicePixelRatio) and the derived images are assembled
// from the variant that suits it and carry its ratio, so QPainter draws them at their
// logical size, one picture pixel to one screen pixel. Border, Margin, Width, Height,
// NaturalSize and Region are always in logical pixels.
class TgsSkinData {
public:
    explicit TgsSkinData(std::function<void()> ownerChanged = {});
    TgsSkinData(const TgsSkinData &) = delete;
    TgsSkinData &operator=(const TgsSkinData &) = delete;

    // The owner told after each rebuild.
    void SetOnChanged(std::function<void()> ownerChanged) { FOnChanged = std::move(ownerChanged); }

    const QImage &Picture() const { return FPictures.Image(); }
    // Always rebuilds (a picture's content may change without its identity changing).
    // Drops the high-resolution variants of the previous picture.
    void SetPicture(const QImage &picture);
    // Adds a variant of the picture for denser screens; its devicePixelRatio (above the
    // picture's own) says for which. Rebuilds when it becomes the variant in use.
    void AddPictureVariant(const QImage &variant);
    const QList<QImage> &PictureVariants() const { return FPictures.Variants(); }
    // The picture with its variants.
    const TgsPicture &Pictures() const { return FPictures; }
    // Loads the picture from a file or Qt resource path, with its "NAME@2x" sibling as the
    // variant for screens at 200% when there is one; false (and nothing changed) when the
    // picture cannot be read.
    bool LoadPicture(const QString &path);

    // Device pixels per logical pixel where the owner paints (QWidget::devicePixelRatioF);
    // picks the picture variant to assemble from. Rebuilds only when that choice changes.
    qreal DevicePixelRatio() const { return FDevicePixelRatio; }
    void SetDevicePixelRatio(qreal ratio);
    // The picture the derived images are assembled from at the current ratio.
    const QImage &ActivePicture() const;

    // Number of state images in the picture, 1 to 4 (values outside are clamped).
    int States() const { return FStates; }
    void SetStates(int states);

    TgsBorder &Border() { return FBorder; }
    const TgsBorder &Border() const { return FBorder; }

    bool Stretch() const { return FStretch; }
    void SetStretch(bool stretch);

    // Inner margins for the owner's content; not used in drawing here.
    TgsBorder &Margin() { return FMargin; }
    const TgsBorder &Margin() const { return FMargin; }

    // Alpha from which a pixel counts as part of the region.
    uint8_t RegionTransparency() const { return FRegionTransparency; }
    void SetRegionTransparency(uint8_t value);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // A width of 0 means the picture's width / States, a height of 0 the picture's height.
    // Rebuilds when the size changes.
    void SetWidthHeight(int width, int height);
    // The size of one state slice of the picture (0 x 0 without a picture).
    QSize NaturalSize() const;

    // Copies picture (with its variants), states, border, stretch, margin, transparency,
    // then the size. The device pixel ratio stays the owner's.
    void Assign(const TgsSkinData &source);

    // Rebuilds the derived images and the region, then tells the owner.
    void Changed();

    const QImage &NormalImage() const { return FNormalImage; }
    const QImage &OverImage() const { return FOverImage; }
    const QImage &ActiveImage() const { return FActiveImage; }
    const QImage &RegionImage() const { return FRegionImage; }
    // Made on first use after each rebuild: most skins are never shown disabled.
    const QImage &DisabledImage() const;
    const QRegion &Region() const { return FRegion; }

private:
    void Rebuild();

    TgsPicture FPictures;  // the picture and its denser variants
    qreal FDevicePixelRatio = 1.0;
    QImage FWorkImage;
    qint64 FWorkKey = -1;
    std::vector<QImage> FSlices;
    int FStates = 3;
    TgsBorder FBorder;
    bool FStretch = true;
    TgsBorder FMargin;
    uint8_t FRegionTransparency = 200;
    int FWidth = 50;
    int FHeight = 30;
    bool FAssigning = false;  // one rebuild for a whole Assign

    QImage FNormalImage, FOverImage, FActiveImage, FRegionImage;
    mutable QImage FDisabledImage;
    mutable bool FDisabledStale = false;
    QRegion FRegion;
    std::function<void()> FOnChanged;
};
