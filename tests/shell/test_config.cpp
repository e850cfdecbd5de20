// vt_test_config FILE: the settings a test starts the program with. The defaults, but for the
// browser choice: "google chrome" takes the desktop's setting over and ends no browser, so
// that a test's run cannot end a browser of the machine or another test's stand-in.
#include <QCoreApplication>
#include <cstdio>

#include "core/ProgramConfig.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt_test_config FILE\n");
        return 2;
    }
    TProgramConfig c;
    c.SetBrowser(QStringLiteral("google chrome"));
    c.SaveToFile(QString::fromLocal8Bit(argv[1]));
    return 0;
}
