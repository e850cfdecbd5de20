/*
 * Keeps a plain image beside denser versions of it, sorted by rising pixel ratio. Load and
 * AddVariant fill that list, and ForRatio relies on its order to stop at the first match. ApplyTo
 * hands the whole set to a skin.
 */
#include "skin/gsPicture.h"

#include "skin/gsSkinData.h"

namespace {

// Ratios closer than this count as equal (a ratio of 2 may come back as 1.9999...).
constexpr qreal kRatioSlack = 0.01;

}  // namespace

QString TgsPicture::DensePath(const QString &path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString densePath = path;
    // The dot counts only after the last slash: "a.b/icon" becomes "a.b/icon@2x".
    densePath.insert(dot > slash ? dot : path.size(), QStringLiteral("@2x"));
    return densePath;
}

TgsPicture TgsPicture::Load(const QString &path) {
    TgsPicture picture{QImage(path)};
    if (picture.IsNull()) return picture;
    QImage dense(DensePath(path));
    if (!dense.isNull()) {
        dense.setDevicePixelRatio(2.0 * picture.FImage.devicePixelRatio());
        picture.FVariants.append(dense);
    }
    return picture;
}

void TgsPicture::AddVariant(const QImage &variant) {
    if (variant.isNull() || variant.devicePixelRatio() <= FImage.devicePixelRatio() + kRatioSlack) return;
    auto at = FVariants.begin();
    while (at != FVariants.end() && at->devicePixelRatio() < variant.devicePixelRatio() - kRatioSlack) ++at;
    // A near-equal ratio replaces its entry, so 1.9999 takes the place of 2.
    if (at != FVariants.end() && at->devicePixelRatio() <= variant.devicePixelRatio() + kRatioSlack)
        *at = variant;
    else
        FVariants.insert(at, variant);
}

const QImage &TgsPicture::ForRatio(qreal ratio) const {
    if (FVariants.isEmpty() || FImage.devicePixelRatio() >= ratio - kRatioSlack) return FImage;
    // With variants at 2 and 3, a ratio of 1.5 gets 2, and 4 falls through to 3.
    for (const QImage &variant : FVariants)
        if (variant.devicePixelRatio() >= ratio - kRatioSlack) return variant;
    return FVariants.last();
}

void TgsPicture::ApplyTo(TgsSkinData &skin) const {
    // The plain picture goes first, because SetPicture drops the variants the skin held.
    skin.SetPicture(FImage);
    for (const QImage &variant : FVariants) skin.AddPictureVariant(variant);
}
