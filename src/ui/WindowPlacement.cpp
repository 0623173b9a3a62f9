#include "ui/WindowPlacement.h"

#include "store/WindowGeometry.h"
#include "ui/DialogSupport.h"

#include <QAbstractButton>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace velmora {

void RestorePosition(QWidget &window, const TSettingsStore &settings, const std::string &formName) {
  // Never stored: the window keeps the place it was given (the window manager's, or centred on its
  // owner). Older versions stored dialogs with Height alone as the mark, windows with Left.
  const std::string section = PositionSection(formName);
  if (settings.ReadInteger(section, "Left", std::numeric_limits<int32_t>::min()) ==
          std::numeric_limits<int32_t>::min() &&
      settings.ReadInteger(section, "Height", -1) == -1)
    return;
  const TWindowGeometry stored =
      LoadPosition(settings, formName, {window.x(), window.y(), window.width(), window.height()},
                   window.minimumWidth(), window.minimumHeight());
  window.setGeometry(stored.Left, stored.Top, stored.Width, stored.Height);
  KeepOnScreen(window);
}

void StorePosition(const QWidget &window, TSettingsStore &settings, const std::string &formName) {
  const QRect normal =
      window.isMaximized() || window.isMinimized() ? window.normalGeometry() : window.geometry();
  SavePosition(
      settings, formName,
      {normal.x(), normal.y(), normal.width(), normal.height(), window.isMaximized(), window.isMinimized()});
}

void FitCaption(QAbstractButton &button, const QString &caption, int minimumWidth, int margin) {
  // At least as wide as the caption needs in the desktop's font, so it is only ever cut when a
  // translation is longer than the widest button allows.
  const QFontMetrics metrics(button.font());
  const int width =
      std::clamp(metrics.horizontalAdvance(caption) + margin + 4, minimumWidth, 3 * minimumWidth);
  button.setFixedWidth(width);
  button.setText(
      QString::fromStdString(MakeTextFit(caption.toStdString(), width - margin, [&](const std::string &text) {
        return metrics.horizontalAdvance(QString::fromStdString(text));
      })));
}

} // namespace velmora
