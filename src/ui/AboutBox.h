#pragma once

#include "shell/Constants.h"

#include <QDialog>

namespace velmora {

// "About Velmora": name, version, copyright, the web site (a click opens it) and a greeting.
// Modal, created once and kept; OK, Enter and Escape close it.
class TForm_AboutBox : public QDialog {
public:
  TForm_AboutBox(QWidget *owner, const TTranslate &translate);
};

} // namespace velmora
