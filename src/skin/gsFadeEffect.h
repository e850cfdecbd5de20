#pragma once

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <Qt>
#include <cstdint>
#include <functional>

#include "skin/gsSkinData.h"

enum TgsMouseState { msEnter = 0, msLeave = 1 };

// The cross-fade shared by the skinned controls: when the pointer enters, leaves, presses or
// releases inside the skin's region, the shown image fades from the current state image to
// the new one in `Steps` frames `Delay` ms apart, driven by a timer on the GUI thread.
//
// The effect is not a widget: its owner forwards mouse events in its own coordinates and
// draws `Image()` at (`Left`, `Top`) whenever `OnImageChanged` says a new frame is ready.
class TgsFadeEffect {
public:
    explicit TgsFadeEffect(std::function<void()> onImageChanged = {});
    TgsFadeEffect(const TgsFadeEffect &) = delete;
    TgsFadeEffect &operator=(const TgsFadeEffect &) = delete;

    // Where the effect's image sits in the owner; mouse positions are taken relative to it.
    int Top() const { return FTop; }
    void SetTop(int value) { FTop = value; }
    int Left() const { return FLeft; }
    void SetLeft(int value) { FLeft = value; }

    // Frames per fade, 1..30.
    int Steps() const { return FSteps; }
    void SetSteps(int steps);
    // Milliseconds between frames, 10..1000.
    int Delay() const { return FDelay; }
    void SetDelay(int delay);

    // The state images and region. Every rebuild of the skin resets the effect's look.
    TgsSkinData &Skin() { return FSkin; }
    const TgsSkinData &Skin() const { return FSkin; }
    const QRegion &Region() const { return FSkin.Region(); }

    // A disabled effect shows the skin's DisabledImage and ignores the mouse.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    // The frame to draw now.
    const QImage &Image() const { return FImage; }

    // Target := NormalImage (DisabledImage when disabled), then PrepareImage.
    void Changed();
    // Replaces Image with the current fade frame, or a copy of the target when no fade runs,
    // then tells the owner.
    void PrepareImage();

    // Mouse events in the owner's coordinates.
    void MouseDown(Qt::MouseButton button, int x, int y);
    void MouseUp(Qt::MouseButton button, int x, int y);
    void MouseMove(int x, int y);

    // The pointer has gone without a move to say so (the owner was hidden under it): no
    // fade runs, and the plain image shows.
    void Reset();

    // Starts a fade from the current target to `image`. A fade interrupted half-way continues
    // from the matching step of the new one, so the picture does not jump.
    void StartFade(const QImage &image, bool reversed);
    // One animation frame; the timer calls it.
    void Tick();

    TgsMouseState MouseState() const { return FMouseState; }
    int CurrentStep() const { return FCurrentStep; }
    bool Animating() const { return FTimer.isActive(); }
    bool Reversed() const { return FReversed; }
    const QImage &SourceImage() const { return FSourceImage; }
    const QImage &TargetImage() const { return FTargetImage; }

    // Left-button release inside the region.
    std::function<void()> OnClick;
    // A new frame is in Image (the owner repaints).
    void SetOnImageChanged(std::function<void()> callback) { FOnImageChanged = std::move(callback); }

private:
    bool Inside(int x, int y) const;

    int FTop = 0;
    int FLeft = 0;
    int FSteps = 10;
    int FDelay = 100;
    bool FEnabled = true;
    TgsMouseState FMouseState = msLeave;
    int FCurrentStep = 0;
    bool FReversed = false;
    QImage FSourceImage, FTargetImage, FImage;
    QTimer FTimer;
    TgsSkinData FSkin;
    std::function<void()> FOnImageChanged;
};
