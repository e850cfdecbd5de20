#include "shell/ProxyCheckForm.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/ProgramConfig.h"
#include "core/ProxySession.h"
#include "core/ServiceAddress.h"
#include "platform/UserFolders.h"
#include "shell/WarningMessage.h"
#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsFitText.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsPanel.h"
#include "skin/gsResources.h"
#include "skin/gsScrollRegion.h"
#include "skin/gsSkinFunctions.h"

namespace ProxyChackForm {

namespace {

const QColor kInk(0x23, 0x1F, 0x20);

// The country combo's fixed groups, after "any" and "Unknown".
struct TCountryGroup {
    // The combo's text. FillFilterControls also compares country names with it, so a country named
    // like a caption gets no second item.
    const char *Caption;
    // What the filter receives for this choice. It is also the key by which a saved filter finds
    // its item again, as one whole string, so changing or reordering the codes makes an older
    // saved choice fall back to item 0.
    const char *Codes;
};
// FormCreate walks this table twice, for the combo's captions and for FCountryCode, so one index
// means the same group in both: 2 is "USA and Canada" and "US,CA". New groups may be added here
// without touching either loop.
constexpr TCountryGroup kCountryGroups[] = {
    {"any", "Any"},
    {"Unknown", "NN"},
    {"USA and Canada", "US,CA"},
    {"The Western Europe", "AD,AT,BE,DK,FI,FR,DE,GI,GR,IS,IT,IE,LI,LU,MT,MC,NO,NL,PT,SM,ES,SE,CH"},
    {"The Eastern Europ", "AL,BY,BA,BG,HR,CZ,EE,HU,LV,LT,MK,PL,RP,RU,RS,SK,SL,UA"},
    {"The Arab World", "DZ,BH,KM,DJ,EG,ER,IQ,JO,KW,LB,LY,MR,MA,OM,QA,SA,SO,SD,SY,TN,AE,YE"},
    {"The Western Asia", "AM,AZ,BH,CY,GE,IQ,IL,JO,KW,LB,OM,QA,SA,SY,TR,AE,YE"},
    {"The Eastern Asia", "CN,JP,MO,MN,TW"},
};

// Column widths, left to right.
constexpr int kColumnWidths[9] = {180, 90, 130, 90, 80, 80, 80, 80, 80};

// Every filled row of the list repaints at most 30 times a second while a check reports
// (1000/30 rounded up, on a precise timer: a coarse one may fire 5 % early).
constexpr int kRepaintIntervalMs = 34;

}  // namespace

TProxyCheck::TProxyCheck(TProxySession &Session, const TMessageStrings &Messages, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      FSession(Session),
      FConfig(Session.Config()),
      ms(Messages) {
    setObjectName(QStringLiteral("ProxyCheck"));
    OnWarning = [](const QString &message, const QString &url) { ShowWarningMessage(message, url); };
    FormCreate();
}

TProxyCheck::~TProxyCheck() {
    // The job's workers go first: they hold entries of the working copies.
    QNProxyTest.reset();
    // The rows point at entries too. The collections are freed as members right after this body,
    // but the list view is a child widget that Qt deletes later still, so without this call its
    // rows would outlive the entries they refer to.
    gsProxyList->Clear();
}

// ---- creation -----------------------------------------------------------------------------

void TProxyCheck::FormCreate() {
    setWindowTitle(QStringLiteral("Proxy checker"));
    setModal(true);
    resize(DesignedWidth, DesignedHeight);

    QNProxyTest = std::make_unique<TQNProxyTest>();
    QNProxyTest->SetOnProxyTest(
        [this](QObject *sender, TProxtData *proxy, TChackAction action) { HandleProxyTest(sender, proxy, action); });
    QNProxyTest->SetOnJobEnd([this](QObject *sender) { HandleJobEnd(sender); });

    // The frame is decoded once, for the window and the six drop-down lists.
    const TgsPicture frame = TgsResources::DensePicture(QStringLiteral("WINDOW_FRAME"));
    gsLayeredWindow1 = new TgsLayeredWindow(this);
    gsLayeredWindow1->Skin().Border().SetAll(30);
    gsLayeredWindow1->Skin().Margin().SetAll(10);
    gsLayeredWindow1->SetCanResize(true);
    setMinimumSize(360, 240);
    frame.ApplyTo(gsLayeredWindow1->Skin());

    // Each skin picture is decoded once for all the controls that wear it, and every skin gets
    // its edges and margins before its picture: a skin is then assembled once, not once per edge.
    const auto picture = [](const char *name) { return TgsResources::DensePicture(QString::fromLatin1(name)); };
    const TgsPicture panelPicture = picture("panel"), panelCaption = picture("panel-caption"),
                     buttonPicture = picture("button"), checkContainer = picture("checkbox-container"),
                     checkBox = picture("checkbox"), editPicture = picture("edit"), comboPicture = picture("combo");
    const QFont controlFont = TgsResources::PixelFont(QStringLiteral("Tahoma"), 16);
    auto panel = [&](const QString &caption, QRect at) {
        auto *p = new TgsPanel(this);
        p->ContainerSkin().Border().SetAll(20);
        panelPicture.ApplyTo(p->ContainerSkin());
        p->CaptionSkin().Border().SetAll(12);
        p->CaptionSkin().Margin().SetLeft(14);
        p->CaptionSkin().Margin().SetRight(14);
        p->CaptionSkin().Margin().SetTop(4);
        p->CaptionSkin().Margin().SetBottom(4);
        panelCaption.ApplyTo(p->CaptionSkin());
        p->setFont(TgsResources::PixelFont(QStringLiteral("Helvetica"), 16, true));
        p->SetFontColor(kInk);
        p->SetCaption(caption);
        p->setGeometry(at);
        p->Changed();
        return p;
    };
    auto button = [&](const QString &caption, QRect at, void (TProxyCheck::*click)()) {
        auto *b = new TgsFadeButton(this);
        b->Skin().Border().SetAll(6);
        b->Skin().Margin().SetLeft(4);
        b->Skin().Margin().SetRight(4);
        buttonPicture.ApplyTo(b->Skin());
        b->SetAnimationSteps(5);
        b->SetAnimationDelay(20);
        b->setFont(controlFont);
        b->SetFontColor(Qt::black);
        b->SetCaption(caption);
        b->setCursor(Qt::PointingHandCursor);
        b->setGeometry(at);
        b->Changed();
        connect(b, &TgsFadeButton::OnClick, this, click);
        return b;
    };
    auto check = [&](const QString &caption, QRect at) {
        auto *c = new TgsCheckBox(this);
        checkContainer.ApplyTo(c->ContainerSkin());
        c->CheckBoxSkin().Margin().SetLeft(2);
        c->CheckBoxSkin().Margin().SetRight(6);
        checkBox.ApplyTo(c->CheckBoxSkin());
        c->setFont(TgsResources::PixelFont(QStringLiteral("Helvetica"), 15));
        c->SetFontColor(kInk);
        c->SetCaption(caption);
        c->setGeometry(at);
        c->SetChecked(true);
        c->Changed();
        return c;
    };
    auto label = [&](const QString &caption, QPoint at) {
        auto *l = new TgsLabel(this);
        l->setFont(TgsResources::PixelFont(QStringLiteral("Helvetica"), 15));
        l->SetFontColor(kInk);
        l->SetTransparent(true);
        l->SetCaption(caption);
        l->setGeometry(QRect(at, QSize(150, 22)));
        return l;
    };
    auto edit = [&](const QString &text, QRect at) {
        auto *e = new TgsEdit(this);
        e->SetFont(controlFont);
        e->ContainerSkin().Border().SetAll(6);
        e->ContainerSkin().Margin().SetAll(4);
        editPicture.ApplyTo(e->ContainerSkin());
        e->setGeometry(at);
        e->SetText(text);
        e->Changed();
        return e;
    };
    // The drop-down lists' pictures, decoded once for all six.
    const TgsPicture comboButton = TgsResources::DensePicture(QStringLiteral("combo-button")),
                     menuItem = TgsResources::DensePicture(QStringLiteral("MENU_ITEM")),
                     up = TgsResources::DensePicture(QStringLiteral("SCROLLBAR_BUTTON_UP")),
                     down = TgsResources::DensePicture(QStringLiteral("SCROLLBAR_BUTTON_DOWN")),
                     elevator = TgsResources::DensePicture(QStringLiteral("SCROLLBAR_ELEVATOR")),
                     track = TgsResources::DensePicture(QStringLiteral("SCROLLBAR_BACKGROUND"));
    auto combo = [&](QRect at, const QStringList &items) {
        auto *c = new TgsComboBox(this);
        c->SetFont(controlFont);
        c->ContainerSkin().Border().SetAll(6);
        c->ContainerSkin().Margin().SetAll(4);
        comboPicture.ApplyTo(c->ContainerSkin());
        comboButton.ApplyTo(c->ButtonSkin());
        c->setGeometry(at);
        TPopupMenuParams &p = c->PopupMenuSkin();
        p.BorderWidth = 12;
        p.FrameImage = frame;
        p.FrameBorder().SetAll(14);
        p.MenuItemImage = menuItem;
        p.MenuItemBorder().SetAll(2);
        p.ScrollBarUpImage = up;
        p.ScrollBarDownImage = down;
        p.ScrollBarElevatorImage = elevator;
        p.ScrollBarBodyImage = track;
        p.Font->Font = controlFont;
        p.SelectedFont->Font = TgsResources::PixelFont(QStringLiteral("Tahoma"), 16, true);
        p.MaxHeight = 300;
        c->Items() = items;
        c->SetItemIndex(0);
        c->OnSelect = [this] { BtnRefreshClick(); };
        c->Changed();
        return c;
    };
    auto drag = [this](Qt::MouseButton b, QPoint) {
        if (b == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    };

    // Panels first, so that what lies on them is drawn above them.
    gbTests = panel(QStringLiteral("Aditional proxy test"), QRect(22, 59, 459, 87));
    sGroupBox2 = panel(QStringLiteral("Proxy checker settings"), QRect(22, 149, 905, 93));
    sGroupBox1 = panel(QStringLiteral("Filter proxy servers by"), QRect(22, 245, 905, 155));

    Image1 = new QLabel(this);
    Image1->setGeometry(22, 20, 28, 28);
    {
        // The picture fills its whole square; drawn a little smaller in the middle of its place
        // it keeps clear of the title that starts just beside it.
        const qreal ratio = devicePixelRatioF();
        QImage icon = TgsResources::Picture(QStringLiteral("checker"), ratio)
                          .scaled(QSize(kIconSide, kIconSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        icon.setDevicePixelRatio(ratio);
        Image1->setPixmap(QPixmap::fromImage(icon));
        Image1->setAlignment(Qt::AlignCenter);
    }
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);  // a press falls through to the window: drag

    gsWindowTitle = new TgsLabel(this);
    gsWindowTitle->setGeometry(48, 22, 168, 25);
    gsWindowTitle->setFont(TgsResources::PixelFont(QStringLiteral("Verdana"), 21, true));
    gsWindowTitle->SetFontColor(kInk);
    gsWindowTitle->SetTransparent(true);
    gsWindowTitle->SetCaption(QStringLiteral("Proxy Checker"));
    connect(gsWindowTitle, &TgsLabel::OnMouseDown, this, drag);

    gsFadeButton1 = new TgsFadeButton(this);
    gsFadeButton1->setAccessibleName(QStringLiteral("Close"));
    gsFadeButton1->setGeometry(906, 19, 25, 25);
    picture("button-close").ApplyTo(gsFadeButton1->Skin());
    gsFadeButton1->SetAnimationSteps(5);
    gsFadeButton1->SetAnimationDelay(20);
    gsFadeButton1->setCursor(Qt::PointingHandCursor);
    gsFadeButton1->Changed();
    connect(gsFadeButton1, &TgsFadeButton::OnClick, this, &TProxyCheck::BtnCancelClick);

    CheckBoxInfo = check(QStringLiteral("General Info"), QRect(43, 101, 124, 25));
    CheckBoxSpeed = check(QStringLiteral("Speed"), QRect(166, 101, 73, 25));
    CheckBoxBotnet = check(QStringLiteral("BotNet"), QRect(243, 101, 83, 25));
    CheckBoxHttps = check(QStringLiteral("SSL/HTTPS"), QRect(332, 101, 114, 25));

    BtnStart = button(QStringLiteral("Start proxy check"), QRect(518, 83, 162, 25), &TProxyCheck::BtnStartClick);
    BtnStop = button(QStringLiteral("Stop proxy check"), QRect(686, 83, 162, 25), &TProxyCheck::BtnStopClick);
    BtnStop->setEnabled(false);
    BtnStop->Changed();
    BtnDelDead = button(QStringLiteral("Remove dead proxy"), QRect(518, 114, 162, 25), &TProxyCheck::BtnDelDeadClick);
    BtnReset = button(QStringLiteral("Reset check results"), QRect(686, 114, 162, 25), &TProxyCheck::BtnResetClick);

    lblThreads = label(QStringLiteral("Use threads per "), QPoint(43, 200));
    ThreadsCount = edit(QStringLiteral("8"), QRect(194, 193, 94, 26));
    lblTimeOutBasic = label(QStringLiteral("Timeout for proxy test"), QPoint(301, 200));
    TimeOutBasic = edit(QStringLiteral("8"), QRect(502, 193, 94, 26));
    lblTimeOutSpeed = label(QStringLiteral("Timeout for proxy speed "), QPoint(609, 200));
    TimeOutSpeed = edit(QStringLiteral("8"), QRect(810, 193, 94, 26));

    QStringList countries;
    for (const TCountryGroup &g : kCountryGroups) countries << QString::fromLatin1(g.Caption);
    const QStringList any{QStringLiteral("any")};
    const QStringList anyYesNo{QStringLiteral("any"), QStringLiteral("yes"), QStringLiteral("no")};
    lblCountry = label(QStringLiteral("Proxy country"), QPoint(43, 295));
    cmbCountry = combo(QRect(194, 289, 94, 24), countries);
    lblPort = label(QStringLiteral("Proxy port"), QPoint(43, 327));
    cmbPort = combo(QRect(194, 321, 94, 24), any);
    lblType = label(QStringLiteral("Proxy type"), QPoint(43, 359));
    cmbType = combo(QRect(194, 353, 94, 24),
                    {QStringLiteral("any"), QStringLiteral("transparent"), QStringLiteral("anonymous"),
                     QStringLiteral("elite"), QStringLiteral("anonymous or elite")});
    lblBotNet = label(QStringLiteral("BotNet"), QPoint(301, 295));
    cmbBotNet = combo(QRect(502, 289, 94, 24), anyYesNo);
    lblPost = label(QStringLiteral("POST&GET"), QPoint(301, 327));
    cmbPost = combo(QRect(502, 321, 94, 24), anyYesNo);
    lblSSL = label(QStringLiteral("SSL"), QPoint(301, 359));
    cmbSSL = combo(QRect(502, 353, 94, 24), anyYesNo);
    lblMiniSpeed = label(QStringLiteral("Min speed"), QPoint(609, 297));
    spnMiniSpeed = edit(QStringLiteral("8"), QRect(810, 289, 94, 26));
    lblMaxPing = label(QStringLiteral("Max ping"), QPoint(609, 329));
    spnMaxPing = edit(QStringLiteral("8"), QRect(810, 321, 94, 26));

    gsProxyList = new TgsListView(this);
    gsProxyList->setGeometry(22, 416, 905, 208);
    gsProxyList->setFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 16));
    gsProxyList->SetHeaderFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 16));
    gsProxyList->SetFontColor(kInk);
    gsProxyList->SetItemHeight(26);
    gsProxyList->SetSelectedColor(QColor(0xFE, 0xE9, 0xAF));  // 11528702 as a colour value
    gsProxyList->SetEvenLineColor(QColor(0xFF, 0xF0, 0xD2));  // 13824511
    gsProxyList->ContainerSkin().Border().SetAll(8);
    gsProxyList->ContainerSkin().Margin().SetAll(4);
    picture("listview").ApplyTo(gsProxyList->ContainerSkin());
    gsProxyList->HeaderSkin().Border().SetAll(6);
    picture("listview-header").ApplyTo(gsProxyList->HeaderSkin());
    TScrollerSkin &s = gsProxyList->ScrollBarSkin();
    s.SetScrollBarUpImage(up);
    s.SetScrollBarDownImage(down);
    s.SetScrollBarElevatorImage(elevator);
    s.SetScrollBarBodyImage(track);
    s.SetScrollbarOverLap(-2);
    gsProxyList->SetColumnCount(9);
    for (int i = 0; i < 9; ++i) gsProxyList->SetColumnWidth(i, kColumnWidths[i]);
    gsProxyList->OnDrawItem = [this](QPainter &canvas, TgsListItem *item, int column, const QRect &rect,
                                     const QString &text,
                                     bool &defaultDraw) { DrawItem(canvas, item, column, rect, text, defaultDraw); };

