#pragma once

#include <QString>
#include <memory>

#include "platform/HotKeys.h"

// The global-key backend of the desktop the program runs on; null when the desktop offers
// none, with the reason in `why`.
std::unique_ptr<platform::THotKeys> CreateDesktopHotKeys(QString &why);
