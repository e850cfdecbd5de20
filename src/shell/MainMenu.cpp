/*
 * Builds the program's popup menu and keeps its items in step with the state it is told about. The
 * constructor fills the image lists, then BuildMenu creates the items, and the share sub-menu and
 * the texts come last because both write to those items. Pictures are referred to by index, so the
 * order in which a list is filled matters. An offered entry and its item point at each other,
 * through the item's data and the entry's GUILink, and code that frees such an item clears the
 * link first. Command clicks leave as signals.
 */
#include "shell/MainMenu.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "BuildInfo.h"
#include "common/ProxyList.h"
#include "core/HotKey.h"
#include "core/Language.h"
#include "shell/WarningMessage.h"
#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsResources.h"

namespace {

// An empty family keeps the family a default QFont has, which is the application's font.
QFont MenuFont(const QString &family, int points, bool bold) {
    QFont f;
    if (!family.isEmpty()) f.setFamily(family);
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QKeyCombination CtrlShift(Qt::Key key) {
    return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, key);
}

// Pictures of PngImageList1, in the order items refer to them.
enum TMenuIcon {
    // The values serve directly as picture indexes, from 0 for miSetup to 10 for miClose, so a new
    // icon needs its name at the same place in the constructor's list.
    miSetup,
    miImport,
    miSelect,
    miDelete,
    miDirect,
    miProxy,
    miRefresh,
    miChecker,
    miSettings,
    miShare,
    miClose
};

// Pictures of SocialImageList, in order.
QStringList SocialImageNames() {
    // ReBuildSocialMenu looks a picture's index up in this list, and the constructor loads the
    // pictures by walking the same list, so the two agree whatever the order.
    return {QStringLiteral("facebook"), QStringLiteral("googleplus"), QStringLiteral("twitter"),
            QStringLiteral("vk"),       QStringLiteral("ok"),         QStringLiteral("mymailru")};
}

// Encodes reserved characters too, so a whole address fits into one query parameter: "a/b?c"
// becomes "a%2Fb%3Fc".
QString UrlArg(const char *product) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(product)));
}

}  // namespace

TMainMenu::TMainMenu(QObject *owner) : QObject(owner) {
    FPngImageList1 = std::make_unique<TImageList>(28, 28);
    FCountryListImg = std::make_unique<TImageList>(26, 26);
    FRankImage = std::make_unique<TImageList>(95, 16);
    FSocialImageList = std::make_unique<TImageList>(28, 28);
    // The public pointers only borrow the lists; the unique_ptr members own them, so nobody else
    // may delete them.
    PngImageList1 = FPngImageList1.get();
    CountryListImg = FCountryListImg.get();
    RankImage = FRankImage.get();
    SocialImageList = FSocialImageList.get();

    // Same order as TMenuIcon, whose values index this list.
    for (const char *name :
         {"setup", "import", "select", "delete", "direct", "proxy", "refresh", "checker", "settings", "share", "close"})
        PngImageList1->Add(TgsResources::DensePicture(QString::fromLatin1(name)));
    // CountryCode and CountryListImg grow together, one code for one picture. Index 0 is the
    // fallback that LoadFlagImage returns when it finds no flag.
    CountryCode << QStringLiteral("NN");
    CountryListImg->Add(TgsResources::DenseFlag(QStringLiteral("NN")));
    // Eleven pictures, one for each value RankImageIndex can return.
    for (int k = 0; k <= 10; ++k) RankImage->Add(TgsResources::DensePicture(QStringLiteral("stars-%1").arg(k)));
    for (const QString &name : SocialImageNames()) SocialImageList->Add(TgsResources::DensePicture(name));
    // Lets the item pointer that ProxyClicked carries travel through queued connections, which
    // need a registered type.
    qRegisterMetaType<TMenuItemEx *>();

    // Has to come first: the two calls after it use About, EnableProxy and the other items created
    // here.
    BuildMenu();
    ReBuildSocialMenu();
    LoadMenuTexts(QString(), false);
}

// ClearProxyItems emits Changed, so a directly connected receiver can still be called from here,
// at a point where MainMenu and the command items exist.
TMainMenu::~TMainMenu() {
    // Entries outlive the menu: they must not keep pointing at its items.
    ClearProxyItems();
    // The menu's window before the items it may still refer to (those go with this object).
    delete MainMenu;
    MainMenu = nullptr;
}