    BtnSave = button(QStringLiteral("Save proxy list"), QRect(295, 641, 162, 25), &TProxyCheck::BtnSaveClick);
    BtnCancel = button(QStringLiteral("Cancel check result"), QRect(491, 641, 162, 25), &TProxyCheck::BtnCancelClick);

    // The status pictures by Alive ordinal, then the no-country picture.
    for (const char *name : {"proxy-uknown", "proxy-works", "proxy-dead", "unknown"})
        CountryList.Add(TgsResources::DensePicture(QString::fromLatin1(name)));
    CountryCode = {QStringLiteral("?"), QStringLiteral("Proxy OK"), QStringLiteral("Proxy Dead"), QStringLiteral("NN")};
    for (int i = 0; i < CountryCode.size(); ++i) FCountryIndex.insert(CountryCode[i], i);

    QString pagesError;
    FPages = CheckerPages(&pagesError);
    if (!pagesError.isEmpty()) std::fprintf(stderr, "vantrell: %s\n", qPrintable(pagesError));
    // Type pages; liveness pages with the speed pages in between and all but the first two
    // liveness pages a second time, so those come up twice as often; the HTTPS pages.
    for (const QString &u : FPages.Judges) QNProxyTest->AddTypeSiteUrl(u);
    for (const auto &[u, p] : FPages.Echo) QNProxyTest->AddEchoSiteUrl(u, p);
    for (const QString &z : FPages.Dnsbl) QNProxyTest->AddDnsblZone(z);
    for (const auto &[u, k] : FPages.Live) QNProxyTest->AddHttpSiteUrl(u, k);
    for (const QString &u : FPages.Speed) QNProxyTest->AddSpeedSiteUrl(u);
    for (int i = 2; i < FPages.Live.size(); ++i)
        QNProxyTest->AddHttpSiteUrl(FPages.Live[i].first, FPages.Live[i].second);
    for (const auto &[u, k] : FPages.Https) QNProxyTest->AddHttpsSiteUrl(u, k);

