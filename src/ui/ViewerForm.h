#pragma once

#include "management/BackgroundTask.h"
#include "platform/EventLoop.h"
#include "shell/Constants.h"
#include "store/Registry.h"

#include <QWidget>
#include <string>

class QPlainTextEdit;

namespace velmora {

// A finished download shown as plain text, at most its first 4 MiB. Not modal, one per use;
// Escape closes it, and a closed viewer is destroyed once its event is over. The file is read and
// made into a document on a thread of its own; the window says it is loading meanwhile.
class TForm_Viewer : public QWidget {
public:
  TForm_Viewer(QWidget *owner, platform::EventLoop &loop, TSettingsStore &settings, TTranslate translate);

  // Starts loading the file; false (and nothing to show) when it cannot be opened. A read that
  // fails later closes the window.
  bool Load(const std::string &path, const QColor &background);
  // Until the file's text is in the editor.
  bool Loading() const { return loading_; }
  QPlainTextEdit *Editor() const { return editor_; }

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  struct TLoaded;
  void Loaded(TLoaded &loaded, const std::string &path);

  TSettingsStore &settings_;
  TTranslate translate_;
  QPlainTextEdit *editor_;
  TBackgroundTask reader_;
  bool loading_ = false;
  bool placed_ = false;
};

} // namespace velmora