void TMainMenu::BuildMenu() {
    MainMenu = new TPopupMenuEx(this);
    MainMenu->SetImageList(PngImageList1);
    MainMenu->SetImageList2(PngImageList1);
    MainMenu->SetBorderWidth(25);
    // The limit is 1000 or the height of the screen, whichever is less, so a screen 768 high gives
    // 768. It is worked out once, when the menu is built.
    MainMenu->SetMaxHeight(std::min(TPopupMenuEx::ScreenSize().height(), 1000));

    const QString family = TgsResources::RegisterProgramFont();
    const QColor ink(35, 31, 32);
    MainMenu->Font()->Font = MenuFont(family.isEmpty() ? QStringLiteral("Helvetica") : family, 18, true);
    MainMenu->Font()->Color = ink;
    MainMenu->SelectedFont()->Font = MenuFont(QString(), 18, true);
    MainMenu->SelectedFont()->Color = ink;
    MainMenu->DisabledFont()->Font = MenuFont(QString(), 18, false);
    MainMenu->DisabledFont()->Color = QColor(163, 163, 163);
    MainMenu->ShortCutFont()->Font = MenuFont(QStringLiteral("Arial"), 16, false);
    MainMenu->ShortCutFont()->Color = ink;

    MainMenu->SetFrameImage(TgsResources::DensePicture(QStringLiteral("WINDOW_FRAME")));
    MainMenu->FrameBorder()->SetAll(30);
    MainMenu->MenuItemBorder()->SetAll(2);
    MainMenu->SetScrollbarOverLap(-2);
    // The program carries no background picture: the frame alone gives the look.
    MainMenu->SetScrollBarUpImage(TgsResources::DensePicture(QStringLiteral("SCROLLBAR_BUTTON_UP")));
    MainMenu->SetScrollBarDownImage(TgsResources::DensePicture(QStringLiteral("SCROLLBAR_BUTTON_DOWN")));
    MainMenu->SetScrollBarElevatorImage(TgsResources::DensePicture(QStringLiteral("SCROLLBAR_ELEVATOR")));
    MainMenu->SetScrollBarBodyImage(TgsResources::DensePicture(QStringLiteral("SCROLLBAR_BACKGROUND")));
    MainMenu->SetSubMenuImage(TgsResources::DensePicture(QStringLiteral("MENU_ARROR")));
    MainMenu->SetMenuItemImage(TgsResources::DensePicture(QStringLiteral("MENU_ITEM")));
    MainMenu->SetMenuSeparatorImage(TgsResources::DensePicture(QStringLiteral("MENU_SEPARATOR")));

    // Creates one command and adds it to the menu, so the calls below stand in menu order. A null
    // signal leaves the item without a click handler, as for the two sub-menu parents and the
    // separator; an icon of -1 means no picture.
    auto item = [this](int icon, QKeyCombination shortCut, void (TMainMenu::*signal)()) {
        auto *i = new TMenuItemEx(this);
        i->SetHeight(30);
        i->SetImageIndex(icon);
        i->SetShortCut(shortCut);
        if (signal) i->OnClick = [this, signal](TMenuItemEx *) { Q_EMIT(this->*signal)(); };
        MainMenu->Add(i);
        return i;
    };
    SelectProxy = item(miSetup, QKeyCombination(), nullptr);
    // Children of SelectProxy draw from these two lists: their first index picks a flag, their
    // second a star picture.
    SelectProxy->SetSubImageList(CountryListImg);
    SelectProxy->SetSubImageList2(RankImage);
    EditProxy = item(miImport, CtrlShift(Qt::Key_M), &TMainMenu::EditProxyClicked);
    SwitchProxy = item(miSelect, CtrlShift(Qt::Key_S), &TMainMenu::SwitchProxyClicked);
    DeleteProxy = item(miDelete, CtrlShift(Qt::Key_D), &TMainMenu::DeleteProxyClicked);
    EnableProxy = item(miDirect, CtrlShift(Qt::Key_E), &TMainMenu::EnableProxyClicked);
    LoadProxyMnu = item(miRefresh, CtrlShift(Qt::Key_R), &TMainMenu::LoadProxyClicked);
    TestProxy = item(miChecker, CtrlShift(Qt::Key_C), &TMainMenu::TestProxyClicked);
    TMenuItemEx *separator = item(-1, QKeyCombination(), nullptr);
    separator->SetSeparator(true);
    // Set last, because item() gave the height 30 and SetSeparator brings a height of its own, as
    // ReBuildProxyItems notes.
    separator->SetHeight(2);
    Preferences = item(miSettings, CtrlShift(Qt::Key_P), &TMainMenu::PreferencesClicked);
    About = item(miShare, QKeyCombination(), nullptr);
    About->SetSubImageList(SocialImageList);
    Exitbtn = item(miClose, QKeyCombination(), &TMainMenu::ExitClicked);
}

