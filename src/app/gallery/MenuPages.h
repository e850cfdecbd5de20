#pragma once

#include <QImage>
#include <QString>
#include <functional>

// The gallery's pages for the popup menu, the list view and the text controls. `section` opens
// a titled section; `save` stores one picture under a file name with a caption.
void MenuAndListPages(
    const std::function<void(const QString &title)> &section,
    const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save);
