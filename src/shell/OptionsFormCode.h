#pragma once

// The preferences window: the proxy service's request choices, the custom URL and the general
// settings in three groups that fold, the exclusive choice of the list source, and saving
// with its checks. Created once and shown modally each time.

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/HotKey.h"
#include "core/Language.h"
#include "core/SiteRules.h"
#include "platform/ProgramLauncher.h"

class TProgramConfig;
class TgsCheckBox;
class TgsComboBox;
class TgsEdit;
class TgsFadeButton;
class TgsLabel;
class TgsLayeredWindow;
class TgsMemo;
class TgsPanel;
class TgsScrollRegion;
class TDownloadCountryData;

// What the window works on: the main form's settings, catalogues and operations.
struct TOptionsContext {
    TProgramConfig *Config = nullptr;
    // The country/port catalogues, lines "name=shown text"; filled by the window's download.
    QStringList *Country = nullptr;
    QStringList *Ports = nullptr;
    const TMessageStrings *Messages = nullptr;
    // The product's service address, for the catalogue.
    std::function<QString()> ServiceUrl;
    std::function<void(const QString &message, const QString &url)> ShowWarning;
    // The browser change: put the browsers back, then (with the new choice stored) take them over.
    std::function<void()> RestoreBrowser;
    std::function<void()> SetupBrowser;
    // Downloads the list from the chosen source.
    std::function<void()> LoadProxy;
    // The program's global hot keys (names, keys, on or off); without them the window shows no
    // hot-key group. SaveHotKeys stores and applies the chosen ones, returning what went wrong
    // (empty when all went well).
    const TShortCutCollection *HotKeys = nullptr;
    std::function<QString(const TShortCutCollection &chosen)> SaveHotKeys;
    // The per-site rules and the failover switch; without them the window shows no sites
    // group. SaveSiteRules stores and applies the chosen ones, returning what went wrong.
    const TSiteRules *SiteRules = nullptr;
    std::function<QString(const TSiteRules &chosen)> SaveSiteRules;
};

class TOptions : public QDialog {
    Q_OBJECT
public:
    explicit TOptions(TOptionsContext context, QWidget *parent = nullptr);
    ~TOptions() override;

    // ---- controls
    TgsLayeredWindow *gsLayeredWindow1 = nullptr;
    QLabel *Image1 = nullptr;
    TgsLabel *gsWindowTitle = nullptr;
    TgsFadeButton *gsFadeButton1 = nullptr;
    TgsPanel *GroupBoxVIP = nullptr;
    TgsCheckBox *RatioBtn1 = nullptr;
    TgsLabel *lblCountry = nullptr, *lblPort = nullptr, *lblType = nullptr, *lblSSL = nullptr;
    TgsComboBox *cmbCountry = nullptr, *cmbPort = nullptr, *cmbType = nullptr, *cmbSSL = nullptr;
    TgsLabel *lblMiniSpeed = nullptr, *lblMiniUptime = nullptr, *lblMiniUpTimeHr = nullptr, *lblTimeIntaval = nullptr;
    TgsEdit *spnMiniSpeed = nullptr, *spnMiniUptime = nullptr, *spnMiniUptimeHr = nullptr, *spnIntaval = nullptr;
    TgsPanel *GroupBoxOther = nullptr;
    TgsCheckBox *RatioBtn2 = nullptr;
    TgsLabel *lblCustomURL = nullptr;
    TgsEdit *EditCustomURL = nullptr;
    TgsPanel *GroupBoxSettings = nullptr;
    TgsCheckBox *cbAutostart = nullptr;
    TgsCheckBox *cbAutoDownload = nullptr, *cbAutoSwitch = nullptr, *cbGroupSort = nullptr, *cbKeepHistory = nullptr,
                *cbRemoveProxy = nullptr, *cbLocalProxy = nullptr;
    TgsEdit *spnAutoDownload = nullptr, *spnAutoChange = nullptr, *spnHours = nullptr, *eLocalProxyServer = nullptr;
    TgsComboBox *CmbSort = nullptr;
    TgsLabel *lblBrowser = nullptr, *lblLanguage = nullptr;
    TgsComboBox *cmbBrowser = nullptr, *cmbLanguage = nullptr;
    // The hot-key group: one row per combination, its on/off box (named after the command) and
    // the field that takes the combination pressed in it.
    TgsPanel *GroupBoxHotKeys = nullptr;
    // The sites group: the failover switch and the two pattern lists.
    TgsPanel *GroupBoxSites = nullptr;
    TgsCheckBox *cbFailover = nullptr;
    TgsLabel *lblNeverProxy = nullptr, *lblOnlyProxy = nullptr;
    TgsMemo *mNeverProxy = nullptr, *mOnlyProxy = nullptr;
    struct THotKeyRow {
        TgsCheckBox *On;
        TgsEdit *Keys;
    };
    std::vector<THotKeyRow> fHotKeyRows;
    TgsFadeButton *OKBtn = nullptr;
    TgsFadeButton *btnClearHistory = nullptr;
    // The groups, between the title and the buttons: they scroll when the screen cannot show
    // them whole, while the title and the buttons stay in sight.
    TgsScrollRegion *ScrollRegion = nullptr;

