#pragma once

#include "shell/Constants.h"
#include "store/Registry.h"

#include <QWidget>
#include <string>

class QPlainTextEdit;

namespace velmora {

// A finished download shown as plain text, at most its first 4 MiB. Not modal, one per use;
// Escape closes it, and a closed viewer is destroyed once its event is over.
class TForm_Viewer : public QWidget {
public:
  TForm_Viewer(QWidget *owner, TSettingsStore &settings, TTranslate translate);

  // Loads the file; false (and nothing shown) when it cannot be read.
  bool Load(const std::string &path, const QColor &background);
  QPlainTextEdit *Editor() const { return editor_; }

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  TSettingsStore &settings_;
  TTranslate translate_;
  QPlainTextEdit *editor_;
  bool placed_ = false;
};

} // namespace velmora
