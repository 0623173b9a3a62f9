/*
 * Shows and edits one download's properties. The constructor builds the widgets, and the presenter
 * holds the field values and rules. ShowFor opens the presenter on a record, fills the fields,
 * restores the stored size, opens the dialog without blocking and starts a 50 ms timer whose ticks
 * redraw only when Refresh reports a change. accept hands the edits to Apply, which either
 * finishes at once or starts an address check whose answer arrives in AddressChecked. done cancels
 * any check, stops the timer and stores the size.
 */
#include "ui/PropertiesDialog.h"

#include "management/Downloads.h"
#include "platform/Environment.h"
#include "shell/ReportError.h"
#include "ui/MessageBox.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <limits>

namespace velmora {

namespace {

constexpr int kRefreshInterval = 50;
// Bytes per kB in the speed-limit field.
constexpr int64_t kLimitUnit = 1024;

// The Save As checks' questions, asked over the dialog.
class TDialogQuestions : public ISaveAsQuestions {
public:
  // Save As questions are asked with the blocking *Now boxes, so Apply gets each answer before it
  // goes on. FocusFileName moves focus to the Save To field.
  TDialogQuestions(QWidget &parent, const TTranslate &translate, QLineEdit &field)
      : parent_(parent), translate_(translate), field_(field) {}
  bool AskYesNo(const std::string &question) override {
    return TMessageBox::AskYesNoNow(&parent_, translate_, question);
  }
  void Warn(const std::string &text) override {
    TMessageBox::ShowNow(&parent_, translate_, text, TMessageBox::TKind::Warning);
  }
  void FocusFileName() override { field_.setFocus(); }

private:
  QWidget &parent_;
  const TTranslate &translate_;
  QLineEdit &field_;
};

// A read-only field is given the button background, so it looks locked while its text can still be
// selected.
void SetLook(QLineEdit &edit, bool editable) {
  edit.setReadOnly(!editable);
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Base,
                   QApplication::palette().color(editable ? QPalette::Base : QPalette::Button));
  edit.setPalette(palette);
}

} // namespace

