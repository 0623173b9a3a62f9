#pragma once

#include "shell/Constants.h"
#include "store/Registry.h"
#include "store/WindowGeometry.h"

#include <QString>
#include <string>
#include <vector>

class QAbstractButton;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace velmora {

// A shown text through the translator (English when there is none).
QString Translated(const TTranslate &translate, std::string_view english);

// The caption, shortened with "..." to the button's width less margin.
void FitButtonCaption(QAbstractButton &button, const QString &caption, int margin);

// The small dialogs' OK and Cancel ("SpeedButton_OK", "SpeedButton_Cancel") at the right of a row,
// of one width with their captions fitted, pressing accept and reject.
struct TOkCancelRow {
  QHBoxLayout *Row;
  QPushButton *Ok;
  QPushButton *Cancel;
};
TOkCancelRow MakeOkCancelRow(QDialog &dialog, const TTranslate &translate);

// The available areas of the screens, the primary one first.
std::vector<TScreenArea> AvailableScreens();
// Moves the window onto a present screen when it lies on none.
void KeepOnScreen(QWidget &window);

// Brings a window that was just shown in front of every other program's window. The window
// manager may not have mapped it yet when it is asked the first time, so it is asked once more
// shortly after when another program still has the focus.
void BringToFront(QWidget &window);

} // namespace velmora
