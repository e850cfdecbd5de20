#pragma once

// How the captions of a shown window fit their controls: the windows' tests in every language.
#include <QStringList>
#include <QWidget>

#include "skin/gsFitText.h"

struct TCaptionFit {
    int Checked = 0;            // visible controls with a caption
    QStringList Cut;            // those whose caption is wider than its room
    bool FontsReadable = true;  // no control's font below the smallest the fitting uses
};

inline TCaptionFit CaptionFit(QWidget &window) {
    TCaptionFit fit;
    for (QWidget *control : window.findChildren<QWidget *>()) {
        const int room = TgsFitText::CaptionRoom(control);
        if (room < 0 || !control->isVisibleTo(&window)) continue;
        ++fit.Checked;
        if (TgsFitText::CaptionWidth(control) > room)
            fit.Cut << QStringLiteral("%1 \"%2\" %3 > %4")
                           .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName())
                           .arg(TgsFitText::CaptionWidth(control))
                           .arg(room);
        const int pixels = control->font().pixelSize();
        if (pixels > 0 && pixels < TgsFitText::MinimumPixels) fit.FontsReadable = false;
    }
    return fit;
}
