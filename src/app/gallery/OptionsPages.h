#pragma once

#include <QImage>
#include <QString>
#include <functional>

// The gallery's page for the preferences window: every group open, each one folded, and all
// folded, drawn by the window's own class.
void OptionsPages(const std::function<void(const QString &title)> &section,
                  const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save);
