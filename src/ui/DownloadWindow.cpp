/*
 * Shows one download's progress, with its fields and one grid row per part-download slot, all read
 * from TDownloadWindowPresenter. Change notifications update the presenter at once but repaint
 * through a single-shot 200 ms timer, so a burst of updates costs one repaint, while Show repaints
 * immediately. The Abort question is a parentless box held in question_, and its answer arrives in
 * Aborted. Aborted then reports to the download system through FormClosed.
 */
#include "ui/DownloadWindow.h"

#include "management/Downloads.h"
#include "shell/ReportError.h"
#include "ui/DialogSupport.h"
#include "ui/MessageBox.h"
#include "ui/ThemeColors.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>

namespace velmora {

namespace {

constexpr const char *kFormName = "Form_Download";
constexpr int kButtonWidth = 75;
constexpr int kShowInterval = 200;

QLineEdit *ReadOnlyEdit(const char *name, QWidget *parent) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setFrame(false);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
  return edit;
}

void SetIfChanged(QLabel *label, const std::string &text) {
  const QString value = QString::fromStdString(text);
  // Setting a value only when it changed avoids a repaint on every refresh.
  if (label->text() != value)
    label->setText(value);
}

void SetIfChanged(QLineEdit *edit, const std::string &text) {
  const QString value = QString::fromStdString(text);
  if (edit->text() != value) {
    edit->setText(value);
    // The cursor is put at the start so a long path or URL shows its beginning.
    edit->setCursorPosition(0);
  }
}

} // namespace

TForm_Download::TForm_Download(TDownloadWindowContext context, TDownloader &downloader)
    : context_(std::move(context)), downloader_(downloader), source_(downloader),
      presenter_(source_, context_.Words, context_.Translate, context_.Theme) {
  setObjectName(kFormName);
  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setWindowTitle(Tr("File Download"));
  setMinimumSize(300, 300);
  resize(344, 353);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto *top = new QGridLayout();
  top->setHorizontalSpacing(6);
  top->setVerticalSpacing(1);
  savePath_ = ReadOnlyEdit("Edit_SavePath", this);
  url_ = ReadOnlyEdit("Edit_URL", this);
  const auto label = [this](const char *name) {
    auto *value = new QLabel(this);
    value->setObjectName(name);
    return value;
  };
  status_ = label("Label_Status");
  resume_ = label("Label_Resume");
  timeLeft_ = label("Label_TimeLeft");
  rate_ = label("Label_TransferRate");
  fileSize_ = label("Label_FileSize");
  const std::pair<const char *, QWidget *> rows[] = {
      {"Saving To:", savePath_}, {"Status:", status_},      {"Resume:", resume_},     {"URL:", url_},
      {"Time Left:", timeLeft_}, {"Transfer Rate:", rate_}, {"File Size:", fileSize_}};
  int row = 0;
  for (const auto &[caption, value] : rows) {
    auto *captionLabel = new QLabel(Tr(caption), this);
    captionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(captionLabel, row, 0);
    top->addWidget(value, row, 1);
    ++row;
  }
  top->setColumnStretch(1, 1);
  layout->addLayout(top);

  layout->addWidget(new QLabel(Tr("Simultaneous Downloads:"), this));
  grid_ = new QTableWidget(0, 4, this);
  grid_->setObjectName("StringGrid_SimultaneousDownloads");
  grid_->setHorizontalHeaderLabels({Tr("#"), Tr("Size"), Tr("Status"), Tr("Location")});
  grid_->verticalHeader()->hide();
  // Row height follows the font but is never below 16 pixels.
  grid_->verticalHeader()->setDefaultSectionSize(std::max(16, fontMetrics().height() + 2));
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The last column takes what the others leave.
  grid_->horizontalHeader()->setStretchLastSection(true);
  // The # column fits two digits plus 8 pixels, and is at least 15 pixels wide.
  grid_->setColumnWidth(0, std::max(15, fontMetrics().horizontalAdvance("88") + 8));
  grid_->setColumnWidth(1, 70);
  grid_->setColumnWidth(2, 98);
  layout->addWidget(grid_, 1);

  progress_ = new QProgressBar(this);
  progress_->setObjectName("ProgressBar_DownloadProgress");
  // The bar uses the presenter's scale, so ProgressPosition is shown as given.
  progress_->setRange(0, TDownloadWindowPresenter::kProgressMaximum);
  progress_->setTextVisible(false);
  layout->addWidget(progress_);
  auto *buttons = new QHBoxLayout();
  const auto button = [this](const char *name, const char *caption) {
    auto *speedButton = new QToolButton(this);
    speedButton->setObjectName(name);
    speedButton->setAutoRaise(true);
    FitCaption(*speedButton, Tr(caption), kButtonWidth, 20);
    return speedButton;
  };
  properties_ = button("SpeedButton_Properties", "Properties");
  pause_ = button("SpeedButton_Pause", "Pause");
  abort_ = button("SpeedButton_Abort", "Abort");
  buttons->addWidget(properties_);
  buttons->addStretch();
  buttons->addWidget(pause_);
  buttons->addWidget(abort_);
  layout->addLayout(buttons);
  connect(properties_, &QToolButton::clicked, this, [this] { Properties(); });
  connect(pause_, &QToolButton::clicked, this, [this] { Pause(); });
  connect(abort_, &QToolButton::clicked, this, [this] { Abort(); });

  showTimer_.setSingleShot(true);
  showTimer_.setInterval(kShowInterval);
  connect(&showTimer_, &QTimer::timeout, this, [this] {
    ShowFields();
    ShowRows();
  });
  RestorePosition(*this, context_.Settings, kFormName);
  // The presenter is filled once before the first paint.
  presenter_.UpdateInfo();
  ShowFields();
  ShowRows();
}