// Image has to be one of SocialImageNames, or the lookup in ReBuildSocialMenu yields -1. The order
// here is that of the menu and differs from the pictures: Twitter is second here but has picture
// 2, after Google+ with picture 1.
std::vector<TMainMenu::TShareLink> TMainMenu::ShareLinks() {
    const QString page = UrlArg(VT_PRODUCT_URL);
    return {
        {QStringLiteral("Facebook"), QStringLiteral("facebook"),
         QStringLiteral("https://www.facebook.com/sharer/sharer.php?u=") + page},
        {QStringLiteral("Twitter"), QStringLiteral("twitter"),
         QStringLiteral("https://twitter.com/intent/tweet?url=") + page},
        // Google+ closed in 2019 and shares nothing any more: its item opens the product's page.
        {QStringLiteral("Google+"), QStringLiteral("googleplus"), QString::fromLatin1(VT_PRODUCT_URL)},
        {QStringLiteral("ВКонтакте"), QStringLiteral("vk"), QStringLiteral("https://vk.com/share.php?url=") + page},
        {QStringLiteral("Одноклассники"), QStringLiteral("ok"),
         QStringLiteral("https://connect.ok.ru/offer?url=") + page},
        {QStringLiteral("Мой Мир"), QStringLiteral("mymailru"),
         QStringLiteral("https://connect.mail.ru/share?url=") + page},
    };
}

void TMainMenu::ReBuildSocialMenu() {
    // Emptied first, so a repeated call replaces the items instead of doubling them.
    About->Clear();
    for (const TShareLink &link : ShareLinks()) {
        auto *i = new TMenuItemEx;
        i->SetHeight(30);
        i->SetCaption(link.Caption);
        i->SetImageIndex(int(SocialImageNames().indexOf(link.Image)));
        // The address is the hint, so hovering the item shows where it leads.
        i->SetHint(link.Url);
        i->OnClick = [this](TMenuItemEx *sender) { SocialClicked(sender); };
        About->Add(i);
    }
    Q_EMIT Changed();
}

void TMainMenu::SocialClicked(TMenuItemEx *item) {
    // No share item stays marked after the click, as these are actions and not a choice.
    for (TMenuItemEx *child : About->Children()) child->SetSelected(false);
    // The hint is the only place the item keeps its address, so changing a share item's hint
    // changes where it leads.
    OpenWebLink(item->Hint());
    Hide();
}

int TMainMenu::LoadFlagImage(const QString &code) {
    // Looked up before loading, so entries of one country share a single picture.
    const int known = CountryCode.indexOf(code);
    if (known >= 0) return known;
    if (code.isEmpty()) return 0;
    const TgsPicture flag = TgsResources::DenseFlag(code);
    if (flag.IsNull()) return 0;  // not remembered: the next entry with this code tries again
    // Both lists are extended together, which keeps a code's position equal to its picture's
    // index. The first new flag gets index 1, right after "NN".
    CountryListImg->Add(flag);
    CountryCode << code;
    return int(CountryCode.size()) - 1;
}

int TMainMenu::RankImageIndex(double rank) {
    if (!(rank > 0)) return 0;  // also NaN
    // A rank of 2.7 gives 5.4 and so picture 5, and a rank of 7 gives 14, held at 10. The clamp
    // comes before the conversion to int because a huge or infinite double does not fit an int.
    return int(std::clamp(std::floor(rank / 0.5), 0.0, 10.0));
}

