// vt_test_config FILE: the settings a shell test starts the program with: the defaults, with
// a browser choice that ends no browser.
#include <QCoreApplication>
#include <cstdio>

#include "support/TestRunSettings.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt_test_config FILE\n");
        return 2;
    }
    TProgramConfig c;
    EndNoBrowser(c);
    c.SaveToFile(QString::fromLocal8Bit(argv[1]));
    return 0;
}
