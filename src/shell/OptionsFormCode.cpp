/*
 * Builds the preferences window, fills it from the settings each time it is opened and writes them
 * back on saving. The constructor places the controls at designed coordinates and records group
 * heights and member offsets, from which LayoutGroups restacks everything when a group folds.
 * FormShow copies the config into the controls and SaveChecked copies them back. A save starts in
 * ssClick, which with a custom URL first waits for a background check, and ends in Finish, which
 * reports through SaveFinished. The country and port lists are shared through FContext and
 * downloaded when the countries are missing.
 */
#include "shell/OptionsFormCode.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QHideEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QWindow>

#include "core/Background.h"
#include "core/Launcher.h"
#include "core/ProgramConfig.h"
#include "core/ServiceAddress.h"
#include "shell/DownloadCountryThread.h"
#include "shell/WebRequest.h"
#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsFitText.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsMemo.h"
#include "skin/gsPanel.h"
#include "skin/gsResources.h"
#include "skin/gsScrollRegion.h"

namespace {

const QColor Ink(35, 31, 32);

// The window's pictures, each read once while the window is built (several controls share
// one, and reading a picture is most of the cost of building the window).
class TPictures {
public:
    // The reference points into the hash and can become invalid when another picture is inserted,
    // so callers copy the picture or use it at once.
    const TgsPicture &Pic(const char *name) {
        const QString n = QString::fromLatin1(name);
        auto it = FRead.find(n);
        if (it == FRead.end()) it = FRead.insert(n, TgsPicture::Load(TgsResources::PicturePath(n)));
        return *it;
    }
    void Skin(TgsSkinData &skin, const char *name) { Pic(name).ApplyTo(skin); }

private:
    QHash<QString, TgsPicture> FRead;
};

// The value part of a "name=value" line, and the name part.
QString ValueOf(const QString &line) {
    // The first equals sign splits the line, so "a=b=c" has the name "a" and the value "b=c". A
    // line without one is all name and has an empty value.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}
QString NameOf(const QString &line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}
// The value of the line whose name is `name`; empty when there is none.
QString ValueByName(const QStringList &lines, const QString &name) {
    // With duplicate names the first line wins.
    for (const QString &l : lines)
        if (NameOf(l) == name) return ValueOf(l);
    return {};
}

// The caption of the control that names a field, for messages.
QString CaptionOf(QWidget *w) {
    // Labels and check boxes are the two kinds of control that name a number field; anything else
    // falls back to its object name.
    if (auto *l = qobject_cast<TgsLabel *>(w)) return l->Caption().trimmed();
    if (auto *c = qobject_cast<TgsCheckBox *>(w)) return c->Caption().trimmed();
    return w->objectName();
}

}  // namespace

TOptions::TOptions(TOptionsContext context, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FContext(std::move(context)) {
    // The fallback texts are a member of the window, so the pointer stays good as long as the
    // window does. The code after this can use Messages without a null test.
    if (!FContext.Messages) {
        LoadMessageStrings(QStringLiteral("english"), FDefaultMessages);
        FContext.Messages = &FDefaultMessages;
    }
    setObjectName(QStringLiteral("Options"));
    setWindowTitle(QStringLiteral("Preferences"));
    setModal(true);
    // Lives only for the constructor; the controls keep what they need from it.
    TPictures pictures;
    gsLayeredWindow1 = new TgsLayeredWindow(this);
    gsLayeredWindow1->Skin().Border().SetAll(30);
    gsLayeredWindow1->Skin().Margin().SetAll(10);
    gsLayeredWindow1->SetCanResize(false);
    pictures.Skin(gsLayeredWindow1->Skin(), "WINDOW_FRAME");
    // The designed size, against which the coordinates below and fButtonsBottomMargin are
    // reckoned. LayoutGroups later sets the real one.
    resize(695, 784);

    const QFont labelFont = TgsResources::PixelFont(QStringLiteral("Verdana"), 16, true);
    const QFont editFont = TgsResources::PixelFont(QStringLiteral("Tahoma"), 13);
    const QFont groupFont = TgsResources::PixelFont(QStringLiteral("Tahoma"), 17, true);
    const QFont buttonFont = TgsResources::PixelFont(QStringLiteral("Tahoma"), 17);

    // The object names are more than labels: Member finds controls by them when groups fold and
    // move, so they have to match the name lists further down.
    auto named = [](QWidget *w, const char *name) { w->setObjectName(QString::fromLatin1(name)); };
    auto label = [&](const char *name, int x, int y, int w) {
        auto *l = new TgsLabel(this);
        named(l, name);
        l->setGeometry(x, y, w, 20);
        l->setFont(labelFont);
        l->SetFontColor(Ink);
        return l;
    };
    auto edit = [&](const char *name, int x, int y, int w, const QString &text, TAlignment align = taCenter) {
        auto *e = new TgsEdit(this);
        named(e, name);
        pictures.Skin(e->ContainerSkin(), "edit");
        e->ContainerSkin().Border().SetAll(6);
        e->ContainerSkin().Margin().SetAll(4);
        e->setGeometry(x, y, w, 24);
        e->SetFont(editFont);
        e->SetFontColor(Ink);
        e->SetAligment(align);
        e->SetText(text);
        e->Changed();
        return e;
    };
    auto combo = [&](const char *name, int x, int y, int w, const QStringList &items) {
        auto *c = new TgsComboBox(this);
        named(c, name);
        pictures.Skin(c->ContainerSkin(), "combo");
        c->ContainerSkin().Border().SetAll(6);
        c->ContainerSkin().Margin().SetAll(4);
        pictures.Skin(c->ButtonSkin(), "combo-button");
        c->setGeometry(x, y, w, 24);
        c->SetFont(editFont);
        c->SetFontColor(Ink);
        c->SetAligment(taCenter);
        // The drop-down list is skinned apart from the field itself, with the same frame and
        // scroll bar pictures as the tray menu.
        TPopupMenuParams &p = c->PopupMenuSkin();
        p.BorderWidth = 16;
        p.FrameImage = pictures.Pic("WINDOW_FRAME");
        p.FrameBorder().SetAll(30);
        p.MenuItemImage = pictures.Pic("MENU_ITEM");
        p.MenuItemBorder().SetAll(2);
        p.ScrollBarUpImage = pictures.Pic("SCROLLBAR_BUTTON_UP");
        p.ScrollBarDownImage = pictures.Pic("SCROLLBAR_BUTTON_DOWN");
        p.ScrollBarBodyImage = pictures.Pic("SCROLLBAR_BACKGROUND");
        p.ScrollBarElevatorImage = pictures.Pic("SCROLLBAR_ELEVATOR");
        p.MaxHeight = 320;
        p.Font->Font = editFont;
        p.Font->Color = Ink;
        p.SelectedFont->Font = editFont;
        p.SelectedFont->Color = Ink;
        p.DisabledFont->Font = editFont;
        c->Items() = items;
        c->Changed();
        return c;
    };
    auto check = [&](const char *name, int x, int y, int w, const char *picture, const QFont &font) {
        auto *b = new TgsCheckBox(this);
        named(b, name);
        pictures.Skin(b->ContainerSkin(), "checkbox-container");
        pictures.Skin(b->CheckBoxSkin(), picture);
        b->CheckBoxSkin().Margin().SetLeft(2);
        b->CheckBoxSkin().Margin().SetRight(6);
        b->setFont(font);
        b->SetFontColor(Ink);
        b->setGeometry(x, y, w, 25);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    // A panel is only the backdrop of its group. The members are created as its siblings, in
    // window coordinates, so they have to be hidden, moved and stacked separately from it.
    auto panel = [&](const char *name, int x, int y, int w, int h) {
        auto *p = new TgsPanel(this);
        named(p, name);
        pictures.Skin(p->ContainerSkin(), "panel");
        p->ContainerSkin().Border().SetAll(20);
        pictures.Skin(p->CaptionSkin(), "panel-caption");
        p->CaptionSkin().Border().SetAll(12);
        // Room on the tab's left for the fold picture.
        p->CaptionSkin().Margin().SetLeft(36);
        p->CaptionSkin().Margin().SetRight(14);
        p->CaptionSkin().Margin().SetTop(4);
        p->CaptionSkin().Margin().SetBottom(4);
        p->SetCaptionWidth(350);
        p->SetCaptionAling(caCenter);
        p->SetCaptionTextAlign(ctaLeft);
        p->setFont(groupFont);
        p->SetFontColor(Ink);
        p->setGeometry(x, y, w, h);
        auto *fold = new QLabel(p);
        fold->setObjectName(QStringLiteral("fold"));
        // Clicks pass through the picture to the panel beneath, whose caption click folds the
        // group. ApplyGroup gives the label its picture and place.
        fold->setAttribute(Qt::WA_TransparentForMouseEvents);
        fold->setAttribute(Qt::WA_TranslucentBackground);
        return p;
    };
    auto button = [&](const char *name, int x, int y, int w, const QString &caption) {
        auto *b = new TgsFadeButton(this);
        named(b, name);
        pictures.Skin(b->Skin(), "button");
        b->Skin().Border().SetAll(6);
        b->Skin().Margin().SetLeft(4);
        b->Skin().Margin().SetRight(4);
        b->SetAnimationSteps(5);
        b->SetAnimationDelay(20);
        b->setFont(buttonFont);
        b->SetFontColor(Qt::black);
        b->SetCaption(caption);
        b->setGeometry(x, y, w, 25);
        b->setCursor(Qt::PointingHandCursor);
        b->Changed();
        return b;
    };

    Image1 = new QLabel(this);
    named(Image1, "Image1");
    Image1->setGeometry(22, 22, 28, 28);
    Image1->setPixmap(QPixmap::fromImage(TgsResources::Picture(QStringLiteral("vantrell"), devicePixelRatioF())));
    Image1->setAttribute(Qt::WA_TranslucentBackground);

    gsWindowTitle = new TgsLabel(this);
    named(gsWindowTitle, "gsWindowTitle");
    gsWindowTitle->setGeometry(54, 24, 246, 25);
    gsWindowTitle->setFont(TgsResources::PixelFont(QStringLiteral("Verdana"), 21, true));
    gsWindowTitle->SetFontColor(Ink);
    // The window has no system frame, so dragging the title is what moves it. The window system
    // does the moving, and there is no handle to ask before the native window exists.
    connect(gsWindowTitle, &TgsLabel::OnMouseDown, this, [this](Qt::MouseButton button, QPoint) {
        if (button != Qt::LeftButton) return;
        if (QWindow *window = windowHandle()) window->startSystemMove();
    });

    gsFadeButton1 = new TgsFadeButton(this);
    gsFadeButton1->setAccessibleName(QStringLiteral("Close"));
    named(gsFadeButton1, "gsFadeButton1");
    gsFadeButton1->setGeometry(651, 19, 25, 25);
    pictures.Skin(gsFadeButton1->Skin(), "button-close");
    gsFadeButton1->SetAnimationSteps(5);
    gsFadeButton1->SetAnimationDelay(20);
    gsFadeButton1->setCursor(Qt::PointingHandCursor);
    gsFadeButton1->Changed();

    // The service group.
    GroupBoxVIP = panel("GroupBoxVIP", 22, 59, 650, 224);
    const QFont sourceFont = TgsResources::PixelFont(QStringLiteral("Tahoma"), 17, true);
    // Sits on the group's caption, 3 pixels below its top, and is missing from fVIPElements on
    // purpose: it has to stay visible while the group is folded.
    RatioBtn1 = check("RatioBtn1", 542, 62, 102, "radio", sourceFont);
    RatioBtn1->SetCaptionAlign(cbcaCenter);
    lblCountry = label("lblCountry", 43, 111, 140);
    // Starts empty, as does the port list; FillCatalogueCombos fills both once a catalogue is
    // there.
    cmbCountry = combo("cmbCountry", 187, 105, 155, {});
    lblPort = label("lblPort", 43, 145, 140);
    cmbPort = combo("cmbPort", 187, 137, 155, {});
    lblType = label("lblType", 43, 177, 140);
    // These texts are stored in the config as they stand and looked up again by FormShow, so they
    // are not translated, and changing one breaks the match with saved settings.
    cmbType = combo("cmbType", 187, 169, 155,
                    {QStringLiteral("any"), QStringLiteral("transparent"), QStringLiteral("anonymous"),
                     QStringLiteral("elite"), QStringLiteral("anonymous or elite")});
    lblSSL = label("lblSSL", 43, 208, 140);
    cmbSSL = combo("cmbSSL", 187, 201, 155, {QStringLiteral("any"), QStringLiteral("yes"), QStringLiteral("no")});
    lblMiniSpeed = label("lblMiniSpeed", 355, 111, 196);
    // The numbers given to the edits here are only placeholders until FormShow writes the stored
    // ones.
    spnMiniSpeed = edit("spnMiniSpeed", 555, 105, 94, QStringLiteral("0"));
    lblMiniUptime = label("lblMiniUptime", 355, 145, 196);
    spnMiniUptime = edit("spnMiniUptime", 555, 139, 94, QStringLiteral("70"));
    lblMiniUpTimeHr = label("lblMiniUpTimeHr", 355, 177, 196);
    spnMiniUptimeHr = edit("spnMiniUptimeHr", 555, 169, 94, QStringLiteral("0"));
    lblTimeIntaval = label("lblTimeIntaval", 355, 208, 196);
    spnIntaval = edit("spnIntaval", 555, 201, 94, QStringLiteral("10"));

    // The custom-URL group.
    GroupBoxOther = panel("GroupBoxOther", 22, 286, 650, 97);
    RatioBtn2 = check("RatioBtn2", 542, 289, 102, "radio", sourceFont);
    RatioBtn2->SetCaptionAlign(cbcaCenter);
    lblCustomURL = label("lblCustomURL", 43, 339, 36);
    EditCustomURL = edit("EditCustomURL", 82, 333, 567, QStringLiteral("http://"), taLeftJustify);
    EditCustomURL->SetFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 12));
    // The service source is the one chosen at first, so the custom URL starts out disabled.
    lblCustomURL->setEnabled(false);
    EditCustomURL->setEnabled(false);

    // The general group: check boxes with their captions left of the box, edits on the right.
    GroupBoxSettings = panel("GroupBoxSettings", 22, 386, 650, 345);
    auto option = [&](const char *name, int y) {
        TgsCheckBox *b = check(name, 43, y, 475, "checkbox", labelFont);
        b->SetCheckBoxAlign(cbaRight);
        return b;
    };
    cbAutoDownload = option("cbAutoDownload", 428);
    spnAutoDownload = edit("spnAutoDownload", 524, 428, 125, QStringLiteral("10"));
    cbAutoSwitch = option("cbAutoSwitch", 459);
    spnAutoChange = edit("spnAutoChange", 524, 460, 125, QStringLiteral("10"));
    cbGroupSort = option("cbGroupSort", 490);
    // LoadGUIStr supplies the three items, since their texts depend on the language.
    CmbSort = combo("CmbSort", 524, 492, 125, {});
    cbKeepHistory = option("cbKeepHistory", 521);
    spnHours = edit("spnHours", 524, 524, 125, QStringLiteral("10"));
    cbRemoveProxy = option("cbRemoveProxy", 552);
    cbLocalProxy = option("cbLocalProxy", 583);
    eLocalProxyServer = edit("eLocalProxyServer", 524, 586, 125, QString(), taLeftJustify);
    lblBrowser = label("lblBrowser", 43, 618, 475);
    cmbBrowser =
        combo("cmbBrowser", 524, 618, 125,
              {QStringLiteral("all browsers"), QStringLiteral("google chrome"), QStringLiteral("mozilla firefox"),
               QStringLiteral("opera browser"), QStringLiteral("internet explorer"), QStringLiteral("apple safari")});
    lblLanguage = label("lblLanguage", 43, 649, 475);
    cmbLanguage = combo("cmbLanguage", 524, 650, 125, SelectableLanguages());
    // The session's autostart entry, read and written when the window loads and saves.
    cbAutostart = option("cbAutostart", 680);
    // The edits follow their check boxes, which start unchecked.
    for (QWidget *w :
         std::initializer_list<QWidget *>{spnAutoDownload, spnAutoChange, CmbSort, spnHours, eLocalProxyServer})
        w->setEnabled(false);

    // The hot-key group, below the general one: one row per combination.
    if (FContext.HotKeys) {
        const int rows = FContext.HotKeys->Count();
        // The height is 50 for the caption and top space, 31 for each row and 8 at the bottom:
        // seven rows give 50 + 217 + 8 = 275.
        GroupBoxHotKeys = panel("GroupBoxHotKeys", 22, 734, 650, 50 + rows * 31 + 8);
        for (int i = 0; i < rows; ++i) {
            // Kept in a variable because the pointer from constData is used by option() and the
            // name is needed again below.
            const QByteArray name = "cbHotKey" + QByteArray::number(i);
            TgsCheckBox *on = option(name.constData(), 776 + i * 31);
            TgsEdit *keys = edit(("eHotKey" + QByteArray::number(i)).constData(), 524, 776 + i * 31, 125, QString());
            // Nothing can be typed into the field as text. Key presses go to eventFilter, which
            // turns them into a combination.
            keys->InternalEdit()->setReadOnly(true);
            keys->InternalEdit()->installEventFilter(this);
            // Row i stands for item i of FContext.HotKeys; filling, captions and saving all rely
            // on this, so the collection's order and size must not change while the window exists.
            fHotKeyRows.push_back({on, keys});
            fHotKeyElements << QString::fromLatin1(name) << keys->objectName();
        }
        connect(GroupBoxHotKeys, &TgsPanel::OnCaptionClick, this, &TOptions::GroupBoxHotKeysCaptionClick);
        GroupBoxHotKeys->lower();
    }

    // The sites group, last: the failover switch and the two pattern lists, one a line.
    if (FContext.SiteRules) {
        // Placed 3 pixels under the hot-key group if there is one: with seven rows that is 734 +
        // 275 + 3 = 1012. Otherwise it takes the hot-key group's place at 734.
        const int top = GroupBoxHotKeys ? GroupBoxHotKeys->y() + GroupBoxHotKeys->height() + 3 : 734;
        GroupBoxSites = panel("GroupBoxSites", 22, top, 650, 292);
        cbFailover = option("cbFailover", top + 42);
        auto memo = [&](const char *name, int x, int y) {
            auto *m = new TgsMemo(this);
            named(m, name);
            pictures.Skin(m->ContainerSkin(), "memo");
            m->ContainerSkin().Border().SetAll(6);
            m->ContainerSkin().Margin().SetAll(4);
            m->setGeometry(x, y, 296, 176);
            m->SetFont(TgsResources::PixelFont(QStringLiteral("Tahoma"), 12));
            m->SetColor(Qt::white);
            m->Changed();
            return m;
        };
        lblNeverProxy = label("lblNeverProxy", 43, top + 76, 296);
        lblOnlyProxy = label("lblOnlyProxy", 353, top + 76, 296);
        mNeverProxy = memo("mNeverProxy", 43, top + 100);
        mOnlyProxy = memo("mOnlyProxy", 353, top + 100);
        fSitesElements << "cbFailover"
                       << "lblNeverProxy"
                       << "lblOnlyProxy"
                       << "mNeverProxy"
                       << "mOnlyProxy";
        connect(GroupBoxSites, &TgsPanel::OnCaptionClick, this, &TOptions::GroupBoxSitesCaptionClick);
        GroupBoxSites->lower();
    }

    OKBtn = button("OKBtn", 87, 737, 162, QStringLiteral("Save settings"));
    btnClearHistory = button("btnClearHistory", 447, 737, 162, QStringLiteral("Clear proxy history"));

    // Stacking: groups below their members.
    for (TgsPanel *p : {GroupBoxSettings, GroupBoxOther, GroupBoxVIP}) p->lower();

    // Everything but the title row and the buttons goes into the part that scrolls.
    ScrollRegion = new TgsScrollRegion(this);
    // The controls are collected first and adopted afterwards, so the list of children is not
    // altered while it is being walked. Separate windows, scroll bars and the region itself are
    // left out.
    QList<QWidget *> scrolled;
    for (QObject *o : children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow() && w != Image1 && w != gsWindowTitle &&
                                                  w != gsFadeButton1 && w != OKBtn && w != btnClearHistory &&
                                                  w != ScrollRegion && !qobject_cast<QScrollBar *>(w))
            scrolled << w;
    ScrollRegion->Adopt(scrolled);

    RatioBtn1->SetCaption(QStringLiteral("Active"));
    // Set before the connections below, so that RatioBtn_1Click cannot run while the group sizes
    // and offsets it depends on are still unrecorded.
    RatioBtn1->SetChecked(true);
    RatioBtn2->SetCaption(QStringLiteral("Inactive"));

    connect(gsFadeButton1, &TgsFadeButton::OnClick, this, &TOptions::gsFadeButton1Click);
    connect(OKBtn, &TgsFadeButton::OnClick, this, [this] { ssClick(); });
    connect(btnClearHistory, &TgsFadeButton::OnClick, this, &TOptions::btnClearHistory1Click);
    connect(GroupBoxVIP, &TgsPanel::OnCaptionClick, this, &TOptions::GroupBoxVIPCaptionClick);
    connect(GroupBoxOther, &TgsPanel::OnCaptionClick, this, &TOptions::GroupBoxOtherCaptionClick);
    connect(GroupBoxSettings, &TgsPanel::OnCaptionClick, this, &TOptions::GroupBoxSettingsCaptionClick);
    connect(RatioBtn1, &TgsCheckBox::OnChange, this, &TOptions::RatioBtn_1Click);
    connect(RatioBtn2, &TgsCheckBox::OnChange, this, &TOptions::RatioBtn_2Click);
    connect(cbAutoDownload, &TgsCheckBox::OnChange, this, &TOptions::cbAutoDownload1Click);
    connect(cbAutoSwitch, &TgsCheckBox::OnChange, this, &TOptions::cbAutoSwitch1Click);
    connect(cbKeepHistory, &TgsCheckBox::OnChange, this, &TOptions::cbKeepHistory1Click);
    connect(cbLocalProxy, &TgsCheckBox::OnChange, this, &TOptions::cbLocalProxy1Click);
    connect(cbGroupSort, &TgsCheckBox::OnChange, this, &TOptions::RatioGroupSort1Click);

    // ---- FormCreate: sizes and gaps as designed, then the stored group states.
    const auto bottom = [](QWidget *w) { return w->y() + w->height(); };
    // Measured before anything folds, since these become the expanded heights and the gaps for
    // good. By the designed coordinates the gap after the first group is 286 - (59 + 224) = 3, and
    // the buttons follow the settings group after 737 - (386 + 345) = 6.
    fGroupBoxVIPSize = GroupBoxVIP->height();
    fGroupBoxVIPBottomMargin = GroupBoxOther->y() - bottom(GroupBoxVIP);
    fGroupBoxFreeSize = GroupBoxOther->height();
    fGroupBoxFreeBottomMargin = GroupBoxSettings->y() - bottom(GroupBoxOther);
    fGroupBoxSettingsSize = GroupBoxSettings->height();
    fGroupBoxSettingsBottomMargin = OKBtn->y() - bottom(GroupBoxSettings);
    fButtonsBottomMargin = height() - bottom(OKBtn);
    // Only names are kept for this group: it is the topmost one and never moves, so its members
    // need no offsets.
    fVIPElements = {"lblCountry",   "lblPort",       "lblType",         "lblSSL",
                    "lblMiniSpeed", "lblMiniUptime", "lblMiniUpTimeHr", "lblTimeIntaval",
                    "cmbCountry",   "cmbPort",       "cmbType",         "cmbSSL",
                    "spnMiniSpeed", "spnMiniUptime", "spnMiniUptimeHr", "spnIntaval"};
    fFreeElements = {"lblCustomURL", "EditCustomURL"};
    fSettingsElements = {"cbAutoDownload",    "cbAutoSwitch",  "cbGroupSort", "cbKeepHistory",
                         "cbRemoveProxy",     "cbLocalProxy",  "lblBrowser",  "lblLanguage",
                         "spnAutoDownload",   "spnAutoChange", "CmbSort",     "spnHours",
                         "eLocalProxyServer", "cmbBrowser",    "cmbLanguage", "cbAutostart"};
    // Offsets are counted from the top of the group and run parallel to the list of names:
    // lblCustomURL gets 339 - 286 = 53. A name that matches no control would fail here.
    for (const QString &n : std::as_const(fFreeElements))
        fFreeElementsTop.push_back(Member(n)->y() - GroupBoxOther->y());
    for (const QString &n : std::as_const(fSettingsElements))
        fSettingsElementsTop.push_back(Member(n)->y() - GroupBoxSettings->y());
    if (GroupBoxHotKeys) {
        fGroupBoxHotKeysSize = GroupBoxHotKeys->height();
        for (const QString &n : std::as_const(fHotKeyElements))
            fHotKeyElementsTop.push_back(Member(n)->y() - GroupBoxHotKeys->y());
        // Flipped here and flipped back by the toggle, so the state ends as it began, but
        // ApplyGroup has run and drawn it.
        fHotKeysExpanded = !fHotKeysExpanded;
        ToggleHotKeysGroup();
    }
    if (GroupBoxSites) {
        fGroupBoxSitesSize = GroupBoxSites->height();
        for (const QString &n : std::as_const(fSitesElements))
            fSitesElementsTop.push_back(Member(n)->y() - GroupBoxSites->y());
        fSitesExpanded = !fSitesExpanded;
        ToggleSitesGroup();
    }

    if (TProgramConfig *c = FContext.Config) {
        // The same double flip on the stored states: the config ends up with its old values while
        // each group takes on its saved form. Without a config the groups stay at their designed
        // size.
        c->SetGroupBoxVIPState(!c->GroupBoxVIPState());
        ToggleServiceGroup();
        c->SetGroupBoxFreeState(!c->GroupBoxFreeState());
        ToggleCustomUrlGroup();
        c->SetGroupBoxSettingsState(!c->GroupBoxSettingsState());
        ToggleSettingsGroup();
    }
    // Needs the recorded offsets and the final group heights, so it comes after both.
    LayoutGroups();
    LoadGUIStr(FContext.Config ? FContext.Config->Language() : QStringLiteral("english"));
    move(TgsScrollRegion::AvailableArea(this).center() - QPoint(width() / 2, height() / 2));
    TgsScrollRegion::KeepOnScreen(this);
}

// A catalogue download still running ends on its own; its result is dropped.
TOptions::~TOptions() = default;

// The search goes through nested children too, so controls are still found inside the scroll
// region. An unknown name gives null.
QWidget *TOptions::Member(const QString &name) const {
    return findChild<QWidget *>(name);
}

// ---- groups --------------------------------------------------------------------------------

void TOptions::ApplyGroup(TgsPanel *group, bool expanded, const QStringList &members) {
    // Any panel not named here gets the height of the settings group, so a new foldable group
    // needs its own branch.
    const int designed = group == GroupBoxVIP       ? fGroupBoxVIPSize
                         : group == GroupBoxOther   ? fGroupBoxFreeSize
                         : group == GroupBoxHotKeys ? fGroupBoxHotKeysSize
                         : group == GroupBoxSites   ? fGroupBoxSitesSize
                                                    : fGroupBoxSettingsSize;
    // Only the height changes. The groups below stay where they are until LayoutGroups runs, so
    // callers follow up with it.
    group->resize(group->width(), expanded ? designed : CollapsedGroupHeight);
    if (auto *fold = group->findChild<QLabel *>(QStringLiteral("fold"))) {
        const QImage picture = TgsResources::Picture(
            expanded ? QStringLiteral("groupbox-title-minus") : QStringLiteral("groupbox-title-plus"),
            devicePixelRatioF());
        fold->setPixmap(QPixmap::fromImage(picture));
        fold->setGeometry(group->TabPosition().x() + 12, group->TabPosition().y() + 4, 18, 18);
        fold->setProperty("expanded", expanded);
    }
    for (const QString &n : members)
        if (QWidget *w = Member(n)) w->setVisible(expanded);
}

// The fold state lives in the config and changes there at once, whether or not the window is saved
// later. This needs a config, unlike the two toggles for the hot-key and sites groups.
void TOptions::ToggleServiceGroup() {
    TProgramConfig &c = *FContext.Config;
    c.SetGroupBoxVIPState(!c.GroupBoxVIPState());
    ApplyGroup(GroupBoxVIP, c.GroupBoxVIPState(), fVIPElements);
}

void TOptions::ToggleCustomUrlGroup() {
    TProgramConfig &c = *FContext.Config;
    c.SetGroupBoxFreeState(!c.GroupBoxFreeState());
    ApplyGroup(GroupBoxOther, c.GroupBoxFreeState(), fFreeElements);
}

void TOptions::ToggleSettingsGroup() {
    TProgramConfig &c = *FContext.Config;
    c.SetGroupBoxSettingsState(!c.GroupBoxSettingsState());
    ApplyGroup(GroupBoxSettings, c.GroupBoxSettingsState(), fSettingsElements);
}

void TOptions::ToggleHotKeysGroup() {
    // This state belongs to the window and not to the config, so it lasts only as long as the
    // window object.
    fHotKeysExpanded = !fHotKeysExpanded;
    if (GroupBoxHotKeys) ApplyGroup(GroupBoxHotKeys, fHotKeysExpanded, fHotKeyElements);
}

void TOptions::ToggleSitesGroup() {
    fSitesExpanded = !fSitesExpanded;
    if (GroupBoxSites) ApplyGroup(GroupBoxSites, fSitesExpanded, fSitesElements);
}

void TOptions::LayoutGroups() {
    // Works from top to bottom, each group placed from the one above it, so the order of these
    // steps counts. Expanded, the first group ends at 59 + 224 = 283, which puts this one at 286.
    GroupBoxOther->move(GroupBoxOther->x(), GroupBoxVIP->y() + GroupBoxVIP->height() + fGroupBoxVIPBottomMargin);
    for (int i = 0; i < fFreeElements.size(); ++i)
        if (QWidget *w = Member(fFreeElements[i])) w->move(w->x(), GroupBoxOther->y() + fFreeElementsTop[size_t(i)]);
    // The radio box is in no member list, so it is moved by hand, keeping its 3 pixels below the
    // group's top. RatioBtn1 needs nothing because its group stands still.
    RatioBtn2->move(RatioBtn2->x(), GroupBoxOther->y() + 3);
    GroupBoxSettings->move(GroupBoxSettings->x(),
                           GroupBoxOther->y() + GroupBoxOther->height() + fGroupBoxFreeBottomMargin);
    for (int i = 0; i < fSettingsElements.size(); ++i)
        if (QWidget *w = Member(fSettingsElements[i]))
            w->move(w->x(), GroupBoxSettings->y() + fSettingsElementsTop[size_t(i)]);
    // Follows the lowest group present, as the last two are optional; the next group and the
    // buttons hang from it.
    TgsPanel *last = GroupBoxSettings;
    if (GroupBoxHotKeys) {
        GroupBoxHotKeys->move(GroupBoxHotKeys->x(),
                              GroupBoxSettings->y() + GroupBoxSettings->height() + fGroupBoxFreeBottomMargin);
        for (int i = 0; i < fHotKeyElements.size(); ++i)
            if (QWidget *w = Member(fHotKeyElements[i]))
                w->move(w->x(), GroupBoxHotKeys->y() + fHotKeyElementsTop[size_t(i)]);
        last = GroupBoxHotKeys;
    }
    if (GroupBoxSites) {
        GroupBoxSites->move(GroupBoxSites->x(), last->y() + last->height() + fGroupBoxFreeBottomMargin);
        for (int i = 0; i < fSitesElements.size(); ++i)
            if (QWidget *w = Member(fSitesElements[i]))
                w->move(w->x(), GroupBoxSites->y() + fSitesElementsTop[size_t(i)]);
        last = GroupBoxSites;
    }
    // Where the buttons would go if everything fitted: 731 + 6 = 737 with the three fixed groups
    // expanded and no others.
    const int buttons = last->y() + last->height() + fGroupBoxSettingsBottomMargin;
    // Never taller or wider than the screen's free area: the groups scroll instead.
    const QRect area = TgsScrollRegion::AvailableArea(this);
    const int designedW = 695;
    // With the buttons at 737 this is 737 + 25 + 22 = 784, the designed height.
    const int full = buttons + OKBtn->height() + fButtonsBottomMargin;
    const int top = GroupBoxVIP->y() - 4;  // just under the title row
    // The full height if the screen has room for it, otherwise the free height, but never less
    // than leaves 120 pixels for the groups: 55 + 120 + 25 + 22 = 222.
    const int h = std::min(full, std::max(area.height(), top + 120 + OKBtn->height() + fButtonsBottomMargin));
    const int w = std::min(designedW, std::max(area.width(), 320));
    // What has to be scrolled. With a full height of 784 on a free area 700 high it is 84, and the
    // buttons move up from 737 to 653, still 22 above the lower edge.
    const int excess = full - h;
    OKBtn->move(OKBtn->x(), buttons - excess);
    btnClearHistory->move(btnClearHistory->x(), buttons - excess);
    // Keeps to the right edge when the window is narrowed; at the full width of 695 this is the
    // designed 651.
    gsFadeButton1->move(w - 44, gsFadeButton1->y());
    // The content ends half a gap under the last group; the area shows down to there.
    const int contentBottom = buttons - fGroupBoxSettingsBottomMargin / 2;
    const int contentRight = GroupBoxVIP->x() + GroupBoxVIP->width();
    // The visible part begins under the title row and stops above the buttons, while the content
    // keeps its full size. In the 700 pixel example the content ends at 734 and the view is 734 -
    // 84 - 55 = 595 high.
    ScrollRegion->SetView(QRect(0, top, w - 10, contentBottom - excess - top), QSize(contentRight, contentBottom));
    // Done only on a real change, so folding that leaves the size alone does not rebuild the
    // frame.
    if (QSize(w, h) != size()) {
        resize(w, h);
        gsLayeredWindow1->Changed();
    }
}

void TOptions::GroupBoxVIPCaptionClick() {
    // The toggle sets the new height and the layout then reads it, so the two calls cannot change
    // places. The other caption clicks work the same way.
    ToggleServiceGroup();
    LayoutGroups();
}
void TOptions::GroupBoxOtherCaptionClick() {
    ToggleCustomUrlGroup();
    LayoutGroups();
}
void TOptions::GroupBoxSettingsCaptionClick() {
    ToggleSettingsGroup();
    LayoutGroups();
}
void TOptions::GroupBoxSitesCaptionClick() {
    ToggleSitesGroup();
    LayoutGroups();
}

void TOptions::GroupBoxHotKeysCaptionClick() {
    ToggleHotKeysGroup();
    LayoutGroups();
}

// ---- texts and filling -------------------------------------------------------------------------

void TOptions::LoadGUIStr(const QString &Language) {
    // Looks a key up in the given language, with the built-in English text as the fallback, and
    // passes the result through CaptionText. This runs on every opening, so a newly saved language
    // shows the next time.
    const auto read = [&Language](const char *key, const char *def) {
        return CaptionText(ReadLanguageText(Language, QString::fromLatin1(key), QString::fromUtf8(def)));
    };
    GroupBoxVIP->SetCaption(read("Options_GroupVIP", "Use our premium VIP service"));
    GroupBoxSettings->SetCaption(read("Options_GroupGeneral", "General program settings"));
    lblCountry->SetCaption(read("Options_Country", " Proxy Country"));
    lblPort->SetCaption(read("Options_Port", "Proxy Port"));
    lblType->SetCaption(read("Options_Type", "Proxy Type"));
    lblSSL->SetCaption(read("Options_SSL", "Support SSL/HTTPS"));
    lblMiniSpeed->SetCaption(read("Options_MiniSpped", "Min. Proxy Speed (kb/sec)"));
    lblMiniUptime->SetCaption(read("Options_MiniUpTime", "Min. Uptime (%)"));
    lblMiniUpTimeHr->SetCaption(read("Options_MiniUpTimeH", "Min. Uptime ( Hours)"));
    lblTimeIntaval->SetCaption(read("Options_TimeIntaval", "Time Intaval (min)"));
    GroupBoxOther->SetCaption(read("Options_GroupOther", "Use your own URL (3rd party proxy service)"));
    cbAutoDownload->SetCaption(read("Options_AutoDownload", "Automaticlly download"));
    cbAutoSwitch->SetCaption(read("Options_AutoSwitch", "Automaticlly change"));
    cbRemoveProxy->SetCaption(read("Options_RemoveProxySwitch", "Remove proxy server on switch"));
    cbGroupSort->SetCaption(read("Options_GroupSort", "Sort proxy servers by"));
    // Clearing the list can lose the selection, so it is kept and put back. The order of the items
    // is fixed, because the index is stored as a TSortType.
    const int sort = CmbSort->ItemIndex();
    CmbSort->Items().clear();
    CmbSort->Items() << read("Options_GroupSort1", "country") << read("Options_GroupSort2", "port")
                     << read("Options_GroupSort3", "rating");
    CmbSort->SetItemIndex(sort);
    cbKeepHistory->SetCaption(read("Options_KeepHistory", "Keep proxy history for"));
    cbLocalProxy->SetCaption(read("Options_UseLocalProxy", "Use local proxy server"));
    cbAutostart->SetCaption(read("Options_Autostart", "Start with the desktop session"));
    lblCustomURL->SetCaption(read("Options_URL", "URL"));
    lblBrowser->SetCaption(read("Options_Browser", "Please choose your browser"));
    lblLanguage->SetCaption(read("Options_Languag", "Language"));
    btnClearHistory->SetCaption(read("Btn_ClearHostory", "Clear History"));
    OKBtn->SetCaption(read("OKBtn", "OK"));
    gsWindowTitle->SetCaption(read("sTitlePreferences", "Preferences") + QStringLiteral(" - VTL 4.0.0"));
    // Wider captions than the designed place get the room they need.
    gsWindowTitle->resize(std::max(246, gsWindowTitle->fontMetrics().horizontalAdvance(gsWindowTitle->Caption()) + 8),
                          25);
    if (GroupBoxHotKeys) {
        GroupBoxHotKeys->SetCaption(read("Options_GroupHotKeys", "Hot keys"));
        // The commands as the tray menu names them.
        const struct {
            const char *Name, *Key, *Default;
        } commands[] = {
            {"ManageProxy", "EditProxy", "Manage proxy server"},
            {"Switch", "SwitchProxy", "Switch proxy server"},
            {"DeleteProxy", "DeleteProxy", "Delete selected proxy server"},
            {"enableProxy", "EnableProxy", "Proxy connection"},
            {"LoadProxy", "LoadBtn", "Download proxy servers"},
            {"Preference", "PreferencesBtn", "Preferences"},
            {"Check", "TestProxyBtn", "Test Proxy"},
        };
        for (size_t i = 0; i < fHotKeyRows.size(); ++i) {
            const QString name = FContext.HotKeys->Items(int(i))->Name().trimmed();
            // A command missing from the table shows its raw name. Trailing dots are cut, so a
            // menu text such as "Preferences..." reads "Preferences" here.
            QString caption = name;
            for (const auto &c : commands)
                if (name == QLatin1String(c.Name)) caption = read(c.Key, c.Default);
            while (caption.endsWith(QLatin1Char('.'))) caption.chop(1);
            fHotKeyRows[i].On->SetCaption(caption);
        }
    }
    if (GroupBoxSites) {
        GroupBoxSites->SetCaption(read("Options_GroupSites", "Sites"));
        cbFailover->SetCaption(read("Options_Failover", "Switch when the proxy stops answering"));
        lblNeverProxy->SetCaption(read("Options_NeverProxy", "Never through a proxy"));
        lblOnlyProxy->SetCaption(read("Options_OnlyProxy", "Only these through a proxy"));
    }
    // Every language's captions fit their controls.
    TgsFitText::FitAll(this);
    // The fold pictures follow the tabs.
    for (TgsPanel *p : {GroupBoxVIP, GroupBoxOther, GroupBoxSettings, GroupBoxHotKeys, GroupBoxSites}) {
        // The last two groups are created only when the context supplies their data.
        if (!p) continue;
        if (auto *fold = p->findChild<QLabel *>(QStringLiteral("fold")))
            fold->move(p->TabPosition().x() + 12, p->TabPosition().y() + 4);
    }
}

void TOptions::SelectComboText(TgsComboBox *combo, const QString &text) {
    // A text that is not in the list selects the first item, so a stored value that has since
    // disappeared does not leave the combo without a choice.
    const qsizetype i = combo->Items().indexOf(text);
    combo->SetItemIndex(i >= 0 ? int(i) : 0);
}

void TOptions::FillCatalogueCombos() {
    const TProgramConfig &c = *FContext.Config;
    cmbCountry->Items().clear();
    cmbPort->Items().clear();
    // The combos take the lines in the order of the shared lists, and SaveChecked uses the chosen
    // index to find the line again, so nothing may be sorted or left out here.
    for (const QString &l : std::as_const(*FContext.Country)) cmbCountry->Items() << ValueOf(l);
    for (const QString &l : std::as_const(*FContext.Ports)) cmbPort->Items() << ValueOf(l);
    // The config holds the name and the combo shows the value: for a line "a=b" the setting is "a"
    // and the user sees "b".
    SelectComboText(cmbCountry, ValueByName(*FContext.Country, c.Country()));
    SelectComboText(cmbPort, ValueByName(*FContext.Ports, c.Port()));
}

void TOptions::StartCatalogueDownload() {
    if (FCatalogueLoading) return;  // one download at a time
    FCatalogueLoading = true;
    // The service address is read before the work starts, and the worker owns its download object
    // and captures nothing of the window, so it can go on after the window is gone.
    background::Run(
        this,
        [download = TDownloadCountryData(FContext.ServiceUrl ? FContext.ServiceUrl() : QString())]() mutable {
            download.Execute();
            return download;
        },
        [this](const TDownloadCountryData &download) {
            // Cleared before the result is looked at, so a failed download does not block the next
            // attempt.
            FCatalogueLoading = false;
            CountryDataLoaded(download);
        });
}

void TOptions::CountryDataLoaded(const TDownloadCountryData &download) {
    // After an error the shared lists stay as they were; if there are still no countries, the next
    // opening starts another download.
    if (!download.Error().isEmpty()) {
        FContext.ShowWarning(FContext.Messages->sErrorLoadingData, FaqUrl());
        return;
    }
    *FContext.Country = download.Country();
    *FContext.Ports = download.Port();
    FillCatalogueCombos();
    // The source may have been switched while the download ran, so the combos are enabled only if
    // the service is still chosen.
    cmbCountry->setEnabled(RatioBtn1->Checked());
    cmbPort->setEnabled(RatioBtn1->Checked());
}

void TOptions::showEvent(QShowEvent *event) {
    // Spontaneous events come from the window system, for example when a minimised window returns.
    // Filling the controls then would throw away what the user has entered.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TOptions::FormShow() {
    // From here on the config and the country and port lists have to exist, although the
    // constructor manages without a config.
    TProgramConfig &c = *FContext.Config;
    LoadGUIStr(c.Language());
    // The screen may have changed since the last showing.
    LayoutGroups();
    TgsScrollRegion::KeepOnScreen(this);
    if (!FContext.Country->isEmpty()) {
        FillCatalogueCombos();
    } else {
        cmbCountry->Items().clear();
        cmbPort->Items().clear();
        // No index means nothing chosen, which ssClick refuses to save. The loading text below is
        // therefore never taken for a country or a port.
        cmbCountry->SetItemIndex(-1);
        cmbPort->SetItemIndex(-1);
        cmbCountry->setEnabled(false);
        cmbPort->setEnabled(false);
        cmbCountry->SetText(FContext.Messages->sLoading);
        cmbPort->SetText(FContext.Messages->sLoading);
        StartCatalogueDownload();
    }
    SelectComboText(cmbType, c.ProxyType());
    SelectComboText(cmbSSL, c.SupportSSL());
    SelectComboText(cmbLanguage, c.Language());
    SelectComboText(cmbBrowser, c.Browser());
    spnMiniSpeed->SetText(QString::number(c.MiniSpeed()));
    spnMiniUptime->SetText(QString::number(c.MiniUptime()));
    spnMiniUptimeHr->SetText(QString::number(c.MiniUptimeHr()));
    spnIntaval->SetText(QString::number(c.TimeInteval()));
    RatioBtn1->SetChecked(c.VIP());
    RatioBtn2->SetChecked(!c.VIP());
    EditCustomURL->SetText(c.CustomURL());
    cbRemoveProxy->SetChecked(c.RemoveProxyOnSwitch());
    cbAutoDownload->SetChecked(c.AutoDownloadProxy());
    spnAutoDownload->SetText(QString::number(c.AutoDownloadInterval()));
    cbAutoSwitch->SetChecked(c.AutoChangeProxy());
    spnAutoChange->SetText(QString::number(c.AutoChangeInterval()));
    // The index is the sort option's own value, as SaveChecked casts it back.
    CmbSort->SetItemIndex(int(c.SortOption()));
    cbKeepHistory->SetChecked(c.KeepHistory());
    spnHours->SetText(QString::number(c.KeepHistoryHours()));
    cbLocalProxy->SetChecked(c.UseLocalProxy());
    eLocalProxyServer->SetText(c.LocalProxyIp());
    cbGroupSort->SetChecked(c.Sort());
    // Read from the desktop itself, so a change made outside the program shows up correctly.
    cbAutostart->SetChecked(platform::AutostartEnabled(Launcher()));
    FillHotKeys();
    if (FContext.SiteRules) {
        cbFailover->SetChecked(FContext.SiteRules->SwitchWhenDead);
        mNeverProxy->SetLines(FContext.SiteRules->NeverThroughProxy);
        mOnlyProxy->SetLines(FContext.SiteRules->OnlyThroughProxy);
    }
}

void TOptions::FillHotKeys() {
    // Rows exist only when the context has hot keys, so HotKeys needs no test inside the loop.
    for (size_t i = 0; i < fHotKeyRows.size(); ++i) {
        const TShortCutData *item = FContext.HotKeys->Items(int(i));
        fHotKeyRows[i].On->SetChecked(item->Enabled());
        fHotKeyRows[i].Keys->SetText(ShortCutText(*item));
    }
}

QString TOptions::CombinationOfKeys(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Translates a Qt key into the key code TShortCutData works with, where 0 means the key cannot
    // be used. F5 becomes 0x70 + 4 = 0x74, and 3 on the keypad becomes 0x63 while the 3 in the
    // digit row keeps its own value.
    unsigned code = 0;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        code = unsigned(qtKey);
    else if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        code = (modifiers & Qt::KeypadModifier) ? unsigned(0x60 + qtKey - Qt::Key_0) : unsigned(qtKey);
    else if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        code = unsigned(0x70 + qtKey - Qt::Key_F1);
    else {
        const struct {
            int Key;
            unsigned Code;
        } named[] = {{Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23},
                     {Qt::Key_Home, 0x24},  {Qt::Key_Left, 0x25},   {Qt::Key_Up, 0x26},       {Qt::Key_Right, 0x27},
                     {Qt::Key_Down, 0x28},  {Qt::Key_Insert, 0x2d}, {Qt::Key_Delete, 0x2e},   {Qt::Key_Pause, 0x13}};
        for (const auto &n : named)
            if (n.Key == qtKey) code = n.Code;
    }
    // This also covers a modifier pressed alone: Shift by itself is in none of the ranges, so the
    // caller gets an empty text and waits for the real key.
    if (!code) return {};
    TShortCutData d;
    d.SetKeyCode(code);
    d.SetShiftKey(modifiers & Qt::ShiftModifier);
    d.SetControlKey(modifiers & Qt::ControlModifier);
    d.SetAltKey(modifiers & Qt::AltModifier);
    d.SetWinKey(modifiers & Qt::MetaModifier);
    // A combination that ShortCutLeavesTyping turns down is treated like an unusable key, so the
    // field never shows it.
    return ShortCutLeavesTyping(d) ? ShortCutText(d) : QString();
}

bool TOptions::eventFilter(QObject *watched, QEvent *event) {
    // Both kinds matter: Qt sends ShortcutOverride ahead of the key press, and accepting it stops
    // a shortcut of the window from taking the keys.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QDialog::eventFilter(watched, event);
    for (const THotKeyRow &row : fHotKeyRows) {
        if (watched != row.Keys->InternalEdit()) continue;
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped only for the test below; CombinationOfKeys gets the full
        // modifiers because it tells keypad digits apart. Shift is not tested, so Shift+Tab still
        // goes to the previous field.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // Tab and Escape keep their work in the window (the next field, closing).
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Escape) &&
            !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // the field takes every combination, none goes to the window
            return true;
        }
        const QString text = CombinationOfKeys(key->key(), key->modifiers());
        // A key that gives no combination leaves the previous one in place.
        if (!text.isEmpty()) {
            row.Keys->SetText(text);
            row.On->SetChecked(true);  // a combination just pressed is meant to work
        }
        // Handled even when nothing was stored, so the key does not go on to the edit or the
        // window.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TOptions::ChosenHotKeys(TShortCutCollection &chosen) {
    // Works on a copy, so the collection in use stays untouched if a clash is found; the caller
    // hands the copy to SaveHotKeys.
    chosen.Assign(*FContext.HotKeys);
    for (size_t i = 0; i < fHotKeyRows.size(); ++i) {
        TShortCutData *item = chosen.Items(int(i));
        ReadShortCutText(fHotKeyRows[i].Keys->Text(), *item);
        item->SetEnabled(fHotKeyRows[i].On->Checked());
    }
    // Starting j after i compares each pair once and never a row with itself; seven rows make 21
    // comparisons.
    for (size_t i = 0; i < fHotKeyRows.size(); ++i)
        for (size_t j = i + 1; j < fHotKeyRows.size(); ++j) {
            const TShortCutData *a = chosen.Items(int(i)), *b = chosen.Items(int(j));
            // Two hot keys may share a combination as long as one of them is off.
            if (!a->Enabled() || !b->Enabled() || ShortCutText(*a) != ShortCutText(*b)) continue;
            FContext.ShowWarning(QStringLiteral("\"%1\" and \"%2\" have the same hot key, %3: please choose another "
                                                "for one of them.")
                                     .arg(fHotKeyRows[i].On->Caption(), fHotKeyRows[j].On->Caption(), ShortCutText(*a)),
                                 FaqUrl());
            return false;
        }
    return true;
}

