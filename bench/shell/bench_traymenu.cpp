// The tray menu with 5,000 offered entries: rebuilding the entries' sub-menu after a switch
// (new items with flags, stars and the active mark) and opening the menu with that sub-menu,
// beside Qt's own QMenu doing the same with 5,000 actions in the same run. Prints a table,
// then the ratios.
//
// Usage: bench_traymenu [rounds]   (runs offscreen unless QT_QPA_PLATFORM says otherwise)

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "../BenchTiming.h"
#include "common/ProxyList.h"
#include "shell/MainMenu.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsResources.h"

namespace {

using bench::Median;
using bench::Ms;

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    TgsResources::RegisterProgramFont();

    // 5,000 entries, half the user's and half downloaded, over 40 countries (a few unknown).
    const char *codes[] = {"DE", "FR", "US", "JP", "BR", "NL", "GB", "RU", "UA", "CN", "IN", "ID", "TH", "VN",
                           "KR", "TW", "HK", "SG", "CA", "MX", "AR", "CO", "CL", "PE", "ES", "IT", "PL", "CZ",
                           "SE", "NO", "FI", "TR", "IR", "EG", "ZA", "NG", "KE", "AU", "XX", ""};
    std::mt19937 random(7);
    TProxyCollection userList, vipList;
    std::vector<TProxtData *> user, vip;
    for (int i = 0; i < 5000; ++i) {
        const char *code = codes[random() % std::size(codes)];
        const QString ip = QStringLiteral("%1.%2.%3.%4")
                               .arg(random() % 223 + 1)
                               .arg(random() % 256)
                               .arg(random() % 256)
                               .arg(random() % 254 + 1);
        TProxyCollection &list = i % 2 ? vipList : userList;
        TProxtData *e = list.Add(QString::fromLatin1(code), QString::fromLatin1(code), (random() % 21) * 0.25, ip,
                                 int(random() % 60000 + 80));
        (i % 2 ? vip : user).push_back(e);
    }

    TMainMenu menu;
    TCustomPopupForm *form = menu.MainMenu->PopupForm();
    const QSize screen = TPopupMenuEx::ScreenSize();
    const QPoint pointer(screen.width() - 10, screen.height() - 10);
    auto openEntries = [&] {
        menu.LoadMenuTexts(QStringLiteral("english"), true);
        menu.Popup(pointer);
        int y = menu.MainMenu->BorderWidth() + menu.MainMenu->Items().at(0)->Height() / 2;
        form->FormMouseDown(Qt::LeftButton, form->FItemX + 10, y);  // opens the entries
        form->FormMouseUp();
    };

    std::vector<double> rebuild, open, qmenuBuild, qmenuOpen;
    QElapsedTimer t;
    // First rebuild loads the flags once; reported apart.
    t.start();
    menu.ReBuildProxyItems(user, vip, user[0]->AsString());
    const double firstRebuild = Ms(t);
    t.start();
    openEntries();
    const double firstOpen = Ms(t);
    const int shown = form->FSubmenu ? form->FSubmenu->PopupForm()->FDisplayItemCnt : 0;
    menu.Hide();

    QMenu peer;
    QMenu *peerEntries = peer.addMenu(QStringLiteral("Select proxy server"));
    for (int r = 0; r < rounds; ++r) {
        // A switch: another active entry, the offered entries rebuilt.
        const QString active = (r % 2 ? vip : user)[size_t(r * 37 % 2500)]->AsString();
        t.start();
        menu.ReBuildProxyItems(user, vip, active);
        rebuild.push_back(Ms(t));
        t.start();
        openEntries();
        open.push_back(Ms(t));
        menu.Hide();

        // Qt's menu: the same entries as actions with flag icons, then popped up.
        t.start();
        peerEntries->clear();
        for (size_t i = 0; i < user.size() + vip.size(); ++i) {
            if (i == user.size()) peerEntries->addSeparator();
            TProxtData *e = i < user.size() ? user[i] : vip[i - user.size()];
            QAction *a = peerEntries->addAction(
                QIcon(QPixmap::fromImage(
                    TgsResources::Flag(e->CountryCode().isEmpty() ? QStringLiteral("NN") : e->CountryCode()))),
                e->AsString());
            a->setCheckable(true);
            a->setChecked(e->AsString() == active);
        }
        qmenuBuild.push_back(Ms(t));
        t.start();
        peer.popup(pointer);
        peerEntries->popup(QPoint(0, 0));
        qmenuOpen.push_back(Ms(t));
        peerEntries->hide();
        peer.hide();
    }

    const double rb = Median(rebuild), op = Median(open), qb = Median(qmenuBuild), qo = Median(qmenuOpen);
    std::printf("tray menu, 5000 offered entries (2500 + separator + 2500), %d shown, %d rounds\n", shown, rounds);
    std::printf("%-48s %10s\n", "measure", "ms");
    std::printf("%-48s %10.3f\n", "rebuild, first (loads the flags)", firstRebuild);
    std::printf("%-48s %10.3f\n", "open with the entries, first (measures captions)", firstOpen);
    std::printf("%-48s %10.3f\n", "rebuild after a switch, median", rb);
    std::printf("%-48s %10.3f\n", "open menu + entries sub-menu, median", op);
    std::printf("%-48s %10.3f\n", "QMenu: 5000 actions with flags, median", qb);
    std::printf("%-48s %10.3f\n", "QMenu: popup with the entries, median", qo);
    std::printf("targets: rebuild < 50 ms: %s; open < 50 ms: %s\n", rb < 50 ? "met" : "MISSED",
                op < 50 ? "met" : "MISSED");
    std::printf("ratios: rebuild/QMenu build %.2f, open/QMenu popup %.2f\n", qb > 0 ? rb / qb : 0.0,
                qo > 0 ? op / qo : 0.0);
    return 0;
}
