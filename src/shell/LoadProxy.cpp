/*
 * Shows the user's proxy list as editable text and turns it back into a collection. ShowList or
 * LoadFile fills the memo, and OKBtnClick reads it into FProxyList, closing the dialog only when
 * the reading succeeds. The collection is meant to be fetched after exec() has returned Accepted;
 * until then it may be empty or half read. Failures reach the user through OnError, which the
 * owner sets, together with the language and the error text, before showing the window.
 */
#include "shell/LoadProxy.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "common/ProxyText.h"
#include "core/ControlSocket.h"
#include "core/Language.h"
#include "core/ProxySession.h"
#include "skin/gsFadeButton.h"
#include "skin/gsFitText.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsMemo.h"
#include "skin/gsResources.h"
#include "skin/gsSkinData.h"

namespace {

void LoadSkin(TgsSkinData &skin, const char *name) {
    skin.LoadPicture(TgsResources::PicturePath(QString::fromLatin1(name)));
}

// Both buttons share one row and one size; only the name, the left edge and the caption differ.
// LoadGUIStr replaces the captions given here at each show.
TgsFadeButton *Button(QWidget *parent, const char *name, int x, const QString &caption) {
    auto *b = new TgsFadeButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, 349, 121, 25);
    LoadSkin(b->Skin(), "button");
    b->Skin().Border().SetAll(6);
    b->setFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 16));
    b->SetFontColor(Qt::black);
    b->SetCaption(caption);
    b->SetAnimationSteps(5);
    b->SetAnimationDelay(20);
    b->setCursor(Qt::PointingHandCursor);
    b->Changed();
    return b;
}

}  // namespace

TLoadProxy::TLoadProxy(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), MaxTextBytes(control::MaxListBytes) {
    setObjectName(QStringLiteral("LoadProxy"));
    setWindowTitle(QStringLiteral("Manage proxy servers"));
    setModal(true);
    FProxyList.SetNoDuplicates(true);

    gsLayeredWindow1 = new TgsLayeredWindow(this);
    gsLayeredWindow1->Skin().Border().SetAll(30);
    gsLayeredWindow1->Skin().Margin().SetAll(10);
    gsLayeredWindow1->SetCanResize(false);
    LoadSkin(gsLayeredWindow1->Skin(), "WINDOW_FRAME");
    setFixedWidth(300);
    resize(300, 396);

    gsWindowTitle = new TgsLabel(this);
    gsWindowTitle->setObjectName(QStringLiteral("gsWindowTitle"));
    gsWindowTitle->setGeometry(20, 24, 246, 25);
    gsWindowTitle->setFont(TgsResources::PixelFont(QStringLiteral("Verdana"), 21, true));
    gsWindowTitle->SetFontColor(QColor(35, 31, 32));
    gsWindowTitle->SetTransparent(true);
    // A press on the title goes to the label and not to the window's background, so dragging by
    // the title needs its own handler. windowHandle() is null until the native window exists.
    connect(gsWindowTitle, &TgsLabel::OnMouseDown, this, [this](Qt::MouseButton button, QPoint) {
        if (button == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    });

    ProxyListMemo = new TgsMemo(this);
    ProxyListMemo->setObjectName(QStringLiteral("ProxyListMemo"));
    ProxyListMemo->setGeometry(23, 53, 254, 289);
    LoadSkin(ProxyListMemo->ContainerSkin(), "memo");
    ProxyListMemo->ContainerSkin().Border().SetAll(6);
    ProxyListMemo->ContainerSkin().Margin().SetAll(4);
    ProxyListMemo->SetFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 15));
    ProxyListMemo->SetColor(Qt::white);
    ProxyListMemo->Changed();

    OKBtn = Button(this, "OKBtn", 26, QStringLiteral("Save changes"));
    BtnBrowse = Button(this, "BtnBrowse", 153, QStringLiteral("Browse file"));
    connect(OKBtn, &TgsFadeButton::OnClick, this, &TLoadProxy::OKBtnClick);
    connect(BtnBrowse, &TgsFadeButton::OnClick, this, &TLoadProxy::BtnBrowseClick);

    gsLayeredWindow1->Changed();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TLoadProxy::~TLoadProxy() = default;

void TLoadProxy::LoadGUIStr(const QString &Lang) {
    const auto text = [&Lang](const char *key, const char *def) {
        return CaptionText(ReadLanguageText(Lang, QString::fromLatin1(key), QString::fromLatin1(def)));
    };
    BtnBrowse->SetCaption(text("BrowseBtn", "Browse"));
    OKBtn->SetCaption(text("SaveBtn", "OK"));
    gsWindowTitle->SetCaption(text("sTitleManageProxy", "Manage proxy servers"));
    // Runs after the three captions are set, so the fitting works on the texts that will be seen.
    TgsFitText::FitAll(this);
}

void TLoadProxy::ShowList(const TProxyCollection &list) {
    QStringList lines;
    lines.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        lines << list.Items(i)->IP() + QLatin1Char(':') + QString::number(list.Items(i)->Port());
    ProxyListMemo->SetLines(lines);
}

void TLoadProxy::showEvent(QShowEvent *event) {
    // The texts are loaded before the window appears, so a change of Language made between two
    // shows is picked up.
    LoadGUIStr(Language);
    QDialog::showEvent(event);
}

void TLoadProxy::mousePressEvent(QMouseEvent *event) {
    // The borderless window moves when dragged by its background.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}

void TLoadProxy::BtnBrowseClick() {
    // Both are emptied before the dialog opens, so a cancelled choice or a failed load leaves an
    // empty memo, not the former text.
    FProxyList.Clear();
    ProxyListMemo->SetLines({});
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), BrowseFolder(), QStringLiteral("Any text file (*)"));
    if (path.isEmpty()) return;
    // Remembered before loading, so the next dialog opens in this folder even when the file is
    // refused.
    FLastFolder = QFileInfo(path).absolutePath();
    if (const TResult r = LoadFile(path); !r && OnError) OnError(ErrorText + QStringLiteral(": ") + r.Reason());
}

QString TLoadProxy::BrowseFolder() const {
    // Not the program's working folder, which means nothing to the user.
    if (!FLastFolder.isEmpty() && QFileInfo(FLastFolder).isDir()) return FLastFolder;
    return QDir::homePath();
}

TResult TLoadProxy::LoadFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return TResult::Failed(f.errorString());
    // One byte more than allowed is asked for, which tells a full-size file from a larger one
    // without reading all of it. With a limit of 100, a file of 100 bytes gives 100 and passes;
    // one of 5000 gives 101 and is refused.
    const QByteArray bytes = f.read(MaxTextBytes + 1);
    if (bytes.size() > MaxTextBytes)
        return TResult::Failed(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxTextBytes));
    // The memo is touched only after the open and size tests, so a failure leaves its contents
    // alone.
    ProxyListMemo->InternalMemo()->setPlainText(proxytext::DecodeListText(bytes));
    return TResult::Done();
}

void TLoadProxy::OKBtnClick() {
    FLastError.clear();
    // The memo's text is passed on as UTF-8, so a letter such as "é" takes two bytes of the limit.
    const QByteArray text = ProxyListMemo->InternalMemo()->toPlainText().toUtf8();
    if (TResult r = ReadUserListText(text, FProxyList, MaxTextBytes); !r) {
        FLastError = r.Reason();
        if (OnError) OnError(ErrorText + QStringLiteral(": ") + FLastError);
        return;  // stays open; the user's list is untouched
    }
    // Ends exec() with Accepted, the caller's sign to take ProxyList() over as the user's list.
    accept();
}
