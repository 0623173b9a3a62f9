#pragma once

#include "management/AuthFormPresenter.h"
#include "shell/Constants.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

// "Authorization Required": the credentials for one host and realm. Modeless, several at once;
// OK (or Enter) answers every part waiting for them, Cancel (or Escape) fails them. Once answered
// it hides and is destroyed when the event is over.
class TForm_Auth : public QDialog {
public:
  TForm_Auth(QWidget *owner, const TTranslate &translate, TSiteManager &sites, IAuthAnswers &answers,
             const TPartDownloadSlot &slot);

  void accept() override;
  void reject() override;

  QLineEdit *User() const { return user_; }
  QLineEdit *Password() const { return password_; }

private:
  void Finish();

  TAuthFormPresenter presenter_;
  QLineEdit *user_;
  QLineEdit *password_;
  bool answered_ = false;
};

} // namespace velmora