// ---- the source and the dependent edits ------------------------------------------------------

void TOptions::RatioBtn_1Click() {
    // Two separate check boxes act as a pair of radio buttons: whichever changes sets the other to
    // the opposite and shows its own group while folding the other's.
    const bool service = RatioBtn1->Checked();
    RatioBtn2->SetChecked(!service);
    RatioBtn1->SetCaption(service ? QStringLiteral("Active") : QStringLiteral("Inactive"));
    TProgramConfig &c = *FContext.Config;
    // The fold states are overwritten along with the choice, so they match what ApplyGroup shows
    // and the next caption click flips from the right side.
    c.SetGroupBoxVIPState(service);
    c.SetGroupBoxFreeState(!service);
    ApplyGroup(GroupBoxVIP, service, fVIPElements);
    ApplyGroup(GroupBoxOther, !service, fFreeElements);
    // Both heights have to be final before the groups are restacked.
    LayoutGroups();
    lblCustomURL->setEnabled(RatioBtn2->Checked());
    EditCustomURL->setEnabled(RatioBtn2->Checked());
    // Every name in the list has to belong to a control, as the result is used without a test.
    for (const QString &n : std::as_const(fVIPElements)) Member(n)->setEnabled(service);
    // Comes after the loop, which has just enabled the whole group: the combo stays disabled until
    // there are countries to choose from.
    cmbCountry->setEnabled(service && !cmbCountry->Items().isEmpty());
    cmbPort->setEnabled(service && !cmbCountry->Items().isEmpty());
}