    FProxyListVIP = std::make_unique<TProxyCollection>();
    FProxyListUser = std::make_unique<TProxyCollection>();

    LoadGUIStr(FConfig.Language());

    for (const TCountryGroup &g : kCountryGroups) FCountryCode << QString::fromLatin1(g.Codes);

    FRepaintTimer.setInterval(kRepaintIntervalMs);
    FRepaintTimer.setTimerType(Qt::PreciseTimer);
    connect(&FRepaintTimer, &QTimer::timeout, this, &TProxyCheck::RepaintTick);

    // The title row and the bottom buttons stay; the rest scrolls when it does not fit.
    ScrollRegion = new TgsScrollRegion(this);
    QList<QWidget *> scrolled;
    for (QObject *o : children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow() && w != Image1 && w != gsWindowTitle &&
                                                  w != gsFadeButton1 && w != BtnSave && w != BtnCancel &&
                                                  w != ScrollRegion && !qobject_cast<QScrollBar *>(w))
            scrolled << w;
    ScrollRegion->Adopt(scrolled);
    const QRect area = TgsScrollRegion::AvailableArea(this);
    resize(std::min(DesignedWidth, area.width()), std::min(DesignedHeight, area.height()));
    LayoutWindow();

    gsLayeredWindow1->Changed();
    move(area.center() - rect().center());
    TgsScrollRegion::KeepOnScreen(this);
}

