/*
 * Builds the credentials dialog around a presenter that holds the sites, the answer sink and the
 * waiting download slot, and shows the realm and host the presenter reports. OK passes the user
 * name and password to the presenter; Cancel tells it to cancel. Either path answers only once,
 * then hides the dialog and schedules its deletion. answered_ makes any later accept or reject a
 * no-op.
 */
#include "ui/AuthForm.h"

#include "shell/ReportError.h"
#include "ui/DialogSupport.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velmora {

TForm_Auth::TForm_Auth(QWidget *owner, const TTranslate &translate, TSiteManager &sites,
                       IAuthAnswers &answers, const TPartDownloadSlot &slot)
    : QDialog(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      presenter_(sites, answers, slot), user_(new QLineEdit(this)), password_(new QLineEdit(this)) {
  setObjectName("Form_Auth");
  setWindowTitle(Translated(translate, "Authorization Required"));
  // The icon is copied from the owner when there is one; a dialog without an owner keeps the
  // default icon.
  if (owner != nullptr)
    setWindowIcon(owner->windowIcon());
  auto *grid = new QGridLayout(this);
  const auto label = [&](const char *name, const QString &text, int row, int column) {
    auto *widget = new QLabel(text, this);
    widget->setObjectName(name);
    // The text is shown as plain text, so markup in a realm name from the server is displayed as
    // written instead of being rendered.
    widget->setTextFormat(Qt::PlainText); // the server names the realm
    grid->addWidget(widget, row, column);
    return widget;
  };
  label("lblRealmTitle", Translated(translate, "Realm:"), 0, 0);
  label("lblRealm", QString::fromStdString(presenter_.Realm()), 0, 1);
  label("lblHostTitle", Translated(translate, "Host:"), 1, 0);
  label("lblHost", QString::fromStdString(presenter_.Host()), 1, 1);
  label("lblUser", Translated(translate, "User:"), 2, 0);
  user_->setObjectName("Edit_User");
  grid->addWidget(user_, 2, 1);
  label("lblPassword", Translated(translate, "Pass:"), 3, 0);
  password_->setObjectName("Edit_Pass");
  password_->setEchoMode(QLineEdit::Password);
  grid->addWidget(password_, 3, 1);
  const TOkCancelRow buttons = MakeOkCancelRow(*this, translate);
  buttons.Ok->setDefault(true);
  grid->addLayout(buttons.Row, 4, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The dialog is at least 246 by 131 and larger if the layout needs it. The size is fixed, so the
  // user cannot resize it.
  setFixedSize(std::max(246, sizeHint().width()), std::max(131, sizeHint().height()));
  user_->setFocus();
}

void TForm_Auth::accept() {
  // This guard keeps a second answer from reaching the presenter, for example a close after OK was
  // pressed.
  if (answered_)
    return;
  answered_ = true;
  GuardedVoid("procedure TForm_Auth.SpeedButton_OKClick(Sender: TObject)",
              [&] { presenter_.Ok(user_->text().toStdString(), password_->text().toStdString()); });
  Finish();
}

void TForm_Auth::reject() {
  if (answered_)
    return;
  answered_ = true;
  GuardedVoid("procedure TForm_Auth.SpeedButton_CancelClick(Sender: TObject)", [&] { presenter_.Cancel(); });
  Finish();
}

void TForm_Auth::Finish() {
  // hide is used rather than done(), so no result code is set.
  hide();
  // Never destroyed inside its own handler.
  deleteLater();
}

} // namespace velmora
