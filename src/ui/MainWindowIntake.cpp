/*
 * Collects links that reach the main window outside its commands. TQtClipboard adapts Qt's
 * clipboard to the interface the clipboard monitor reads, and the constructor forwards Qt's
 * dataChanged signal to that monitor and applies the stored on/off setting. It also makes the
 * window a URL drop target whose text is trimmed before DropOnWindow gets it. The drop box and the
 * tray progress icons are created on demand, and Shutdown removes them; the destructor runs
 * Shutdown as well.
 */
#include "ui/MainWindowIntake.h"

#include "integration/LinkIntake.h"
#include "shell/ReportError.h"
#include "ui/DropUrlTarget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace velmora {

// The desktop's clipboard; the monitor learns of each change from Qt.
class TMainWindowIntake::TQtClipboard : public IClipboardText {
public:
  // Returns nullopt when the clipboard holds no data or no text.
  std::optional<std::string> Text() override {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText())
      return std::nullopt;
    return data->text().toStdString();
  }
};

TMainWindowIntake::TMainWindowIntake(TMainWindowIntakeContext context)
    : context_(std::move(context)), clipboard_(std::make_unique<TQtClipboard>()),
      iconFactory_(context_.Translator, context_.Settings) {
  // clipboard_ is declared before monitor_, so it already exists when the monitor takes a
  // reference to it and is destroyed after the monitor.
  monitor_ = std::make_unique<TMonitorClipboard>(context_.Loop, *clipboard_, context_.Settings,
                                                 context_.AddDownload);
  // The window is the connection's context object, so the forwarding ends when the window is
  // destroyed.
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &context_.Window,
                   [this] { monitor_->ClipboardChanged(); });
  ApplyClipboardMonitor(context_.Settings.ReadBool("Options", "MonitorClipboard", true));
  new TDropURLTarget(context_.Window,
                     [this](const std::string &url) { context_.DropOnWindow(TrimLinkText(url)); });
}

TMainWindowIntake::~TMainWindowIntake() { Shutdown(); }

void TMainWindowIntake::ApplyClipboardMonitor(bool enabled) {
  if (enabled)
    monitor_->Enable();
  else
    monitor_->Disable();
}

void TMainWindowIntake::ApplyTrayProgress(bool on, TDownloadSystem *system) {
  GuardedVoid("constructor TSystemTrayProgress.Create", [&] {
    // On with a null system, or on while icons already exist, changes nothing. Off always destroys
    // them.
    if (on && system != nullptr && !trayProgress_)
      trayProgress_ = std::make_unique<TSystemTrayProgress>(context_.Loop, *system, iconFactory_);
    else if (!on)
      trayProgress_.reset();
  });
}

// basket_ is a QPointer, so a box deleted elsewhere reads null and is built anew on the next open.
void TMainWindowIntake::SetBasketOpen(bool open) {
  if (open) {
    if (!basket_)
      basket_ = new TForm_DragAndDropBox(
          {context_.Settings, context_.Translator, context_.AddDownload, context_.TrayMenu});
    basket_->show();
    basket_->raise();
  } else if (basket_) {
    // Freed once the event that closed it is over: the box's own menu may have asked.
    TForm_DragAndDropBox *basket = basket_;
    // The pointer is cleared before close(), so any call back into SetBasketOpen during the close
    // finds no box.
    basket_ = nullptr;
    basket->close();
    basket->deleteLater();
  }
}

// Can run twice, from an explicit call and then from the destructor. The second run finds no box
// and no icons, and only disables the monitor again.
void TMainWindowIntake::Shutdown() {
  SetBasketOpen(false);
  trayProgress_.reset();
  if (monitor_)
    monitor_->Disable();
}

} // namespace velmora