void TOptions::RatioBtn_2Click() {
    // The same steps as RatioBtn_1Click seen from the other box, so a change to one handler
    // usually has a counterpart here.
    const bool custom = RatioBtn2->Checked();
    RatioBtn1->SetChecked(!custom);
    RatioBtn2->SetCaption(custom ? QStringLiteral("Active") : QStringLiteral("Inactive"));
    TProgramConfig &c = *FContext.Config;
    c.SetGroupBoxVIPState(!custom);
    c.SetGroupBoxFreeState(custom);
    ApplyGroup(GroupBoxVIP, !custom, fVIPElements);
    ApplyGroup(GroupBoxOther, custom, fFreeElements);
    LayoutGroups();
    lblCustomURL->setEnabled(custom);
    EditCustomURL->setEnabled(custom);
    for (const QString &n : std::as_const(fVIPElements)) Member(n)->setEnabled(!custom);
}

void TOptions::cbAutoDownload1Click() {
    // The enabled state decides more than looks: CheckNumbers skips disabled edits, so an option
    // that is off cannot block a save with its number.
    spnAutoDownload->setEnabled(cbAutoDownload->Checked());
}
void TOptions::cbAutoSwitch1Click() {
    spnAutoChange->setEnabled(cbAutoSwitch->Checked());
}
void TOptions::cbKeepHistory1Click() {
    spnHours->setEnabled(cbKeepHistory->Checked());
}
void TOptions::cbLocalProxy1Click() {
    eLocalProxyServer->setEnabled(cbLocalProxy->Checked());
}
void TOptions::RatioGroupSort1Click() {
    CmbSort->setEnabled(cbGroupSort->Checked());
}

