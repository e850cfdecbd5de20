// The proxy checker window (offscreen): rows, flags, filter, ranking, save and cancel, the
// refused numbers, and whole checks against the fake proxy farm (and the real judge where it
// is built).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/ProgramConfig.h"
#include "core/ProxySession.h"
#include "platform/UserFolders.h"
#include "shell/ProxyCheckForm.h"
#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsPanel.h"
#include "skin/gsScrollRegion.h"
#include "skin/gsSkinFunctions.h"
#include "support/CaptionFit.h"
#include "support/ProxyFarm.h"
#ifdef VT_SERVICE_PATH
#include "service/ServiceProcess.h"
#endif

using namespace farm;
using ProxyChackForm::TExtraData;

namespace {

struct TWindow {
    TProxySession Session;
    TProgramConfig &Config = Session.Config();
    TMessageStrings ms;
    std::unique_ptr<ProxyChackForm::TProxyCheck> Form;
    QStringList Warnings;
    int Saved = 0;

    // The settings' lists get their entries before the window copies them.
    explicit TWindow(const std::function<void(TProgramConfig &)> &fill = {}) {
        LoadMessageStrings(QString(), ms);
        if (fill) fill(Config);
        Form = std::make_unique<ProxyChackForm::TProxyCheck>(Session, ms);
        Form->OnWarning = [this](const QString &m, const QString &) { Warnings << m; };
        Form->OnSaved = [this] { ++Saved; };
        Form->SetProxyListVIP(Config.ProxyList());
        Form->SetProxyListUser(Config.ProxyListUser());
        Form->show();
    }
    TgsListView &List() { return *Form->gsProxyList; }
    const TExtraData &Extra(int row) { return *static_cast<const TExtraData *>(Form->FilledRow(row)->OwnedData()); }
    QStringList Column(int column) {
        QStringList out;
        for (int r = 0; r < List().ItemsCount(); ++r)
            out << (column == 0 ? List().ItemAt(r)->Text() : Form->FilledRow(r)->SubItems().value(column - 1));
        return out;
    }
    bool Idle() const {
        for (TgsFadeButton *b : {Form->BtnStart, Form->BtnDelDead, Form->BtnReset, Form->BtnSave, Form->BtnCancel})
            if (!b->isEnabled()) return false;
        return !Form->BtnStop->isEnabled();
    }
};

// Every verdict known (HttpsPost aside), as after a full pass.
void Complete(TProxtData *p, double speed, double ping) {
    p->SetTested(true);
    for (auto set :
         {&TProxtData::SetAlive, &TProxtData::SetTranparent, &TProxtData::SetAnonymous, &TProxtData::SetElite,
          &TProxtData::SetBotnet, &TProxtData::SetHttpGet, &TProxtData::SetHttpPost, &TProxtData::SetHttpsGet})
        (p->*set)(tsFalse);
    p->SetAlive(tsTrue);
    p->SetSpeed(speed);
    p->SetPing(ping);
}

// Three German entries on 8080 (two dead) in the service list, two French ones on 3128 (one
// dead) in the user's list.
void Mixed(TProgramConfig &c) {
    auto add = [](TProxyCollection &l, const char *country, const char *code, const char *ip, int port,
                  TTriState alive) {
        TProxtData *p = l.Add(country, code, 0, ip, port);
        p->SetAlive(alive);
        p->SetTested(alive != tsUnknown);
    };
    add(c.ProxyList(), "Germany", "DE", "10.0.0.1", 8080, tsTrue);
    add(c.ProxyList(), "Germany", "DE", "10.0.0.2", 8080, tsFalse);
    add(c.ProxyList(), "Germany", "DE", "10.0.0.3", 8080, tsFalse);
    add(c.ProxyListUser(), "France", "FR", "10.0.1.1", 3128, tsFalse);
    add(c.ProxyListUser(), "France", "FR", "10.0.1.2", 3128, tsUnknown);
}

}  // namespace

class TstProxyCheckForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TProxyFarm> FFarm;
    QString FJudge;
#ifdef VT_SERVICE_PATH
    std::unique_ptr<servicetest::TService> FService;
