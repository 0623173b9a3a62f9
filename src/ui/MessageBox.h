#pragma once

#include "shell/Constants.h"

#include <QMessageBox>
#include <functional>
#include <string>

class QWidget;

namespace velmora {

// Every message box of the program: titled "Velmora", kept on top of all windows, its button
// captions through the translator. A warning has only OK, a question Yes and No.
//
// The *Now forms run a nested loop until the answer and are only for widget event handlers; a loop
// callback (a download event, a timer) uses the others, which return at once and answer later.
// A box made with a parent goes with it; without one it deletes itself when answered.
class TMessageBox {
public:
  enum class TKind { Information, Warning, Question };

  // true only for Yes.
  static bool AskYesNoNow(QWidget *parent, const TTranslate &translate, const std::string &question);
  static void ShowNow(QWidget *parent, const TTranslate &translate, const std::string &text,
                      TKind kind = TKind::Information);

  // The answer is called once with true only for Yes; not at all when the parent goes first.
  static void AskYesNo(QWidget *parent, const TTranslate &translate, const std::string &question,
                       std::function<void(bool)> answer);
  static void Show(QWidget *parent, const TTranslate &translate, const std::string &text,
                   TKind kind = TKind::Information, std::function<void()> done = {});

  // The box as the forms above show it, for tests that answer it by hand.
  static QMessageBox *Create(QWidget *parent, const TTranslate &translate, const std::string &text,
                             TKind kind);
};

} // namespace velmora
