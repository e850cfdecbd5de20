/*
 * Builds the state images and the hit region of a skin from one picture and keeps them until a
 * property changes. The setters store a value and go through Changed, which runs Rebuild and then
 * the owner's callback, so the owner sees finished images. Rebuild works in two stages: it cuts
 * the active picture into state slices, cached by image key, then assembles each slice to the
 * current size. The grey disabled image is left for its first use.
 */
#include "skin/gsSkinData.h"

#include <algorithm>

// Both borders call back into this very object, so editing one through Border() or Margin()
// rebuilds the skin without a separate call.
TgsSkinData::TgsSkinData(std::function<void()> ownerChanged)
    : FBorder([this] { Changed(); }), FMargin([this] { Changed(); }), FOnChanged(std::move(ownerChanged)) {}

void TgsSkinData::SetPicture(const QImage &picture) {
    FPictures = TgsPicture(picture);
    Changed();
}

void TgsSkinData::AddPictureVariant(const QImage &variant) {
    const qint64 before = ActivePicture().cacheKey();
    FPictures.AddVariant(variant);
    // The cache key tells whether the choice of picture moved. At ratio 1 with a plain picture of
    // ratio 1, adding a variant of ratio 2 leaves it alone and costs no rebuild.
    if (ActivePicture().cacheKey() != before) Changed();
}

bool TgsSkinData::LoadPicture(const QString &path) {
    // Loading into a local first keeps the current picture intact when the read fails.
    TgsPicture pictures = TgsPicture::Load(path);
    if (pictures.IsNull()) return false;
    FPictures = pictures;
    Changed();
    return true;
}

void TgsSkinData::SetDevicePixelRatio(qreal ratio) {
    // Written as a negation so that NaN, like zero and negative values, becomes 1.
    if (!(ratio > 0)) ratio = 1.0;
    if (TgsSkinFunctions::SameRatio(ratio, FDevicePixelRatio)) return;
    const qint64 before = ActivePicture().cacheKey();
    FDevicePixelRatio = ratio;
    if (ActivePicture().cacheKey() != before) Changed();
}

const QImage &TgsSkinData::ActivePicture() const {
    return FPictures.ForRatio(FDevicePixelRatio);
}

void TgsSkinData::SetStates(int states) {
    // Clamping comes before the comparison, so asking for 9 states when there are already 4
    // rebuilds nothing.
    states = std::clamp(states, 1, 4);
    if (states == FStates) return;
    FStates = states;
    Changed();
}

void TgsSkinData::SetStretch(bool stretch) {
    if (stretch == FStretch) return;
    FStretch = stretch;
    Changed();
}

void TgsSkinData::SetRegionTransparency(uint8_t value) {
    if (value == FRegionTransparency) return;
    FRegionTransparency = value;
    Changed();
}

QSize TgsSkinData::NaturalSize() const {
    const QImage &picture = FPictures.Image();
    if (picture.isNull()) return QSize(0, 0);
    const qreal ratio = picture.devicePixelRatio();
    // The state width is a whole number of picture pixels before the ratio applies: 100 pixels in
    // 3 states give 33.
    return QSize(qRound(picture.width() / FStates / ratio), qRound(picture.height() / ratio));
}

void TgsSkinData::SetWidthHeight(int width, int height) {
    // Zero is resolved now and stored as a number, so a later change of picture or states does not
    // resize the skin until this is called again.
    if (width == 0) width = NaturalSize().width();
    if (height == 0) height = NaturalSize().height();
    if (width == FWidth && height == FHeight) return;
    FWidth = width;
    FHeight = height;
    Changed();
}

void TgsSkinData::Assign(const TgsSkinData &source) {
    if (&source == this) return;
    // The setters would rebuild after every property; one rebuild at the end is the same.
    FAssigning = true;
    FPictures = source.FPictures;
    SetStates(source.FStates);
    FBorder.Assign(source.FBorder);
    SetStretch(source.FStretch);
    FMargin.Assign(source.FMargin);
    SetRegionTransparency(source.FRegionTransparency);
    // The flag must drop before the final Changed, which would otherwise return at once. The size
    // is copied directly, as SetWidthHeight would replace a zero by the natural size.
    FAssigning = false;
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    Changed();
}