// The presenter gets HOME, or an empty string when it is unset, and a probe function that returns
// the system's ProbeAddress result as a type-erased shared_ptr.
TForm_Properties::TForm_Properties(TDownloadSystem &system, TSettingsStore &settings, const TConstants &words,
                                   TTranslate translate, TThemeColors theme, QWidget *parent)
    : QDialog(parent), settings_(settings), translate_(std::move(translate)),
      presenter_(
          system, words, translate_, theme, platform::SystemEnvironment()("HOME").value_or(""),
          [&system](const TLocalDownloadinfo &record, const std::string &url, TAddressProbe::TDone done) {
            return std::shared_ptr<void>(system.ProbeAddress(record, url, std::move(done)));
          }) {
  setObjectName("Form_Properties");
  setMinimumSize(300, 195);
  // ApplicationModal: although open() returns at once, the other windows take no input while the
  // dialog is shown.
  setWindowModality(Qt::ApplicationModal);
  auto *layout = new QVBoxLayout(this);
  auto *grid = new QGridLayout();
  const auto edit = [this](const char *name) {
    auto *field = new QLineEdit(this);
    field->setObjectName(name);
    return field;
  };
  url_ = edit("Edit_URL");
  saveTo_ = edit("Edit_SaveTo");
  description_ = edit("Edit_Description");
  category_ = edit("Edit_Category");
  SetLook(*category_, false);
  status_ = new QLabel(this);
  status_->setObjectName("Label_Status");
  size_ = new QLabel(this);
  size_->setObjectName("Label_Size");
  change_ = new QPushButton(Tr("Change..."), this);
  change_->setObjectName("Button_SaveTo");
  change_->setAutoDefault(false);
  speedLimit_ = new QSpinBox(this);
  speedLimit_->setObjectName("SpinEdit_SpeedLimit");
  // The kB maximum is int max / 1024 = 2097151, so the value times 1024 stays within int.
  speedLimit_->setRange(0, std::numeric_limits<int>::max() / static_cast<int>(kLimitUnit));
  speedLimit_->setSuffix(" " + Tr("kB/s"));
  speedLimit_->setSpecialValueText(Tr("No limit"));
  const std::pair<QString, QWidget *> rows[] = {{Tr("URL:"), url_},
                                                {Tr("Save To:"), saveTo_},
                                                {Tr("Description:"), description_},
                                                {Tr("Category:"), category_},
                                                {Tr("Status:"), status_},
                                                {Tr("Size:"), size_},
                                                {Tr("Speed limit:"), speedLimit_}};
  int row = 0;
  for (const auto &[caption, field] : rows) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    // Save To spans one column, leaving column 2 of row 1 for the Change button; the other fields
    // span two.
    grid->addWidget(field, row, 1, 1, field == saveTo_ ? 1 : 2);
    ++row;
  }
  grid->addWidget(change_, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addStretch();
  auto *buttons = new QHBoxLayout();
  checking_ = new QLabel(Tr("Checking the new address..."), this);
  checking_->setObjectName("Label_Checking");
  checking_->hide();
  buttons->addWidget(checking_);
  buttons->addStretch();
  ok_ = new QPushButton(Tr("OK"), this);
  QPushButton *ok = ok_;
  ok->setObjectName("SpeedButton_OK");
  ok->setDefault(true);
  auto *cancel = new QPushButton(Tr("Cancel"), this);
  cancel->setObjectName("SpeedButton_Abort");
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(change_, &QPushButton::clicked, this, [this] { ChooseSaveTo(); });
  presenter_.OnAddressChecked = [this](bool taken, const std::string &message) {
    AddressChecked(taken, message);
  };
  timer2_.setInterval(kRefreshInterval);
  connect(&timer2_, &QTimer::timeout, this, [this] {
    // Fields are redrawn only when Refresh returns true.
    if (presenter_.Refresh())
      ShowFields();
  });
}

QString TForm_Properties::Tr(const char *english) const {
  return QString::fromStdString(translate_(english));
}

void TForm_Properties::ShowFor(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TForm_Main.ShowProperties", [&] {
    // Open runs first so that Fields describes this record before anything is filled in.
    presenter_.Open(record);
    const TPropertiesFields &fields = presenter_.Fields;
    url_->setText(QString::fromStdString(fields.Url));
    saveTo_->setText(QString::fromStdString(fields.SaveTo));
    description_->setText(QString::fromStdString(fields.Description));
    category_->setText(QString::fromStdString(fields.Category));
    // Shown rounded up, so a limit below 1 kB/s does not read as none.
    shownLimit_ = static_cast<int>(
        std::min<int64_t>((fields.SpeedLimit + kLimitUnit - 1) / kLimitUnit, speedLimit_->maximum()));
    speedLimit_->setValue(shownLimit_);
    ShowFields();
    // The stored size is used, but never less than the minimum size.
    resize(std::max(settings_.ReadInteger("Options", "PropertiesFormWidth", 400), minimumWidth()),
           std::max(settings_.ReadInteger("Options", "PropertiesFormHeight", 200), minimumHeight()));
    if (QWidget *owner = parentWidget())
      move(owner->geometry().center() - rect().center());
    url_->setFocus();
    url_->selectAll();
    open();
    timer2_.start();
  });
}

