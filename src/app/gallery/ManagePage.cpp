/*
 * Fills a proxy list with fifteen sample entries, lets the real window show it and passes one
 * picture of that window to the save callback. The list must be handed over before the window is
 * drawn, and the image is sized from the window's logical size times its pixel ratio.
 */
#include "ManagePage.h"

#include <QApplication>

#include "common/ProxyList.h"
#include "shell/LoadProxy.h"

void ManagePage(const std::function<void(const QString &title)> &section,
                const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save) {
    section(QStringLiteral("The manage-proxies window"));
    TProxyCollection list;
    // The addresses come from the blocks reserved for documentation, so they belong to no real
    // host.
    const struct {
        const char *Ip;
        int Port;
    } entries[] = {{"203.0.113.7", 8080},  {"198.51.100.23", 3128},  {"192.0.2.44", 80},       {"203.0.113.91", 1080},
                   {"198.51.100.5", 8888}, {"192.0.2.130", 3128},    {"203.0.113.150", 8080},  {"198.51.100.77", 80},
                   {"192.0.2.201", 8118},  {"203.0.113.12", 3128},   {"198.51.100.199", 8080}, {"192.0.2.9", 65000},
                   {"203.0.113.64", 80},   {"198.51.100.140", 3128}, {"192.0.2.88", 8080}};
    for (const auto &e : entries) list.Add({}, {}, 0, QString::fromLatin1(e.Ip), e.Port);
    TLoadProxy w;
    w.ShowList(list);
    w.show();
    // Delivers the events queued by show() before the size is read and the window rendered.
    QApplication::processEvents();
    const qreal ratio = w.devicePixelRatioF();
    QImage image((QSizeF(w.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    save(image, QStringLiteral("window-manage-proxies.png"),
         QStringLiteral("The user's own list, one address a line (300 x 396)"));
}
