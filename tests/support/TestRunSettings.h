#pragma once

#include "core/ProgramConfig.h"

// The browser choice of every test's run of the tray program: it takes the desktop's setting
// over but ends no browser, neither one of the machine nor another test's stand-in (a takeover
// ends running browsers by name, whoever started them).
inline void EndNoBrowser(TProgramConfig &c) {
    c.SetBrowser(QStringLiteral("google chrome"));
}
