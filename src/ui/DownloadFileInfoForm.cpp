/*
 * Builds the Save As window and sends each button, the category box and Escape through Handle to
 * TFileInfoPresenter, which reads and fills the fields through the IFileInfoView methods.
 * TFileInfoWindow is the download system's handle. It holds the form through a QPointer and
 * forwards size and error texts only while the form exists. Destroying the handle calls Release,
 * which detaches the presenter and hides the form. The form deletes itself once no handler is
 * running, which busy_ and released_ track together.
 */
#include "ui/DownloadFileInfoForm.h"

#include "ui/AddCategoryForm.h"
#include "ui/DialogSupport.h"
#include "ui/MessageBox.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace velmora {

TForm_DownloadFileInfo::TForm_DownloadFileInfo(TFileInfoContext context, TCategoryFormContext categoryContext,
                                               TDownloadSystem &system, TDownloader &downloader)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      context_(context), categoryContext_(std::move(categoryContext)), download_(system, downloader),
      presenter_(std::move(context), downloader.Info, download_, *this), url_(new QLineEdit(this)),
      saveAs_(new QLineEdit(this)), description_(new QLineEdit(this)), category_(new QComboBox(this)),
      size_(new QLabel(this)), start_(new QPushButton(this)), schedule_(new QPushButton(this)) {
  setObjectName("Form_DownloadFileInfo");
  // Closing only hides the window; it is deleted later by Release or Handle.
  setAttribute(Qt::WA_DeleteOnClose, false);
  const TTranslate &tr = context_.Translate;
  setWindowTitle(Translated(tr, "Save As..."));
  auto *grid = new QGridLayout(this);
  grid->setVerticalSpacing(4);
  const auto label = [&](const char *name, const char *english, int row) {
    auto *widget = new QLabel(Translated(tr, english), this);
    widget->setObjectName(name);
    grid->addWidget(widget, row, 0);
  };
  label("Label_URL", "URL:", 0);
  url_->setObjectName("Edit_URL");
  url_->setReadOnly(true);
  QPalette menu = url_->palette();
  // The read-only URL takes the button colour as its background.
  menu.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
  url_->setPalette(menu);
  grid->addWidget(url_, 0, 1, 1, 2);
  label("Label_SaveAs", "Save As:", 1);
  saveAs_->setObjectName("Edit_SaveAs");
  grid->addWidget(saveAs_, 1, 1);
  auto *change = new QPushButton(this);
  change->setObjectName("btnChange");
  grid->addWidget(change, 1, 2);
  label("Label_Category", "Category:", 2);
  category_->setObjectName("ComboBoxEx_Category");
  grid->addWidget(category_, 2, 1);
  auto *newCategory = new QPushButton(this);
  newCategory->setObjectName("Button_NewCategory");
  grid->addWidget(newCategory, 2, 2);
  label("Label_Description", "Description:", 3);
  description_->setObjectName("Edit_Description");
  grid->addWidget(description_, 3, 1, 1, 2);
  label("Label_Size2", "Size:", 4);
  size_->setObjectName("Label_Size");
  size_->setTextFormat(Qt::PlainText);
  grid->addWidget(size_, 4, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  auto *buttons = new QHBoxLayout;
  auto *ignore = new QPushButton(this);
  ignore->setObjectName("SpeedButton_Ignore");
  auto *abort = new QPushButton(this);
  abort->setObjectName("SpeedButton_Abort");
  schedule_->setObjectName("SpeedButton_Schedule");
  start_->setObjectName("SpeedButton_Start");
  ignore->setFixedWidth(190);
  buttons->addWidget(ignore);
  buttons->addStretch();
  for (QPushButton *button : {abort, schedule_, start_}) {
    button->setFixedWidth(75);
    buttons->addWidget(button);
  }
  // The button row spans all three grid columns below the fields.
  grid->addLayout(buttons, 5, 0, 1, 3);
  for (QPushButton *button : {change, newCategory}) {
    button->setFixedWidth(75);
    // With auto-default off everywhere and only Start as default, Enter starts the download
    // whichever button has focus.
    button->setAutoDefault(false);
  }
  for (QPushButton *button : {ignore, abort, schedule_})
    button->setAutoDefault(false);
  start_->setDefault(true);
  FitButtonCaption(*change, Translated(tr, "Change..."), 8);
  FitButtonCaption(*newCategory, Translated(tr, "New..."), 8);
  FitButtonCaption(*ignore, Translated(tr, "Ignore this link in the future"), 8);
  FitButtonCaption(*abort, Translated(tr, "Abort"), 8);
  FitButtonCaption(*schedule_, Translated(tr, "Schedule"), 8);
  FitButtonCaption(*start_, Translated(tr, "Start"), 8);

  connect(change, &QPushButton::clicked, this, [this] { Handle(&TFileInfoPresenter::Change); });
  connect(newCategory, &QPushButton::clicked, this, [this] { Handle(&TFileInfoPresenter::NewCategory); });
  connect(ignore, &QPushButton::clicked, this, [this] { Handle(&TFileInfoPresenter::Ignore); });
  connect(abort, &QPushButton::clicked, this, [this] { Handle(&TFileInfoPresenter::Abort); });
  connect(schedule_, &QPushButton::clicked, this, [this] { Handle(&TFileInfoPresenter::Schedule); });
  connect(start_, &QPushButton::clicked, this, [this] { Handle(&TFileInfoPresenter::Start); });
  // Refilling the list in SetCategories also fires this signal, and changingCategories_ keeps
  // those changes from reaching the presenter.
  connect(category_, &QComboBox::currentIndexChanged, this, [this] {
    if (!changingCategories_)
      Handle(&TFileInfoPresenter::CategoryChanged);
  });

  // The keyboard walks the window as it reads: row by row, then the buttons.
  QWidget *order[] = {url_,         saveAs_, change, category_, newCategory,
                      description_, ignore,  abort,  schedule_, start_};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);
  saveAs_->setFocus();

  // Fill comes after every widget exists, so any view method it calls finds them.
  presenter_.Fill();
  url_->setText(QString::fromStdString(presenter_.Url()));
  // A placeholder until ShowSize or ShowError replaces it and sets Start and Schedule accordingly.
  size_->setText(Translated(tr, "Getting file info"));
  const QSize hint = sizeHint();
  // The size is fixed at the layout's hint, but never smaller than 376 by 153.
  setFixedSize(std::max(376, hint.width()), std::max(153, hint.height()));
}

