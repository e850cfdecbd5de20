#pragma once

#include <QImage>
#include <QString>
#include <functional>

// The gallery's pages for the program's own windows: the tray menu open on its entries, the
// message window and the splash, drawn by the very classes the program uses.
void ShellPages(const std::function<void(const QString &title)> &section,
                const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save);
