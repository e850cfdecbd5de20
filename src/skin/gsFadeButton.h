#pragma once

#include <QColor>
#include <QWidget>

#include "skin/gsFadeEffect.h"

// A flat push button drawn from a three-state skin (normal, over, pressed) that cross-fades
// between its states, with a caption centred within the skin's margins.
class TgsFadeButton : public QWidget {
    Q_OBJECT

public:
    explicit TgsFadeButton(QWidget *parent = nullptr);

    int AnimationSteps() const { return FEffect.Steps(); }
    void SetAnimationSteps(int steps) { FEffect.SetSteps(steps); }
    int AnimationDelay() const { return FEffect.Delay(); }
    void SetAnimationDelay(int delay) { FEffect.SetDelay(delay); }

    TgsSkinData &Skin() { return FEffect.Skin(); }
    const TgsSkinData &Skin() const { return FEffect.Skin(); }
    TgsFadeEffect &Effect() { return FEffect; }
    const TgsFadeEffect &Effect() const { return FEffect; }

    // Enables both the widget and its effect (QWidget::setEnabled does the same).
    void SetEnabled(bool enabled) { setEnabled(enabled); }
    bool Enabled() const { return isEnabled(); }

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &color);

    // Skin size := the button's size, then repaint. Runs on every resize and every frame.
    void Changed();

    // The caption as painted: cut from its end until it fits between the skin's margins
    // (empty when no room is left), and where it goes.
    QString VisibleCaption() const;
    QPoint CaptionPosition() const;

Q_SIGNALS:
    // A left-button press and release on the button.
    void OnClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // Hidden under the pointer (its window closed by a click on it), the button hears of no
    // leave: it drops its over and pressed looks, or shows them when next shown.
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Reached with Tab; Space or Enter clicks it.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    TgsFadeEffect FEffect;
    QString FCaption;
    QColor FFontColor{0, 0, 0};
    bool FPressed = false;
};
