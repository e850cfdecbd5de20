// bench_tray_config FILE N ACTIVE: settings with N entries in each list (countries and ranks
// set, as downloaded lists have them), the entry ACTIVE ("ip:port") first in the user's list.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "core/ProgramConfig.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_tray_config FILE N ACTIVE\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    const QString active = QString::fromLocal8Bit(argv[3]);
    TProgramConfig c;
    c.SetVIP(false);
    // The desktop's setting is taken over as usual; no browser of the machine is ended.
    c.SetBrowser(QStringLiteral("google chrome"));
    c.ProxyListUser().Add(QStringLiteral("Germany"), QStringLiteral("DE"), 4.5, active.section(':', 0, 0),
                          active.section(':', 1).toInt());
    for (int i = 1; i < n; ++i)
        c.ProxyListUser().Add(QStringLiteral("France"), QStringLiteral("FR"), (i % 20) / 4.0,
                              QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1), 3128 + i % 7);
    for (int i = 0; i < n; ++i)
        c.ProxyList().Add(QStringLiteral("Japan"), QStringLiteral("JP"), (i % 20) / 4.0,
                          QStringLiteral("10.2.%1.%2").arg(i / 250).arg(i % 250 + 1), 8080 + i % 5);
    c.SetActiveProxyServer(active);
    c.SaveToFile(QString::fromLocal8Bit(argv[1]));
    return 0;
}
