/*
 * Shrinks the fonts of captions too wide for their controls. FitAll() picks the supported controls
 * and Fit() handles each: CaptionRoom() gives the space, and the font is reduced from the designed
 * one until the caption fits or the minimum is reached. Sizes and captions must be set first, and
 * a later change of either needs another call.
 */
#include "skin/gsFitText.h"

#include <QFont>
#include <QVariant>
#include <QWidget>

#include "skin/gsCheckBox.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsPanel.h"
#include "skin/gsSkinFunctions.h"

namespace TgsFitText {

namespace {

QString CaptionOf(const QWidget *w) {
    if (auto *l = qobject_cast<const TgsLabel *>(w)) return l->Caption();
    if (auto *c = qobject_cast<const TgsCheckBox *>(w)) return c->Caption();
    if (auto *b = qobject_cast<const TgsFadeButton *>(w)) return b->Caption();
    if (auto *p = qobject_cast<const TgsPanel *>(w)) return p->Caption();
    return {};
}

constexpr const char *DesignedFont = "vtDesignedFont";

}  // namespace

int CaptionRoom(QWidget *control) {
    if (auto *l = qobject_cast<TgsLabel *>(control)) return l->Justify() ? -1 : l->width();
    if (auto *c = qobject_cast<TgsCheckBox *>(control)) {
        const TgsBorder &bm = c->CheckBoxSkin().Margin();
        const TgsBorder &cm = c->ContainerSkin().Margin();
        // A control 200 wide with box margins 4 and 4, a box 16 wide and container margins 2 and 2
        // leaves 200 - 4 - 16 - 4 - 2 - 2 = 172.
        return c->width() - bm.Left() - c->CheckBoxSkin().Width() - bm.Right() - cm.Left() - cm.Right();
    }
    if (auto *b = qobject_cast<TgsFadeButton *>(control)) {
        const TgsBorder &m = b->Skin().Margin();
        return b->width() - m.Left() - m.Right();
    }
    if (auto *p = qobject_cast<TgsPanel *>(control)) {
        if (p->CaptionWidth() <= 0) return -1;
        const TgsBorder &m = p->CaptionSkin().Margin();
        return p->CaptionWidth() - m.Left() - m.Right();
    }
    return -1;
}

int CaptionWidth(const QWidget *control) {
    return TgsSkinFunctions::TextWidth(control->font(), CaptionOf(control));
}

void Fit(QWidget *control) {
    const int room = CaptionRoom(control);
    // Also taken when the margins exceed the control's width: a button 10 wide with margins 8 and
    // 8 gives -6 and keeps its font.
    if (room < 0) return;
    // The first call stores the font the control has then. Later calls start from it, so a caption
    // that became shorter gets its larger font back, and a font set on the control in between is
    // replaced.
    QVariant designed = control->property(DesignedFont);
    if (!designed.isValid()) {
        designed = QVariant::fromValue(control->font());
        control->setProperty(DesignedFont, designed);
    }
    QFont font = designed.value<QFont>();
    if (font.pixelSize() <= 0) return;  // only the skin's pixel-sized fonts
    const QString caption = CaptionOf(control);
    while (font.pixelSize() > MinimumPixels && TgsSkinFunctions::TextWidth(font, caption) > room)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != control->font()) {
        control->setFont(font);
        control->update();
    }
}

void FitAll(QWidget *window) {
    for (QWidget *w : window->findChildren<QWidget *>())
        if (qobject_cast<TgsLabel *>(w) || qobject_cast<TgsCheckBox *>(w) || qobject_cast<TgsFadeButton *>(w) ||
            qobject_cast<TgsPanel *>(w))
            Fit(w);
}

}  // namespace TgsFitText
