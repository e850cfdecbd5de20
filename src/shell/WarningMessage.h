#pragma once

// The message window: the one way a failure or notice reaches the user. A skinned, modal
// window whose whole text is a link (as a rule to the FAQ page). Without a desktop to show it
// on (headless), messages go to standard error instead and nothing waits.

#include <QDialog>
#include <QString>

class QKeyEvent;
class QLabel;
class QShowEvent;
class TgsFadeButton;
class TgsLabel;
class TgsLayeredWindow;
class TgsPanel;

class TWarningMessageForm : public QDialog {
    Q_OBJECT
public:
    // The title is read in `Language` (key "sTitleWarning", default "Warning").
    explicit TWarningMessageForm(const QString &Language, QWidget *parent = nullptr);
    ~TWarningMessageForm() override;

    TgsLayeredWindow *gsLayeredWindow1 = nullptr;
    TgsLabel *gsWindowTitle = nullptr;
    TgsPanel *gsPanel1 = nullptr;
    QLabel *Image1 = nullptr;
    TgsLabel *wlMessage = nullptr;
    TgsFadeButton *gsFadeButton1 = nullptr;
    TgsFadeButton *OKBtn = nullptr;
    // The address the message opens when clicked.
    QString wlUrl;

    // The title as shown: the language's "sTitleWarning", a blank and "- VTL 4.0.0".
    static QString TitleText(const QString &Language);

    // A click on the message: opens wlUrl when it is a web address; the window stays.
    void wlMessageClick();

protected:
    // Enter answers as OK does, Escape as the close glyph.
    void keyPressEvent(QKeyEvent *event) override;
    // The window takes the keyboard when it shows.
    void showEvent(QShowEvent *event) override;
};

// Shows `msg` in the message window and returns when the user has closed it. A message asked
// for while another one is on screen is dropped. Headless: one line on standard error,
// "vantrell: MSG <URL>" (the link only when it is a web address), and the call returns at
// once, unless one of the program's windows is open (a desktop without a tray): the message
// then shows in the window as well. Main thread only.
void ShowWarningMessage(const QString &msg, const QString &url);
// The same, but returns at once: the window stays up, modal, until the user closes it. For
// messages that what comes after them must not wait for (a control command waiting for the
// download's end, a relay that is to listen again).
void OpenWarningMessage(const QString &msg, const QString &url);

// Headless mode (no tray, --headless): set by the main form at start-up.
void SetWarningMessageHeadless(bool headless);
bool WarningMessageHeadless();
// The language of the window's title, read when the window is first created.
void SetWarningMessageLanguage(const QString &Language);
// The window once the first message created it (kept for the program's life), else null.
TWarningMessageForm *WarningMessageForm();
// Frees the window (at shutdown, before the application object goes).
void FreeWarningMessageForm();

// Whether a text is a web address: scheme http or https, and a host.
bool IsWebLink(const QString &url);
// Opens a web address in the user's browser; anything that is not one is ignored. True when
// it was handed to the desktop.
bool OpenWebLink(const QString &url);
