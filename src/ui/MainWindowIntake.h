#pragma once

#include "integration/MonitorClipboard.h"
#include "integration/SystemTrayProgress.h"
#include "platform/EventLoop.h"
#include "store/Registry.h"
#include "store/Translator.h"
#include "ui/DragAndDropBox.h"
#include "ui/TrayProgressIcons.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QWidget;

namespace velmora {

// What the intake windows work with; everything outlives them.
struct TMainWindowIntakeContext {
  platform::EventLoop &Loop;
  TSettingsStore &Settings;
  const TTranslator &Translator;
  QWidget &Window;
  // A new download for an address from the clipboard or the drop box.
  std::function<void(const std::string &url)> AddDownload;
  // A text dropped on the main window, for its commands to judge.
  std::function<void(const std::string &text)> DropOnWindow;
  // The main window's tray menu, which the drop box opens on a right click.
  std::function<QMenu *()> TrayMenu;
};

// The ways links reach the main window besides its commands: the clipboard monitor, drops on the
// window, the drop box, and the progress icons of running downloads on the tray.
class TMainWindowIntake {
public:
  // Creates the clipboard monitor, started as "MonitorClipboard" (default true) says, and makes the
  // window a drop target.
  explicit TMainWindowIntake(TMainWindowIntakeContext context);
  ~TMainWindowIntake();
  TMainWindowIntake(const TMainWindowIntake &) = delete;
  TMainWindowIntake &operator=(const TMainWindowIntake &) = delete;

  // The Options command's switches.
  void ApplyClipboardMonitor(bool enabled);
  // Creates the progress icons for the download system, or destroys them.
  void ApplyTrayProgress(bool on, TDownloadSystem *system);
  TMonitorClipboard &ClipboardMonitor() { return *monitor_; }
  TSystemTrayProgress *TrayProgress() const { return trayProgress_.get(); }

  // Creates and shows the drop box, or closes and frees it.
  void SetBasketOpen(bool open);
  TForm_DragAndDropBox *Basket() const { return basket_; }

  // At exit: closes the box, then the progress icons and the clipboard monitor go.
  void Shutdown();

private:
  class TQtClipboard;

  TMainWindowIntakeContext context_;
  std::unique_ptr<TQtClipboard> clipboard_;
  std::unique_ptr<TMonitorClipboard> monitor_;
  TTrayProgressIconFactory iconFactory_;
  std::unique_ptr<TSystemTrayProgress> trayProgress_;
  QPointer<TForm_DragAndDropBox> basket_;
};

} // namespace velmora
