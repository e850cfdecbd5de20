#pragma once

// The proxy checker window: tests the entries of both proxy lists with a check job, shows the
// verdicts in a skinned list with flags and status pictures, filters what is shown and tested,
// removes dead entries, ranks, and saves the result back into the settings. It works on copies
// of the two lists; Save merges its verdicts and removals into the lists as they are then.

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "common/ProxyFilter.h"
#include "common/ProxyList.h"
#include "core/Language.h"
#include "proxytest/CheckPages.h"
#include "proxytest/ProxyTest.h"
#include "skin/ImageList.h"
#include "skin/gsListView.h"

class QLabel;
class TProgramConfig;
class TProxySession;
class TgsCheckBox;
class TgsComboBox;
class TgsEdit;
class TgsFadeButton;
class TgsLabel;
class TgsLayeredWindow;
class TgsPanel;
class TgsScrollRegion;

// The window's own unit: the check worker of the engine carries the name TProxyCheck as well.
namespace ProxyChackForm {

// One list row's data; the row owns it and releases it with itself.
class TExtraData : public TgsListItemData {
public:
    std::int32_t ImageIndex = 0;  // the flag's picture in CountryList
    std::int32_t ItemState = 0;   // the status picture: the entry's Alive ordinal
    TProxtData *Data = nullptr;   // the entry the row shows (owned by a working copy)
    bool Filled = false;          // cells and ItemState follow the entry (filled when drawn)
};

// The spread ranking works with: points per unit of speed and ping, and their minimums.
struct TRankScale {
    double MinSpeed = 1e16, MaxSpeed = -1, MinPing = 1e16, MaxPing = -1;
    double SpeedPerPoint = 0, PingPerPoint = 0;
};

class TProxyCheck : public QDialog {
    Q_OBJECT
public:
    // Session: whose settings' lists and filter the window copies and, on Save, merges its
    // result into. Messages: the interface's message texts.
    TProxyCheck(TProxySession &Session, const TMessageStrings &Messages, QWidget *parent = nullptr);
    ~TProxyCheck() override;

    // The working copies; the setters copy.
    TProxyCollection &ProxyListVIP() { return *FProxyListVIP; }
    void SetProxyListVIP(const TProxyCollection &Value);
    TProxyCollection &ProxyListUser() { return *FProxyListUser; }
    void SetProxyListUser(const TProxyCollection &Value);

    // After Save has merged into the settings' lists and replaced the filter.
    std::function<void()> OnSaved;
    // How a refusal or notice reaches the user (message, link); the message window by default.
    std::function<void(const QString &Message, const QString &Url)> OnWarning;

    void LoadGUIStr(const QString &Language);
    void FillFilterControls();
    // False, with a message, when a number edit holds no whole number; the filter is then unchanged.
    bool ReadFilterControls();
    void BtnRefreshClick();
    void FillProxyView();
    void AddProxyRow(TProxtData *Entry);
    void BtnStartClick();
    void BtnStopClick();
    void BtnSaveClick();
    void BtnCancelClick();
    void BtnResetClick();
    void BtnDelDeadClick();
    void HandleProxyTest(QObject *Sender, TProxtData *Proxy, TChackAction Action);
    void HandleJobEnd(QObject *Sender);
    // Ranks the entry of every row.
    void RankRows();
    // The spread of the complete entries among `Entries`.
    static TRankScale RankScale(const std::vector<TProxtData *> &Entries);
    // The pages a check uses: the user's "checker-pages.tsv" in the program's configuration
    // folder when there is a readable one, else the built-in list.
    static TCheckPages CheckerPages(QString *Error = nullptr);

    // Whether a check is under way (Stop enabled, the other buttons not).
    bool Running() const;
    // Row `Index` with its cells and status filled from its entry (rows fill themselves when
    // drawn: a list of many thousands is built without formatting what is never seen).
    TgsListItem *FilledRow(int Index);
    // The row that shows an entry, or null.
    TgsListItem *RowOf(const TProxtData *Entry);
    // `Text` as a cell shows it in `Width` pixels: whole when it fits, else cut short with an
    // ellipsis.
    static QString CellText(const QFont &Font, const QString &Text, int Width);
    // The window icon's side, inside its 28 x 28 place, and the space a cell's text keeps from
    // the next column.
    static constexpr int kIconSide = 24;
    static constexpr int kCellGap = 4;
    // Repaints of the list asked for by check events (coalesced: at most 30 a second).
    int EventRepaints() const { return FEventRepaints; }

