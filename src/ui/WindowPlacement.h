#pragma once

#include "store/Registry.h"

#include <QString>
#include <string>

class QAbstractButton;
class QWidget;

namespace velmora {

// The stored place of a kind of window (its settings section by name), the window's own size as
// the default, sizes at least the minimum, moved onto a present screen; nothing when none is stored.
void RestorePosition(QWidget &window, const TSettingsStore &settings, const std::string &formName);
// The normal place, and whether the window is maximized or minimized.
void StorePosition(const QWidget &window, TSettingsStore &settings, const std::string &formName);
// Gives the button a fixed width of at least minimumWidth that shows the caption, and the caption
// shortened with "..." to that width minus margin when it is longer still.
void FitCaption(QAbstractButton &button, const QString &caption, int minimumWidth, int margin);

} // namespace velmora