    // ---- sizes measured from the designed layout
    int fGroupBoxVIPSize = 0;
    int fGroupBoxVIPBottomMargin = 0;
    int fGroupBoxFreeSize = 0;
    int fGroupBoxFreeBottomMargin = 0;
    int fGroupBoxSettingsSize = 0;
    int fGroupBoxSettingsBottomMargin = 0;
    int fButtonsBottomMargin = 0;
    QStringList fVIPElements;
    QStringList fFreeElements;
    std::vector<int> fFreeElementsTop;
    QStringList fSettingsElements;
    std::vector<int> fSettingsElementsTop;
    int fGroupBoxHotKeysSize = 0;
    int fGroupBoxSitesSize = 0;
    QStringList fSitesElements;
    std::vector<int> fSitesElementsTop;
    bool fSitesExpanded = false;
    QStringList fHotKeyElements;
    std::vector<int> fHotKeyElementsTop;
    // The hot-key group's fold, kept while the program runs (the settings file holds the other three).
    bool fHotKeysExpanded = false;

    // Height of a folded group.
    static constexpr int CollapsedGroupHeight = 50;

    // ---- operations
    void LoadGUIStr(const QString &Language);
    void ToggleServiceGroup();
    void ToggleCustomUrlGroup();
    void ToggleSettingsGroup();
    void ToggleHotKeysGroup();
    void ToggleSitesGroup();
    void LayoutGroups();
    static void SelectComboText(TgsComboBox *combo, const QString &text);
    // The end of the catalogue download.
    void CountryDataLoaded(const TDownloadCountryData &download);
    // Refills the controls from the settings (each showing).
    void FormShow();

    // ---- handlers
    void GroupBoxVIPCaptionClick();
    void GroupBoxOtherCaptionClick();
    void GroupBoxSettingsCaptionClick();
    void GroupBoxHotKeysCaptionClick();
    void GroupBoxSitesCaptionClick();
    void RatioBtn_1Click();
    void RatioBtn_2Click();
    void cbAutoDownload1Click();
    void cbAutoSwitch1Click();
    void cbKeepHistory1Click();
    void cbLocalProxy1Click();
    void RatioGroupSort1Click();
    // Save: checks, stores, takes the browsers over again on a browser change, downloads,
    // closes with OK. A custom URL is asked off the interface thread and the save goes on when
    // it answers; SaveFinished tells the outcome (false: a check refused it or the window was
    // closed meanwhile; the window stays, nothing stored). A save while one runs is ignored.
    void ssClick();
    void btnClearHistory1Click();
    void gsFadeButton1Click();

    // The custom URL check's time limit.
    static constexpr int CustomUrlTimeoutSeconds = 15;
    // Whether a catalogue download runs now.
    bool CatalogueLoading() const { return FCatalogueLoading; }
    // Whether a save waits for the custom URL's answer.
    bool CheckingCustomUrl() const { return !FUrlCheck.isNull(); }

    // The combination a key press in a hot-key field makes, as ShortCutText writes it; empty for
    // a press that makes none (a modifier alone, a key the program cannot register) or one that
    // would take the user's typing (without Ctrl, Alt or the Windows key).
    static QString CombinationOfKeys(int qtKey, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    void SaveFinished(bool saved);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The tray program's launcher, for the autostart entry.
    static platform::TProgramLauncher Launcher();
    struct TNumberField {
        TgsEdit *Edit;
        QWidget *Caption;  // the label or check box that names it
        int Min, Max;
    };
    std::vector<TNumberField> NumberFields() const;
    bool CheckNumbers();
    // The hot keys as the rows show them; false (with a message) when two enabled ones are the same.
    bool ChosenHotKeys(TShortCutCollection &chosen);
    void FillHotKeys();
    void CheckCustomUrl(const QString &url);
    // While the custom URL is asked: Save disabled and saying so, the fields kept as they
    // were when Save was pressed.
    void ShowChecking(bool checking);
    // Everything after the source's check: the numbers, then storing, the browsers, the list.
    bool SaveChecked();
    void Finish(bool saved);
    void ApplyGroup(TgsPanel *group, bool expanded, const QStringList &members);
    QWidget *Member(const QString &name) const;
    void FillCatalogueCombos();
    void StartCatalogueDownload();

    TOptionsContext FContext;
    TMessageStrings FDefaultMessages;
    bool FCatalogueLoading = false;
    bool FSaving = false;
    // The context of the custom URL check running now: deleted when the window closes, so its
    // late answer is dropped.
    QPointer<QObject> FUrlCheck;
    QString FOKCaption;
};
