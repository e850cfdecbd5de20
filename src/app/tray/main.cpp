// vantrell: the tray program.
#include <QApplication>
#include <QSessionManager>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "BuildInfo.h"
#include "core/Launcher.h"
#include "core/ProgramConfig.h"
#include "platform/StopRequests.h"
#include "shell/MainFormCode.h"
#include "shell/SplashForm.h"

namespace {

void PrintHelp() {
    std::cout
        << "vantrell " << VT_VERSION_TEXT << " - routes your browsers through a proxy of your choice\n\n"
        << "usage: vantrell [--config PATH] [--headless] [--port N] [--connect-timeout S] [--download-timeout S]\n\n"
        << "  --config PATH   use this settings file instead of the usual config.cfg\n"
        << "  --headless      run without a tray icon; messages go to standard error\n"
        << "  --port N        the relay listens on 127.0.0.1:N (the program does not start when it is taken)\n"
        << "  --connect-timeout S   the list download's wait for a connection (1-600, default 15)\n"
        << "  --download-timeout S  the list download's whole time (1-3600, default 120)\n"
        << "  --help, -h      show this help\n"
        << "  --version       show the version\n\n"
        << "While it runs, 'vantrell-cli ctl COMMAND' controls it (status, toggle, switch, delete,\n"
        << "select IP:PORT, user-list FILE|-, download, quit). SIGTERM, SIGINT and SIGHUP close it in order:\n"
        << "the browsers' proxy settings are put back and the settings saved.\n";
}

}  // namespace

int main(int argc, char **argv) {
    std::optional<std::string> config;
    bool headless = false;
    int connectTimeout = 15, downloadTimeout = 120, port = 0;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            PrintHelp();
            return 0;
        }
        if (!std::strcmp(a, "--version")) {
            std::cout << "vantrell " << VT_VERSION_TEXT << "\n";
            return 0;
        }
        if (!std::strcmp(a, "--headless")) {
            headless = true;
            continue;
        }
        if (!std::strcmp(a, "--config") || !std::strncmp(a, "--config=", 9)) {
            if (a[8] == '=') {
                config = std::string(a + 9);
            } else if (i + 1 < argc) {
                config = std::string(argv[++i]);
            } else {
                std::cerr << "vantrell: option --config needs a value\n";
                return 2;
            }
            if (config->empty()) {
                std::cerr << "vantrell: option --config needs a value\n";
                return 2;
            }
            continue;
        }
        if (!std::strcmp(a, "--port")) {
            char *end = nullptr;
            const long v = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || end == argv[i + 1] || *end || v < 1 || v > 65535) {
                std::cerr << "vantrell: option --port needs a port number from 1 to 65535\n";
                return 2;
            }
            port = int(v);
            ++i;
            continue;
        }
        if (!std::strcmp(a, "--connect-timeout") || !std::strcmp(a, "--download-timeout")) {
            const bool connect = a[2] == 'c';
            const int max = connect ? 600 : 3600;
            char *end = nullptr;
            const long v = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || end == argv[i + 1] || *end || v < 1 || v > max) {
                std::cerr << "vantrell: option " << a << " needs a whole number of seconds from 1 to " << max << "\n";
                return 2;
            }
            ++i;
            (connect ? connectTimeout : downloadTimeout) = int(v);
            continue;
        }
        std::cerr << "vantrell: unknown argument '" << a << "' (see vantrell --help)\n";
        return 2;
    }

    // Without any display, headless runs on Qt's offscreen platform.
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // SIGTERM, SIGINT and SIGHUP close the program in order (FirstStart watches for them).
    platform::InstallStopRequests();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrell"));
    // The Wayland application id and the desktop entry the desktop matches windows with.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kVantrellAppId));
    QApplication::setQuitOnLastWindowClosed(false);

    TMainForm::TOptions options;
    options.ConfigFile = TProgramConfig::ConfigFileName(config);
    options.Headless = headless;
    options.DownloadConnectTimeoutMs = connectTimeout * 1000;
    options.DownloadTotalTimeoutMs = downloadTimeout * 1000;
    options.PinnedPort = port;
    TMainForm form(options);
    // The end of the desktop session closes the program as the menu's exit does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { form.FormClose(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, [&form] { form.FormClose(); });

    std::unique_ptr<TSplashWindow> splash;
    if (!headless) {
        splash = std::make_unique<TSplashWindow>();
        splash->show();
        splash->repaint();
        QApplication::processEvents();
    }
    const bool started = form.FirstStart();
    splash.reset();
    if (!started) {
        form.FormClose();
        return 1;
    }
    form.ShowTrayIcon();
    return app.exec();
}
