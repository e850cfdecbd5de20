// The message window: one message at a time, the link it opens (web addresses only), its title
// in the interface language, headless mode on standard error, and the splash.

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "shell/SplashForm.h"
#include "shell/WarningMessage.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"

namespace {

// Registers itself with QDesktopServices for both the wanted and the refused schemes, so a link
// opened by the window ends up in Opened instead of starting a program. The refused ones are
// caught too, otherwise a wrongly opened file link would go uncounted. The handler is looked up by
// name, so Open must stay a slot taking a QUrl.
class TLinkCatcher : public QObject {
    Q_OBJECT
public:
    TLinkCatcher() {
        for (const char *scheme : {"http", "https", "ftp", "file", "mailto", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~TLinkCatcher() override {
        // Handlers are process-wide, so this list must match the constructor's or a scheme would
        // stay bound to a destroyed object.
        for (const char *scheme : {"http", "https", "ftp", "file", "mailto", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> Opened;
public Q_SLOTS:
    void Open(const QUrl &url) { Opened << url; }
};

// Runs `step` once the message window is up (inside its modal loop).
void WhenShown(std::function<void()> step) {
    // ShowWarningMessage blocks until the window closes, so this has to be queued before that call
    // and runs from the loop inside it. The step is copied because the timer fires after WhenShown
    // has returned.
    QTimer::singleShot(0, qApp, [step] {
        QTRY_VERIFY(WarningMessageForm() && WarningMessageForm()->isVisible());
        step();
    });
}

void Press(QWidget *w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

}  // namespace

class TestWarningMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneMessageAtATime() {
        QStringList seen;
        bool nestedReturned = false;
        WhenShown([&] {
            seen << WarningMessageForm()->wlMessage->Caption();
            // Asked for while the first is on screen (a timer, say): dropped, and nothing waits.
            ShowWarningMessage(QStringLiteral("second"), QString());
            // Reached only if the nested call returns while the first window is still open; the
            // caption check that follows shows it did not replace the text either.
            nestedReturned = true;
            QCOMPARE(WarningMessageForm()->wlMessage->Caption(), QStringLiteral("first"));
            Press(WarningMessageForm()->OKBtn);
        });
        ShowWarningMessage(QStringLiteral("first"), QStringLiteral("https://example.org/faq"));
        QVERIFY(nestedReturned);
        QCOMPARE(seen, QStringList{QStringLiteral("first")});
        QVERIFY(!WarningMessageForm()->isVisible());

        // Two in a row from one handler: the second shows once the first is closed, in the same
        // window, and the close button closes too.
        TWarningMessageForm *window = WarningMessageForm();
        WhenShown([&] {
            seen << WarningMessageForm()->wlMessage->Caption();
            Press(WarningMessageForm()->gsFadeButton1);
        });
        ShowWarningMessage(QStringLiteral("third"), QString());
        QCOMPARE(seen, (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
        // The same pointer means the form is hidden and reused between messages, not built anew.
        QCOMPARE(WarningMessageForm(), window);
    }

    void links_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://example.org/faq.php") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/") << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org/") << true;
        // The scheme alone is not enough: an address without a host is refused as well.
        QTest::newRow("no host") << QStringLiteral("https://") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.org/x") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@example.org") << false;
        QTest::newRow("plain words") << QStringLiteral("see the FAQ") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void links() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        TLinkCatcher links;
        bool stayedOpen = false;
        WhenShown([&] {
            Press(WarningMessageForm()->wlMessage);
            // Read before closing, because following the link must leave the message on screen. It
            // is checked outside the lambda, since a failing QVERIFY in here would return before
            // OKBtn closes the window.
            stayedOpen = WarningMessageForm()->isVisible();
            WarningMessageForm()->OKBtn->OnClick();
        });
        ShowWarningMessage(QStringLiteral("A message with a link"), url);
        QVERIFY(stayedOpen);
        QCOMPARE(links.Opened.size(), opened ? 1 : 0);
        // first() needs a non-empty list, hence the guard for the refused rows.
        if (opened) QCOMPARE(links.Opened.first(), QUrl(url));
    }

    void title_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("german") << QStringLiteral("deutsch") << QStringLiteral("Warnung - VTL 4.0.0");
        // A language without its own texts falls back to the English title.
        QTest::newRow("no such section") << QStringLiteral("klingon") << QStringLiteral("Warning - VTL 4.0.0");
        QTest::newRow("russian") << QStringLiteral("русский") << QStringLiteral("Внимание - VTL 4.0.0");
    }
    void title() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        // A separate form on the stack, so the shared one and its language play no part.
        TWarningMessageForm form(language);
        QCOMPARE(form.gsWindowTitle->Caption(), title);
        QCOMPARE(form.size(), QSize(543, 201));
        QVERIFY(form.gsWindowTitle->width() >= form.gsWindowTitle->fontMetrics().horizontalAdvance(title));
    }

    void headlessGoesToStderr() {
        SetWarningMessageHeadless(true);
        QTemporaryFile err;
        QVERIFY(err.open());
        // Standard error is swapped at descriptor level, which catches the output however it is
        // written. It is put back before the checks, so a failing one cannot leave it redirected.
        const int saved = dup(2);
        dup2(err.handle(), 2);
        ShowWarningMessage(QStringLiteral("Cannot set up the local proxy"), QStringLiteral("https://example.org/faq"));
        ShowWarningMessage(QStringLiteral("No link"), QString());
        ShowWarningMessage(QStringLiteral("Not a web link"), QStringLiteral("file:///etc/passwd"));
        dup2(saved, 2);
        close(saved);
        SetWarningMessageHeadless(false);
        // The duplicated descriptor shares its file position with the temporary file, which now
        // stands at the end of the output.
        err.seek(0);
        QCOMPARE(QString::fromLocal8Bit(err.readAll()),
                 QStringLiteral("vantrell: Cannot set up the local proxy <https://example.org/faq>\n"
                                "vantrell: No link\nvantrell: Not a web link\n"));
        // Nothing was shown and nothing waited.
        QVERIFY(!WarningMessageForm() || !WarningMessageForm()->isVisible());
    }

    void splash() {
        TSplashWindow splash;
        QCOMPARE(splash.size(), QSize(695, 117));
        // The picture is centred across: 695 - 32 - 631 leaves 32 on the right as well.
        QCOMPARE(splash.Image1->geometry(), QRect(32, 32, 631, 62));
        QVERIFY(!splash.Image1->pixmap().isNull());
        QCOMPARE(splash.gsLayeredWindow1->Skin().Border().Left(), 24);
        QVERIFY(!splash.gsLayeredWindow1->CanResize());
        QVERIFY(splash.windowFlags() & Qt::Tool);  // no taskbar button
    }

    // Without a tray the messages go to standard error, but those of an open window (the
    // preferences opened from a hot key) show in the message window too, not lost.
    void noTrayButAWindow() {
        SetWarningMessageHeadless(true);
        QDialog open;
        open.show();
        bool shown = false;
        WhenShown([&] {
            shown = WarningMessageForm()->wlMessage->Caption() == QStringLiteral("Refused");
            Press(WarningMessageForm()->OKBtn);
        });
        ShowWarningMessage(QStringLiteral("Refused"), QString());
        open.hide();
        SetWarningMessageHeadless(false);
        QVERIFY(shown);
    }

    // The message window answers the keyboard: Enter as OK, Escape as the close glyph; and the
    // splash, always on top, goes before a message would open under it.
    void keysAndSplash() {
        TSplashWindow splash;
        splash.show();
        int result = -1;
        WhenShown([&] {
            QVERIFY(!splash.isVisible());
            QTest::keyClick(WarningMessageForm(), Qt::Key_Return);
        });
        ShowWarningMessage(QStringLiteral("Enter"), QString());
        result = WarningMessageForm()->result();
        QCOMPARE(result, int(QDialog::Accepted));
        WhenShown([&] { QTest::keyClick(WarningMessageForm(), Qt::Key_Escape); });
        ShowWarningMessage(QStringLiteral("Escape"), QString());
        QCOMPARE(WarningMessageForm()->result(), int(QDialog::Rejected));
        QVERIFY(!WarningMessageForm()->isVisible());
    }

    // Frees the shared form while the application object still exists.
    void cleanupTestCase() { FreeWarningMessageForm(); }
};

QTEST_MAIN(TestWarningMessage)
#include "tst_warningmessage.moc"
