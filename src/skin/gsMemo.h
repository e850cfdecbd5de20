#pragma once

// A multi-line text field: a container skin with a borderless QPlainTextEdit over its inner area.

#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "skin/gsSkinData.h"

class TgsMemo : public QWidget {
    Q_OBJECT
public:
    explicit TgsMemo(QWidget *AOwner = nullptr);
    ~TgsMemo() override;

    QPlainTextEdit *InternalMemo() const { return FInternalMemo; }
    TgsSkinData &ContainerSkin() { return *FContainerSkin; }

    QStringList Lines() const;
    void SetLines(const QStringList &v);
    QColor Color() const { return FColor; }
    void SetColor(const QColor &v);
    QFont Font() const { return FInternalMemo->font(); }
    void SetFont(const QFont &v);
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool v) { setEnabled(v); }

    void Changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPlainTextEdit *FInternalMemo;
    std::unique_ptr<TgsSkinData> FContainerSkin;
    QColor FColor = Qt::white;
    bool FInChanged = false;
    bool FCreated = false;  // skins report changes while the control is still being built
};
