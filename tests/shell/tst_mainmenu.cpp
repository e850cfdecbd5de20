// The tray menu: its items and pictures, the offered entries' sub-menu (flags, stars, the
// separator between the two groups, the active entry), the texts of a language, the share
// sub-menu and the commands it announces.

#include <QApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "BuildInfo.h"
#include "common/ProxyList.h"
#include "core/Language.h"
#include "shell/MainMenu.h"
#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"

namespace {

// Catches the links the menu hands to the desktop instead of starting a browser.
class TLinkCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object for both schemes. Qt calls the handler by its name, "Open", so Open
    // must stay a slot that takes a QUrl. The registration holds for the whole process, not just
    // for one menu.
    TLinkCatcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
    }
    // Since the handlers are process-wide, they go away together with the catcher, and later tests
    // start with Qt's default handling again.
    ~TLinkCatcher() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Links in the order they came in. The test compares the whole list, so a link opened twice
    // would fail as well.
    QList<QUrl> Opened;
public Q_SLOTS:
    void Open(const QUrl &url) { Opened << url; }
};

// Middle of child `index` of a shown menu whose top item is 0.
int ItemY(TPopupMenuEx &m, int index) {
    // Starts below the border and the vertical space, then adds the height and gap of each item
    // above. For index 10 of the main menu that is nine rows of 30, the separator of 2 and ten
    // gaps, plus 15 to reach the middle of the row.
    int y = m.BorderWidth() + m.VerticalSpace();
    for (int i = 0; i < index; ++i) y += m.Items().at(i)->Height() + m.ItemSpace();
    return y + m.Items().at(index)->Height() / 2;
}