// ---- save, clear, close -------------------------------------------------------------------------

std::vector<TOptions::TNumberField> TOptions::NumberFields() const {
    // Timer intervals stay within what a timer can count in milliseconds (a week of minutes).
    return {{spnMiniSpeed, lblMiniSpeed, 0, 1000000},       {spnMiniUptime, lblMiniUptime, 0, 100},
            {spnMiniUptimeHr, lblMiniUpTimeHr, 0, 1000000}, {spnIntaval, lblTimeIntaval, 0, 1000000},
            {spnAutoDownload, cbAutoDownload, 1, 10080},    {spnAutoChange, cbAutoSwitch, 1, 10080},
            {spnHours, cbKeepHistory, 1, 1000000}};
}

bool TOptions::CheckNumbers() {
    // At most nine digits, so the largest value, 999999999, always fits an int. Signs, blanks
    // inside the number and empty text do not match.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    for (const TNumberField &f : NumberFields()) {
        // A field the user cannot change now keeps its setting when it holds no number.
        if (!f.Edit->isEnabled()) continue;
        const QString text = f.Edit->Text().trimmed();
        // Text that is no number gives 0 here, which would pass for a field starting at 0; the
        // pattern in the next test is what rejects it.
        const int v = text.toInt();
        if (digits.match(text).hasMatch() && v >= f.Min && v <= f.Max) continue;
        // Only the first wrong field is reported, and no more than 40 characters of its text are
        // quoted, to keep the message short.
        FContext.ShowWarning(QStringLiteral("%1: please enter a whole number from %2 to %3 (not \"%4\").")
                                 .arg(CaptionOf(f.Caption))
                                 .arg(f.Min)
                                 .arg(f.Max)
                                 .arg(text.left(40)),
                             FaqUrl());
        return false;
    }
    return true;
}

