#include "shell/WarningMessage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <string>

#include "core/Language.h"
#include "shell/SplashForm.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsPanel.h"
#include "skin/gsResources.h"
#include "skin/gsSkinData.h"

namespace {

bool gHeadless = false;
QString gLanguage;
QPointer<TWarningMessageForm> gForm;

void LoadSkin(TgsSkinData &skin, const char *name) {
    skin.LoadPicture(TgsResources::PicturePath(QString::fromLatin1(name)));
}

void ButtonLook(TgsFadeButton *button) {
    button->SetAnimationSteps(5);
    button->SetAnimationDelay(20);
    button->setCursor(Qt::PointingHandCursor);
}

// Lets the borderless window be moved by pressing anywhere on `w`.
void DragWindowFrom(QWidget *form, Qt::MouseButton button) {
    // From here the window system carries out the move itself. windowHandle() is null while the
    // form has no native window, and the press then does nothing.
    if (button != Qt::LeftButton) return;
    if (QWindow *window = form->windowHandle()) window->startSystemMove();
}

}  // namespace

// ===================================================================== TWarningMessageForm

TWarningMessageForm::TWarningMessageForm(const QString &Language, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Warning"));
    setModal(true);
    gsLayeredWindow1 = new TgsLayeredWindow(this);
    gsLayeredWindow1->Skin().Border().SetAll(30);
    gsLayeredWindow1->Skin().Margin().SetAll(10);
    gsLayeredWindow1->SetCanResize(false);
    LoadSkin(gsLayeredWindow1->Skin(), "WINDOW_FRAME");
    resize(543, 201);

    const QColor ink(0x23, 0x1F, 0x20);  // 2105123 as a colour value: red 35, green 31, blue 32
    gsWindowTitle = new TgsLabel(this);
    gsWindowTitle->setGeometry(24, 24, 148, 25);
    gsWindowTitle->setFont(TgsResources::PixelFont(QStringLiteral("Verdana"), 21, true));
    gsWindowTitle->SetFontColor(ink);
    gsWindowTitle->SetTransparent(true);
    gsWindowTitle->SetCaption(TitleText(Language));
    // The caption is wider than the place laid out for it in most languages.
    gsWindowTitle->resize(std::max(148, gsWindowTitle->fontMetrics().horizontalAdvance(gsWindowTitle->Caption()) + 8),
                          25);
    connect(gsWindowTitle, &TgsLabel::OnMouseDown, this,
            [this](Qt::MouseButton button, QPoint) { DragWindowFrom(this, button); });

    gsPanel1 = new TgsPanel(this);
    gsPanel1->setGeometry(24, 52, 495, 87);
    LoadSkin(gsPanel1->ContainerSkin(), "panel");
    gsPanel1->ContainerSkin().Border().SetAll(20);
    gsPanel1->Changed();

    Image1 = new QLabel(this);
    Image1->setGeometry(37, 76, 48, 40);
    {
        const QImage sign = TgsResources::Picture(QStringLiteral("warning"), devicePixelRatioF());
        Image1->setPixmap(QPixmap::fromImage(sign));
        Image1->setAttribute(Qt::WA_TranslucentBackground);
    }

    wlMessage = new TgsLabel(this);
    wlMessage->setGeometry(91, 63, 414, 65);
    wlMessage->setFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 16));
    wlMessage->SetJustify(true);
    wlMessage->setCursor(Qt::PointingHandCursor);
    connect(wlMessage, &TgsLabel::OnClick, this, &TWarningMessageForm::wlMessageClick);

    gsFadeButton1 = new TgsFadeButton(this);
    gsFadeButton1->setAccessibleName(QStringLiteral("Close"));
    gsFadeButton1->setGeometry(499, 20, 25, 25);
    LoadSkin(gsFadeButton1->Skin(), "button-close");
    ButtonLook(gsFadeButton1);
    gsFadeButton1->Changed();
    connect(gsFadeButton1, &TgsFadeButton::OnClick, this, &QDialog::reject);

    OKBtn = new TgsFadeButton(this);
    OKBtn->setGeometry(188, 149, 167, 25);
    LoadSkin(OKBtn->Skin(), "button");
    OKBtn->Skin().Border().SetAll(6);
    OKBtn->setFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 16));
    OKBtn->SetFontColor(Qt::black);
    OKBtn->SetCaption(QStringLiteral("OK"));
    ButtonLook(OKBtn);
    OKBtn->Changed();
    connect(OKBtn, &TgsFadeButton::OnClick, this, &QDialog::accept);

    gsLayeredWindow1->Changed();
    // Centred on the desktop.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TWarningMessageForm::~TWarningMessageForm() = default;

