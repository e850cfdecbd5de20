#pragma once

// A single-line text field drawn from a container skin, with an optional icon and an optional
// animated button; a borderless QLineEdit over the inner area takes the typing.

#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <memory>

#include "skin/gsFadeEffect.h"
#include "skin/gsPicture.h"
#include "skin/gsSkinData.h"

enum TgsAlign { alLeft = 0, alRight = 1 };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TgsEdit : public QWidget {
    Q_OBJECT
public:
    explicit TgsEdit(QWidget *AOwner = nullptr);
    ~TgsEdit() override;

    QLineEdit *InternalEdit() const { return FInternalEdit; }
    TgsSkinData &ContainerSkin() { return *FContainerSkin; }
    TgsSkinData &ButtonSkin() { return FButton->Skin(); }
    TgsFadeEffect &ButtonEffect() { return *FButton; }

    TgsAlign ButtonAlign() const { return FButtonAlign; }
    void SetButtonAlign(TgsAlign v);
    TgsAlign IconAlign() const { return FIconAlign; }
    void SetIconAlign(TgsAlign v);
    // The icon's plain picture sets its logical size; variants make it sharp on dense screens.
    const QImage &Icon() const { return FIcon.Image(); }
    void SetIcon(const TgsPicture &v);
    TgsBorder &IconMargin() { return *FIconMargin; }
    bool Editable() const { return FEditable; }
    void SetEditable(bool v);

    QString Text() const { return FInternalEdit->text(); }
    void SetText(const QString &v) {
        FInternalEdit->setText(v);
        update();
    }
    QFont Font() const { return FInternalEdit->font(); }
    void SetFont(const QFont &v);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &v);
    QColor Color() const { return FColor; }
    void SetColor(const QColor &v);
    TAlignment Aligment() const { return FAligment; }
    void SetAligment(TAlignment v);
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool v) { setEnabled(v); }

    std::function<void()> OnButtonClick;
    std::function<void()> OnIconClick;
    std::function<void()> OnChange;

    // Lays the parts out again after a change of bounds, skins, icon, alignment or state.
    void Changed();
    // The inner text area in the control's coordinates, and whether the native edit shows.
    QRect EditRect() const { return FEditRect; }
    bool NativeEditShown() const { return FInternalEdit->isVisibleTo(this); }
    // Where the icon and the button are drawn, as of the last paint.
    QPoint IconPoint() const { return FIconPoint; }
    QPoint ButtonPoint() const { return QPoint(FButton->Left(), FButton->Top()); }
    // The text as the control draws it when the native edit is hidden.
    QString DrawnText() const;
    void Paint(QPainter &canvas);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void UpdateNativeVisibility();

    QLineEdit *FInternalEdit;
    std::unique_ptr<TgsSkinData> FContainerSkin;
    std::unique_ptr<TgsFadeEffect> FButton;
    TgsAlign FButtonAlign = alRight;
    TgsAlign FIconAlign = alLeft;
    TgsPicture FIcon;
    std::unique_ptr<TgsBorder> FIconMargin;
    bool FEditable = true;
    QColor FFontColor = Qt::black;
    QColor FColor = Qt::white;
    TAlignment FAligment = taLeftJustify;
    QRect FEditRect;
    QRect FIconArea;
    QPoint FIconPoint;
    bool FInChanged = false;
    bool FCreated = false;  // skins report changes while the control is still being built
    // The left button went down on this control. A release without it is not a click: Qt hands
    // the control a release whose press went to a menu that has just closed.
    bool FPressed = false;
};