void TProxyCheck::LayoutWindow() {
    if (!ScrollRegion) return;
    const int W = width(), H = height();
    gsFadeButton1->move(W - 44, gsFadeButton1->y());
    // The bottom buttons keep their designed distance from the window's bottom and centre.
    const int buttonsY = H - (DesignedHeight - 641);
    BtnSave->move(W / 2 - 180, buttonsY);
    BtnCancel->move(W / 2 + 16, buttonsY);
    const int top = 52, viewBottom = buttonsY - 10;
    // The content is at least as large as designed; a larger window gives the list the room.
    const int contentW = std::max(W, DesignedWidth);
    const int minListH = 26 * 3 + 40;  // header and three rows
    const int listBottom = std::max(viewBottom - 7, 416 + minListH);
    gsProxyList->setGeometry(22, 416, contentW - 45, listBottom - 416);
    // Short of the right edge, where the frame's resize band lies.
    ScrollRegion->SetView(QRect(0, top, W - 16, viewBottom - top), QSize(contentW - 23, listBottom + 7));
}

void TProxyCheck::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    LayoutWindow();
}

TCheckPages TProxyCheck::CheckerPages(QString *Error) {
    const QString path =
        QString::fromStdString(platform::VantrellConfigFolder()) + QStringLiteral("/checker-pages.tsv");
    QFile file(path);
    if (file.exists()) {
        TCheckPages own;
        const TResult read =
            file.open(QIODevice::ReadOnly) ? own.Parse(file.readAll()) : TResult::Failed(file.errorString());
        if (read) return own;
        if (Error) *Error = QStringLiteral("%1: %2; the built-in pages are used").arg(path, read.Reason());
    }
    // The built-in judges are the local service's pages: they follow the service's address.
    TCheckPages builtIn = TCheckPages::BuiltIn();
    const QString local = QStringLiteral("http://127.0.0.1:8765/");
    for (QString &judge : builtIn.Judges)
        if (judge.startsWith(local)) judge = ServiceUrl() + judge.mid(local.size() - 1);
    return builtIn;
}

void TProxyCheck::LoadGUIStr(const QString &Language) {
    struct TText {
        const char *Key;
        const char *Default;
        std::function<void(const QString &)> Apply;
    };
    auto label = [](TgsLabel *l) { return [l](const QString &t) { l->SetCaption(t); }; };
    auto caption = [](auto *c) {
        return [c](const QString &t) {
            c->SetCaption(t);
            c->Changed();
        };
    };
    const TText texts[] = {
        {"Options_Country", " Proxy Country", label(lblCountry)},
        {"Options_Port", "Proxy Port", label(lblPort)},
        {"Options_Type", "Proxy Type", label(lblType)},
        {"ProxyIsBotnet", "Proxy is BotNet", label(lblBotNet)},
        {"Options_SSL", "Support SSL/HTTPS", label(lblSSL)},
        {"Options_POST_GET", "Support POST / GET", label(lblPost)},
        {"Options_MiniSpped", "Min. Proxy Speed (kb/sec)", label(lblMiniSpeed)},
        {"Options_MaxPing", "Max. Proxy Ping (sec)", label(lblMaxPing)},
        {"Tests_Threads", "Threads", label(lblThreads)},
        {"Tests_TimeOutBasic", "Timeout basic tests", label(lblTimeOutBasic)},
        {"Tests_TimeOutSpeed", "Timeout speed tests", label(lblTimeOutSpeed)},
        {"Tests_Tests", "Tests", caption(gbTests)},
        {"Tests_Speed", "Speed", caption(CheckBoxSpeed)},
        {"Tests_Botnet", "Botnet", caption(CheckBoxBotnet)},
        {"Tests_Info", "Info", caption(CheckBoxInfo)},
        {"Tests_SSL", "SSL", caption(CheckBoxHttps)},
        {"Tests_Cancel", "Cancel", caption(BtnCancel)},
        {"Tests_Save", "Save", caption(BtnSave)},
        {"Tests_DelDead", "Delete Dead", caption(BtnDelDead)},
        {"Tests_Stop", "Stop", caption(BtnStop)},
        {"Tests_Start", "Start", caption(BtnStart)},
        {"Tests_Reset", "Reset All Data", caption(BtnReset)},
        {"Tests_Proxysettings", "Proxy checker settings", caption(sGroupBox2)},
        {"Tests_Filter", "Filter proxy servers by", caption(sGroupBox1)},
    };
    for (const TText &t : texts)
        t.Apply(CaptionText(ReadLanguageText(Language, QString::fromLatin1(t.Key), QString::fromLatin1(t.Default))));
    for (int n = 0; n < 9; ++n)
        gsProxyList->SetColumnCaption(
            n, CaptionText(ReadLanguageText(Language, QStringLiteral("Tests_TableCol%1").arg(n), {})));
    gsWindowTitle->SetCaption(
        ReadLanguageText(Language, QStringLiteral("sTitleChecker"), QStringLiteral("Proxy checker")) +
        QStringLiteral(" - VTL 4.0.0"));
    // The title is wider than the place laid out for it in most languages.
    gsWindowTitle->resize(std::max(168, gsWindowTitle->fontMetrics().horizontalAdvance(gsWindowTitle->Caption()) + 8),
                          25);
    // Every language's captions fit their controls.
    TgsFitText::FitAll(this);
}

