#pragma once

// The tray menu: the skinned popup menu with its ten commands, the sub-menu of offered proxy
// entries (flag, "ip:port", rank stars) and the share sub-menu, the image lists the items
// draw from, and the menu texts of the interface language.
//
// What the commands do belongs to the main form; the menu announces them as signals. Which
// entries are offered, and which one is active, is the main form's choice too: it hands the
// two groups of offered entries to ReBuildProxyItems.

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TImageList;
class TMenuItemEx;
class TShortCutCollection;
class TPopupMenuEx;
class TProxtData;
struct TMessageStrings;

class TMainMenu : public QObject {
    Q_OBJECT
public:
    // Builds MainMenu with its items, pictures and fonts, and the share sub-menu. The menu
    // texts are the built-in defaults until LoadMenuTexts runs.
    explicit TMainMenu(QObject *owner = nullptr);
    ~TMainMenu() override;

    // Image lists, in the order the items refer to them by index.
    TImageList *PngImageList1 = nullptr;    // 28 x 28: "setup" ... "close" (eleven)
    TImageList *CountryListImg = nullptr;   // 26 x 26: "NN", then flags as they are first used
    TImageList *RankImage = nullptr;        // 95 x 16: "stars-0" ... "stars-10"
    TImageList *SocialImageList = nullptr;  // 28 x 28: the six networks
    // The country code of each picture of CountryListImg, same order; starts with "NN".
    QStringList CountryCode;

    TPopupMenuEx *MainMenu = nullptr;
    TMenuItemEx *SelectProxy = nullptr;  // parent of the offered entries
    TMenuItemEx *EditProxy = nullptr;
    TMenuItemEx *SwitchProxy = nullptr;
    TMenuItemEx *DeleteProxy = nullptr;
    TMenuItemEx *EnableProxy = nullptr;
    TMenuItemEx *LoadProxyMnu = nullptr;
    TMenuItemEx *TestProxy = nullptr;
    TMenuItemEx *Preferences = nullptr;
    TMenuItemEx *About = nullptr;  // parent of the share items
    TMenuItemEx *Exitbtn = nullptr;

    // The texts EnableProxy shows while proxying is off (Enable...) and on (Disable...).
    QString ProxyEnableCaption, ProxyEnableHint;
    QString ProxyDisableCaption, ProxyDisableHint;

    // Index of the country's flag in CountryListImg, loading the flag on first use; 0 (the
    // "NN" picture) when the program has no flag for the code, which is then not remembered.
    int LoadFlagImage(const QString &code);
    // Index in RankImage of a rank: the integer part of rank / 0.5, kept within 0..10.
    static int RankImageIndex(double rank);

    // Fills About with the six share items (once; a second call rebuilds them).
    void ReBuildSocialMenu();
    // The share address of each network, in menu order (caption, picture, address).
    struct TShareLink {
        QString Caption;
        QString Image;
        QString Url;
    };
    static std::vector<TShareLink> ShareLinks();

    // Captions and hints of the menu and the four enable/disable texts from the section of
    // `Language`, built-in defaults where the section or a key is missing; EnableProxy then
    // shows the texts for `Enabled`. With `ms`, the message texts are reloaded too.
    // The hot keys beside the items they run: each item shows its combination while it is on,
    // and none while it is off.
    void ShowHotKeys(const TShortCutCollection &HotKeys);
    void LoadMenuTexts(const QString &Language, bool Enabled, TMessageStrings *ms = nullptr);
    // EnableProxy's caption and hint for the on/off state.
    void ShowEnableState(bool Enabled);
    // The on/off state EnableProxy shows.
    bool ProxyEnabled() const { return FProxyEnabled; }
    // Says Changed after the caller changed items directly (their enabled states).
    void ItemsChanged() { Q_EMIT Changed(); }

    // ---- The offered entries (children of SelectProxy)

    // A new item with an entry's look (flag, "ip:port", stars, country as hint; Data = the
    // entry, the entry's GUILink = the item), not yet added anywhere.
    TMenuItemEx *NewProxyItem(TProxtData *entry);
    // Removes and frees every child of SelectProxy.
    void ClearProxyItems();
    // Replaces the children of SelectProxy by the user's entries, a separator (only when both
    // groups are non-empty) and the downloaded entries. Items whose entry's "ip:port" equals
    // `activeKey` (when not empty) are marked Selected; the last such entry is returned (null
    // for none).
    TProxtData *ReBuildProxyItems(const std::vector<TProxtData *> &user, const std::vector<TProxtData *> &downloaded,
                                  const QString &activeKey);
    // The entry an item stands for (null for a separator or a command).
    static TProxtData *EntryOf(const TMenuItemEx *item);
    // The k-th offered entry's item, counting the user's entries first and never the
    // separator; null when out of range.
    TMenuItemEx *OfferedItem(int k) const;
    int OfferedCount() const;
    // Marks `item` Selected and every other child of SelectProxy not.
    void SelectProxyItem(TMenuItemEx *item);
    // Takes one entry's item out of the sub-menu and frees it (clears the entry's GUILink).
    void RemoveProxyItem(TMenuItemEx *item);

    // ---- Showing

    // Opens the menu with its bottom-right corner at the pointer (kept on screen).
    void Popup(QPoint pointer);
    void Hide();
    bool Visible() const;

Q_SIGNALS:
    // Items, texts, pictures or states changed (the D-Bus mirror of the menu follows).
    void Changed();
    void EditProxyClicked();
    void SwitchProxyClicked();
    void DeleteProxyClicked();
    void EnableProxyClicked();
    void LoadProxyClicked();
    void TestProxyClicked();
    void PreferencesClicked();
    void ExitClicked();
    // An offered entry's item was clicked (its entry: EntryOf(item)).
    void ProxyClicked(TMenuItemEx *item);

private:
    void SocialClicked(TMenuItemEx *item);
    void BuildMenu();

    bool FProxyEnabled = false;
    std::unique_ptr<TImageList> FPngImageList1, FCountryListImg, FRankImage, FSocialImageList;
};