void TMainMenu::LoadMenuTexts(const QString &Language, bool Enabled, TMessageStrings *ms) {
    // A row fills either an item or a pair of strings: when Item is null, both Caption and Hint
    // have to be set.
    struct TRow {
        TMenuItemEx *Item;
        QString *Caption;
        QString *Hint;
        const char *CaptionKey;
        const char *Default;
        const char *HintKey;
    };
    const TRow rows[] = {
        {SelectProxy, nullptr, nullptr, "SelectProxy", "Select proxy server", "SelectProxyHint"},
        {EditProxy, nullptr, nullptr, "EditProxy", "Manage proxy server", "EditProxyHint"},
        {SwitchProxy, nullptr, nullptr, "SwitchProxy", "Switch proxy server", "SwitchProxyHint"},
        {DeleteProxy, nullptr, nullptr, "DeleteProxy", "Delete selected proxy server", "DeleteProxyHint"},
        {nullptr, &ProxyEnableCaption, &ProxyEnableHint, "EnableProxy", "Enable proxy server", "EnableProxyHint"},
        {nullptr, &ProxyDisableCaption, &ProxyDisableHint, "DisableProxy", "Disable proxy server", "DisableProxyHint"},
        {LoadProxyMnu, nullptr, nullptr, "LoadBtn", "Download proxy servers", "AboutBtnHint"},
        {Preferences, nullptr, nullptr, "PreferencesBtn", "Preferences...", "PreferencesBtnHint"},
        {About, nullptr, nullptr, "AboutBtn", "About Vantrell", "AboutBtnHint"},
        {TestProxy, nullptr, nullptr, "TestProxyBtn", "Test Proxy....", "TesatProxyBtnHint"},
        {Exitbtn, nullptr, nullptr, "ExitBtn", "Exit", "ExitBtnHint"},
    };
    for (const TRow &r : rows) {
        const QString caption =
            ReadLanguageText(Language, QString::fromLatin1(r.CaptionKey), QString::fromUtf8(r.Default));
        // A missing hint falls back to the caption as read, before CaptionText has worked on it.
        const QString hint = ReadLanguageText(Language, QString::fromLatin1(r.HintKey), caption);
        if (r.Item) {
            r.Item->SetCaption(CaptionText(caption));
            r.Item->SetHint(hint);
        } else {
            *r.Caption = CaptionText(caption);
            *r.Hint = hint;
        }
    }
    // EnableProxy has no row above because its text depends on the state. It can only be set once
    // both pairs of strings are loaded; this call also emits Changed for the whole reload.
    ShowEnableState(Enabled);
    if (ms) LoadMessageStrings(Language, *ms);
}

// The caption names what a click will do, not the present state: while proxying is on, the item
// shows the Disable text.
void TMainMenu::ShowEnableState(bool Enabled) {
    FProxyEnabled = Enabled;
    EnableProxy->SetCaption(Enabled ? ProxyDisableCaption : ProxyEnableCaption);
    EnableProxy->SetHint(Enabled ? ProxyDisableHint : ProxyEnableHint);
    Q_EMIT Changed();
}

// ---- offered entries

TMenuItemEx *TMainMenu::NewProxyItem(TProxtData *entry) {
    // The item has no parent yet, so the caller has to add it somewhere or delete it. The entry is
    // kept as a bare pointer and has to live until the item is gone or the link is cleared.
    auto *i = new TMenuItemEx;
    i->SetCaption(entry->AsString());
    i->SetHint(entry->Country());
    i->SetHeight(30);
    i->SetImageIndex(LoadFlagImage(entry->CountryCode()));
    i->SetImageIndex2(RankImageIndex(entry->Rank()));
    i->SetData(entry);
    entry->GUILink = i;
    i->OnClick = [this](TMenuItemEx *sender) { Q_EMIT ProxyClicked(sender); };
    return i;
}

void TMainMenu::ClearProxyItems() {
    // Each entry is read here, so this has to run before the entries behind the current items are
    // freed. A link is cleared only if it still names this child, since the entry may have been
    // given a newer item meanwhile.
    for (TMenuItemEx *child : SelectProxy->Children())
        if (TProxtData *entry = EntryOf(child); entry && entry->GUILink == child) entry->GUILink = nullptr;
    SelectProxy->Clear();
    Q_EMIT Changed();
}

TProxtData *TMainMenu::ReBuildProxyItems(const std::vector<TProxtData *> &user,
                                         const std::vector<TProxtData *> &downloaded, const QString &activeKey) {
    // The old items go first, which reads their entries: the previous entries must still exist at
    // this point, even if the new groups no longer contain them.
    ClearProxyItems();
    TProxtData *active = nullptr;
    auto addGroup = [&](const std::vector<TProxtData *> &entries) {
        for (TProxtData *entry : entries) {
            TMenuItemEx *i = NewProxyItem(entry);
            if (!activeKey.isEmpty() && entry->AsString() == activeKey) {
                // Later matches overwrite earlier ones, so with duplicates each is marked and the
                // last is returned.
                active = entry;
                i->SetSelected(true);
            }
            SelectProxy->Add(i);
        }
    };
    addGroup(user);
    addGroup(downloaded);
    if (!user.empty() && !downloaded.empty()) {
        auto *separator = new TMenuItemEx;
        separator->SetSeparator(true);  // height 5
        // Inserted after both groups are in place, so the number of user entries is the position
        // of the gap: with three user entries it goes to index 3, before the first downloaded one.
        SelectProxy->Insert(int(user.size()), separator);
    }
    Q_EMIT Changed();
    return active;
}