    // The job manager and the controls, as laid out.
    std::unique_ptr<TQNProxyTest> QNProxyTest;
    TProxyFilter ProxyFilter;
    QStringList FCountryCode;  // one filter value per item of cmbCountry
    QStringList CountryCode;   // one key per picture of CountryList
    TImageList CountryList{20, 20};

    TgsLayeredWindow *gsLayeredWindow1 = nullptr;
    QLabel *Image1 = nullptr;
    TgsLabel *gsWindowTitle = nullptr;
    TgsFadeButton *gsFadeButton1 = nullptr;
    TgsPanel *gbTests = nullptr, *sGroupBox2 = nullptr, *sGroupBox1 = nullptr;
    TgsCheckBox *CheckBoxInfo = nullptr, *CheckBoxSpeed = nullptr, *CheckBoxBotnet = nullptr, *CheckBoxHttps = nullptr;
    TgsFadeButton *BtnStart = nullptr, *BtnStop = nullptr, *BtnDelDead = nullptr, *BtnReset = nullptr;
    TgsLabel *lblThreads = nullptr, *lblTimeOutBasic = nullptr, *lblTimeOutSpeed = nullptr;
    TgsEdit *ThreadsCount = nullptr, *TimeOutBasic = nullptr, *TimeOutSpeed = nullptr;
    TgsLabel *lblCountry = nullptr, *lblPort = nullptr, *lblType = nullptr, *lblBotNet = nullptr, *lblPost = nullptr,
             *lblSSL = nullptr, *lblMiniSpeed = nullptr, *lblMaxPing = nullptr;
    TgsComboBox *cmbCountry = nullptr, *cmbPort = nullptr, *cmbType = nullptr, *cmbBotNet = nullptr, *cmbPost = nullptr,
                *cmbSSL = nullptr;
    TgsEdit *spnMiniSpeed = nullptr, *spnMaxPing = nullptr;
    TgsListView *gsProxyList = nullptr;
    TgsFadeButton *BtnSave = nullptr, *BtnCancel = nullptr;
    // Everything between the title row and the bottom buttons; it scrolls when the window is
    // smaller than the controls need (a small screen, a large scale).
    TgsScrollRegion *ScrollRegion = nullptr;

    // The designed size; the window opens taller when the screen has room, so the list shows
    // more rows, and can be resized, the list taking the new room.
    static constexpr int DesignedWidth = 950, DesignedHeight = 698;
    static constexpr int OpeningHeight = 906;  // fourteen rows at 100 %
    // Places the list, the bottom buttons and the close glyph for the window's size.
    void LayoutWindow();

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void SetRunning(bool Running);
    // The cells of columns 1 and 3 to 8 and the status picture, from the entry.
    void FillCells(TgsListItem *Row, TExtraData &Extra);
    int FlagIndex(const QString &Code);
    QString TriText(TTriState Value, const QString &Yes, const QString &No) const;
    void DrawItem(QPainter &Canvas, TgsListItem *Item, int Column, const QRect &Rect, const QString &Text,
                  bool &DefaultDraw);
    // A whole number from the edit within [Min, Max]; false after telling the user.
    bool ReadWholeNumber(TgsEdit *Edit, const TgsLabel *Label, int Min, int Max, int &Value);
    void Warn(const QString &Message);
    void DeleteRow(int Index);
    void RepaintTick();

    TProxySession &FSession;
    TProgramConfig &FConfig;
    const TMessageStrings &ms;
    std::vector<QString> FRemovedVIP, FRemovedUser;  // addresses Remove dead took out
    std::unique_ptr<TProxyCollection> FProxyListVIP, FProxyListUser;
    QHash<QString, int> FCountryIndex;               // CountryCode's positions
    QHash<const TProxtData *, TgsListItem *> FRows;  // the row of each shown entry, when FRowsKnown
    bool FRowsKnown = false;
    QSet<QString> FNoFlag;  // country codes that have no flag picture
    TCheckPages FPages;
    bool FShown = false;
    bool FRowsChanged = false;  // a check event changed a row since the last repaint
    QTimer FRepaintTimer;
    int FEventRepaints = 0;
};

}  // namespace ProxyChackForm