void TForm_Download::ScheduleShow() {
  // A running timer is not restarted, so steady updates repaint about every 200 ms instead of
  // being put off for as long as they keep coming.
  if (!showTimer_.isActive())
    showTimer_.start();
}

TForm_Download::~TForm_Download() {
  // Only the end of the program takes the window while its question is up: the answer goes too.
  if (question_) {
    // Disconnecting first keeps the box's finished signal from calling Aborted on a window that is
    // being destroyed.
    question_->disconnect(this);
    delete question_.data();
  }
}

QString TForm_Download::Tr(const char *english) const {
  return QString::fromStdString(context_.Translate(english));
}

bool TForm_Download::Running() const {
  const auto &active = context_.System.ActiveDownloaders();
  // Running means the downloader is still among the system's active downloaders.
  return std::find(active.begin(), active.end(), &downloader_) != active.end();
}

void TForm_Download::Show() {
  GuardedVoid("procedure TDownloadSystem.ShowDownloadForm(Downloader : TDownloader)", [&] {
    // A pending delayed repaint is dropped because the window is painted right now.
    showTimer_.stop();
    ShowFields();
    ShowRows();
    KeepOnScreen(*this);
    show();
    raise();
    activateWindow();
    grid_->setFocus();
  });
}

void TForm_Download::Refresh() {
  presenter_.UpdateInfo();
  ScheduleShow();
}

void TForm_Download::SlotChanged(TPartDownloadSlot &slot) {
  presenter_.UpdatePartDownloadSlotInfo(SlotInfoOf(slot));
  ScheduleShow();
}

void TForm_Download::SlotDeleted(TPartDownloadSlot &slot) {
  presenter_.DeletePartDownloadSlotInfo(&slot);
  ScheduleShow();
}

void TForm_Download::SetCaption(const std::string &caption) {
  presenter_.SetCaption(caption);
  ScheduleShow();
}

void TForm_Download::ShowStatus(const std::string &text, TColor color) {
  presenter_.ShowStatus(text, color);
  ScheduleShow();
}

void TForm_Download::ShowFields() {
  GuardedVoid("procedure TForm_Download.UpdateInfo(Downloader : TDownloader)", [&] {
    SetIfChanged(savePath_, presenter_.SavePath);
    SetIfChanged(status_, presenter_.Status);
    // The palette changes only when the colour does, and shownColor_ keeps the colour last
    // applied.
    if (presenter_.StatusColor != shownColor_) {
      shownColor_ = presenter_.StatusColor;
      QPalette palette = status_->palette();
      palette.setColor(QPalette::WindowText, ToQColor(shownColor_, QApplication::palette()));
      status_->setPalette(palette);
    }
    SetIfChanged(resume_, presenter_.Resume);
    pause_->setEnabled(presenter_.PauseEnabled);
    SetIfChanged(url_, presenter_.Url);
    SetIfChanged(timeLeft_, presenter_.TimeLeft);
    SetIfChanged(rate_, presenter_.TransferRate);
    SetIfChanged(fileSize_, presenter_.FileSize);
    if (progress_->value() != presenter_.ProgressPosition)
      progress_->setValue(presenter_.ProgressPosition);
    const QString caption = QString::fromStdString(presenter_.Caption);
    if (windowTitle() != caption)
      setWindowTitle(caption);
  });
}

