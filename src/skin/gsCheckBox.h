#pragma once

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include "skin/gsSkinData.h"

enum TCheckBoxCaptionAlign { cbcaLeft = 0, cbcaCenter = 1, cbcaRight = 2 };
enum TCheckBoxAlign { cbaLeft = 0, cbaRight = 1 };

// A check box drawn from a container skin (one state, sized to the control) and a box skin
// of four states at its natural size: unchecked, unchecked under the pointer, checked,
// checked under the pointer. The box cross-fades between them like a fade button. The
// program's windows also use it as a radio button, keeping the group exclusive themselves.
class TgsCheckBox : public QWidget {
    Q_OBJECT

public:
    explicit TgsCheckBox(QWidget *parent = nullptr);

    bool Checked() const { return FChecked; }
    // Stores a different value, rebuilds the look, then emits OnChange.
    void SetChecked(bool checked);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);
    TCheckBoxCaptionAlign CaptionAlign() const { return FCaptionAlign; }
    void SetCaptionAlign(TCheckBoxCaptionAlign align);
    TCheckBoxAlign CheckBoxAlign() const { return FCheckBoxAlign; }
    void SetCheckBoxAlign(TCheckBoxAlign align);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &color);

    TgsSkinData &ContainerSkin() { return FContainerSkin; }
    TgsSkinData &CheckBoxSkin() { return FCheckBoxSkin; }

    int Steps() const { return FSteps; }
    void SetSteps(int steps);
    int Delay() const { return FDelay; }
    void SetDelay(int delay);

    void SetEnabled(bool enabled) { setEnabled(enabled); }
    bool Enabled() const { return isEnabled(); }

    // Sizes both skins and picks the box image for the state, then repaints.
    void Changed();
    // One animation frame; the timer calls it.
    void Tick();

    // The box image shown now (a fade frame while the timer runs).
    QImage BoxImage() const;
    QPoint BoxPosition() const;
    QPoint CaptionPosition() const;
    bool Animating() const { return FTimer.isActive(); }
    int CurrentStep() const { return FCurrentStep; }
    const QImage &TargetImage() const { return FTargetImage; }

Q_SIGNALS:
    void OnChange();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Reached with Tab; Space turns it.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void StartFade(const QImage &image, bool reversed);
    void StartTimer();

    bool FChecked = false;
    QString FCaption;
    TCheckBoxCaptionAlign FCaptionAlign = cbcaLeft;
    TCheckBoxAlign FCheckBoxAlign = cbaLeft;
    QColor FFontColor{0, 0, 0};
    int FSteps = 5;
    int FDelay = 20;
    int FCurrentStep = 0;
    bool FReversed = false;
    QImage FSourceImage, FTargetImage;
    QTimer FTimer;
    TgsSkinData FContainerSkin;
    TgsSkinData FCheckBoxSkin;
};
