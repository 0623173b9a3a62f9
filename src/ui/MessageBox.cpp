/*
 * Builds every message box through Create and then shows it in one of two ways. The *Now forms
 * switch off delete-on-close, block in exec() and delete the box themselves. AskYesNo and Show
 * connect to finished, call open() and leave the freeing to WA_DeleteOnClose.
 */
#include "ui/MessageBox.h"

#include <QPushButton>

namespace velmora {

namespace {

// With no translate function set, the English caption is used unchanged.
QString Caption(const TTranslate &translate, const char *english) {
  return QString::fromStdString(translate ? translate(english) : std::string(english));
}

// Information, and any value outside the enum, ends at the final return.
QMessageBox::Icon IconOf(TMessageBox::TKind kind) {
  switch (kind) {
  case TMessageBox::TKind::Warning:
    return QMessageBox::Warning;
  case TMessageBox::TKind::Question:
    return QMessageBox::Question;
  case TMessageBox::TKind::Information:
    break;
  }
  return QMessageBox::Information;
}

} // namespace

QMessageBox *TMessageBox::Create(QWidget *parent, const TTranslate &translate, const std::string &text,
                                 TKind kind) {
  // NoButton, so only the buttons added below appear.
  auto *box = new QMessageBox(IconOf(kind), QStringLiteral("Velmora"), QString::fromStdString(text),
                              QMessageBox::NoButton, parent);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setTextFormat(Qt::PlainText); // names and addresses are shown as they are
  if (kind == TKind::Question) {
    box->addButton(QMessageBox::Yes)->setText(Caption(translate, "Yes"));
    box->addButton(QMessageBox::No)->setText(Caption(translate, "No"));
    // Enter answers Yes, Escape answers No.
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
  } else {
    box->addButton(QMessageBox::Ok)->setText(Caption(translate, "OK"));
    box->setEscapeButton(QMessageBox::Ok);
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

bool TMessageBox::AskYesNoNow(QWidget *parent, const TTranslate &translate, const std::string &question) {
  QMessageBox *box = Create(parent, translate, question, TKind::Question);
  // Switched off so that closing does not free the box during exec(); the delete below is then its
  // only deletion.
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  const bool yes = box->exec() == QMessageBox::Yes;
  delete box;
  return yes;
}

void TMessageBox::ShowNow(QWidget *parent, const TTranslate &translate, const std::string &text, TKind kind) {
  QMessageBox *box = Create(parent, translate, text, kind);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->exec();
  delete box;
}

void TMessageBox::AskYesNo(QWidget *parent, const TTranslate &translate, const std::string &question,
                           std::function<void(bool)> answer) {
  QMessageBox *box = Create(parent, translate, question, TKind::Question);
  // The box is the connection's context, so the slot goes with the box. The answer comes from
  // clickedButton(), not from the result code.
  QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
    // Closing by the title bar counts as No.
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    if (answer)
      answer(yes);
  });
  // open() shows the box window-modal and returns at once.
  box->open();
}

void TMessageBox::Show(QWidget *parent, const TTranslate &translate, const std::string &text, TKind kind,
                       std::function<void()> done) {
  QMessageBox *box = Create(parent, translate, text, kind);
  if (done)
    QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int) { done(); });
  box->open();
}

} // namespace velmora