QString TWarningMessageForm::TitleText(const QString &Language) {
    return ReadLanguageText(Language, QStringLiteral("sTitleWarning"), QStringLiteral("Warning")) +
           QStringLiteral(" - VTL 4.0.0");
}

void TWarningMessageForm::wlMessageClick() {
    OpenWebLink(wlUrl);
}

void TWarningMessageForm::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            accept();
            return;
        case Qt::Key_Escape:
            reject();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void TWarningMessageForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

// ===================================================================== free functions

namespace {

// The window with the message on it, or null when the message went to standard error or was
// dropped.
// A window of the program's that the user works in (the preferences, the checker...): without
// a tray its messages still belong on the screen, beside it.
bool WindowOpen() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w) && w != gForm && w->isVisible()) return true;
    return false;
}

TWarningMessageForm *PutUpWarning(const QString &msg, const QString &url) {
    if (gHeadless) {
        // One line: the text, and the link when it is a web address.
        std::string line = "vantrell: " + msg.toStdString();
        if (IsWebLink(url)) line += " <" + url.toStdString() + ">";
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        if (!WindowOpen()) return nullptr;
    }
    // The splash stays on top of everything: it goes before a message, which would open under it.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TSplashWindow *>(w) && w->isVisible()) w->hide();
    if (!gForm) gForm = new TWarningMessageForm(gLanguage);
    if (gForm->isVisible()) return nullptr;  // one message at a time: this one is dropped
    gForm->wlMessage->SetCaption(msg);
    // The address is a short text in the window's record; anything longer is no address of ours.
    gForm->wlUrl = url.left(255);
    return gForm;
}

}  // namespace

void ShowWarningMessage(const QString &msg, const QString &url) {
    if (TWarningMessageForm *form = PutUpWarning(msg, url)) form->exec();
}

void OpenWarningMessage(const QString &msg, const QString &url) {
    // Modal all the same, but nothing waits for it to close.
    if (TWarningMessageForm *form = PutUpWarning(msg, url)) {
        form->setWindowModality(Qt::ApplicationModal);
        form->show();
    }
}

void SetWarningMessageHeadless(bool headless) {
    gHeadless = headless;
}

bool WarningMessageHeadless() {
    return gHeadless;
}

void SetWarningMessageLanguage(const QString &Language) {
    gLanguage = Language;
}

TWarningMessageForm *WarningMessageForm() {
    return gForm;
}

void FreeWarningMessageForm() {
    // Deleting a null pointer does nothing, so this may run when no message was shown. The
    // QPointer then reads as null, and a later message would create a fresh window.
    delete gForm;
}

bool IsWebLink(const QString &url) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    // The host test matters beside the scheme test: "http:" followed by a path alone has the right
    // scheme but names no server.
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool OpenWebLink(const QString &url) {
    if (!IsWebLink(url)) return false;
    return QDesktopServices::openUrl(QUrl(url.trimmed(), QUrl::StrictMode));
}

// The class declared with Q_OBJECT in the header, compiled here so it never depends on a
// target-wide list of generated files.
#include "moc_WarningMessage.cpp"
