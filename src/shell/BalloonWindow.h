#pragma once

// The program's own balloon, in the skin's look, for a tray whose host draws the icon over
// D-Bus and a desktop whose notification service does not answer: the host gives the icon no
// place to point at, so the balloon stands in the screen's top-right corner, where desktops put
// their notices. It goes after its time or at a click, and never takes the focus.

#include <QTimer>
#include <QWidget>

class TgsLabel;
class TgsLayeredWindow;

class TBalloonWindow : public QWidget {
    Q_OBJECT
public:
    TBalloonWindow();
    ~TBalloonWindow() override;

    // Shows (or replaces) the notice for `ms` milliseconds.
    void ShowNotice(const QString &title, const QString &text, int ms);
    QString Title() const;
    QString Text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TgsLayeredWindow *FLayered = nullptr;
    TgsLabel *FTitle = nullptr;
    TgsLabel *FText = nullptr;
    QTimer FHide;
};