// Copies the entries, so a check changes the working list and not the caller's. Rows are not
// rebuilt here and a running check holds pointers into the list, so call this before the window is
// first shown, when FormShow makes the rows.
void TProxyCheck::SetProxyListVIP(const TProxyCollection &Value) {
    FProxyListVIP->Assign(Value);
}

void TProxyCheck::SetProxyListUser(const TProxyCollection &Value) {
    FProxyListUser->Assign(Value);
}

// ---- showing and the filter ---------------------------------------------------------------

void TProxyCheck::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!FShown) {
        FShown = true;
        // Opened taller where the screen has room: the list shows more rows.
        const QRect area = TgsScrollRegion::AvailableArea(this);
        if (height() < OpeningHeight && area.height() > height()) {
            resize(width(), std::min(OpeningHeight, area.height()));
            move(x(), area.center().y() - height() / 2);
            TgsScrollRegion::KeepOnScreen(this);
        }
        FormShow();
    }
}

void TProxyCheck::FormShow() {
    // A working copy: what the user chooses changes ProxyFilter, and the settings keep the old
    // filter until BtnSaveClick.
    ProxyFilter.Assign(FConfig.ProxyFilter());
    FillFilterControls();
    BtnRefreshClick();  // reads the controls just filled and builds the rows
}

void TProxyCheck::FillFilterControls() {
    QSet<QString> countries(cmbCountry->Items().cbegin(), cmbCountry->Items().cend());
    QSet<int> ports;
    for (const QString &port : cmbPort->Items()) {
        bool number = false;
        const int v = port.toInt(&number);
        if (number) ports.insert(v);  // not "any"
    }
    for (TProxyCollection *list : {FProxyListVIP.get(), FProxyListUser.get()}) {
        for (int i = 0; i < list->Count(); ++i) {
            const TProxtData *p = list->Items(i);
            // An entry of no known country is what "Unknown" selects: it adds no item.
            if (!p->Country().isEmpty() && !countries.contains(p->Country())) {
                countries.insert(p->Country());
                cmbCountry->Items() << p->Country();
                FCountryCode << p->CountryCode();
            }
            if (!ports.contains(p->Port())) {
                ports.insert(p->Port());
                cmbPort->Items() << QString::number(p->Port());
            }
        }
    }
    const auto selectText = [](TgsComboBox *c, const QString &text) {
        c->SetItemIndex(std::max<int>(0, int(c->Items().indexOf(text))));
    };
    const auto selectIndex = [](TgsComboBox *c, int index) {
        c->SetItemIndex(index >= 0 && index < c->Items().size() ? index : 0);
    };
    selectIndex(cmbCountry, int(FCountryCode.indexOf(ProxyFilter.Country())));
    selectText(cmbPort, ProxyFilter.Port());
    selectText(cmbType, ProxyFilter.ProxyType());
    selectIndex(cmbSSL, ProxyFilter.HttpsPost());
    selectIndex(cmbPost, ProxyFilter.HttpPost());
    selectIndex(cmbBotNet, ProxyFilter.BotNetProxy());
    spnMiniSpeed->SetText(QString::number(qint64(ProxyFilter.MiniSpeed())));
    spnMaxPing->SetText(QString::number(qint64(ProxyFilter.MaxPing())));
}

// Reads a field as a whole number and writes Value only on success. On refusal it names the field
// by its label, states the range, moves the focus there and returns false. With limits 1 to 255, "
// 8 " gives 8, while an empty field, "8.5" and "256" are refused.
bool TProxyCheck::ReadWholeNumber(TgsEdit *Edit, const TgsLabel *Label, int Min, int Max, int &Value) {
    bool ok = false;
    const int v = Edit->Text().trimmed().toInt(&ok);
    if (ok && v >= Min && v <= Max) {
        Value = v;
        return true;
    }
    Warn(QStringLiteral("%1: \"%2\" is not a whole number from %3 to %4.")
             .arg(Label->Caption().trimmed(), Edit->Text())
             .arg(Min)
             .arg(Max));
    Edit->setFocus();
    return false;
}

