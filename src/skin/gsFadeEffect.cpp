/*
 * Blends between a skin's state images as the pointer moves and clicks. StartFade() only sets
 * source, target and step and starts the timer; the timer then runs Tick(), and PrepareImage()
 * builds each frame and notifies the owner. Whether the timer is active decides what
 * PrepareImage() shows: a blend, or the plain target.
 */
#include "skin/gsFadeEffect.h"

#include <algorithm>

TgsFadeEffect::TgsFadeEffect(std::function<void()> onImageChanged)
    : FSkin([this] { Changed(); }), FOnImageChanged(std::move(onImageChanged)) {
    FTimer.setInterval(FDelay);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Tick(); });
}

void TgsFadeEffect::SetSteps(int steps) {
    FSteps = std::clamp(steps, 1, 30);
}

void TgsFadeEffect::SetDelay(int delay) {
    FDelay = std::clamp(delay, 10, 1000);
    FTimer.setInterval(FDelay);
}

void TgsFadeEffect::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    Changed();
}

void TgsFadeEffect::Changed() {
    FTargetImage = FEnabled ? FSkin.NormalImage() : FSkin.DisabledImage();
    PrepareImage();
}

void TgsFadeEffect::PrepareImage() {
    if (FTimer.isActive()) {
        FImage = TgsSkinFunctions::PrepareFadeStep(FSourceImage, FTargetImage, static_cast<uint8_t>(FSteps),
                                                   static_cast<uint8_t>(std::clamp(FCurrentStep, 0, 255)), FReversed);
    } else {
        FImage = FTargetImage;  // implicitly shared; the skin replaces, never edits, its images
    }
    if (FOnImageChanged) FOnImageChanged();
}

void TgsFadeEffect::Reset() {
    // Stopped before Changed(), so that PrepareImage() takes the plain target and not a blend.
    FTimer.stop();
    FCurrentStep = 0;
    FMouseState = msLeave;
    Changed();
}

void TgsFadeEffect::StartFade(const QImage &image, bool reversed) {
    FSourceImage = FTargetImage;
    FTargetImage = image;
    FReversed = reversed;
    // With 10 steps, a fade cut at step 3 goes on from 10 - 3 + 1 = 8, so the next tick draws step
    // 9. Cut before its first tick, it gets 11, and the next tick ends it on the new image.
    if (FTimer.isActive()) FCurrentStep = FSteps - FCurrentStep + 1;
    FTimer.start();
}

void TgsFadeEffect::Tick() {
    ++FCurrentStep;
    // The timer stops before PrepareImage(), which then shows the target itself. 10 steps of 100
    // ms give ten blended frames and finish on the eleventh tick, after about 1100 ms.
    if (FCurrentStep > FSteps) {
        FCurrentStep = 0;
        FTimer.stop();
    }
    PrepareImage();
}

bool TgsFadeEffect::Inside(int x, int y) const {
    return FSkin.Region().contains(QPoint(x - FLeft, y - FTop));
}

void TgsFadeEffect::MouseMove(int x, int y) {
    if (!FEnabled) return;
    const bool inside = Inside(x, y);
    // Only crossing the region's edge starts a fade; moves that stay on one side change nothing.
    if (inside && FMouseState == msLeave) {
        if (FSkin.States() >= 2) StartFade(FSkin.OverImage(), false);
        FMouseState = msEnter;
    } else if (!inside && FMouseState == msEnter) {
        // A one-state skin has nothing to fade between; running the timer would only repaint.
        if (FSkin.States() >= 2) StartFade(FSkin.NormalImage(), true);
        FMouseState = msLeave;
    }
}

void TgsFadeEffect::MouseDown(Qt::MouseButton button, int x, int y) {
    if (!FEnabled || button != Qt::LeftButton || !Inside(x, y)) return;
    if (FSkin.States() >= 3) StartFade(FSkin.ActiveImage(), false);
}

void TgsFadeEffect::MouseUp(Qt::MouseButton button, int x, int y) {
    if (!FEnabled || button != Qt::LeftButton || !Inside(x, y)) return;
    if (FSkin.States() >= 2) StartFade(FSkin.OverImage(), true);
    if (OnClick) OnClick();
}