#endif

    // The user's own page list, in the program's configuration folder.
    void WritePages(const QString &judge) {
        QDir().mkpath(QString::fromStdString(platform::VantrellConfigFolder()));
        QFile f(QString::fromStdString(platform::VantrellConfigFolder()) + QStringLiteral("/checker-pages.tsv"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "# the farm's pages\n";
        if (!judge.isEmpty()) text += "judge\t" + judge.toUtf8() + "\n";
        text += QByteArray("live\t") + FFarm->HttpUrl("/alive").c_str() + "\t" + kAliveKeyword + "\n";
        text += QByteArray("https\t") + FFarm->HttpsUrl().c_str() + "\t" + kSecureKeyword + "\n";
        text += QByteArray("speed\t") + FFarm->HttpUrl("/speed?bytes=65536").c_str() + "\n";
        f.write(text);
    }

    // A window over farm proxies of the given kinds (one service-list entry each).
    std::unique_ptr<TWindow> FarmWindow(const QList<TKind> &kinds) {
        return std::make_unique<TWindow>([&](TProgramConfig &c) {
            for (TKind k : kinds) c.ProxyList().Add("Unknown", "NN", 0, "127.0.0.1", FFarm->Add(k));
        });
    }
    static void Trust(TWindow &w) {
        auto trust = std::make_shared<TTrustStore>();
        const TResult added = trust->AddFile(QStringLiteral(VT_FARM_TLS_DIR "/ca.pem"));
        QVERIFY2(added, qPrintable(added.Reason()));
        w.Form->QNProxyTest->SetTrustStore(trust);
    }

private Q_SLOTS:
    void initTestCase() {
        // A screen that shows the window whole; the test of a small one sets its own.
        TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 1600, 1200));
        FFarm = std::make_unique<TProxyFarm>(VT_FARM_TLS_DIR);
        QVERIFY2(FFarm->Ok(), FFarm->Error().c_str());
#ifdef VT_SERVICE_PATH
        FService = std::make_unique<servicetest::TService>(QStringList{"--listen", "127.0.0.1:0"});
        QVERIFY2(FService->Port() > 0, FService->Output().constData());
        FJudge = QStringLiteral("http://127.0.0.1:%1/type.php").arg(FService->Port());
#endif
    }
    void cleanupTestCase() {
#ifdef VT_SERVICE_PATH
        FService.reset();
#endif
        FFarm.reset();
    }

    // The window keeps to the screen's free area (a 1000 px screen at 200 %): what does not
    // fit scrolls, the bottom buttons stay in sight. Opened where there is room it is taller
    // than designed, and a resize gives the list the new height.
    void fitsAndResizes() {
        {
            const QRect area(0, 0, 800, 500);
            TgsScrollRegion::SetAvailableAreaOverride(area);
            TWindow w;
            ProxyChackForm::TProxyCheck &f = *w.Form;
            f.show();
            TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 1600, 1200));
            QVERIFY(area.contains(f.geometry()));
            QCOMPARE(f.size(), QSize(800, 500));
            QCOMPARE(f.BtnSave->y() + f.BtnSave->height() + 32, f.height());
            QVERIFY(f.BtnSave->isVisibleTo(&f) && f.BtnCancel->geometry().right() < f.width());
            QCOMPARE(f.gsFadeButton1->x(), 800 - 44);
            QVERIFY(f.ScrollRegion->VerticalBar()->isVisibleTo(&f));
            QVERIFY(f.ScrollRegion->HorizontalBar()->isVisibleTo(&f));
            QVERIFY(f.ScrollRegion->geometry().bottom() < f.BtnSave->y());
            QCOMPARE(f.gsProxyList->height(), 26 * 3 + 40);  // never less than three rows
        }
        TWindow w;
        ProxyChackForm::TProxyCheck &f = *w.Form;
        f.show();
        QCOMPARE(f.size(), QSize(950, ProxyChackForm::TProxyCheck::OpeningHeight));
        QCOMPARE(f.gsProxyList->height(), 208 + ProxyChackForm::TProxyCheck::OpeningHeight - 698);
        QVERIFY(!f.ScrollRegion->VerticalBar()->isVisibleTo(&f));
        f.resize(1200, 800);
        QCOMPARE(f.gsProxyList->geometry(), QRect(22, 416, 1200 - 45, 208 + 800 - 698));
        QCOMPARE(f.BtnSave->y(), 800 - 57);
        QCOMPARE(f.gsFadeButton1->x(), 1200 - 44);
        QVERIFY(!f.ScrollRegion->VerticalBar()->isVisibleTo(&f));
        QVERIFY(!f.ScrollRegion->HorizontalBar()->isVisibleTo(&f));
    }

    void textsFitInEveryLanguage_data() {
        QTest::addColumn<QString>("language");
        for (const QString &l : SelectableLanguages()) QTest::newRow(qPrintable(l)) << l;
    }
    void textsFitInEveryLanguage() {
        QFETCH(QString, language);
        TWindow w([&language](TProgramConfig &c) { c.SetLanguage(language); });
        ProxyChackForm::TProxyCheck &f = *w.Form;
        f.show();
        const TCaptionFit fit = CaptionFit(f);
        QVERIFY(fit.FontsReadable);
        QVERIFY2(fit.Cut.isEmpty(), qPrintable(fit.Cut.join(QStringLiteral("; "))));
        QVERIFY(fit.Checked > 20);
    }

    void layoutAndTexts() {
        TWindow w;
        ProxyChackForm::TProxyCheck &f = *w.Form;
        QCOMPARE(f.objectName(), QStringLiteral("ProxyCheck"));
        // Opened taller than designed where the screen has room: the list takes the difference.
        const int taller = ProxyChackForm::TProxyCheck::OpeningHeight - 698;
        QCOMPARE(f.size(), QSize(950, 698 + taller));
        QCOMPARE(f.gsProxyList->ColumnCount(), 9);
        const QList<int> widths{180, 90, 130, 90, 80, 80, 80, 80, 80};
        for (int i = 0; i < 9; ++i) QCOMPARE(f.gsProxyList->GetColumnWidth(i), widths[i]);
        QCOMPARE(f.gsProxyList->geometry(), QRect(22, 416, 905, 208 + taller));
        QCOMPARE(f.BtnSave->geometry(), QRect(295, 641 + taller, 162, 25));
        QCOMPARE(f.cmbSSL->geometry(), QRect(502, 353, 94, 24));
        QCOMPARE(f.CountryCode, (QStringList{"?", "Proxy OK", "Proxy Dead", "NN"}));
        QCOMPARE(f.FCountryCode.size(), 8);
        QCOMPARE(f.cmbCountry->Items().at(3), QStringLiteral("The Western Europe"));
        QCOMPARE(f.cmbType->Items().size(), 5);
        QVERIFY(w.Idle());
        // The built-in pages by role: every liveness page, then all but the first two again.
        const TCheckPages pages = TCheckPages::BuiltIn();
        QCOMPARE(f.QNProxyTest->TypeList(), pages.Judges);
        QCOMPARE(f.QNProxyTest->SpeedList(), pages.Speed);
        QCOMPARE(f.QNProxyTest->HttpList().Count(), 2 * pages.Live.size() - 2);
        QCOMPARE(f.QNProxyTest->HttpsList().Count(), pages.Https.size());
        // Language texts: the built-in English section, a key's default where it has none.
        f.LoadGUIStr(QStringLiteral("no such language"));
        QCOMPARE(f.lblCountry->Caption(), QStringLiteral(" Proxy Country"));
        QCOMPARE(f.BtnReset->Caption(), QStringLiteral("Reset All Data"));
        QCOMPARE(f.sGroupBox1->Caption(), QStringLiteral("Filter proxy servers by"));
        QCOMPARE(f.gsWindowTitle->Caption(), QStringLiteral("Proxy checker - VTL 4.0.0"));
        QCOMPARE(f.gsProxyList->ColumnCaption(0), QString());
    }

    // The window icon keeps clear of the title text beside it: between the icon's ink and the
    // title's there are at least three columns where nothing at all is drawn.
    void titleIconClearOfTitle() {
        TWindow w;
        QImage img(w.Form->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        w.Form->render(&img);
        auto ink = [&](int x) {
            for (int y = 20; y < 48; ++y) {
                const QColor c = img.pixelColor(x, y);
                if (std::min({c.red(), c.green(), c.blue()}) < 250) return true;
            }
            return false;
        };
        int x = 22;
        while (x < 60 && !ink(x)) ++x;  // the icon's first column
        QVERIFY(x < 50);
        while (x < 60 && ink(x)) ++x;  // its last
        const int iconEnd = x;
        while (x < 80 && !ink(x)) ++x;  // the title's first
        QVERIFY2(x - iconEnd >= 3,
                 qPrintable(QStringLiteral("icon ends at %1, title starts at %2").arg(iconEnd).arg(x)));
        QVERIFY(x < 80);
    }

    // A cell's text longer than its room ends in an ellipsis within it; a short one is whole.
    void cellTextFits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short name") << "Germany" << 146 << true;
        QTest::newRow("long name") << "United States of America" << 146 << false;
        QTest::newRow("no room") << "Germany" << 0 << false;
    }
    void cellTextFits() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(bool, whole);
        TWindow w;
        const QFont font = w.Form->gsProxyList->font();
        const QString shown = ProxyChackForm::TProxyCheck::CellText(font, text, width);
        QVERIFY(TgsSkinFunctions::TextWidth(font, shown) <= width);
        QCOMPARE(shown == text, whole);
        if (!whole && !shown.isEmpty()) QVERIFY(shown.endsWith(QChar(0x2026)));
    }

    // Rows in list order, service list first; cells from the entry; flags loaded once per code,
    // picture 3 for "NN" (no load) and for codes without a flag (nothing remembered).
    void rowsAndFlags() {
        TWindow w([](TProgramConfig &c) {
            Mixed(c);
            c.ProxyListUser().Add("Unknown", "NN", 0, "10.0.2.1", 80);
            c.ProxyListUser().Add("Nowhere", "XQ", 0, "10.0.2.2", 80);
            c.ProxyListUser().Add("Nowhere", "XQ", 0, "10.0.2.3", 80);
        });
        QCOMPARE(w.List().ItemsCount(), 8);
        QCOMPARE(w.Column(0).first(), QStringLiteral("Germany"));
        QCOMPARE(w.Column(2), (QStringList{"10.0.0.1:8080", "10.0.0.2:8080", "10.0.0.3:8080", "10.0.1.1:3128",
                                           "10.0.1.2:3128", "10.0.2.1:80", "10.0.2.2:80", "10.0.2.3:80"}));
        QCOMPARE(w.Column(1).mid(0, 5), (QStringList{w.ms.sAlive, w.ms.sDead, w.ms.sDead, w.ms.sDead, "-"}));
        QCOMPARE(w.Column(4).first(), QStringLiteral("-"));
        QCOMPARE(w.Extra(0).ItemState, 1);
        QCOMPARE(w.Extra(1).ItemState, 2);
        QCOMPARE(w.Extra(4).ItemState, 0);
        QCOMPARE(w.Form->CountryCode, (QStringList{"?", "Proxy OK", "Proxy Dead", "NN", "DE", "FR"}));
        QCOMPARE(w.Extra(0).ImageIndex, 4);
        QCOMPARE(w.Extra(2).ImageIndex, 4);
        QCOMPARE(w.Extra(3).ImageIndex, 5);
        QCOMPARE(w.Extra(5).ImageIndex, 3);  // "NN"
        QCOMPARE(w.Extra(6).ImageIndex, 3);  // no flag for "XQ"
        QCOMPARE(w.Extra(7).ImageIndex, 3);
        QCOMPARE(w.Form->CountryList.Count(), 6);
        QCOMPARE(w.Extra(0).Data, w.Form->ProxyListVIP().Items(0));
        // Further countries and ports join the combos after the fixed groups ("Unknown" is one).
        QCOMPARE(w.Form->cmbCountry->Items().mid(8), (QStringList{"Germany", "France", "Nowhere"}));
        QCOMPARE(w.Form->FCountryCode.mid(8), (QStringList{"DE", "FR", "XQ"}));
        QCOMPARE(w.Form->cmbPort->Items(), (QStringList{"any", "8080", "3128", "80"}));
        // A painted row draws without trouble.
        QImage img(w.Form->size(), QImage::Format_ARGB32_Premultiplied);
        w.Form->render(&img);
    }

    // "Unknown" shows the entries of no known country; such entries add no nameless item.
    void unknownCountry() {
        TWindow w([](TProgramConfig &c) {
            c.ProxyList().Add("Germany", "DE", 0, "10.0.0.1", 80);
            c.ProxyList().Add("", "", 0, "10.0.0.2", 80);
            c.ProxyListUser().Add("", "", 0, "10.0.0.3", 80);
        });
        QVERIFY(!w.Form->cmbCountry->Items().contains(QString()));
        QCOMPARE(w.Form->cmbCountry->Items().mid(8), QStringList{"Germany"});
        w.Form->cmbCountry->SetItemIndex(int(w.Form->cmbCountry->Items().indexOf("Unknown")));
        w.Form->BtnRefreshClick();
        QCOMPARE(w.Column(2), (QStringList{"10.0.0.2:80", "10.0.0.3:80"}));
    }

    // Reset and Remove dead act on what the filter shows; the combos refresh the rows.
    void filterResetAndRemoveDead() {
        TWindow w(Mixed);
        w.Form->cmbCountry->SetItemIndex(8);  // Germany
        w.Form->BtnRefreshClick();
        QCOMPARE(w.List().ItemsCount(), 3);
        QCOMPARE(w.Form->ProxyFilter.Country(), QStringLiteral("DE"));
        w.Form->BtnDelDeadClick();
        QCOMPARE(w.List().ItemsCount(), 1);
        QCOMPARE(w.Form->ProxyListVIP().Count(), 1);
        QCOMPARE(w.Form->ProxyListUser().Count(), 2);  // the dead French entry is not shown: kept
        w.Form->cmbPort->SetItemIndex(0);
        w.Form->cmbCountry->SetItemIndex(9);  // France
        w.Form->BtnRefreshClick();
        w.Form->BtnResetClick();
        QCOMPARE(w.Form->ProxyListUser().Items(0)->Alive(), tsUnknown);
        QCOMPARE(w.Form->ProxyListVIP().Items(0)->Alive(), tsTrue);  // not shown: untouched
        QCOMPARE(w.Column(1), (QStringList{"-", "-"}));
        // Nothing reached the settings.
        QCOMPARE(w.Config.ProxyList().Count(), 3);
        QCOMPARE(w.Config.ProxyListUser().Items(0)->Alive(), tsFalse);
    }

    // Save writes the ranked lists and the filter and rebuilds the menu; Cancel and closing
    // leave the settings alone.
    void saveAndCancel_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("save") << "save";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("close glyph") << "glyph";
        QTest::newRow("close") << "close";
    }
    void saveAndCancel() {
        QFETCH(QString, how);
        TWindow w([](TProgramConfig &c) {
            Mixed(c);
            Complete(c.ProxyList().Items(0), 6000, 0.5);
            Complete(c.ProxyListUser().Items(1), 1000, 2.0);
        });
        w.Form->BtnDelDeadClick();
        w.Form->cmbPort->SetItemIndex(1);
        if (how == QLatin1String("save"))
            w.Form->BtnSaveClick();
        else if (how == QLatin1String("cancel"))
            w.Form->BtnCancel->OnClick();
        else if (how == QLatin1String("glyph"))
            w.Form->gsFadeButton1->OnClick();
        else
            w.Form->close();
        QVERIFY(!w.Form->isVisible());
        if (how == QLatin1String("save")) {
            QCOMPARE(w.Saved, 1);
            QCOMPARE(w.Config.ProxyList().Count(), 1);
            QCOMPARE(w.Config.ProxyListUser().Count(), 1);
            QCOMPARE(w.Config.ProxyFilter().Port(), QStringLiteral("8080"));
            QVERIFY(w.Config.ProxyFilter().Active());
            QVERIFY(w.Config.ProxyList().Items(0)->Rank() > w.Config.ProxyListUser().Items(0)->Rank());
        } else {
            QCOMPARE(w.Saved, 0);
            QCOMPARE(w.Config.ProxyList().Count(), 3);
            QCOMPARE(w.Config.ProxyListUser().Count(), 2);
            QCOMPARE(w.Config.ProxyFilter().Port(), QStringLiteral("any"));
            QCOMPARE(w.Config.ProxyList().Items(0)->Rank(), 0.0);
        }
    }

    void rankScale_data() {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<double>("speedPerPoint");
        QTest::addColumn<double>("pingPerPoint");
        QTest::newRow("two complete entries") << true << 100.0 << 0.05;
        QTest::newRow("none complete") << false << 0.0 << 0.0;
    }
    void rankScale() {
        QFETCH(bool, complete);
        QFETCH(double, speedPerPoint);
        QFETCH(double, pingPerPoint);
        TProxyCollection l;
        TProxtData *a = l.Add("", "NN", 0, "10.0.0.1", 80);
        TProxtData *b = l.Add("", "NN", 0, "10.0.0.2", 80);
        TProxtData *c = l.Add("", "NN", 0, "10.0.0.3", 80);
        c->SetSpeed(90000);  // incomplete: takes no part
        c->SetPing(0.01);
        if (complete) {
            Complete(a, 1000, 0.5);
            Complete(b, 6000, 2.0);
        }
        const auto s = ProxyChackForm::TProxyCheck::RankScale({a, b, c});
        QCOMPARE(s.SpeedPerPoint, speedPerPoint);
        QVERIFY(qAbs(s.PingPerPoint - pingPerPoint) < 1e-12);
        if (complete) QCOMPARE(s.MinSpeed, 1000.0);
    }

    // A number that is not a whole number in range is refused before anything starts.
    void badNumbersRefused_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::newRow("threads 0") << "threads"
                                   << "0";
        QTest::newRow("threads 256") << "threads"
                                     << "256";
        QTest::newRow("threads text") << "threads"
                                      << "eight";
        QTest::newRow("time-out 0") << "basic"
                                    << "0";
        QTest::newRow("time-out 601") << "basic"
                                      << "601";
        QTest::newRow("speed time-out decimal") << "speed"
                                                << "2.5";
        QTest::newRow("min speed text") << "minspeed"
                                        << "fast";
        QTest::newRow("max ping text") << "maxping"
                                       << "";
    }
    void badNumbersRefused() {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        TWindow w(Mixed);
        ProxyChackForm::TProxyCheck &f = *w.Form;
        const bool filterEdit = edit == QLatin1String("minspeed") || edit == QLatin1String("maxping");
        TgsEdit *e = edit == QLatin1String("threads")    ? f.ThreadsCount
                     : edit == QLatin1String("basic")    ? f.TimeOutBasic
                     : edit == QLatin1String("speed")    ? f.TimeOutSpeed
                     : edit == QLatin1String("minspeed") ? f.spnMiniSpeed
                                                         : f.spnMaxPing;
        e->SetText(text);
        if (filterEdit) {
            f.cmbPort->SetItemIndex(1);
            f.BtnRefreshClick();
            QCOMPARE(w.Warnings.size(), 1);
            QCOMPARE(f.ProxyFilter.Port(), QStringLiteral("any"));  // unchanged
            QCOMPARE(w.List().ItemsCount(), 5);
            f.BtnSaveClick();
            QCOMPARE(w.Warnings.size(), 2);
            QVERIFY(f.isVisible());
            QCOMPARE(w.Saved, 0);
            return;
        }
        f.BtnStartClick();
        QCOMPARE(w.Warnings.size(), 1);
        QVERIFY2(w.Warnings[0].contains(QStringLiteral("\"%1\"").arg(text)), qPrintable(w.Warnings[0]));
        QVERIFY(w.Idle());
        QVERIFY(!f.QNProxyTest->IsThreadsActive());
    }

    // A whole check through the farm: verdicts in the rows, the window refuses to close while
    // it runs, and comes back idle with the end message. Without "General Info" no anonymity
    // test runs, whatever "BotNet" says; with it, the real judge classes the proxies.
    void wholeCheck_data() {
        QTest::addColumn<bool>("info");
        QTest::newRow("no general info") << false;
        QTest::newRow("general info") << true;
    }
    void wholeCheck() {
        QFETCH(bool, info);
        if (info && FJudge.isEmpty()) QSKIP("vantrell-service is not built");
        WritePages(FJudge);
        auto w = FarmWindow({fkElite, fkDead, fkNoConnect, fkBlackHole});
        Trust(*w);
        ProxyChackForm::TProxyCheck &f = *w->Form;
        f.CheckBoxInfo->SetChecked(info);
        f.CheckBoxBotnet->SetChecked(true);
        f.TimeOutBasic->SetText(QStringLiteral("2"));
        f.TimeOutSpeed->SetText(QStringLiteral("2"));
        f.ThreadsCount->SetText(QStringLiteral("4"));
        f.BtnStartClick();
        QVERIFY(f.Running());
        QVERIFY(!f.BtnSave->isEnabled());
        f.close();
        QVERIFY(f.isVisible());
        f.reject();
        QVERIFY(f.isVisible());
        QCOMPARE(w->Warnings, QStringList(2, w->ms.sCheckinNotFinished));
        QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), 30000);
        QVERIFY(w->Idle());
        QCOMPARE(w->Warnings.last(), w->ms.sCheckingFinished);
        QCOMPARE(w->Column(1), (QStringList{w->ms.sAlive, w->ms.sDead, w->ms.sAlive, w->ms.sDead}));
        QCOMPARE(w->Extra(0).ItemState, 1);
        QCOMPARE(w->Extra(1).ItemState, 2);
        QCOMPARE(w->Column(6).at(0), w->ms.sYes);           // HTTPS through the elite proxy
        QCOMPARE(w->Column(6).at(2), w->ms.sNo);            // no CONNECT
        QVERIFY(w->Column(7).at(0) != QLatin1String("-"));  // speed measured
        TProxtData *elite = w->Extra(0).Data;
        if (info) {
            QCOMPARE(elite->Elite(), tsTrue);
            QCOMPARE(w->Column(3).at(0), elite->TypeAsString());
            QVERIFY(elite->Rank() > 0);
        } else {
            for (TTriState v : {elite->Tranparent(), elite->Anonymous(), elite->Elite(), elite->Botnet()})
                QCOMPARE(v, tsUnknown);
            QCOMPARE(w->Column(3).at(0), QStringLiteral("-"));
        }
        QVERIFY(f.EventRepaints() >= 1);
        f.BtnSaveClick();
        QCOMPARE(w->Saved, 1);
        // The dead stay dead in the settings, and in their file.
        const auto alive = [](const TProxyCollection &l) {
            QList<TTriState> out;
            for (int i = 0; i < l.Count(); ++i) out << l.Items(i)->Alive();
            return out;
        };
        const QList<TTriState> verdicts{tsTrue, tsFalse, tsTrue, tsFalse};
        QCOMPARE(alive(w->Config.ProxyList()), verdicts);
        QTemporaryDir dir;
        w->Config.SaveToFile(dir.filePath(QStringLiteral("config.cfg")));
        TProgramConfig reread;
        reread.LoadFromFile(dir.filePath(QStringLiteral("config.cfg")));
        QCOMPARE(alive(reread.ProxyList()), verdicts);
    }

    // The user's page list replaces the built-in one; an unreadable one does not.
    void pagesOverride() {
        QDir().mkpath(QString::fromStdString(platform::VantrellConfigFolder()));
        const QString path = QString::fromStdString(platform::VantrellConfigFolder()) + "/checker-pages.tsv";
        QFile::remove(path);
        QString error;
        QCOMPARE(ProxyChackForm::TProxyCheck::CheckerPages(&error).Live.size(), TCheckPages::BuiltIn().Live.size());
        QVERIFY(error.isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("live\thttp://127.0.0.1:1/\tK\nbogus\n");
        f.close();
        QCOMPARE(ProxyChackForm::TProxyCheck::CheckerPages(&error).Live.size(), TCheckPages::BuiltIn().Live.size());
        QVERIFY2(error.contains(QStringLiteral("line 2")), qPrintable(error));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("live\thttp://127.0.0.1:1/\tK\n");
        f.close();
        QCOMPARE(ProxyChackForm::TProxyCheck::CheckerPages().Live.size(), 1);
        QFile::remove(path);
        // The built-in judges follow the service's address.
        qputenv("VANTRELL_SERVICE_URL", "http://127.0.0.1:9/");
        const QStringList judges = ProxyChackForm::TProxyCheck::CheckerPages().Judges;
        qunsetenv("VANTRELL_SERVICE_URL");
        QCOMPARE(judges.size(), TCheckPages::BuiltIn().Judges.size());
        for (const QString &j : judges) QVERIFY2(j.startsWith(QLatin1String("http://127.0.0.1:9/")), qPrintable(j));
    }
};

QTEST_MAIN(TstProxyCheckForm)
#include "tst_proxycheckform.moc"
