/*
 * Builds the download-complete window and forwards each button to TDownloadCompletePresenter. The
 * presenter calls back through the ICompleteDialogView methods here to ask for a folder, warn,
 * show or update the extraction progress, and close. The presenter is created before any widget
 * because the fields read its Url, Path, SizeText, ShowUnZip and ShowUnZipAndInstall. CloseDialog
 * does its work only once, guarded by closed_, and ends by calling the context's Closed callback.
 */
#include "ui/DownloadCompleteWindow.h"

#include "shell/ReportError.h"
#include "ui/ArchiveExtraction.h"
#include "ui/DialogSupport.h"
#include "ui/MessageBox.h"
#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr const char *kFormName = "Form_DownloadComplete";
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 21;

QLineEdit *ReadOnlyEdit(const char *name, const std::string &text, QWidget *parent) {
  auto *edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setFrame(false);
  // The cursor is put at the start so a long URL or path shows its beginning.
  edit->setCursorPosition(0);
  QPalette palette = edit->palette();
  // The read-only field takes the window's background colour, so it reads like a label while its
  // text stays selectable.
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
  return edit;
}

} // namespace

TForm_DownloadComplete::TForm_DownloadComplete(TCompleteWindowContext context, const std::string &url,
                                               const std::string &localFileName)
    : context_(std::move(context)) {
  setObjectName(kFormName);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setMinimumSize(310, 150);
  // Made before the fields, which read the presenter's texts and flags.
  presenter_ = std::make_unique<TDownloadCompletePresenter>(context_.Dialog, *this, url, localFileName);
  setWindowTitle(Tr("Download Complete"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  auto *fields = new QGridLayout();
  fields->setVerticalSpacing(2);
  const auto caption = [this](const char *english) {
    auto *label = new QLabel(Tr(english), this);
    return label;
  };
  fields->addWidget(caption("URL:"), 0, 0);
  fields->addWidget(ReadOnlyEdit("Edit_URL", presenter_->Url, this), 0, 1);
  fields->addWidget(caption("Path:"), 1, 0);
  fields->addWidget(ReadOnlyEdit("Edit_Path", presenter_->Path, this), 1, 1);
  fields->addWidget(caption("Size:"), 2, 0);
  auto *size = new QLabel(QString::fromStdString(presenter_->SizeText), this);
  size->setObjectName("Label_Size");
  fields->addWidget(size, 2, 1);
  fields->setColumnStretch(1, 1);
  layout->addLayout(fields);
  showDialog_ = new QCheckBox(Tr("Do not show this dialog again"), this);
  showDialog_->setObjectName("chkboxShowDialog");
  layout->addWidget(showDialog_);
  layout->addStretch();

  auto *panel = new QWidget(this);
  panel->setObjectName("Panel1");
  auto *rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  const auto button = [this, panel](const char *name, const char *english, auto action) {
    auto *speedButton = new QToolButton(panel);
    speedButton->setObjectName(name);
    speedButton->setFixedHeight(kButtonHeight);
    FitCaption(*speedButton, Tr(english), kButtonWidth, 20);
    connect(speedButton, &QToolButton::clicked, this, action);
    return speedButton;
  };
  auto *first = new QHBoxLayout();
  first->setSpacing(2);
  first->addWidget(button("SpeedButton_OpenRun", "Open / Run", [this] { presenter_->OpenRun(); }));
  first->addWidget(button("SpeedButton_OpenFolder", "Open Folder", [this] { presenter_->OpenFolder(); }));
  // Both this button and Escape hand the checkbox state to the presenter.
  first->addWidget(
      button("SpeedButton_Close", "Close", [this] { presenter_->Close(showDialog_->isChecked()); }));
  rows->addLayout(first);
  // Present only when the presenter's ShowUnZip is set. UnZip and Install is still built but stays
  // hidden unless ShowUnZipAndInstall is set.
  if (presenter_->ShowUnZip) {
    auto *second = new QHBoxLayout();
    second->setSpacing(2);
    second->addStretch();
    second->addWidget(button("SpeedButton_UnZip", "UnZip", [this] { presenter_->UnZip(); }));
    QToolButton *install =
        button("SpeedButton_UnZipAndInstall", "UnZip and Install", [this] { presenter_->UnZipAndInstall(); });
    install->setVisible(presenter_->ShowUnZipAndInstall);
    second->addWidget(install);
    rows->addLayout(second);
  }
  auto *bottom = new QHBoxLayout();
  bottom->addStretch();
  bottom->addWidget(panel);
  layout->addLayout(bottom);

  // The presenter's stored size is never allowed below the 310 by 150 minimum.
  resize(std::max(presenter_->Width, minimumWidth()), std::max(presenter_->Height, minimumHeight()));
  RestorePosition(*this, context_.Dialog.Settings, kFormName);
}

TForm_DownloadComplete::~TForm_DownloadComplete() {
  if (progress_) {
    // Disconnecting first keeps any signal of the progress window from reaching this dialog while
    // it is being destroyed.
    progress_->disconnect(this);
    delete progress_.data();
  }
}

QString TForm_DownloadComplete::Tr(const char *english) const {
  return QString::fromStdString(context_.Dialog.Translate(english));
}

void TForm_DownloadComplete::Show() {
  KeepOnScreen(*this);
  show();
  raise();
  activateWindow();
}

std::optional<std::string> TForm_DownloadComplete::ChooseFolder(const std::string &start) {
  const QString folder = QFileDialog::getExistingDirectory(this, Tr("UnZip"), QString::fromStdString(start));
  // An empty result means the chooser was cancelled and becomes no folder.
  if (folder.isEmpty())
    return std::nullopt;
  return folder.toStdString();
}

void TForm_DownloadComplete::ShowMessage(const std::string &text) {
  TMessageBox::Show(this, context_.Dialog.Translate, text, TMessageBox::TKind::Warning);
}

void TForm_DownloadComplete::ShowProgress(bool shown) {
  // The dialog waits disabled while its progress window is up.
  setEnabled(!shown);
  if (!shown) {
    // Deferred deletion keeps the progress window alive until control is back in the event loop.
    if (progress_)
      progress_->deleteLater();
    progress_ = nullptr;
    return;
  }
  // A repeated ShowProgress(true) keeps the window that is already open.
  if (!progress_)
    progress_ =
        OpenExtractionProgress(*this, context_.Dialog.Translate, [this] { presenter_->CancelExtraction(); });
}

void TForm_DownloadComplete::SetProgress(int percent) {
  // Values that arrive after the progress window is gone are dropped.
  if (progress_)
    progress_->setValue(percent);
}

void TForm_DownloadComplete::CloseDialog() {
  GuardedVoid("procedure TForm_DownloadComplete.FormClose(Sender: TObject; var Action: TCloseAction)", [&] {
    // Later calls do nothing, including a close that arrives after the window is hidden.
    if (closed_)
      return;
    closed_ = true;
    // Any running extraction is stopped before its progress window goes and the position is
    // stored.
    presenter_->CancelExtraction();
    ShowProgress(false);
    StorePosition(*this, context_.Dialog.Settings, kFormName);
    hide();
    if (context_.Closed)
      context_.Closed();
  });
}

void TForm_DownloadComplete::closeEvent(QCloseEvent *event) {
  // The title bar's button: closes without touching the setting.
  event->ignore();
  CloseDialog();
}

void TForm_DownloadComplete::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape acts like the Close button.
    presenter_->Close(showDialog_->isChecked());
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace velmora
