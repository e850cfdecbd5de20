#pragma once

// A multi-column list drawn from skin pictures: container, header strip, alternating rows with a
// highlight that follows the mouse, and a picture scroll bar that pages with an eased slide.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "skin/gsPicture.h"
#include "skin/gsScrollBar.h"
#include "skin/gsSkinData.h"

enum TScrollerAction { saPressed, saMouseOver, saNone };

// Data a row owns: released with the row (deleted, cleared, or the list view destroyed).
class TgsListItemData {
public:
    virtual ~TgsListItemData() = default;
};

// One row: the first cell's text, the further cells, and the caller's data (not owned), or data
// the row owns.
class TgsListItem {
public:
    QString Text() const { return FText; }
    void SetText(const QString &v) { FText = v; }
    void *Data() const { return FData; }
    // Plain data: the row forgets any data it owned.
    void SetData(void *v) {
        FOwnedData.reset();
        FData = v;
    }
    // Owned data: Data() answers it as well.
    TgsListItemData *OwnedData() const { return FOwnedData.get(); }
    void SetOwnedData(std::unique_ptr<TgsListItemData> v) {
        FData = v.get();
        FOwnedData = std::move(v);
    }
    QStringList &SubItems() { return FSubItems; }
    const QStringList &SubItems() const { return FSubItems; }

private:
    QString FText;
    void *FData = nullptr;
    std::unique_ptr<TgsListItemData> FOwnedData;
    QStringList FSubItems;
};

// The scroll bar's four pictures (each may bring variants for dense screens); every change is
// reported through OnChanged.
class TScrollerSkin {
public:
    const TgsPicture &ScrollBarUpImage() const { return FScrollBarUpImage; }
    void SetScrollBarUpImage(const TgsPicture &v);
    const TgsPicture &ScrollBarDownImage() const { return FScrollBarDownImage; }
    void SetScrollBarDownImage(const TgsPicture &v);
    const TgsPicture &ScrollBarBodyImage() const { return FScrollBarBodyImage; }
    void SetScrollBarBodyImage(const TgsPicture &v);
    const TgsPicture &ScrollBarElevatorImage() const { return FScrollBarElevatorImage; }
    void SetScrollBarElevatorImage(const TgsPicture &v);
    int ScrollbarOverLap() const { return FScrollbarOverLap; }
    void SetScrollbarOverLap(int v);

    std::function<void()> OnChanged;

private:
    void Changed() {
        if (OnChanged) OnChanged();
    }
    TgsPicture FScrollBarUpImage, FScrollBarDownImage, FScrollBarBodyImage, FScrollBarElevatorImage;
    int FScrollbarOverLap = 0;
};

using TProcedureDrawItem = std::function<void(QPainter &ACanvas, TgsListItem *AItem, int AColumn, const QRect &ARect,
                                              const QString &AText, bool &DefaultDraw)>;

class TgsListView : public QWidget, public TgsScrollBar {
    Q_OBJECT
public:
    explicit TgsListView(QWidget *AOwner = nullptr);
    ~TgsListView() override;

    int AddItem(const QString &Value, void *aObject = nullptr);
    // A row that owns its data; returns the row.
    TgsListItem *AddItem(const QString &Value, std::unique_ptr<TgsListItemData> aData);
    void DeleteItem(int Index);
    void Clear();
    int ItemsCount() const { return int(FItems.size()); }
    TgsListItem *ItemAt(int Index) const;

    int ColumnCount() const { return FColumnCount; }
    void SetColumnCount(int n);
    void SetColumnWidth(int Index, int Width);
    int GetColumnWidth(int Index) const;
    void SetColumnCaption(int Index, const QString &Text);
    QString ColumnCaption(int Index) const { return FHeader.value(Index); }

    int ItemIndex() const { return FSelectedItem; }
    void SetItemIndex(int v);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int v);
    QColor SelectedColor() const { return FSelectedColor; }
    void SetSelectedColor(const QColor &v);
    QColor EvenLineColor() const { return FEvenColor; }
    void SetEvenLineColor(const QColor &v);
    QColor OddLineColor() const { return FOddColor; }
    void SetOddLineColor(const QColor &v);
    // The text colour of the control's font.
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &v);
    QFont HeaderFont() const { return FHeaderFont; }
    void SetHeaderFont(const QFont &v) { FHeaderFont = v; }

    TgsSkinData &ContainerSkin() { return *FContainerSkin; }
    TgsSkinData &HeaderSkin() { return *FHeaderSkin; }
    TScrollerSkin &ScrollBarSkin() { return *FScrollBarSkin; }

    std::function<void(TgsListItem *Sender)> OnClick;
    TProcedureDrawItem OnDrawItem;

    void Changed();
    int RowsThatFit() const;
    void Paint(QPainter &canvas);
    void DrawRows(QPainter &canvas, int first, int width, int top, int left, int count);
    void LineDown();
    void LineUp();
    void PageDown();
    void PageUp();
    void AnimationTick();
    void WheelScroll(int delta);
    // Mouse handling in the control's coordinates (the Qt events forward here).
    void DoMouseDown(Qt::MouseButton button, int X, int Y);
    void DoMouseMove(int X, int Y);
    void DoMouseUp();
    bool AnimationRunning() const { return FAnimTimer.isActive(); }

    // Scroll-bar and rows geometry and state, as of the last paint.
    int FTopItem = 0;
    int FDisplayCount = 0;
    TScrollerAction FScrollerAction = saNone;
    TScrollerItem FScrollerItem = siNone;
    bool FScroll = false;
    int FItem = -1;
    int FItemsX = 0, FItemsY = 0, FItemsHeight = 0, FItemsWidth = 0;
    QTimer FTimer;
    QTimer FAnimTimer;
    TMoveDirection FDirection = mdNone;
    bool FMousePressed = false;
    bool FPageScroll = false;
    bool FAnimateScroll = false;
    // The rows strip of a page animation: its logical size times the widget's device pixel
    // ratio, which it carries.
    QImage FBitmap;
    int FAnimationStep = 0;
    static constexpr int kPageSteps = 30;  // ticks of a page slide, 20 ms apart

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void ScrollBarSkinChanged();
    void DoItemClick(int row);
    // A scroll-bar part's state: pressed or under the mouse.
    TPartState PartState(TScrollerItem part) const;
    QImage BuildStrip(int first, int rows);
    void SetSkinRatios();

    QStringList FHeader;
    QFont FHeaderFont;
    QColor FFontColor = Qt::black;
    QColor FSelectedColor;
    QColor FEvenColor = QColor(255, 255, 255);
    QColor FOddColor = QColor(255, 255, 255);
    std::vector<int> FColumntWidth;
    int FColumnCount = -1;
    QList<TgsListItem *> FItems;
    int FItemHeight = 20;
    bool FCreated = false;
    std::unique_ptr<TgsSkinData> FContainerSkin, FHeaderSkin;
    int FSelectedItem = -1;
    std::unique_ptr<TScrollerSkin> FScrollBarSkin;
};