bool TProxyCheck::ReadFilterControls() {
    // Both numbers are read before anything changes, so a refused one leaves the filter as it was.
    constexpr int kAnyInt = std::numeric_limits<int>::max();
    int miniSpeed = 0, maxPing = 0;
    // The || stops at the first refusal, so the user gets one warning at a time. The limits accept
    // negative numbers too.
    if (!ReadWholeNumber(spnMiniSpeed, lblMiniSpeed, -kAnyInt, kAnyInt, miniSpeed) ||
        !ReadWholeNumber(spnMaxPing, lblMaxPing, -kAnyInt, kAnyInt, maxPing))
        return false;
    // value() returns "Any" for an index outside the list, such as -1 when nothing is selected.
    ProxyFilter.SetCountry(FCountryCode.value(cmbCountry->ItemIndex(), QStringLiteral("Any")));
    ProxyFilter.SetPort(cmbPort->Text());
    ProxyFilter.SetProxyType(cmbType->Text());
    // clamp turns an index of -1 into 0, so the cast yields one of the three ordinals 0 to 2.
    ProxyFilter.SetHttpsPost(TTriState(std::clamp(cmbSSL->ItemIndex(), 0, 2)));
    ProxyFilter.SetHttpPost(TTriState(std::clamp(cmbPost->ItemIndex(), 0, 2)));
    ProxyFilter.SetBotNetProxy(TTriState(std::clamp(cmbBotNet->ItemIndex(), 0, 2)));
    ProxyFilter.SetMiniSpeed(miniSpeed);
    ProxyFilter.SetMaxPing(maxPing);
    ProxyFilter.SetActive(true);
    return true;
}

// Runs at the first show and after each selection in a drop-down list. If a number is refused, the
// rows and the filter stay as they were.
void TProxyCheck::BtnRefreshClick() {
    if (ReadFilterControls()) FillProxyView();
}

// ---- rows ---------------------------------------------------------------------------------

void TProxyCheck::FillProxyView() {
    gsProxyList->Clear();
    FRowsKnown = false;
    for (TProxyCollection *list : {FProxyListVIP.get(), FProxyListUser.get()}) {
        ProxyFilter.LinkCollection(list);
        for (TMyCollectionItem *i = ProxyFilter.First(); i; i = ProxyFilter.Next())
            AddProxyRow(static_cast<TProxtData *>(i));
    }
    gsProxyList->update();
}

int TProxyCheck::FlagIndex(const QString &Code) {
    const auto known = FCountryIndex.constFind(Code);
    if (known != FCountryIndex.cend()) return *known;
    // A code without a flag keeps no place in CountryCode, so every row with it asks again; the
    // program's pictures do not change while it runs, so the answer is remembered here instead
    // of looking for the file once per row.
    if (FNoFlag.contains(Code)) return 3;
    const TgsPicture flag = Code.isEmpty() ? TgsPicture() : TgsResources::DenseFlag(Code, 20);
    if (flag.IsNull()) {
        FNoFlag.insert(Code);
        return 3;
    }
    CountryList.Add(flag);
    CountryCode << Code;
    FCountryIndex.insert(Code, int(CountryCode.size()) - 1);
    return int(CountryCode.size()) - 1;
}

// The dash covers the unknown state, so an entry without a result is not shown as a "no".
QString TProxyCheck::TriText(TTriState Value, const QString &Yes, const QString &No) const {
    switch (Value) {
        case tsTrue:
            return Yes;
        case tsFalse:
            return No;
        default:
            return QStringLiteral("-");
    }
}

// Writes the texts of columns 1 to 8, with cells[n] belonging to column n + 1. It runs when a row
// is first drawn or asked for through FilledRow, so a long list does not pay for rows nobody sees.
// Clearing Extra.Filled makes it run again.
void TProxyCheck::FillCells(TgsListItem *Row, TExtraData &Extra) {
    const TProxtData *p = Extra.Data;
    Extra.Filled = true;
    Extra.ItemState = p->Alive();
    QStringList &cells = Row->SubItems();
    cells.resize(8);
    cells[1] = p->AsString();
    cells[0] = TriText(p->Alive(), ms.sAlive, ms.sDead);
    cells[2] = p->TypeAsString();
    cells[3] = TriText(p->Botnet(), ms.sYes, ms.sNo);
    cells[4] = TriText(p->HttpPost(), ms.sYes, ms.sNo);
    cells[5] = TriText(p->HttpsPost(), ms.sYes, ms.sNo);
    cells[6] = p->SpeedAsString();
    cells[7] = p->PingAsString();
}

void TProxyCheck::AddProxyRow(TProxtData *Entry) {
    auto extra = std::make_unique<TExtraData>();
    TExtraData &e = *extra;
    e.Data = Entry;
    e.ImageIndex = FlagIndex(Entry->CountryCode());
    gsProxyList->AddItem(Entry->Country(), std::move(extra));
    e.ItemState = Entry->Alive();
    FRowsKnown = false;
}

TgsListItem *TProxyCheck::RowOf(const TProxtData *Entry) {
    // The index is built when a check first asks for it: filling the list does not pay for it.
    if (!FRowsKnown) {
        FRows.clear();
        FRows.reserve(gsProxyList->ItemsCount());
        for (int r = gsProxyList->ItemsCount() - 1; r >= 0; --r) {  // the first row wins
            TgsListItem *row = gsProxyList->ItemAt(r);
            if (const auto *extra = static_cast<const TExtraData *>(row->OwnedData())) FRows.insert(extra->Data, row);
        }
        FRowsKnown = true;
    }
    return FRows.value(Entry);
}

// For reading a row's texts when it may not have been drawn yet. A null from ItemAt is passed on
// to the caller.
TgsListItem *TProxyCheck::FilledRow(int Index) {
    TgsListItem *row = gsProxyList->ItemAt(Index);
    auto *extra = row ? static_cast<TExtraData *>(row->OwnedData()) : nullptr;
    if (extra && !extra->Filled) FillCells(row, *extra);
    return row;
}

QString TProxyCheck::CellText(const QFont &Font, const QString &Text, int Width) {
    if (TgsSkinFunctions::TextWidth(Font, Text) <= Width) return Text;
    return QFontMetricsF(TgsSkinFunctions::SkinFont(Font)).elidedText(Text, Qt::ElideRight, std::max(Width, 0));
}

