#include "ui/AddCategoryForm.h"

#include "ui/DialogSupport.h"
#include "ui/MessageBox.h"
#include "ui/WindowPlacement.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velmora {

namespace {
constexpr const char *kFormName = "Form_AddCategory";
}

TForm_AddCategory::TForm_AddCategory(QWidget *owner, TCategoryFormContext context)
    : QDialog(owner), context_(context), presenter_(std::move(context)), name_(new QLineEdit(this)),
      extensions_(new QLineEdit(this)), folder_(new QLineEdit(this)), autoSave_(new QCheckBox(this)),
      showComplete_(new QCheckBox(this)) {
  setObjectName(kFormName);
  const TTranslate &tr = context_.Translate;
  setWindowTitle(Translated(tr, "Add Category"));
  auto *grid = new QGridLayout(this);
  const auto label = [&](const char *name, const char *english, int row) {
    auto *widget = new QLabel(Translated(tr, english), this);
    widget->setObjectName(name);
    grid->addWidget(widget, row, 0, 1, 2);
  };
  label("Label_CategoryName", "Category Name:", 0);
  name_->setObjectName("Edit_CategoryName");
  grid->addWidget(name_, 1, 0, 1, 2);
  label("Label_Extensions", "Extensions: (Separate with space. Ex: \"mp3 wav raw\")", 2);
  extensions_->setObjectName("Edit_CategoryExtensions");
  grid->addWidget(extensions_, 3, 0, 1, 2);
  label("Label_DefaultFolder", "Default Folder:", 4);
  folder_->setObjectName("Edit_DefaultDirectory");
  grid->addWidget(folder_, 5, 0);
  auto *browse = new QPushButton(QStringLiteral("..."), this);
  browse->setObjectName("Button_DefaultDirectory");
  browse->setFixedWidth(30);
  browse->setAutoDefault(false);
  grid->addWidget(browse, 5, 1);
  autoSave_->setObjectName("CheckBox_AutoSave");
  autoSave_->setText(Translated(tr, "Auto-save these extensions without Save As dialog"));
  grid->addWidget(autoSave_, 6, 0, 1, 2);
  showComplete_->setObjectName("CheckBox_ShowCompleteDialog");
  showComplete_->setText(Translated(tr, "Show Download Complete dialog"));
  grid->addWidget(showComplete_, 7, 0, 1, 2);
  // Enter is the dialog's own (keyPressEvent), never a focused button's.
  const TOkCancelRow buttons = MakeOkCancelRow(*this, tr);
  for (QPushButton *button : {buttons.Ok, buttons.Cancel})
    button->setAutoDefault(false);
  grid->addLayout(buttons.Row, 8, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  connect(browse, &QPushButton::clicked, this, [this] { ChooseFolder(); });
  connect(this, &QDialog::finished, this, [this] { StorePosition(*this, context_.Settings, kFormName); });
  setMinimumSize(200, 225);
  resize(std::max(306, sizeHint().width()), std::max(225, sizeHint().height()));
  RestorePosition(*this, context_.Settings, kFormName);
}

TForm_AddCategory::~TForm_AddCategory() = default;

void TForm_AddCategory::AddMode() { Show(presenter_.AddMode()); }

void TForm_AddCategory::UpdateForm(const TCategory &category) { Show(presenter_.EditMode(category)); }

void TForm_AddCategory::Show(const TCategoryFields &fields) {
  fields_ = fields;
  name_->setText(QString::fromStdString(fields.Name));
  extensions_->setText(QString::fromStdString(fields.Extensions));
  folder_->setText(QString::fromStdString(fields.Folder));
  autoSave_->setChecked(fields.AutoSave);
  showComplete_->setChecked(fields.ShowCompleteDialog);
  name_->setFocus();
}

void TForm_AddCategory::accept() {
  TCategoryFields fields{name_->text().toStdString(), extensions_->text().toStdString(),
                         folder_->text().toStdString(), autoSave_->isChecked(), showComplete_->isChecked()};
  const TCategoryVerdict verdict = presenter_.Ok(fields, *this);
  // The field stays empty for the user to fill: the hint shows in it until then.
  name_->setPlaceholderText(QString::fromStdString(verdict.NameHint));
  folder_->setPlaceholderText(QString::fromStdString(verdict.FolderHint));
  if (!verdict.Accepted) {
    refused_ = true;
    if (verdict.Focus == TCategoryVerdict::TField::Name)
      name_->setFocus();
    else if (verdict.Focus == TCategoryVerdict::TField::Folder)
      folder_->setFocus();
    return;
  }
  fields_ = fields;
  folder_->setText(QString::fromStdString(fields.Folder));
  QDialog::accept();
}

void TForm_AddCategory::keyPressEvent(QKeyEvent *event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QDialog::keyPressEvent(event);
    return;
  }
  // After a refused OK, Enter walks on through the fields; otherwise it presses OK.
  if (refused_ && name_->hasFocus() && !name_->text().isEmpty()) {
    extensions_->setFocus();
    return;
  }
  if (refused_ && extensions_->hasFocus()) {
    folder_->setFocus();
    return;
  }
  accept();
}

bool TForm_AddCategory::AskYesNo(const std::string &question) {
  return TMessageBox::AskYesNoNow(this, context_.Translate, question);
}

void TForm_AddCategory::Warn(const std::string &text) {
  TMessageBox::ShowNow(this, context_.Translate, text, TMessageBox::TKind::Warning);
}

void TForm_AddCategory::ChooseFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(
      this, Translated(context_.Translate, "Current folder:"), folder_->text());
  if (!chosen.isEmpty())
    folder_->setText(chosen);
}

std::optional<TCategoryFields> AskCategoryFields(QWidget *owner, TCategoryFormContext context,
                                                 const TCategory *editing) {
  TForm_AddCategory dialog(owner, std::move(context));
  if (editing == nullptr)
    dialog.AddMode();
  else
    dialog.UpdateForm(*editing);
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  return dialog.Fields();
}

} // namespace velmora
