#pragma once

#include "store/Registry.h"
#include "store/Translator.h"

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <string>

class QMenu;

namespace velmora {

// The box's picture: 45 x 45 pixels on the key colour magenta, which the window leaves out.
QImage DropBoxPicture();
// The union of the picture's pixels that are not exactly magenta (255, 0, 255), one rectangle per
// run of such pixels in a row.
QRegion MaskFromPicture(const QImage &picture);

// What the drop box works with; everything outlives it.
struct TDropBoxContext {
  TSettingsStore &Settings;
  const TTranslator &Translator;
  // A new download for a dropped address that names a file.
  std::function<void(const std::string &url)> AddDownload;
  // The main window's tray menu, opened by a right click on the box.
  std::function<QMenu *()> TrayMenu;
};

// The drop box: a small shaped window above all others, without a taskbar entry, that takes dragged
// links while the main window is hidden. It can be dragged anywhere, sticks to the edges of its
// screen and never leaves it, and remembers its place.
class TForm_DragAndDropBox : public QWidget {
public:
  explicit TForm_DragAndDropBox(TDropBoxContext context);

  // What a drop does: a download for a file's address, else the warning.
  void DropURLTarget1Drop(const std::string &url);
  // Moves the box as a drag of the pointer to wanted would, snapped to its screen.
  void MoveSnapped(QPoint wanted);

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  void SavePosition();

  TDropBoxContext context_;
  QImage picture_;
  QPoint grip_; // where the pointer holds the box, from its top left corner
};

} // namespace velmora
