// The proxy checker window beside a plain Qt peer (QTreeView over a QStandardItemModel behind a
// QSortFilterProxyModel, with the same rows, flags and status pictures), in one run:
//   1. first paint: from the entries to the first drawn frame of the window / the view;
//   2. a filter change from one country back to every row (all rows rebuilt), then drawn;
//   3. 255 workers checking fake proxies on loopback as fast as they can for 3 s while the
//      rows follow: results a second, repaints of the list a second, main-thread CPU (cores).
// Prints a table, then the ratios (ours / peer) as the last line.
//
// Usage: bench_checkwin [rows]   (default 100000; run by bench/checkwin.sh, which gives it a
// configuration folder of its own for the page list)

#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "../BenchTiming.h"
#include "core/ProgramConfig.h"
#include "core/ProxySession.h"
#include "platform/UserFolders.h"
#include "shell/ProxyCheckForm.h"
#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsResources.h"
#include "skin/gsScrollRegion.h"
#include "support/ProxyFarm.h"

namespace {

using bench::Median;
using bench::Ms;

// Counts the CPU time of the calling thread alone, so the check's worker threads stay out of the
// figure. Only the difference between two calls on the same thread means anything.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Paints at once into an image instead of waiting for a paint event, so the whole cost of drawing
// falls inside the caller's timed span. The fill is needed because a new QImage starts with
// undefined pixels.
QImage Draw(QWidget &w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

// Waits inside an event loop, so timers, queued calls and paints of this thread go on meanwhile. A
// plain sleep would hold them back and no row would follow its result.
void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the paints a widget receives.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) ++Paints;
        // False passes the event on, so the widget still paints; true would swallow it and change
        // what is being measured.
        return false;
    }
};

// MainCores is CPU seconds per second of wall time: 1.5 s of CPU in 3 s gives 0.5.
struct TLive {
    double ResultsPerSecond = 0, RepaintsPerSecond = 0, MainCores = 0;
};

// Runs the event loop for `ms` while a check reports; measures the main thread.
template <class Start, class Stop, class Results>
TLive Measure(int ms, TPaintCounter &paints, Start start, Stop stop, Results results) {
    start();
    Wait(300);  // workers up
    // The baselines are taken after the warm-up, so what happened during start-up is subtracted.
    // For example, 1,200 results here and 31,200 after 3 s make 10,000 a second.
    const int done0 = results();
    const int paints0 = paints.Paints;
    const double cpu0 = ThreadCpuSeconds();
    QElapsedTimer t;
    t.start();
    Wait(ms);
    // Divides by the time that really passed, not by `ms`: a busy main thread may leave the loop
    // late, and the rates would then come out too high.
    const double wall = double(t.nsecsElapsed()) / 1e9;
    TLive r;
    r.MainCores = (ThreadCpuSeconds() - cpu0) / wall;
    r.ResultsPerSecond = (results() - done0) / wall;
    r.RepaintsPerSecond = (paints.Paints - paints0) / wall;
    // Stops only after the rates are worked out, because stopping waits too and would stretch the
    // span.
    stop();
    return r;
}