void TProxyCheck::DrawItem(QPainter &Canvas, TgsListItem *Item, int Column, const QRect &Rect, const QString &Text,
                           bool &DefaultDraw) {
    auto *extra = static_cast<TExtraData *>(Item->OwnedData());
    if (!extra) return;
    if (!extra->Filled) FillCells(Item, *extra);  // column 0 comes first: the row's other cells follow
    if (Column == 2) return;                      // the list view's own drawing
    DefaultDraw = false;
    const QFont f = gsProxyList->font();
    const QColor ink = gsProxyList->FontColor();
    const int textTop = Rect.top() + (Rect.height() - TgsSkinFunctions::TextHeight(f, Text)) / 2;
    const int pictureTop = Rect.top() + (Rect.height() - CountryList.Height()) / 2;
    // A text longer than its column ends in an ellipsis a few pixels before the next column.
    const auto fitted = [&](int left) { return CellText(f, Text, Rect.right() + 1 - kCellGap - left); };
    if (Column == 0) {
        CountryList.Draw(Canvas, Rect.left() + 5, pictureTop, extra->ImageIndex);
        const int left = Rect.left() + CountryList.Width() + 10;
        TgsSkinFunctions::TextOut(Canvas, f, ink, left, textTop, fitted(left));
    } else if (Column == 1) {
        CountryList.Draw(Canvas, Rect.left(), pictureTop, extra->ItemState);
        const int left = Rect.left() + CountryList.Width() + 2;
        TgsSkinFunctions::TextOut(Canvas, f, ink, left, textTop, fitted(left));
    } else {
        const QString shown = CellText(f, Text, Rect.width() - 2 * kCellGap);
        const int left = Rect.left() + (Rect.width() - TgsSkinFunctions::TextWidth(f, shown)) / 2;
        TgsSkinFunctions::TextOut(Canvas, f, ink, left, textTop, shown);
    }
}

void TProxyCheck::DeleteRow(int Index) {
    if (TgsListItem *row = gsProxyList->ItemAt(Index)) {
        const auto *extra = static_cast<const TExtraData *>(row->OwnedData());
        if (FRowsKnown && extra && FRows.value(extra->Data) == row) FRows.remove(extra->Data);
        gsProxyList->DeleteItem(Index);
    }
}

// ---- the check ----------------------------------------------------------------------------

bool TProxyCheck::Running() const {
    // There is no separate flag: the Stop button's state, kept by SetRunning, is the record of
    // whether a check is under way.
    return BtnStop->isEnabled();
}

// Keeps the buttons opposed, so that while a check runs its entries cannot be removed, reset or
// saved with these buttons. A new button that touches the entries belongs in this list.
void TProxyCheck::SetRunning(bool Running) {
    for (TgsFadeButton *b : {BtnDelDead, BtnSave, BtnReset, BtnCancel, BtnStart}) {
        b->setEnabled(!Running);
        b->Changed();
    }
    BtnStop->setEnabled(Running);
    BtnStop->Changed();
    if (Running) {
        FRepaintTimer.start();
    } else {
        FRepaintTimer.stop();
        // One last tick by hand, since results that arrived after the timer's latest tick would
        // otherwise stay unseen.
        RepaintTick();
    }
}

void TProxyCheck::BtnStartClick() {
    // Every number is read before anything starts: a refused one leaves the window idle.
    int threads = 0, timeOut = 0, timeOutSpeed = 0;
    // The upper limit of 255 is what lets the thread count be cast to an 8-bit number below
    // without loss. The timeouts are entered in seconds, up to ten minutes.
    if (!ReadWholeNumber(ThreadsCount, lblThreads, 1, 255, threads) ||
        !ReadWholeNumber(TimeOutBasic, lblTimeOutBasic, 1, 600, timeOut) ||
        !ReadWholeNumber(TimeOutSpeed, lblTimeOutSpeed, 1, 600, timeOutSpeed))
        return;
    TTests tests{ttDeadOrAlive};
    // The botnet box only chooses between two forms of the info test, so it has no effect while
    // General Info is unticked. The alive test is included whatever the boxes say.
    if (CheckBoxInfo->Checked()) tests.Include(CheckBoxBotnet->Checked() ? ttTest1 : ttTest1NoBootnet);
    if (CheckBoxSpeed->Checked()) tests.Include(ttSpeed);
    if (CheckBoxHttps->Checked()) tests.Include(ttHttps);

    // Emptied first, or entries from an earlier run would stay in the tester beside the ones added
    // now, possibly after being removed from the lists.
    QNProxyTest->ClearProxyList();
    for (TProxyCollection *list : {FProxyListVIP.get(), FProxyListUser.get()}) {
        ProxyFilter.LinkCollection(list);
        for (TMyCollectionItem *i = ProxyFilter.First(); i; i = ProxyFilter.Next())
            QNProxyTest->AddProxyServer(static_cast<TProxtData *>(i));
    }
    // Comes before the start so that a job which ends at once finds the window in its running
    // state. The other way round, this call could overwrite the idle state set by HandleJobEnd and
    // leave the buttons locked.
    SetRunning(true);
    try {
        // Seconds become milliseconds: 8 is passed as 8000, and the largest value, 600, as 600000.
        QNProxyTest->CheckProxyServer(tests, timeOut * 1000, timeOutSpeed * 1000, std::uint8_t(threads));
    } catch (const std::exception &e) {
        SetRunning(false);
        Warn(QString::fromUtf8(e.what()));
    }
}

void TProxyCheck::BtnStopClick() {
    // The buttons are not switched here; that happens in HandleJobEnd when the tester reports the
    // end of the job.
    QNProxyTest->StopTest(true, 5000);
}

void TProxyCheck::HandleProxyTest(QObject *, TProxtData *Proxy, TChackAction Action) {
    if (Action != caDone || !Proxy) return;
    TgsListItem *row = RowOf(Proxy);
    if (!row) return;
    // The cells follow when the row is drawn next.
    auto *extra = static_cast<TExtraData *>(row->OwnedData());
    extra->Filled = false;
    extra->ItemState = Proxy->Alive();
    FRowsChanged = true;  // shown at the next repaint tick
}

// Gathers many results into one repaint: 200 entries finished between two ticks cost a single
// update, and a tick without news costs none.
void TProxyCheck::RepaintTick() {
    if (!FRowsChanged) return;
    FRowsChanged = false;
    ++FEventRepaints;
    gsProxyList->update();
}

