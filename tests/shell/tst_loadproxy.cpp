// The manage-proxies window (offscreen): its layout and texts, loading files in their
// encodings, "Save changes" through the plain-text reader, and the main form's use of it.
#include <QFileDialog>
#include <QtTest>

#include "common/ProxyList.h"
#include "core/Language.h"
#include "shell/LoadProxy.h"
#include "shell/MainFormCode.h"
#include "shell/WarningMessage.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsMemo.h"

namespace {

// Renders a list as "ip:port" texts in list order, so a comparison with the result checks order
// and count as well as content.
QStringList Entries(const TProxyCollection &list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) out << list.Items(i)->IP() + ':' + QString::number(list.Items(i)->Port());
    return out;
}

std::unique_ptr<TMainForm> Form(const QStringList &user) {
    TMainForm::TOptions o;
    o.ConfigFile = QDir::temp().filePath(QStringLiteral("config.cfg"));
    auto form = std::make_unique<TMainForm>(o);
    form->BuildMainMenu();
    form->SetProgramProxyPort(0);
    for (const auto &e : user)
        form->ProgramConfig().ProxyListUser().Add({}, {}, 0, e.section(':', 0, 0), e.section(':', 1).toInt());
    // With no saved active entry, the rebuild below has nothing to bind and the form starts
    // without an active proxy.
    form->ProgramConfig().SetActiveProxyServer({});
    form->ReBuildProxyMenu();
    form->SetMainMenuReady(true);
    return form;
}

// Runs `step` on the window once the main form has opened it.
void WhenOpen(TMainForm &form, std::function<void(TLoadProxy &)> step) {
    // The function holds a shared pointer to itself, so it is still there to requeue after
    // WhenOpen has returned. The form is captured by reference and must outlive the polling.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&form, step, poll] {
        // A closed window can still be returned here on a second opening, so a non-null pointer is
        // not enough; visibility shows that it is open now.
        TLoadProxy *w = form.LoadProxyForm();
        if (w && w->isVisible())
            step(*w);
        else
            QTimer::singleShot(20, *poll);
    };
    // The timer fires only when an event loop runs. Call WhenOpen before ManageProxyClick, which
    // blocks in the window's own loop until the step closes it.
    QTimer::singleShot(0, *poll);
}

}  // namespace

class TestLoadProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SetWarningMessageHeadless(true); }

    void layout() {
        TLoadProxy w;
        w.show();
        QCOMPARE(w.size(), QSize(300, 396));
        QCOMPARE(w.minimumWidth(), 300);
        QCOMPARE(w.maximumWidth(), 300);
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.gsWindowTitle->geometry(), QRect(20, 24, 246, 25));
        QCOMPARE(w.ProxyListMemo->geometry(), QRect(23, 53, 254, 289));
        // The two buttons sit symmetrically: 26 + 121 = 147, a gap of 6 to 153, then 153 + 121 =
        // 274, which leaves 26 to the right edge at 300.
        QCOMPARE(w.OKBtn->geometry(), QRect(26, 349, 121, 25));
        QCOMPARE(w.BtnBrowse->geometry(), QRect(153, 349, 121, 25));
        // The texts of the window's language, read on show.
        QCOMPARE(w.gsWindowTitle->Caption(), ReadLanguageText("english", "sTitleManageProxy", "-"));
        QCOMPARE(w.OKBtn->Caption(), ReadLanguageText("english", "SaveBtn", "-"));
        QCOMPARE(w.BtnBrowse->Caption(), ReadLanguageText("english", "BrowseBtn", "-"));
        // The comparisons above would also pass if both sides had fallen back to "-", so this
        // proves that the button texts were really found.
        QVERIFY(w.OKBtn->Caption() != "-" && w.BtnBrowse->Caption() != "-");
        // No cancel control: two buttons only.
        QCOMPARE(w.findChildren<TgsFadeButton *>().size(), 2);
    }

    // "Save changes" reads the memo with the plain-text reader and closes with OK.
    void save_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("empty memo empties the list") << QString() << QStringList{};
        // The second line differs from the first only in using a space for the colon, so it counts
        // as the same entry. The third has another port and stays.
        QTest::newRow("duplicates collapse") << "1.2.3.4:8080\n1.2.3.4 8080\n1.2.3.4:3128\n"
                                             << QStringList{"1.2.3.4:8080", "1.2.3.4:3128"};
        // Only the third line yields an entry; its credentials and the trailing word are not part
        // of the expected "ip:port".
        QTest::newRow("junk ignored") << "proxies follow\nnot.an.address:80\nuser:pw@5.6.7.8:1080 fast\n:::\n"
                                      << QStringList{"5.6.7.8:1080"};
    }
    void save() {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        TLoadProxy w;
        // An old entry that no row expects: it shows up in the comparison if saving appends to the
        // list instead of replacing it.
        w.ProxyList().Add({}, {}, 0, "9.9.9.9", 99);
        w.show();
        w.ProxyListMemo->InternalMemo()->setPlainText(text);
        w.OKBtnClick();
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!w.isVisible());
        QCOMPARE(Entries(w.ProxyList()), entries);
    }

    void loadFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString cafe = QString::fromUtf8("café 1.2.3.4:8080");
        QTest::newRow("UTF-8") << cafe.toUtf8() << cafe;
        QTest::newRow("UTF-8 with a BOM") << QByteArray("\xEF\xBB\xBF") + cafe.toUtf8() << cafe;
        QTest::newRow("Latin-1") << cafe.toLatin1() << cafe;
        QByteArray utf16("\xFF\xFE");
        for (QChar c : cafe) utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        QTest::newRow("UTF-16 with a BOM") << utf16 << cafe;
    }
    void loadFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QFile f(dir.filePath("list.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        TLoadProxy w;
        const TResult loaded = w.LoadFile(f.fileName());
        QVERIFY2(loaded, qPrintable(loaded.Reason()));
        QCOMPARE(w.ProxyListMemo->InternalMemo()->toPlainText(), text);
        w.OKBtnClick();
        QCOMPARE(Entries(w.ProxyList()), QStringList{"1.2.3.4:8080"});
        const TResult missing = w.LoadFile(dir.filePath("missing.txt"));
        QVERIFY(!missing);
        QVERIFY(!missing.Reason().isEmpty());
    }

    // "Browse file" opens the dialog in the home folder first, then in the folder of the file
    // chosen last; cancelling leaves the memo empty.
    void browseFolder() {
        QTemporaryDir dir;  // in the temporary folder, not under home
        QFile f(dir.filePath("list.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1.2.3.4:8080\n");
        f.close();
        TLoadProxy w;
        w.show();
        QStringList opened;
        // Answers the file dialog once it is up: notes its folder, then picks `file` (none: cancel).
        auto answer = [&opened](const QString &file) {
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [&opened, file, poll] {
                auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!d || !d->isVisible()) return QTimer::singleShot(20, *poll);
                opened << QDir(d->directory()).canonicalPath();
                if (file.isEmpty()) return d->reject();
                d->selectFile(file);
                static_cast<QDialog *>(d)->accept();  // as the dialog's Open button does
            };
            QTimer::singleShot(0, *poll);
        };
        answer(f.fileName());
        w.BtnBrowseClick();
        QCOMPARE(w.ProxyListMemo->InternalMemo()->toPlainText(), QStringLiteral("1.2.3.4:8080\n"));
        answer({});
        w.BtnBrowseClick();
        QCOMPARE(opened, (QStringList{QDir(QDir::homePath()).canonicalPath(), QDir(dir.path()).canonicalPath()}));
        QCOMPARE(w.ProxyListMemo->InternalMemo()->toPlainText(), QString());
    }

    // The main form: the window shows the user's list; OK replaces it, any other close does not.
    void mainFormReplacesOnOk() {
        auto form = Form({"1.1.1.1:80", "2.2.2.2:81"});
        WhenOpen(*form, [](TLoadProxy &w) {
            QCOMPARE(w.ProxyListMemo->Lines(), (QStringList{"1.1.1.1:80", "2.2.2.2:81"}));
            w.ProxyListMemo->InternalMemo()->setPlainText("3.3.3.3:3128\n1.1.1.1:80\n");
            w.OKBtnClick();
        });
        // Returns only after the queued step has closed the window, so the checks below see the
        // final list.
        form->ManageProxyClick();
        QCOMPARE(Entries(form->ProgramConfig().ProxyListUser()), (QStringList{"3.3.3.3:3128", "1.1.1.1:80"}));
        QCOMPARE(form->UserProxyCount(), 2);

        WhenOpen(*form, [](TLoadProxy &w) {
            w.ProxyListMemo->InternalMemo()->setPlainText("");
            // The memo is empty at this point; had its text been taken over, the list compared
            // below would be empty too.
            w.reject();  // closed without saving
        });
        form->ManageProxyClick();
        QCOMPARE(Entries(form->ProgramConfig().ProxyListUser()), (QStringList{"3.3.3.3:3128", "1.1.1.1:80"}));
    }

    // A text the reader refuses: the message names why, the window stays open and the user's
    // list is unchanged.
    void readerErrorChangesNothing() {
        auto form = Form({"1.1.1.1:80"});
        QString shown;
        bool stayedOpen = false;
        WhenOpen(*form, [&](TLoadProxy &w) {
            w.OnError = [&shown](const QString &m) { shown = m; };
            // The text set next is two lines of 13 bytes, 26 in all, and so exceeds this limit.
            w.MaxTextBytes = 16;
            w.ProxyListMemo->InternalMemo()->setPlainText("5.5.5.5:8080\n6.6.6.6:8080\n");
            w.OKBtnClick();
            stayedOpen = w.isVisible();
            // The refused save leaves the window open, so it must be closed here or
            // ManageProxyClick would not return.
            w.reject();
        });
        form->ManageProxyClick();
        QVERIFY(stayedOpen);
        QCOMPARE(shown, form->Messages().sErrorLoadingProxyList + ": the list is larger than 16 bytes");
        QCOMPARE(Entries(form->ProgramConfig().ProxyListUser()), QStringList{"1.1.1.1:80"});
        form->LoadProxyForm()->MaxTextBytes = 1 << 20;
    }

    // The control socket's "user-list" reads through the same reader and limit.
    void controlCommandSharesTheReader() {
        auto form = Form({"1.1.1.1:80"});
        QVERIFY(form->ReplaceUserList("junk 4.4.4.4:8080 4.4.4.4:8080\n"));
        QCOMPARE(Entries(form->ProgramConfig().ProxyListUser()), QStringList{"4.4.4.4:8080"});
        TProxyCollection list;
        const TResult r = ReadUserListText("7.7.7.7:8080", list, 4);
        QVERIFY(!r);
        QCOMPARE(r.Reason(), QString("the list is larger than 4 bytes"));
    }
};

QTEST_MAIN(TestLoadProxy)
#include "tst_loadproxy.moc"
