#pragma once

// The splash: the product's banner in the skinned frame, shown while the program starts.

#include <QWidget>

class QLabel;
class TgsLayeredWindow;

class TSplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit TSplashWindow(QWidget *parent = nullptr);
    ~TSplashWindow() override;

    QLabel *Image1 = nullptr;  // the banner
    TgsLayeredWindow *gsLayeredWindow1 = nullptr;
};