void TForm_Properties::ShowFields() {
  const TPropertiesFields &fields = presenter_.Fields;
  setWindowTitle(QString::fromStdString(fields.Caption));
  status_->setText(QString::fromStdString(fields.Status));
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, ToQColor(fields.StatusColor, QApplication::palette()));
  status_->setPalette(palette);
  size_->setText(QString::fromStdString(fields.Size));
  // Save To is overwritten only while it is not editable, so the timer never replaces text the
  // user is typing.
  if (!fields.SaveToEditable)
    saveTo_->setText(QString::fromStdString(fields.SaveTo));
  // A download that started meanwhile keeps its address: the field shows it again.
  if (!fields.UrlEditable)
    url_->setText(QString::fromStdString(fields.Url));
  // While an address is being checked, every field, the Change button and OK are locked and the
  // checking label shows.
  const bool checking = presenter_.Checking();
  SetLook(*url_, fields.UrlEditable && !checking);
  SetLook(*saveTo_, fields.SaveToEditable && !checking);
  SetLook(*description_, !checking);
  change_->setEnabled(presenter_.ChangeEnabled && !checking);
  // A finished download has nothing left to limit.
  speedLimit_->setEnabled(fields.SaveToEditable && !checking);
  ok_->setEnabled(!checking);
  checking_->setVisible(checking);
}

// Proposes the current path, naming the file "Unknown" when the field has no file name. For
// "dir/a.zip" the filters are "(*.zip) (*.zip)" and then all files.
void TForm_Properties::ChooseSaveTo() {
  GuardedVoid("procedure TForm_Properties.Button_SaveToClick(Sender: TObject)", [&] {
    const std::filesystem::path current(saveTo_->text().toStdString());
    std::string name = current.filename().string();
    if (name.empty())
      name = translate_("Unknown");
    const std::string proposed = (current.parent_path() / name).string();
    QStringList filters;
    if (const std::string extension = std::filesystem::path(name).extension().string(); !extension.empty())
      filters << QString::fromStdString("(*" + extension + ") (*" + extension + ")");
    filters << Tr("All files (*)");
    // No overwrite question is asked here; the chosen path only goes into the field and is used on
    // OK. Cancelling leaves the field unchanged.
    const QString chosen =
        QFileDialog::getSaveFileName(this, Tr("Save To:"), QString::fromStdString(proposed),
                                     filters.join(";;"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty())
      saveTo_->setText(chosen);
  });
}

// The limit is passed only when it differs from shownLimit_, so an untouched field never rounds
// the record's limit. For example, a record at 1500 shows 2 and keeps 1500, while setting 3 sends
// 3072. A read-only address field sends an empty string. When Apply fails and a check has started,
// the redraw locks the fields; otherwise the dialog stays open.
void TForm_Properties::accept() {
  if (presenter_.Checking())
    return; // Enter while the address is asked
  TDialogQuestions questions(*this, translate_, *saveTo_);
  const int limit = speedLimit_->value();
  if (presenter_.Apply(saveTo_->text().toStdString(), description_->text().toStdString(), questions,
                       limit != shownLimit_ ? std::optional<int64_t>(limit * kLimitUnit) : std::nullopt,
                       url_->isReadOnly() ? std::string() : url_->text().toStdString()))
    QDialog::accept();
  else if (presenter_.Checking())
    ShowFields();
}

// From the loop, when the answer is in: nothing here waits (the message box is not modal to the loop).
void TForm_Properties::AddressChecked(bool taken, const std::string &message) {
  // The redraw unlocks the fields first. A taken result closes the dialog as accepted; otherwise a
  // non-blocking warning appears and the address is selected for another try.
  ShowFields();
  if (taken) {
    QDialog::accept();
    return;
  }
  TMessageBox::Show(this, translate_, message, TMessageBox::TKind::Warning);
  url_->setFocus();
  url_->selectAll();
}

// Every way of closing reaches done: OK, Cancel, Escape, the title bar and the accept in
// AddressChecked. So the check is cancelled, the timer stopped and the size stored each time.
void TForm_Properties::done(int result) {
  presenter_.CancelCheck(); // Cancel while the address is asked: nothing changes
  timer2_.stop();
  settings_.WriteInteger("Options", "PropertiesFormWidth", width());
  settings_.WriteInteger("Options", "PropertiesFormHeight", height());
  QDialog::done(result);
}

} // namespace velmora