void TProxyCheck::HandleJobEnd(QObject *) {
    if (!QNProxyTest->IsThreadsActive()) Warn(ms.sCheckingFinished);
    SetRunning(false);
    // Ranks compare entries with one another, so they are worked out after the job, when the
    // results are in.
    RankRows();
}

// Finds the range of speeds and pings and how much of each is worth one point. Entries with
// incomplete data are left out, and a negative value counts as not measured. Speeds from 20 to 120
// give (120 - 20) / 50 = 2 per point. With no measurement, or with all values equal, the step is
// 0.
TRankScale TProxyCheck::RankScale(const std::vector<TProxtData *> &Entries) {
    TRankScale s;
    for (const TProxtData *p : Entries) {
        if (!p->DataCompleat()) continue;
        if (p->Speed() >= 0) {
            s.MinSpeed = std::min(s.MinSpeed, p->Speed());
            s.MaxSpeed = std::max(s.MaxSpeed, p->Speed());
        }
        if (p->Ping() >= 0) {
            s.MinPing = std::min(s.MinPing, p->Ping());
            s.MaxPing = std::max(s.MaxPing, p->Ping());
        }
    }
    s.SpeedPerPoint = s.MaxSpeed == -1 ? 0 : (s.MaxSpeed - s.MinSpeed) / 50;
    s.PingPerPoint = s.MaxPing == -1 ? 0 : (s.MaxPing - s.MinPing) / 30;
    return s;
}

void TProxyCheck::RankRows() {
    std::vector<TProxtData *> entries;
    entries.reserve(gsProxyList->ItemsCount());
    for (int i = 0; i < gsProxyList->ItemsCount(); ++i)
        if (const auto *extra = static_cast<const TExtraData *>(gsProxyList->ItemAt(i)->OwnedData()))
            entries.push_back(extra->Data);
    const TRankScale s = RankScale(entries);
    // Entries with a row take part; those hidden by the filter keep their earlier rank and do not
    // affect the scale. The 50 and 30 are the same numbers RankScale divides by, so change them in
    // both places.
    for (TProxtData *p : entries) p->MakeRank(50, 30, s.SpeedPerPoint, s.PingPerPoint, s.MinSpeed, s.MinPing);
}

// ---- save, cancel, reset, remove dead -----------------------------------------------------

void TProxyCheck::BtnSaveClick() {
    RankRows();
    if (!ReadFilterControls()) return;  // the window stays open, the settings untouched
    // A check leaves an entry it found dead untested, and the copy of an untested entry comes
    // back with every verdict unknown: marked tested, it reaches the settings as dead.
    for (TProxyCollection *list : {FProxyListVIP.get(), FProxyListUser.get()})
        for (int i = 0; i < list->Count(); ++i)
            if (TProxtData *p = list->Items(i); p->Alive() == tsFalse) p->SetTested(true);
    // The lists may have changed since the window opened (a download, a new user list): the
    // verdicts and removals go into them as they are now.
    TCheckOutcome outcome;
    const auto entries = [](const TProxyCollection &list) {
        std::vector<const TProxtData *> out;
        out.reserve(size_t(list.Count()));
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i));
        return out;
    };
    outcome.VIP.Checked = entries(*FProxyListVIP);
    outcome.VIP.Removed = FRemovedVIP;
    outcome.User.Checked = entries(*FProxyListUser);
    outcome.User.Removed = FRemovedUser;
    FSession.MergeCheckOutcome(outcome, ProxyFilter);
    if (OnSaved) OnSaved();
    accept();
}

void TProxyCheck::BtnCancelClick() {
    reject();
}

void TProxyCheck::BtnResetClick() {
    for (TProxyCollection *list : {FProxyListVIP.get(), FProxyListUser.get()}) {
        // The walk follows the filter, so hidden entries keep their results. The rows are then
        // built anew, which also discards their old cell texts.
        ProxyFilter.LinkCollection(list);
        for (TMyCollectionItem *i = ProxyFilter.First(); i; i = ProxyFilter.Next())
            static_cast<TProxtData *>(i)->SetTested(false);
    }
    FillProxyView();
}

void TProxyCheck::BtnDelDeadClick() {
    for (int r = gsProxyList->ItemsCount() - 1; r >= 0; --r) {
        const auto *extra = static_cast<const TExtraData *>(gsProxyList->ItemAt(r)->OwnedData());
        if (!extra || extra->Data->Alive() != tsFalse) continue;
        TProxtData *entry = extra->Data;
        const int i = entry->Index();
        DeleteRow(r);  // before the entry goes
        for (TProxyCollection *list : {FProxyListVIP.get(), FProxyListUser.get()}) {
            if (i >= 0 && i < list->Count() && list->Items(i) == entry) {
                (list == FProxyListVIP.get() ? FRemovedVIP : FRemovedUser).push_back(entry->AsString());
                list->Delete(i);
                break;
            }
        }
    }
    gsProxyList->update();
}

// ---- window -------------------------------------------------------------------------------

void TProxyCheck::reject() {
    // Escape, the close glyph and Cancel: refused while a check runs.
    if (QNProxyTest->IsThreadsActive()) {
        // Cancel and Save are disabled during a check, but Escape and the close glyph still arrive
        // here. Closing now would leave the tester working on entries behind a hidden window.
        Warn(ms.sCheckinNotFinished);
        return;
    }
    QDialog::reject();
}

void TProxyCheck::closeEvent(QCloseEvent *event) {
    if (QNProxyTest->IsThreadsActive()) {
        // Close requests from the window system come this way. Ignoring the event keeps the window
        // open, and returning early keeps QDialog's own handler from calling reject and giving the
        // warning twice.
        event->ignore();
        Warn(ms.sCheckinNotFinished);
        return;
    }
    QDialog::closeEvent(event);
}

void TProxyCheck::mousePressEvent(QMouseEvent *event) {
    // Presses that no child control has taken reach the window, so its free area and the title
    // icon can be used to drag it.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}

void TProxyCheck::Warn(const QString &Message) {
    if (OnWarning) OnWarning(Message, FaqUrl());
}

}  // namespace ProxyChackForm