void TgsSkinData::Changed() {
    if (FAssigning) return;
    Rebuild();
    if (FOnChanged) FOnChanged();
}

void TgsSkinData::Rebuild() {
    // The working copy and its state slices change only with the picture or the number of
    // states; a resize reuses them.
    const QImage &picture = ActivePicture();
    // The slice count is compared too, because a new number of states needs new cuts from the same
    // picture.
    if (FWorkKey != picture.cacheKey() || FSlices.size() != size_t(FStates)) {
        FWorkImage = TgsSkinFunctions::ToPremultiplied(picture);
        FWorkKey = picture.cacheKey();
        FSlices.clear();
        // Columns left over by the division belong to no slice: 100 pixels in 3 states use 99.
        const int sw = FWorkImage.width() / FStates;
        if (sw > 0 && FWorkImage.height() > 0) {
            for (int k = 0; k < FStates; ++k)
                FSlices.push_back(FStates == 1 ? FWorkImage : FWorkImage.copy(k * sw, 0, sw, FWorkImage.height()));
        }
    }
    const int w = FWorkImage.width() / FStates;
    const int h = FWorkImage.height();
    if (w <= 0 || h <= 0 || FSlices.size() != size_t(FStates)) return;

    // A denser picture is assembled in its own pixels: sizes and borders are scaled by its
    // ratio, and the images carry that ratio so they are drawn at the logical size.
    const qreal ratio = picture.devicePixelRatio();
    const bool dense = !TgsSkinFunctions::SameRatio(ratio, 1.0);
    // At ratio 2, a 50 x 30 skin with borders of 4 is assembled as 100 x 60 with borders of 8.
    const int width = dense ? qRound(FWidth * ratio) : FWidth;
    const int height = dense ? qRound(FHeight * ratio) : FHeight;
    // This temporary border has no callback, so filling it in does not start another rebuild.
    TgsBorder scaledBorder;
    if (dense) {
        scaledBorder.SetLeft(qRound(FBorder.Left() * ratio));
        scaledBorder.SetTop(qRound(FBorder.Top() * ratio));
        scaledBorder.SetRight(qRound(FBorder.Right() * ratio));
        scaledBorder.SetBottom(qRound(FBorder.Bottom() * ratio));
    }
    const TgsBorder &border = dense ? scaledBorder : FBorder;

    QImage *targets[4] = {&FNormalImage, &FOverImage, &FActiveImage, &FRegionImage};
    for (int k = 0; k < 4; ++k) {
        // Clearing the unused targets keeps no image from an earlier, higher state count.
        if (k >= FStates) {
            *targets[k] = QImage();
            continue;
        }
        // Each slice is its own w x h image, so the nine-slice never reads a neighbour state.
        *targets[k] = TgsSkinFunctions::PrepareSurface(width, height, FSlices[k], border, FStretch);
        if (dense) targets[k]->setDevicePixelRatio(ratio);
        if (k == 0) {
            FDisabledImage = QImage();
            // Only the mark is set here; DisabledImage converts the new normal image when asked.
            FDisabledStale = true;
        }
    }

    // With four states the fourth slice alone gives the shape. Otherwise the region is the union
    // of the states present, so a pixel solid only in the over image still counts as part of the
    // skin.
    if (FStates == 4) {
        FRegion = TgsSkinFunctions::RegionFromImage(FRegionImage, FRegionTransparency, true);
    } else {
        FRegion = TgsSkinFunctions::RegionFromImage(FNormalImage, FRegionTransparency, false);
        if (FStates >= 2) FRegion += TgsSkinFunctions::RegionFromImage(FOverImage, FRegionTransparency, false);
        if (FStates >= 3) FRegion += TgsSkinFunctions::RegionFromImage(FActiveImage, FRegionTransparency, false);
    }
}

const QImage &TgsSkinData::DisabledImage() const {
    // The cached image and its mark are mutable, so this const getter can fill them in once per
    // rebuild.
    if (FDisabledStale) {
        FDisabledImage = TgsSkinFunctions::ConvertToGrayscale(FNormalImage);
        FDisabledStale = false;
    }
    return FDisabledImage;
}
