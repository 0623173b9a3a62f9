#pragma once

#include "management/CategoryForm.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QLineEdit;

namespace velmora {

// "Add Category": the category dialog in add mode (a new category) or edit mode (UpdateForm).
// Modal; OK checks the fields and closes only when they are accepted.
class TForm_AddCategory : public QDialog, private ICategoryQuestions {
public:
  TForm_AddCategory(QWidget *owner, TCategoryFormContext context);
  ~TForm_AddCategory() override;

  void AddMode();
  void UpdateForm(const TCategory &category);
  // The accepted fields (after OK, the folder in full).
  const TCategoryFields &Fields() const { return fields_; }
  const TCategoryFormPresenter &Presenter() const { return presenter_; }

  void accept() override;

protected:
  void keyPressEvent(QKeyEvent *event) override;

private:
  bool AskYesNo(const std::string &question) override;
  void Warn(const std::string &text) override;
  void Show(const TCategoryFields &fields);
  void ChooseFolder();

  TCategoryFormContext context_;
  TCategoryFormPresenter presenter_;
  TCategoryFields fields_;
  QLineEdit *name_, *extensions_, *folder_;
  QCheckBox *autoSave_, *showComplete_;
  bool refused_ = false;
};

// Runs the dialog modally for a new category (editing none) or filled from one; the accepted fields
// on OK, none on Cancel.
std::optional<TCategoryFields> AskCategoryFields(QWidget *owner, TCategoryFormContext context,
                                                 const TCategory *editing);

} // namespace velmora
