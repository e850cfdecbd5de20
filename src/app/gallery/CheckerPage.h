#pragma once

#include <QImage>
#include <QString>
#include <functional>

// The gallery's page for the proxy checker window: the real window filled with a finished
// check of mixed proxies, with flags and status pictures.
void CheckerPage(const std::function<void(const QString &title)> &section,
                 const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save);