void TOptions::CheckCustomUrl(const QString &url) {
    // Asked off the interface thread; the save goes on with a custom URL that answers.
    QObject *check = new QObject(this);
    // This object stands for the running check: FUrlCheck is set exactly while one is under way,
    // and hideEvent deletes the object to have the answer dropped.
    FUrlCheck = check;
    ShowChecking(true);
    background::Run(
        check, [url] { return WebGet(url, CustomUrlTimeoutSeconds, 0).Ok; },
        [this, check](bool answers) {
            // Cleared before anything else, because SaveChecked closes the window and hideEvent
            // would otherwise take the check for still running and finish the save a second time.
            FUrlCheck.clear();
            // Deleted later and not at once, since this function is running on its behalf.
            check->deleteLater();
            // Has to happen before SaveChecked: while the content is disabled, its edits count as
            // disabled too, and CheckNumbers would skip them all.
            ShowChecking(false);
            if (!answers) {
                FContext.ShowWarning(FContext.Messages->sInvalidCustomUrl, FaqUrl());
                Finish(false);
                return;
            }
            Finish(SaveChecked());
        });
}

void TOptions::ShowChecking(bool checking) {
    if (checking) {
        // The caption is remembered on starting, so calls have to come in pairs; a second start in
        // a row would store the checking text as the normal caption.
        FOKCaption = OKBtn->Caption();
        OKBtn->SetCaption(FContext.Messages->sChecking);
    } else {
        OKBtn->SetCaption(FOKCaption);
    }
    OKBtn->SetEnabled(!checking);
    // Each field's own enabled state comes back with its container's.
    ScrollRegion->Content()->setEnabled(!checking);
    if (checking)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TOptions::Finish(bool saved) {
    // Released before the signal, so that a receiver may start another save straight away.
    FSaving = false;
    Q_EMIT SaveFinished(saved);
}

void TOptions::hideEvent(QHideEvent *event) {
    QDialog::hideEvent(event);
    // An ordinary close, including the one after a successful save, ends here.
    if (!FUrlCheck) return;
    // Closed while the custom URL is asked: nothing is saved, its answer is dropped.
    delete FUrlCheck.data();
    // The window can be opened again, so the caption, the controls and the cursor are put back
    // even though it is already hidden.
    ShowChecking(false);
    Finish(false);
}

void TOptions::ssClick() {
    // Ignores further clicks until Finish has run, so two saves never overlap. Each way out of a
    // started save therefore has to reach Finish.
    if (FSaving) return;
    FSaving = true;
    const TMessageStrings &ms = *FContext.Messages;

    // 1. The source.
    if (!RatioBtn1->Checked()) {
        // Returns without a result: Finish is called later, by the answer to the check or by
        // hideEvent if the window closes first.
        CheckCustomUrl(EditCustomURL->Text());
        return;
    }
    QString message;
    // Both missing choices are gathered into one message. The index is below zero as long as the
    // catalogue has not arrived.
    if (cmbCountry->ItemIndex() < 0) message = ms.sSelectCountry;
    if (cmbPort->ItemIndex() < 0) {
        if (!message.isEmpty()) message += QStringLiteral("\r\n");
        message += ms.sSelectPort;
    }
    if (!message.isEmpty()) {
        FContext.ShowWarning(message, FaqUrl());
        Finish(false);
        return;
    }
    Finish(SaveChecked());
}

bool TOptions::SaveChecked() {
    TProgramConfig &c = *FContext.Config;
    // Every number before anything is stored.
    if (!CheckNumbers()) return false;
    // Stays empty without hot keys, and is then not used below either. The clash test comes before
    // the first setting is written, so a refused save leaves the config alone.
    TShortCutCollection hotKeys;
    if (FContext.HotKeys && !ChosenHotKeys(hotKeys)) return false;

    // 2. Store.
    const auto numberOrKeep = [](TgsEdit *e, int old) {
        // Needed for the disabled edits that CheckNumbers passes over: if such a field holds no
        // number, the stored value remains.
        bool ok = false;
        const int v = e->Text().trimmed().toInt(&ok);
        return ok ? v : old;
    };
    // With a custom URL the catalogue may never have loaded, leaving the index at -1; the stored
    // country is then kept. The range test also guards against the shared list having become
    // shorter than the combo.
    if (cmbCountry->ItemIndex() >= 0 && cmbCountry->ItemIndex() < FContext.Country->size())
        c.SetCountry(NameOf(FContext.Country->at(cmbCountry->ItemIndex())));
    if (cmbPort->ItemIndex() >= 0 && cmbPort->ItemIndex() < FContext.Ports->size())
        c.SetPort(NameOf(FContext.Ports->at(cmbPort->ItemIndex())));
    c.SetProxyType(cmbType->Text());
    c.SetSupportSSL(cmbSSL->Text());
    // No control in this window sets this or the ping limit below, so every save writes these
    // fixed values over whatever was stored.
    c.SetSupportPostGet(QStringLiteral("any"));
    c.SetMiniSpeed(numberOrKeep(spnMiniSpeed, c.MiniSpeed()));
    c.SetMaxPing(15);
    c.SetMiniUptime(numberOrKeep(spnMiniUptime, c.MiniUptime()));
    c.SetMiniUptimeHr(numberOrKeep(spnMiniUptimeHr, c.MiniUptimeHr()));
    c.SetTimeInteval(numberOrKeep(spnIntaval, c.TimeInteval()));
    c.SetVIP(RatioBtn1->Checked());
    c.SetCustomURL(EditCustomURL->Text());
    c.SetAutoDownloadProxy(cbAutoDownload->Checked());
    c.SetAutoDownloadInterval(numberOrKeep(spnAutoDownload, c.AutoDownloadInterval()));
    c.SetAutoChangeProxy(cbAutoSwitch->Checked());
    c.SetAutoChangeInterval(numberOrKeep(spnAutoChange, c.AutoChangeInterval()));
    c.SetRemoveProxyOnSwitch(cbRemoveProxy->Checked());
    // The cast relies on the combo's items standing in the order of TSortType.
    if (CmbSort->ItemIndex() >= 0) c.SetSortOption(TSortType(CmbSort->ItemIndex()));
    c.SetKeepHistory(cbKeepHistory->Checked());
    c.SetKeepHistoryHours(numberOrKeep(spnHours, c.KeepHistoryHours()));
    c.SetUseLocalProxy(cbLocalProxy->Checked());
    c.SetLocalProxyIp(eLocalProxyServer->Text());
    c.SetLanguage(cmbLanguage->Text());

    // 3. The browser choice: put the browsers back, then take the chosen ones over.
    if (cmbBrowser->Text() != c.Browser()) {
        // At this call the config still names the old browser, and only before SetupBrowser does
        // it name the new one, so both see the browser they concern. Either callback may be
        // missing.
        if (FContext.RestoreBrowser) FContext.RestoreBrowser();
        c.SetBrowser(cmbBrowser->Text());
        if (FContext.SetupBrowser) FContext.SetupBrowser();
    }
    // 4.
    c.SetSort(cbGroupSort->Checked());
    // The autostart entry is the desktop's, not a setting: written or removed at once.
    if (cbAutostart->Checked() != platform::AutostartEnabled(Launcher())) {
        // A failure is shown but does not stop the save, as the settings above are already stored.
        std::string error;
        if (!platform::SetAutostart(Launcher(), cbAutostart->Checked(), &error))
            FContext.ShowWarning(QString::fromStdString(error), FaqUrl());
    }
    if (FContext.HotKeys && FContext.SaveHotKeys) {
        // The callback returns the text of the problem, empty when all went well. As with
        // autostart, the save goes on after the warning.
        const QString failed = FContext.SaveHotKeys(hotKeys);
        if (!failed.isEmpty()) FContext.ShowWarning(failed, FaqUrl());
    }
    if (FContext.SiteRules && FContext.SaveSiteRules) {
        // The memo lines are joined into one text and read by the rules' own parser, so what is
        // saved is its reading of the lines and not the raw input.
        TSiteRules rules;
        rules.SwitchWhenDead = cbFailover->Checked();
        rules.NeverThroughProxy = TSiteRules::Parse(mNeverProxy->Lines().join(QLatin1Char('\n')));
        rules.OnlyThroughProxy = TSiteRules::Parse(mOnlyProxy->Lines().join(QLatin1Char('\n')));
        const QString failed = FContext.SaveSiteRules(rules);
        if (!failed.isEmpty()) FContext.ShowWarning(failed, FaqUrl());
    }
    // 5. The list at once.
    if (FContext.LoadProxy) FContext.LoadProxy();
    // 6.
    accept();
    // The window is already closed at this point; the caller passes the result to Finish, which
    // announces it.
    return true;
}

platform::TProgramLauncher TOptions::Launcher() {
    platform::TProgramLauncher l = VantrellLauncher(QCoreApplication::applicationDirPath().toStdString());
    // Points the entry at the executable now running, whatever path the launcher came with.
    // Reading and writing the autostart entry both go through here, so they concern the same
    // program.
    l.Program = QCoreApplication::applicationFilePath().toStdString();
    return l;
}

void TOptions::btnClearHistory1Click() {
    // Takes effect on the click itself: it does not wait for a save, and closing the window
    // without saving does not bring the list back.
    FContext.Config->BanedProxy().clear();
}

void TOptions::gsFadeButton1Click() {
    // Edited fields are dropped, but fold states are already in the config and stay. If a URL
    // check is running, the closing reaches hideEvent, which ends it.
    reject();
}

#include "moc_OptionsFormCode.cpp"
