#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

// A label that draws its caption with the toolkit's text rules. With Justify it wraps the
// caption to its width and spreads every line but the last from edge to edge (the message
// window's text); lines that need more height than the label has run over its top and
// bottom, centred.
class TgsLabel : public QWidget {
    Q_OBJECT

public:
    explicit TgsLabel(QWidget *parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);
    bool Justify() const { return FJustify; }
    void SetJustify(bool justify);
    // A transparent label draws no background (the default); an opaque one fills with the
    // palette's window colour first.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool transparent);
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor &color);

    // Words of a text, split at blanks (code units 1..32); a double-quoted run is one word,
    // "" inside it standing for one quote.
    static QStringList SplitWords(const QString &text);
    // The caption wrapped to the label's width.
    QStringList WrapLines() const;

    // One placed word of the justified layout.
    struct TWordPlace {
        QString Text;
        int X = 0;
        int Y = 0;
    };
    // Where each word (or, without Justify, the whole caption) is drawn.
    QList<TWordPlace> Layout() const;

Q_SIGNALS:
    // A left-button press and release on the label.
    void OnClick();
    // Any press (the windows start a drag from their title with it).
    void OnMouseDown(Qt::MouseButton button, QPoint position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString FCaption;
    bool FJustify = false;
    bool FTransparent = true;
    QColor FFontColor{0, 0, 0};
    bool FPressed = false;
};