// Clicks through the popup form as the mouse would, so the menu must be shown first and the index
// counts separators too. The press and the release are both needed for a click; the x is 10 past
// the left edge of the items.
void ClickItem(TPopupMenuEx &m, int index) {
    TCustomPopupForm *f = m.PopupForm();
    f->FormMouseDown(Qt::LeftButton, f->FItemX + 10, ItemY(m, index));
    f->FormMouseUp();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared and calls a test once per row of
// the function with the same name plus _data. Apart from rankStars, which needs no menu, the tests
// build their own TMainMenu and so share no items or marks.
class TestMainMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. The fixed screen size keeps the popup positions the same on any
    // machine; opensAtPointer compares exact coordinates.
    void initTestCase() { TPopupMenuEx::SetScreenSizeOverride(QSize(1280, 1024)); }

    void commandItems() {
        TMainMenu m;
        const QList<TMenuItemEx *> &items = m.MainMenu->Items();
        QCOMPARE(items.size(), 11);
        // The expected order from top to bottom, which commandsAreSignals relies on when it clicks
        // by index. The nullptr at 7 stands for the separator, which has no member to compare
        // with.
        const QList<TMenuItemEx *> named = {m.SelectProxy, m.EditProxy,    m.SwitchProxy, m.DeleteProxy,
                                            m.EnableProxy, m.LoadProxyMnu, m.TestProxy,   nullptr,
                                            m.Preferences, m.About,        m.Exitbtn};
        // Pictures of PngImageList1 by index: setup import select delete direct proxy refresh
        // checker settings share close ("proxy" is not used).
        const int icons[] = {0, 1, 2, 3, 4, 6, 7, -1, 8, 9, 10};
        const char *shortcuts[] = {"",
                                   "Shift+Ctrl+M",
                                   "Shift+Ctrl+S",
                                   "Shift+Ctrl+D",
                                   "Shift+Ctrl+E",
                                   "Shift+Ctrl+R",
                                   "Shift+Ctrl+C",
                                   "",
                                   "Shift+Ctrl+P",
                                   "",
                                   ""};
        // Row 7 skips only the identity check. Its height, its picture index -1 and its missing
        // shortcut are still compared.
        for (int i = 0; i < 11; ++i) {
            TMenuItemEx *item = items.at(i);
            if (named.at(i)) QCOMPARE(item, named.at(i));
            QCOMPARE(item->Separator(), i == 7);
            QCOMPARE(item->Height(), i == 7 ? 2 : 30);
            QCOMPARE(item->ImageIndex(), icons[i]);
            // An item without a shortcut gives a null QString, which compares equal to the empty
            // string in the table.
            QCOMPARE(item->HasShortCut() ? ShortCutToText(item->ShortCut()) : QString(),
                     QString::fromLatin1(shortcuts[i]));
        }
        QCOMPARE(m.PngImageList1->Count(), 11);
        // One picture for each number of half stars from 0 to 10, hence eleven for a top rank of
        // 5.
        QCOMPARE(m.RankImage->Count(), 11);
        // A new menu knows just the "NN" code, whose picture is number 0. That is the number
        // LoadFlagImage falls back to.
        QCOMPARE(m.CountryCode, QStringList{QStringLiteral("NN")});
        QCOMPARE(m.CountryListImg->Count(), 1);
        // Items of the sub-menu carry two pictures: ImageIndex counts in the flag list and
        // ImageIndex2 in the star list.
        QCOMPARE(m.SelectProxy->SubImageList(), m.CountryListImg);
        QCOMPARE(m.SelectProxy->SubImageList2(), m.RankImage);
        QCOMPARE(m.About->SubImageList(), m.SocialImageList);
        QCOMPARE(m.MainMenu->BorderWidth(), 25);
        QCOMPARE(m.MainMenu->MaxHeight(), 1000);
        QCOMPARE(m.MainMenu->Font()->Color, QColor(35, 31, 32));
        QCOMPARE(m.MainMenu->DisabledFont()->Color, QColor(163, 163, 163));
        // The count above would not reveal an entry whose picture is null, so each one is looked
        // at.
        for (int i = 0; i < m.PngImageList1->Count(); ++i) QVERIFY(!m.PngImageList1->Image(i).isNull());
    }

    // The stars are twice the rank with the fraction cut off, held between 0 and 10: 0.49 gives
    // 0.98 and so 0, 4.9 gives 9.8 and so 9, and 7 would give 14 but stops at 10. NaN has a row of
    // its own because comparisons with it are false and converting it to an integer is undefined.
    void rankStars_data() {
        QTest::addColumn<double>("rank");
        QTest::addColumn<int>("stars");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("0.49") << 0.49 << 0;
        QTest::newRow("0.5") << 0.5 << 1;
        QTest::newRow("2.5") << 2.5 << 5;
        QTest::newRow("4.9") << 4.9 << 9;
        QTest::newRow("5") << 5.0 << 10;
        QTest::newRow("above 5") << 7.0 << 10;
        QTest::newRow("negative") << -1.0 << 0;
        QTest::newRow("nan") << std::nan("") << 0;
    }
    void rankStars() {
        QFETCH(double, rank);
        QFETCH(int, stars);
        QCOMPARE(TMainMenu::RankImageIndex(rank), stars);
    }

    void flags() {
        TMainMenu m;
        QCOMPARE(m.LoadFlagImage(QStringLiteral("NN")), 0);
        // New codes are appended, so the numbers follow the order of loading: DE becomes 1 and FR
        // becomes 2.
        const int de = m.LoadFlagImage(QStringLiteral("DE"));
        QCOMPARE(de, 1);
        QCOMPARE(m.LoadFlagImage(QStringLiteral("FR")), 2);
        QCOMPARE(m.LoadFlagImage(QStringLiteral("DE")), de);  // loaded once
        // No such flag: the "NN" picture, and the code is not remembered.
        QCOMPARE(m.LoadFlagImage(QStringLiteral("XX")), 0);
        QCOMPARE(m.LoadFlagImage(QString()), 0);
        // Codes and pictures must grow together, as the position of a code is also the number of
        // its picture. The two failed lookups have added to neither list.
        QCOMPARE(m.CountryCode, (QStringList{QStringLiteral("NN"), QStringLiteral("DE"), QStringLiteral("FR")}));
        QCOMPARE(m.CountryListImg->Count(), 3);
    }

    // The separator appears only when both groups have entries, and then its index equals the
    // number of user entries.
    void offeredEntries_data() {
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("downloaded");
        QTest::addColumn<int>("separatorAt");  // -1: none
        QTest::newRow("both groups") << 2 << 3 << 2;
        QTest::newRow("downloaded only") << 0 << 3 << -1;
        QTest::newRow("user only") << 2 << 0 << -1;
        QTest::newRow("one and one") << 1 << 1 << 1;
        QTest::newRow("none") << 0 << 0 << -1;
    }
    void offeredEntries() {
        QFETCH(int, users);
        QFETCH(int, downloaded);
        QFETCH(int, separatorAt);
        // Declared before the menu and therefore destroyed after it, so the entries outlive the
        // items that refer to them.
        TProxyCollection userList, vipList;
        std::vector<TProxtData *> user, vip;
        for (int i = 0; i < users; ++i)
            user.push_back(userList.Add(QStringLiteral("Germany"), QStringLiteral("DE"), 4.9,
                                        QStringLiteral("10.0.0.%1").arg(i + 1), 3128));
        for (int i = 0; i < downloaded; ++i)
            vip.push_back(vipList.Add(QStringLiteral("Nowhere"), QStringLiteral("XX"), 0,
                                      QStringLiteral("10.1.0.%1").arg(i + 1), 8080));
        TMainMenu m;
        // The result is the active entry. With an empty address no entry matches, so it is null
        // and no item gets marked.
        QVERIFY(!m.ReBuildProxyItems(user, vip, QString()));
        const QList<TMenuItemEx *> &children = m.SelectProxy->Children();
        // The separator is a child but not an offered entry: 2 and 3 entries give 6 children and
        // an OfferedCount of 5.
        QCOMPARE(children.size(), users + downloaded + (separatorAt >= 0 ? 1 : 0));
        QCOMPARE(m.OfferedCount(), users + downloaded);
        for (int i = 0; i < children.size(); ++i) {
            TMenuItemEx *item = children.at(i);
            if (i == separatorAt) {
                QVERIFY(item->Separator());
                QCOMPARE(item->Height(), 5);
                QVERIFY(!TMainMenu::EntryOf(item));
                continue;
            }
            TProxtData *entry = TMainMenu::EntryOf(item);
            QVERIFY(entry);
            // The link runs both ways: EntryOf leads from the item to its entry, GUILink from the
            // entry back to its item. Both must be kept in step when items come and go.
            QCOMPARE(entry->GUILink, static_cast<void *>(item));
            QCOMPARE(item->Caption(), entry->AsString());
            QCOMPARE(item->Hint(), entry->Country());
            QCOMPARE(item->Height(), 30);
            QVERIFY(!item->Selected());
            // With a separator, the rows above it are the users'. Without one there is a single
            // group at most, so it is enough to know whether there are any user entries.
            const bool fromUser = separatorAt < 0 ? users > 0 : i < separatorAt;
            // Users' entries: the German flag and 4.9 -> nine half stars; downloaded: no flag
            // known for "XX" (the "NN" picture) and rank 0.
            QCOMPARE(item->ImageIndex(), fromUser ? 1 : 0);
            QCOMPARE(item->ImageIndex2(), fromUser ? 9 : 0);
        }
        // The k-th offered entry never is the separator.
        for (int k = 0; k < users + downloaded; ++k) {
            // User entries come first. With 2 and 3 entries, k = 2 means the first downloaded one,
            // although child 2 is the separator and that entry sits at child 3.
            TProxtData *expected = k < users ? user[size_t(k)] : vip[size_t(k - users)];
            QCOMPARE(TMainMenu::EntryOf(m.OfferedItem(k)), expected);
        }
        // An index outside the range gives null at either end, so callers can test the result
        // instead of the index.
        QVERIFY(!m.OfferedItem(users + downloaded));
        QVERIFY(!m.OfferedItem(-1));
        // Clearing removes the separator too and resets GUILink in the entries, which live on
        // without their items.
        m.ClearProxyItems();
        QCOMPARE(m.SelectProxy->Count(), 0);
        for (TProxtData *e : user) QVERIFY(!e->GUILink);
    }

    void activeEntryMarked() {
        TProxyCollection userList, vipList;
        TProxtData *a = userList.Add(QString(), QString(), 1, QStringLiteral("10.0.0.1"), 80);
        TProxtData *b = userList.Add(QString(), QString(), 1, QStringLiteral("10.0.0.2"), 80);
        TProxtData *c = vipList.Add(QString(), QString(), 1, QStringLiteral("10.0.0.2"), 80);  // same ip:port
        TProxtData *d = vipList.Add(QString(), QString(), 1, QStringLiteral("10.0.0.2"), 81);
        TMainMenu m;
        // The last match wins and every match is marked; another port of that IP is not.
        QCOMPARE(m.ReBuildProxyItems({a, b}, {c, d}, QStringLiteral("10.0.0.2:80")), c);
        const QList<TMenuItemEx *> &children = m.SelectProxy->Children();
        QCOMPARE(children.size(), 5);
        // The rows are a, b, the separator, c and d. The address with its port matches b and c, so
        // rows 1 and 3 are marked.
        const bool selected[] = {false, true, false, true, false};
        for (int i = 0; i < 5; ++i) QCOMPARE(children.at(i)->Selected(), selected[i]);

        // Choosing an item leaves it as the only marked one: the two marks from the rebuild vanish
        // and just d in row 4 remains.
        m.SelectProxyItem(static_cast<TMenuItemEx *>(d->GUILink));
        for (int i = 0; i < 5; ++i) QCOMPARE(children.at(i)->Selected(), i == 4);

        // Removing an item also cuts the link in its entry. Four children stay because the
        // separator is still among them, which leaves three offered entries.
        m.RemoveProxyItem(static_cast<TMenuItemEx *>(b->GUILink));
        QVERIFY(!b->GUILink);
        QCOMPARE(m.SelectProxy->Count(), 4);
        QCOMPARE(m.OfferedCount(), 3);
        // A rebuild frees the old items: no entry may point at one of them.
        m.ReBuildProxyItems({a}, {}, QStringLiteral("10.0.0.9:1"));
        QVERIFY(!c->GUILink);
        QVERIFY(!d->GUILink);
        QVERIFY(a->GUILink);
    }

    void texts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("captions");  // Select..Exit, then the enable and disable texts
        // A language without a section gets the built-in texts, which differ from those of the
        // english section, so the two rows can't be mistaken for each other.
        QTest::newRow("no such section") << QStringLiteral("klingon")
                                         << QStringList{QStringLiteral("Select proxy server"),
                                                        QStringLiteral("Manage proxy server"),
                                                        QStringLiteral("Switch proxy server"),
                                                        QStringLiteral("Delete selected proxy server"),
                                                        QStringLiteral("Download proxy servers"),
                                                        QStringLiteral("Test Proxy...."),
                                                        QStringLiteral("Preferences..."),
                                                        QStringLiteral("About Vantrell"),
                                                        QStringLiteral("Exit"),
                                                        QStringLiteral("Enable proxy server"),
                                                        QStringLiteral("Disable proxy server")};
        QTest::newRow("english") << QStringLiteral("english")
                                 << QStringList{
                                        QStringLiteral("Setup proxy server"),  QStringLiteral("Import proxy list"),
                                        QStringLiteral("Select random proxy"), QStringLiteral("Delete selected proxy"),
                                        QStringLiteral("Refresh proxy list"),  QStringLiteral("Proxy checker"),
                                        QStringLiteral("Program settings"),    QStringLiteral("Share with friends"),
                                        QStringLiteral("Close program"),       QStringLiteral("Proxy connection"),
                                        QStringLiteral("Direct connection")};
    }
    void texts() {
        QFETCH(QString, language);
        QFETCH(QStringList, captions);
        TMainMenu m;
        TMessageStrings ms;
        // The second argument tells whether proxying is on. The third, which may be left out,
        // receives the message texts of the same language.
        m.LoadMenuTexts(language, false, &ms);
        // In the order of the first nine captions. EnableProxy is missing here because its text
        // depends on the state and is checked separately below.
        const QList<TMenuItemEx *> items = {m.SelectProxy, m.EditProxy,   m.SwitchProxy, m.DeleteProxy, m.LoadProxyMnu,
                                            m.TestProxy,   m.Preferences, m.About,       m.Exitbtn};
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i)->Caption(), captions.at(i));
            QCOMPARE(items.at(i)->Hint(), captions.at(i));  // the file holds no hints
        }
        QCOMPARE(m.ProxyEnableCaption, captions.at(9));
        QCOMPARE(m.ProxyDisableCaption, captions.at(10));
        QCOMPARE(m.ProxyEnableHint, captions.at(9));
        // Proxying off: the item offers to turn it on; on: it offers the direct connection.
        QCOMPARE(m.EnableProxy->Caption(), captions.at(9));
        m.LoadMenuTexts(language, true);
        QCOMPARE(m.EnableProxy->Caption(), captions.at(10));
        QCOMPARE(m.EnableProxy->Hint(), captions.at(10));
        // Changes the text from the stored captions alone, without loading the language again.
        m.ShowEnableState(false);
        QCOMPARE(m.EnableProxy->Caption(), captions.at(9));
        // The message texts come along.
        QCOMPARE(ms.sProxyChangedProxy, QStringLiteral("Proxy"));
    }

    void shareItems() {
        TLinkCatcher links;
        TMainMenu m;
        const QList<TMenuItemEx *> &share = m.About->Children();
        QCOMPARE(share.size(), 6);
        QCOMPARE(m.SocialImageList->Count(), 6);
        const char *captions[] = {"Facebook", "Twitter", "Google+", "ВКонтакте", "Одноклассники", "Мой Мир"};
        // Each item shows its own network's picture ("facebook", "googleplus", "twitter", "vk", ...).
        const int images[] = {0, 2, 1, 3, 4, 5};
        for (int i = 0; i < 6; ++i) {
            // The captions hold Cyrillic letters, so they are read as UTF-8; fromLatin1 would
            // garble them.
            QCOMPARE(share.at(i)->Caption(), QString::fromUtf8(captions[i]));
            QCOMPARE(share.at(i)->ImageIndex(), images[i]);
            QCOMPARE(share.at(i)->Height(), 30);
            // A share item keeps its link in the hint, so the hint is what a click opens.
            const QUrl url(share.at(i)->Hint());
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QVERIFY(url.isValid());
        }
        // The two ways to pass on the product page: the item at 2 has the very path of that page,
        // while the one at 0 carries the whole address percent-encoded inside another link, where
        // bare colons and slashes would not match.
        QCOMPARE(QUrl(share.at(2)->Hint()).path(), QUrl(QString::fromLatin1(VT_PRODUCT_URL)).path());
        QVERIFY(share.at(0)->Hint().contains(QUrl::toPercentEncoding(QString::fromLatin1(VT_PRODUCT_URL))));

        // A click opens the link, clears the marks and closes the menu.
        share.at(3)->SetSelected(true);
        // Shown first, as otherwise the check that the click hides the menu would pass without
        // proving anything.
        m.Popup(QPoint(1000, 800));
        QVERIFY(m.Visible());
        share.at(1)->Click();
        QCOMPARE(links.Opened, QList<QUrl>{QUrl(share.at(1)->Hint())});
        QVERIFY(!share.at(3)->Selected());
        QVERIFY(!m.Visible());
    }

    void commandsAreSignals() {
        TMainMenu m;
        QSignalSpy edit(&m, &TMainMenu::EditProxyClicked);
        QSignalSpy exit(&m, &TMainMenu::ExitClicked);
        QSignalSpy proxy(&m, &TMainMenu::ProxyClicked);
        m.Popup(QPoint(1000, 800));
        ClickItem(*m.MainMenu, 1);
        QCOMPARE(edit.count(), 1);
        QVERIFY(!m.Visible());  // the menu is gone before the command runs
        m.Popup(QPoint(1000, 800));
        // Index 10 is Exitbtn, below the separator. The menu had to be opened again because the
        // click before closed it.
        ClickItem(*m.MainMenu, 10);
        QCOMPARE(exit.count(), 1);

        TProxyCollection list;
        TProxtData *e = list.Add(QString(), QString(), 3, QStringLiteral("10.0.0.1"), 80);
        m.ReBuildProxyItems({e}, {}, QString());
        // GUILink is enough to reach the item, so the sub-menu need not be opened to click it.
        static_cast<TMenuItemEx *>(e->GUILink)->Click();
        QCOMPARE(proxy.count(), 1);
        // The signal carries the item, not the entry; a receiver gets the entry through EntryOf.
        QCOMPARE(TMainMenu::EntryOf(proxy.at(0).at(0).value<TMenuItemEx *>()), e);

        // A disabled command does nothing.
        m.DeleteProxy->SetEnabled(false);
        // Index 3 is DeleteProxy. The click goes through the form as before, so it is the disabled
        // state that holds the signal back.
        QSignalSpy del(&m, &TMainMenu::DeleteProxyClicked);
        m.Popup(QPoint(1000, 800));
        ClickItem(*m.MainMenu, 3);
        QCOMPARE(del.count(), 0);
    }

    void opensAtPointer() {
        TMainMenu m;
        m.Popup(QPoint(1000, 800));
        TCustomPopupForm *f = m.MainMenu->PopupForm();
        // The bottom right corner of the menu lies on the pointer, so it opens up and to the left,
        // as suits a tray at the bottom of the screen.
        QCOMPARE(f->pos() + QPoint(m.MainMenu->Width(), m.MainMenu->Height()), QPoint(1000, 800));
        // Near the top-left corner it stays on screen.
        m.Popup(QPoint(5, 5));
        QCOMPARE(f->pos(), QPoint(0, 0));
        m.Hide();
        QVERIFY(!m.Visible());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the classes with Q_OBJECT are defined in this .cpp and not in a header.
QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
