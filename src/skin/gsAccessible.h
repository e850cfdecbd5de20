#pragma once

// Screen-reader names and roles for the skinned controls: buttons, check boxes, labels,
// panels, edits, memos, combo boxes, the list view and the popup menu with its items.

#include <QString>

class QObject;
class QWidget;
class TMenuItemEx;

namespace TgsAccessible {

// Installs the controls' interfaces once; each control's constructor calls it.
void Install();

// The name of a field without a name of its own: the caption of the label or check box on its
// row to its left (the windows lay a caption out beside every field), else of the one above.
QString BuddyName(const QWidget *field);

// Tells assistive programs that the hovered item of a menu changed.
void FocusChanged(TMenuItemEx *item);

}  // namespace TgsAccessible