TProxtData *TMainMenu::EntryOf(const TMenuItemEx *item) {
    return item ? item->DataAs<TProxtData>() : nullptr;
}

// Skips separators just as OfferedItem does, so valid positions there run from 0 to this count
// minus one.
int TMainMenu::OfferedCount() const {
    int n = 0;
    for (const TMenuItemEx *child : SelectProxy->Children())
        if (!child->Separator()) ++n;
    return n;
}

TMenuItemEx *TMainMenu::OfferedItem(int k) const {
    if (k < 0) return nullptr;
    for (TMenuItemEx *child : SelectProxy->Children()) {
        if (child->Separator()) continue;
        // Counts down over real entries only. With three user entries, k = 3 passes the separator
        // and lands on the first downloaded one.
        if (k-- == 0) return child;
    }
    return nullptr;
}

void TMainMenu::SelectProxyItem(TMenuItemEx *item) {
    // A null item matches no child and so clears the whole selection.
    for (TMenuItemEx *child : SelectProxy->Children()) child->SetSelected(child == item);
    Q_EMIT Changed();
}

void TMainMenu::RemoveProxyItem(TMenuItemEx *item) {
    // Only direct children of SelectProxy may be removed; a command item or one from elsewhere is
    // left alone instead of being freed.
    if (!item || item->Parent() != SelectProxy) return;
    if (TProxtData *entry = EntryOf(item); entry && entry->GUILink == item) entry->GUILink = nullptr;
    delete item;  // leaves its parent on the way
    Q_EMIT Changed();
}

// ---- showing

void TMainMenu::Popup(QPoint pointer) {
    // The width counts the scroll bar when the items will not all fit.
    const bool scrolls = MainMenu->VisibleItemCount() < MainMenu->Count();
    const int w = MainMenu->MenuWidth(scrolls);
    // Show takes the top left corner, so the menu's size is subtracted: a pointer at 1900, 1060
    // and a menu of 300 by 400 give 1600, 660.
    MainMenu->Show(pointer.x() - w, pointer.y() - MainMenu->Height());
}

void TMainMenu::Hide() {
    // The open sub-menu is a form of its own and is hidden before its parent. There may be no form
    // or no open sub-menu, hence both tests.
    if (TCustomPopupForm *form = MainMenu->PopupForm(); form && form->FSubmenu) form->FSubmenu->Hide();
    MainMenu->Hide();
}

bool TMainMenu::Visible() const {
    return MainMenu->Visible();
}

// The class declared with Q_OBJECT in the header, compiled here so it never depends on a
// target-wide list of generated files.
#include "moc_MainMenu.cpp"

void TMainMenu::ShowHotKeys(const TShortCutCollection &HotKeys) {
    // The names are compared exactly, including case, with those in the hot-key collection; an
    // entry with another name is skipped.
    const struct {
        const char *Name;
        TMenuItemEx *Item;
    } items[] = {{"ManageProxy", EditProxy},   {"Switch", SwitchProxy},     {"DeleteProxy", DeleteProxy},
                 {"enableProxy", EnableProxy}, {"LoadProxy", LoadProxyMnu}, {"Preference", Preferences},
                 {"Check", TestProxy}};
    for (int i = 0; i < HotKeys.Count(); ++i) {
        const TShortCutData *s = HotKeys.Items(i);
        for (const auto &m : items) {
            if (!m.Item || s->Name().trimmed() != QLatin1String(m.Name)) continue;
            // Stays empty when the hot key is off or its key is not handled below, which takes the
            // old combination off the item.
            QKeyCombination shown;
            const unsigned code = s->ShortCut().unicode();
            Qt::Key key = Qt::Key(0);
            // Letters and digits have the same value in Qt, while function keys are shifted: 0x70
            // becomes F1, 0x74 F5 and 0x87 F24.
            if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
                key = Qt::Key(code);
            else if (code >= 0x70 && code <= 0x87)
                key = Qt::Key(Qt::Key_F1 + int(code - 0x70));
            if (s->Enabled() && key != Qt::Key(0)) {
                Qt::KeyboardModifiers mods;
                if (s->ShiftKey()) mods |= Qt::ShiftModifier;
                if (s->ControlKey()) mods |= Qt::ControlModifier;
                if (s->AltKey()) mods |= Qt::AltModifier;
                if (s->WinKey()) mods |= Qt::MetaModifier;
                shown = QKeyCombination(mods, key);
            }
            m.Item->SetShortCut(shown);
        }
    }
    Q_EMIT Changed();
}
