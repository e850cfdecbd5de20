#pragma once

#include <QColor>
#include <QCursor>
#include <QWidget>

#include "skin/gsSkinData.h"

enum TCaptionTextAlign { ctaLeft = 0, ctaRight = 1, ctaCenter = 2 };
enum TCaptionAlign { caLeft = 0, caRight = 1, caCenter = 2 };

// A framed group with a caption tab: the container skin fills the control below the tab's
// middle, the tab skin sits on its top edge and carries the caption. Clicking the caption
// emits OnCaptionClick (the preferences window folds its groups with it).
class TgsPanel : public QWidget {
    Q_OBJECT

public:
    explicit TgsPanel(QWidget *parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);
    // Tab width; 0 fits the tab to the caption.
    int CaptionWidth() const { return FCaptionWidth; }
    void SetCaptionWidth(int width);
    TCaptionTextAlign CaptionTextAlign() const { return FCaptionTextAlign; }
    void SetCaptionTextAlign(TCaptionTextAlign align);
    TCaptionAlign CaptionAling() const { return FCaptionAling; }
    void SetCaptionAling(TCaptionAlign align);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &color);
    // Cursor over the caption's clickable area; elsewhere the panel's own cursor.
    QCursor CaptionCursor() const { return FCaptionCursor; }
    void SetCaptionCursor(const QCursor &cursor) { FCaptionCursor = cursor; }

    TgsSkinData &CaptionSkin() { return FCaptionSkin; }
    TgsSkinData &ContainerSkin() { return FContainerSkin; }

    // Sizes the tab and the container, then repaints.
    void Changed();

    QPoint TabPosition() const;
    QRect CaptionArea() const;
    QPoint CaptionPosition() const;

Q_SIGNALS:
    void OnCaptionClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void MouseAt(const QPoint &p);

    QString FCaption;
    int FCaptionWidth = 0;
    TCaptionTextAlign FCaptionTextAlign = ctaLeft;
    TCaptionAlign FCaptionAling = caCenter;
    QColor FFontColor{0, 0, 0};
    QCursor FCaptionCursor{Qt::PointingHandCursor};
    QPoint FMouse{-1, -1};
    bool FPressedOnCaption = false;
    bool FInChanged = false;
    TgsSkinData FCaptionSkin;
    TgsSkinData FContainerSkin;
};
