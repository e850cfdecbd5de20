#include "skin/gsSkinData.h"

#include <algorithm>

TgsSkinData::TgsSkinData(std::function<void()> ownerChanged)
    : FBorder([this] { Changed(); }), FMargin([this] { Changed(); }), FOnChanged(std::move(ownerChanged)) {}

namespace {

// Ratios closer than this count as equal (a ratio of 2 may come back as 1.9999...).
constexpr qreal kRatioSlack = 0.01;

}  // namespace

void TgsSkinData::SetPicture(const QImage &picture) {
    FPicture = picture;
    FVariants.clear();
    Changed();
}

void TgsSkinData::AddPictureVariant(const QImage &variant) {
    if (variant.isNull() || variant.devicePixelRatio() <= FPicture.devicePixelRatio() + kRatioSlack) return;
    const qint64 before = ActivePicture().cacheKey();
    auto at = FVariants.begin();
    while (at != FVariants.end() && at->devicePixelRatio() < variant.devicePixelRatio() - kRatioSlack) ++at;
    if (at != FVariants.end() && at->devicePixelRatio() <= variant.devicePixelRatio() + kRatioSlack)
        *at = variant;  // one variant per ratio
    else
        FVariants.insert(at, variant);
    if (ActivePicture().cacheKey() != before) Changed();
}

bool TgsSkinData::LoadPicture(const QString &path) {
    QImage image(path);
    if (image.isNull()) return false;
    // Qt's naming for high-resolution siblings: "name.png" -> "name@2x.png".
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString densePath = path;
    densePath.insert(dot > slash ? dot : path.size(), QStringLiteral("@2x"));
    QImage dense(densePath);
    FPicture = image;
    FVariants.clear();
    if (!dense.isNull()) {
        dense.setDevicePixelRatio(2.0 * image.devicePixelRatio());
        FVariants.append(dense);
    }
    Changed();
    return true;
}

void TgsSkinData::SetDevicePixelRatio(qreal ratio) {
    if (!(ratio > 0)) ratio = 1.0;
    if (qAbs(ratio - FDevicePixelRatio) < kRatioSlack) return;
    const qint64 before = ActivePicture().cacheKey();
    FDevicePixelRatio = ratio;
    if (ActivePicture().cacheKey() != before) Changed();
}

const QImage &TgsSkinData::ActivePicture() const {
    // The least dense picture that is at least as dense as the screen, else the densest:
    // drawn at its own ratio it then needs no scaling, or only scaling down.
    if (FVariants.isEmpty() || FPicture.devicePixelRatio() >= FDevicePixelRatio - kRatioSlack) return FPicture;
    for (const QImage &variant : FVariants)
        if (variant.devicePixelRatio() >= FDevicePixelRatio - kRatioSlack) return variant;
    return FVariants.last();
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
    const qreal ratio = FPicture.devicePixelRatio();
    return QSize(qRound(FPicture.width() / FStates / ratio), qRound(FPicture.height() / ratio));
}

void TgsSkinData::SetWidthHeight(int width, int height) {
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
    SetPicture(source.FPicture);
    FVariants = source.FVariants;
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
    const QImage &picture = ActivePicture();
    if (FWorkKey != picture.cacheKey() || FSlices.size() != size_t(FStates)) {
        FWorkImage = TgsSkinFunctions::ToPremultiplied(picture);
        FWorkKey = picture.cacheKey();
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

    // A denser picture is assembled in its own pixels: sizes and borders are scaled by its
    // ratio, and the images carry that ratio so they are drawn at the logical size.
    const qreal ratio = picture.devicePixelRatio();
    const bool dense = qAbs(ratio - 1.0) >= kRatioSlack;
    const int width = dense ? qRound(FWidth * ratio) : FWidth;
    const int height = dense ? qRound(FHeight * ratio) : FHeight;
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
        if (k >= FStates) {
            *targets[k] = QImage();
            continue;
        }
        // Each slice is its own w x h image, so the nine-slice never reads a neighbour state.
        *targets[k] = TgsSkinFunctions::PrepareSurface(width, height, FSlices[k], border, FStretch);
        if (dense) targets[k]->setDevicePixelRatio(ratio);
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
