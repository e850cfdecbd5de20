#include "skin/gsSkinData.h"

#include <algorithm>

TgsSkinData::TgsSkinData(std::function<void()> ownerChanged)
    : FBorder([this] { Changed(); }), FMargin([this] { Changed(); }), FOnChanged(std::move(ownerChanged)) {}

void TgsSkinData::SetPicture(const QImage &picture) {
    FPicture = picture;
    Changed();
}

bool TgsSkinData::LoadPicture(const QString &path) {
    QImage image(path);
    if (image.isNull()) return false;
    SetPicture(image);
    return true;
}

void TgsSkinData::SetStates(int states) {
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
    if (FPicture.isNull()) return QSize(0, 0);
    return QSize(FPicture.width() / FStates, FPicture.height());
}

void TgsSkinData::SetWidthHeight(int width, int height) {
    if (width == 0) width = FPicture.width() / FStates;
    if (height == 0) height = FPicture.height();
    if (width == FWidth && height == FHeight) return;
    FWidth = width;
    FHeight = height;
    Changed();
}

void TgsSkinData::Assign(const TgsSkinData &source) {
    if (&source == this) return;
    // The setters would rebuild after every property; one rebuild at the end is the same.
    FAssigning = true;
    SetPicture(source.FPicture);
    SetStates(source.FStates);
    FBorder.Assign(source.FBorder);
    SetStretch(source.FStretch);
    FMargin.Assign(source.FMargin);
    SetRegionTransparency(source.FRegionTransparency);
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
    if (FWorkKey != FPicture.cacheKey() || FSlices.size() != size_t(FStates)) {
        FWorkImage = TgsSkinFunctions::ToPremultiplied(FPicture);
        FWorkKey = FPicture.cacheKey();
        FSlices.clear();
        const int sw = FWorkImage.width() / FStates;
        if (sw > 0 && FWorkImage.height() > 0) {
            for (int k = 0; k < FStates; ++k)
                FSlices.push_back(FStates == 1 ? FWorkImage : FWorkImage.copy(k * sw, 0, sw, FWorkImage.height()));
        }
    }
    const int w = FWorkImage.width() / FStates;
    const int h = FWorkImage.height();
    if (w <= 0 || h <= 0 || FSlices.size() != size_t(FStates)) return;

    QImage *targets[4] = {&FNormalImage, &FOverImage, &FActiveImage, &FRegionImage};
    for (int k = 0; k < 4; ++k) {
        if (k >= FStates) {
            *targets[k] = QImage();
            continue;
        }
        // Each slice is its own w x h image, so the nine-slice never reads a neighbour state.
        *targets[k] = TgsSkinFunctions::PrepareSurface(FWidth, FHeight, FSlices[k], FBorder, FStretch);
        if (k == 0) {
            FDisabledImage = QImage();
            FDisabledStale = true;
        }
    }

    if (FStates == 4) {
        FRegion = TgsSkinFunctions::RegionFromImage(FRegionImage, FRegionTransparency, true);
    } else {
        FRegion = TgsSkinFunctions::RegionFromImage(FNormalImage, FRegionTransparency, false);
        if (FStates >= 2) FRegion += TgsSkinFunctions::RegionFromImage(FOverImage, FRegionTransparency, false);
        if (FStates >= 3) FRegion += TgsSkinFunctions::RegionFromImage(FActiveImage, FRegionTransparency, false);
    }
}

const QImage &TgsSkinData::DisabledImage() const {
    if (FDisabledStale) {
        FDisabledImage = TgsSkinFunctions::ConvertToGrayscale(FNormalImage);
        FDisabledStale = false;
    }
    return FDisabledImage;
}