void TForm_Download::ShowRows() {
  GuardedVoid("procedure TForm_Download.UpdatePartDownloadSlotInfo(PartDownloadSlot : TPartDownloadSlot)",
              [&] {
                const auto &rows = presenter_.Rows;
                // The grid grows or shrinks to match the presenter's rows. Shrinking drops the
                // surplus rows together with their items.
                if (grid_->rowCount() != static_cast<int>(rows.size()))
                  grid_->setRowCount(static_cast<int>(rows.size()));
                for (std::size_t index = 0; index < rows.size(); ++index) {
                  const TDownloadWindowRow &row = rows[index];
                  const std::string *cells[] = {&row.Number, &row.Size, &row.Status, &row.Location};
                  for (int column = 0; column < 4; ++column) {
                    const QString text = QString::fromStdString(*cells[column]);
                    QTableWidgetItem *item = grid_->item(static_cast<int>(index), column);
                    // Each cell's item is made once and is afterwards only given new text when its
                    // text differs.
                    if (item == nullptr)
                      grid_->setItem(static_cast<int>(index), column, new QTableWidgetItem(text));
                    else if (item->text() != text)
                      item->setText(text);
                  }
                }
              });
}

void TForm_Download::Pause() {
  GuardedVoid("procedure TForm_Download.SpeedButton_PauseClick(Sender: TObject)", [&] {
    // Pause does nothing for a downloader that is no longer active, or when the presenter has
    // disabled it.
    if (Running() && presenter_.PauseEnabled)
      downloader_.Pause();
  });
}

void TForm_Download::Abort() {
  GuardedVoid("procedure TForm_Download.SpeedButton_AbortClick(Sender: TObject)", [&] {
    // A second Abort while the question is up only raises the question.
    if (question_) {
      question_->raise();
      return;
    }
    // No parent: the question outlives the window's hiding when the download ends meanwhile.
    question_ = TMessageBox::Create(nullptr, context_.Translate,
                                    context_.Translate("Are you sure you want to abort the download?"),
                                    TMessageBox::TKind::Question);
    // The box is captured so the handler reads the clicked button from the box that sent the
    // signal.
    connect(question_, &QMessageBox::finished, this, [this, box = question_.data()](int) {
      const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
      Aborted(yes);
    });
    // open returns at once, and the answer comes through finished.
    question_->open();
  });
}

void TForm_Download::Aborted(bool yes) {
  GuardedVoid("procedure TForm_Download.SpeedButton_AbortClick(Sender: TObject)", [&] {
    question_ = nullptr; // the box deletes itself
    // The download may have finished or failed while the question was up.
    if (yes && Running()) {
      // Only a Yes for a download that is still running aborts it and hides the window. Both
      // answers go on to FormClosed.
      downloader_.Abort();
      hide();
    }
    // The window no longer holds its entry: it may go once nothing else needs it.
    context_.System.FormClosed(downloader_);
  });
}

void TForm_Download::Properties() {
  GuardedVoid("procedure TForm_Download.SpeedButton_PropertiesClick(Sender: TObject)", [&] {
    // Without a ShowProperties callback the button does nothing.
    if (context_.ShowProperties)
      context_.ShowProperties(downloader_.Info);
  });
}

void TForm_Download::closeEvent(QCloseEvent *event) {
  // The position is stored on every close, including the one Escape triggers.
  GuardedVoid("procedure TForm_Download.FormClose(Sender: TObject; var Action: TCloseAction)",
              [&] { StorePosition(*this, context_.Settings, kFormName); });
  event->accept(); // hidden, not destroyed: the download system owns the window
}

void TForm_Download::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape goes through close, so closeEvent stores the position.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace velmora