// Name, then code. Section 2 looks up "Germany" by this exact name, both in the window's combo box
// and in the peer's first column, so that row has to stay.
const char *kCountries[][2] = {{"Germany", "DE"}, {"France", "FR"},      {"United States", "US"}, {"Japan", "JP"},
                               {"Brazil", "BR"},  {"Netherlands", "NL"}, {"Russia", "RU"},        {"Canada", "CA"},
                               {"India", "IN"},   {"Unknown", "NN"},     {"Nowhere", "XQ"},       {"Poland", "PL"}};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        std::fprintf(stderr,
                     "bench_checkwin: run it through bench/checkwin.sh (it needs a configuration folder "
                     "of its own)\n");
        return 2;
    }
    QApplication app(argc, argv);
    // Drawn offscreen: the windows at their designed sizes, not cut to the offscreen screen.
    TgsScrollRegion::SetAvailableAreaOverride(QRect(0, 0, 4000, 4000));
    const int rows = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    TgsResources::RegisterProgramFont();

    farm::TProxyFarm farm(VT_FARM_TLS_DIR);
    if (!farm.Ok()) {
        std::fprintf(stderr, "bench_checkwin: %s\n", farm.Error().c_str());
        return 1;
    }
    std::vector<int> ports;
    for (int i = 0; i < 64; ++i) ports.push_back(farm.Add(farm::fkElite));
    // The window's page list: the farm's liveness page alone.
    const QString folder = QString::fromStdString(platform::VantrellConfigFolder());
    QDir().mkpath(folder);
    QFile pages(folder + QStringLiteral("/checker-pages.tsv"));
    if (!pages.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    pages.write(QByteArray("live\t") + farm.HttpUrl("/alive").c_str() + "\t" + farm::kAliveKeyword + "\n");
    pages.close();

    // Every entry is a farm proxy on loopback, with a country, and half of them checked before.
    TProxySession session;
    TProgramConfig &config = session.Config();
    std::mt19937 random(11);
    for (int i = 0; i < rows; ++i) {
        const auto &c = kCountries[random() % std::size(kCountries)];
        TProxyCollection &list = i % 2 ? config.ProxyListUser() : config.ProxyList();
        TProxtData *p = list.Add(QString::fromLatin1(c[0]), QString::fromLatin1(c[1]), 0, QStringLiteral("127.0.0.1"),
                                 ports[i % ports.size()]);
        if (i % 2) {
            p->SetAlive(random() % 3 ? tsTrue : tsFalse);
            p->SetElite(tsTrue);
            p->SetSpeed(double(random() % 900000));
            p->SetPing((random() % 2000) / 1000.0);
            p->SetTested(true);
        }
    }
    TMessageStrings ms;
    LoadMessageStrings(QString(), ms);

    // ---- 1. first paint (after the process's one-time font set-up, which neither side should pay)
    {
        ProxyChackForm::TProxyCheck warm(session, ms);
        Draw(warm);
        QTreeView v;
        v.resize(100, 100);
        Draw(v);
    }
    QElapsedTimer t;
    t.start();
    auto window = std::make_unique<ProxyChackForm::TProxyCheck>(session, ms);
    window->OnWarning = [](const QString &, const QString &) {};
    window->SetProxyListVIP(config.ProxyList());
    window->SetProxyListUser(config.ProxyListUser());
    window->show();
    Draw(*window);
    const double oursFirst = Ms(t);

    t.restart();
    QStandardItemModel model(0, 9);
    QHash<QString, QIcon> flags;
    QIcon status[3] = {QIcon(QPixmap::fromImage(TgsResources::Picture(QStringLiteral("proxy-uknown")))),
                       QIcon(QPixmap::fromImage(TgsResources::Picture(QStringLiteral("proxy-works")))),
                       QIcon(QPixmap::fromImage(TgsResources::Picture(QStringLiteral("proxy-dead"))))};
    QHash<const TProxtData *, int> peerRow;
    auto tri = [&](TTriState v, const QString &yes, const QString &no) {
        return v == tsTrue ? yes : v == tsFalse ? no : QStringLiteral("-");
    };
    auto cells = [&](const TProxtData *p, QList<QStandardItem *> &row) {
        row[1]->setText(tri(p->Alive(), ms.sAlive, ms.sDead));
        row[1]->setIcon(status[p->Alive()]);
        row[3]->setText(p->TypeAsString());
        row[4]->setText(tri(p->Botnet(), ms.sYes, ms.sNo));
        row[5]->setText(tri(p->HttpPost(), ms.sYes, ms.sNo));
        row[6]->setText(tri(p->HttpsPost(), ms.sYes, ms.sNo));
        row[7]->setText(p->SpeedAsString());
        row[8]->setText(p->PingAsString());
    };
    TProxyCollection peerVip, peerUser;
    peerVip.Assign(config.ProxyList());
    peerUser.Assign(config.ProxyListUser());
    for (TProxyCollection *list : {&peerVip, &peerUser}) {
        for (int i = 0; i < list->Count(); ++i) {
            const TProxtData *p = list->Items(i);
            QList<QStandardItem *> row;
            for (int k = 0; k < 9; ++k) row << new QStandardItem;
            row[0]->setText(p->Country());
            auto flag = flags.find(p->CountryCode());
            if (flag == flags.end()) {
                const QImage img = TgsResources::Flag(p->CountryCode(), 20);
                flag = flags.insert(p->CountryCode(), img.isNull() ? status[0] : QIcon(QPixmap::fromImage(img)));
            }
            row[0]->setIcon(*flag);
            row[2]->setText(p->AsString());
            cells(p, row);
            peerRow.insert(p, model.rowCount());
            model.appendRow(row);
        }
    }
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterKeyColumn(0);
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setModel(&proxy);
    view.resize(905, 208);
    view.show();
    Draw(view);
    const double peerFirst = Ms(t);

    // ---- 2. filter change: one country, then every row again (measured)
    const int germany = int(window->cmbCountry->Items().indexOf(QStringLiteral("Germany")));
    std::vector<double> oursFilter, peerFilter;
    for (int round = 0; round < 3; ++round) {
        window->cmbCountry->SetItemIndex(germany);
        window->BtnRefreshClick();
        Draw(*window->gsProxyList);
        t.restart();
        window->cmbCountry->SetItemIndex(0);
        window->BtnRefreshClick();
        Draw(*window->gsProxyList);
        oursFilter.push_back(Ms(t));

        proxy.setFilterFixedString(QStringLiteral("Germany"));
        Draw(view);
        t.restart();
        proxy.setFilterFixedString(QString());
        Draw(view);
        peerFilter.push_back(Ms(t));
    }

    // ---- 3. 255 workers flat out
    TPaintCounter oursPaints, peerPaints;
    window->gsProxyList->installEventFilter(&oursPaints);
    view.viewport()->installEventFilter(&peerPaints);
    window->ThreadsCount->SetText(QStringLiteral("255"));
    window->TimeOutBasic->SetText(QStringLiteral("5"));
    for (TgsCheckBox *c : {window->CheckBoxInfo, window->CheckBoxSpeed, window->CheckBoxHttps}) c->SetChecked(false);
    const TLive ours = Measure(
        3000, oursPaints, [&] { window->BtnStartClick(); },
        [&] {
            window->BtnStopClick();
            for (int i = 0; i < 100 && window->Running(); ++i) Wait(100);
        },
        [&] { return window->QNProxyTest->ProcessedJobCount(); });

    TQNProxyTest peerTest;
    for (const auto &[u, k] : ProxyChackForm::TProxyCheck::CheckerPages().Live) peerTest.AddHttpSiteUrl(u, k);
    int peerDone = 0;
    bool peerRunning = false;
    peerTest.SetOnProxyTest([&](QObject *, TProxtData *p, TChackAction a) {
        if (a != caDone || !p) return;
        const int r = peerRow.value(p, -1);
        if (r < 0) return;
        QList<QStandardItem *> row;
        for (int k = 0; k < 9; ++k) row << model.item(r, k);
        cells(p, row);
        ++peerDone;
    });
    peerTest.SetOnJobEnd([&](QObject *) { peerRunning = false; });
    const TLive peer = Measure(
        3000, peerPaints,
        [&] {
            for (TProxyCollection *list : {&peerVip, &peerUser})
                for (int i = 0; i < list->Count(); ++i) peerTest.AddProxyServer(list->Items(i));
            peerRunning = true;
            peerTest.CheckProxyServer(TTests{ttDeadOrAlive}, 5000, 5000, 255);
        },
        [&] {
            peerTest.StopTest(true, 5000);
            for (int i = 0; i < 100 && peerRunning; ++i) Wait(100);
        },
        [&] { return peerDone; });

    std::printf("%d rows, 255 workers on %zu fake proxies (loopback)\n", rows, ports.size());
    std::printf("%-34s %12s %12s %10s\n", "", "checker", "Qt peer", "goal");
    std::printf("%-34s %12.1f %12.1f %10s\n", "first paint (ms)", oursFirst, peerFirst, "< 200");
    std::printf("%-34s %12.1f %12.1f %10s\n", "filter change, all rows (ms)", Median(oursFilter), Median(peerFilter),
                "< 100");
    std::printf("%-34s %12.0f %12.0f %10s\n", "check: results/s", ours.ResultsPerSecond, peer.ResultsPerSecond, "");
    std::printf("%-34s %12.1f %12.1f %10s\n", "check: list repaints/s", ours.RepaintsPerSecond, peer.RepaintsPerSecond,
                "<= 30");
    std::printf("%-34s %12.2f %12.2f %10s\n", "check: main thread (cores)", ours.MainCores, peer.MainCores, "< 0.5");
    std::printf("ratios (checker/peer): first-paint %.2f, filter-change %.2f, main-thread-cpu %.2f, results/s %.2f\n",
                oursFirst / peerFirst, Median(oursFilter) / Median(peerFilter), ours.MainCores / peer.MainCores,
                ours.ResultsPerSecond / std::max(1.0, peer.ResultsPerSecond));
    window.reset();
    return 0;
}
