#pragma once

#include <QImage>
#include <QString>
#include <functional>

// The gallery's page for the manage-proxies window: filled with a list of the user's own,
// drawn by the window's own class.
void ManagePage(const std::function<void(const QString &title)> &section,
                const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save);
