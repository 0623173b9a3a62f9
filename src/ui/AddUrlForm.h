#pragma once

#include "shell/Constants.h"
#include "store/Registry.h"

#include <QDialog>
#include <string>

class QComboBox;

namespace velmora {

// "Enter URL to download:": an address, offered from the history of the last nine typed. Modal,
// created once and kept; OK (or Enter) adds a typed address to the history, Cancel (or Escape)
// does nothing.
class TForm_AddURL : public QDialog {
public:
  TForm_AddURL(QWidget *owner, TSettingsStore &settings, TTranslate translate, std::string historyFile);

  // The text of the address box.
  std::string Text() const;
  void SetText(const std::string &text);
  QComboBox *Box() const { return box_; }

  void accept() override;

protected:
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  TSettingsStore &settings_;
  TTranslate translate_;
  std::string historyFile_;
  QComboBox *box_;
};

} // namespace velmora
