#include "CheckerPage.h"

#include <QApplication>

#include "common/ProxyList.h"
#include "core/ProgramConfig.h"
#include "core/ProxySession.h"
#include "shell/ProxyCheckForm.h"

namespace {

// One checked entry: the verdicts of a finished pass.
struct TRow {
    const char *Country, *Code, *IP;
    int Port;
    TTriState Alive;
    int Type;  // 0 unknown, 1 transparent, 2 anonymous, 3 elite
    TTriState Botnet, Post, Https;
    double Speed, Ping;
};

constexpr TRow kRows[] = {
    {"Germany", "DE", "81.169.144.20", 3128, tsTrue, 3, tsFalse, tsTrue, tsTrue, 412000, 0.21},
    {"United States of America", "US", "23.94.37.101", 8080, tsTrue, 2, tsFalse, tsTrue, tsFalse, 186000, 0.48},
    {"France", "FR", "51.15.72.9", 80, tsFalse, 0, tsUnknown, tsUnknown, tsUnknown, -2, -2},
    {"Japan", "JP", "133.18.201.4", 8080, tsTrue, 1, tsFalse, tsFalse, tsFalse, 64000, 1.35},
    {"Netherlands", "NL", "185.12.8.77", 3128, tsTrue, 3, tsTrue, tsTrue, tsTrue, 925000, 0.12},
    {"Brazil", "BR", "177.93.45.2", 999, tsFalse, 0, tsUnknown, tsUnknown, tsUnknown, -2, -2},
    {"", "", "10.44.0.3", 8000, tsTrue, 2, tsFalse, tsTrue, tsTrue, 240000, 0.66},  // no known country
    {"Canada", "CA", "142.93.7.188", 8080, tsUnknown, 0, tsUnknown, tsUnknown, tsUnknown, -1, -1},
};

// Type is used for a live entry only: 3 sets both anonymous and elite, 2 anonymous alone, 1
// transparent alone. Other entries keep the type flags Add gave them. Speed and Ping carry
// markers, -2 in the dead rows and -1 in the untested one.
void Fill(TProxtData *p, const TRow &r) {
    p->SetAlive(r.Alive);
    if (r.Alive == tsTrue) {
        p->SetTranparent(r.Type == 1 ? tsTrue : tsFalse);
        p->SetAnonymous(r.Type >= 2 ? tsTrue : tsFalse);
        p->SetElite(r.Type == 3 ? tsTrue : tsFalse);
        p->SetHttpGet(tsTrue);
    }
    p->SetBotnet(r.Botnet);
    p->SetHttpPost(r.Post);
    p->SetHttpsGet(r.Https);
    p->SetHttpsPost(r.Https);
    p->SetSpeed(r.Speed);
    p->SetPing(r.Ping);
    p->SetTested(r.Alive != tsUnknown);
}

}  // namespace

void CheckerPage(const std::function<void(const QString &title)> &section,
                 const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save) {
    section(QStringLiteral("The proxy checker"));
    TProxySession session;
    TProgramConfig &config = session.Config();
    TMessageStrings ms;
    LoadMessageStrings(QString(), ms);
    int n = 0;
    for (const TRow &r : kRows) {
        TProxyCollection &list = n++ < 5 ? config.ProxyList() : config.ProxyListUser();
        Fill(
            list.Add(QString::fromLatin1(r.Country), QString::fromLatin1(r.Code), 0, QString::fromLatin1(r.IP), r.Port),
            r);
    }
    ProxyChackForm::TProxyCheck window(session, ms);
    window.SetProxyListVIP(config.ProxyList());
    window.SetProxyListUser(config.ProxyListUser());
    window.show();  // fills the filter controls and the rows
    window.RankRows();
    window.gsProxyList->SetItemIndex(4);
    const qreal ratio = window.devicePixelRatioF();
    QImage image((QSizeF(window.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    save(image, QStringLiteral("window-checker.png"),
         QStringLiteral("The proxy checker after a check of both lists (950 x 698)"));
    window.hide();
}