TForm_DownloadFileInfo::~TForm_DownloadFileInfo() = default;

void TForm_DownloadFileInfo::Handle(void (TFileInfoPresenter::*action)()) {
  // busy_ counts the handlers in progress. A handler can be entered again while a chooser it
  // opened runs its own event loop through exec, as in ChooseSaveFile.
  ++busy_;
  (presenter_.*action)();
  --busy_;
  // Only the outermost handler to return deletes a released window, and deleteLater waits for the
  // event loop.
  if (busy_ == 0 && released_)
    deleteLater();
}

void TForm_DownloadFileInfo::Release() {
  presenter_.Detach();
  released_ = true;
  hide();
  // If a handler is still running, the last one to finish deletes the window instead.
  if (busy_ == 0)
    deleteLater();
}

void TForm_DownloadFileInfo::ShowSize(const QString &text) {
  // Resets any text colour set by an earlier ShowError.
  size_->setPalette(QApplication::palette());
  size_->setText(text);
  start_->setEnabled(true);
  schedule_->setEnabled(true);
}

void TForm_DownloadFileInfo::ShowError(const QString &text, const QColor &color) {
  QPalette palette = size_->palette();
  palette.setColor(QPalette::WindowText, color);
  size_->setPalette(palette);
  size_->setText(text);
  start_->setEnabled(false);
  schedule_->setEnabled(false);
}

std::string TForm_DownloadFileInfo::SaveAs() const { return saveAs_->text().toStdString(); }

void TForm_DownloadFileInfo::SetSaveAs(const std::string &path) {
  saveAs_->setText(QString::fromStdString(path));
}

std::string TForm_DownloadFileInfo::Description() const { return description_->text().toStdString(); }

int TForm_DownloadFileInfo::SelectedCategory() const { return category_->currentIndex(); }

void TForm_DownloadFileInfo::SetCategories(const std::vector<TCategoryEntry> &entries, int selected) {
  changingCategories_ = true;
  category_->clear();
  const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
  for (const TCategoryEntry &entry : entries) {
    // Each Indent level adds two spaces, so an entry of indent 2 named Music reads as four spaces
    // and then Music.
    const QString text =
        QString(static_cast<qsizetype>(entry.Indent) * 2, ' ') + QString::fromStdString(entry.Name);
    // Entries without a name get no folder icon.
    if (entry.Name.empty())
      category_->addItem(text);
    else
      category_->addItem(folder, text);
  }
  // The selection is set while the guard is still up, so it is not reported as a change.
  category_->setCurrentIndex(selected);
  changingCategories_ = false;
}

std::optional<std::string> TForm_DownloadFileInfo::ChooseSaveFile(const TSaveFileRequest &request) {
  QFileDialog chooser(this, Translated(context_.Translate, "Choose file"),
                      QString::fromStdString(request.StartFolder));
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  // The Save As checks ask about an existing file once, when the download is started.
  chooser.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters;
  for (const std::string &filter : request.Filters)
    filters << QString::fromStdString(filter);
  if (!filters.isEmpty())
    chooser.setNameFilters(filters);
  if (!request.DefaultSuffix.empty())
    chooser.setDefaultSuffix(QString::fromStdString(request.DefaultSuffix));
  chooser.selectFile(QString::fromStdString(request.FileName));
  // Cancelling, or accepting with no file selected, gives no path.
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
    return std::nullopt;
  return chooser.selectedFiles().constFirst().toStdString();
}

std::optional<TCategoryFields> TForm_DownloadFileInfo::AskNewCategory() {
  return AskCategoryFields(this, categoryContext_, nullptr);
}

// Only hides; the window is destroyed later through Release.
void TForm_DownloadFileInfo::CloseWindow() { hide(); }

bool TForm_DownloadFileInfo::AskYesNo(const std::string &question) {
  return TMessageBox::AskYesNoNow(this, context_.Translate, question);
}

void TForm_DownloadFileInfo::Warn(const std::string &text) {
  TMessageBox::ShowNow(this, context_.Translate, text, TMessageBox::TKind::Warning);
}

void TForm_DownloadFileInfo::FocusFileName() { saveAs_->setFocus(); }

void TForm_DownloadFileInfo::reject() {
  // Escape and the title bar: abort, unless a button has dealt with the download.
  hide();
  if (!presenter_.Handled())
    Handle(&TFileInfoPresenter::Closing);
}

TFileInfoWindow::~TFileInfoWindow() {
  // form_ is null once the form is gone, so nothing is released twice from here.
  if (form_)
    form_->Release();
}

bool TFileInfoWindow::Visible() const { return form_ && form_->isVisible(); }

void TFileInfoWindow::ShowSize(const std::string &text) {
  if (form_)
    form_->ShowSize(QString::fromStdString(text));
}

void TFileInfoWindow::ShowError(const std::string &text, TColor color) {
  if (form_)
    form_->ShowError(QString::fromStdString(text), ToQColor(color, QApplication::palette()));
}

} // namespace velmora
