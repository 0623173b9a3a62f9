/*
 * Builds the address dialog as an editable combo box filled from a history file, with OK and
 * Cancel wired to accept and reject. Each show reloads the history and clears the edit text.
 * Accepting appends a non-blank address to the history file, then closes. However the dialog ends,
 * its position is stored under the form name, and the constructor uses the same name to restore
 * it. A failed load or save is reported, and the dialog goes on working.
 */
#include "ui/AddUrlForm.h"

#include "shell/ReportError.h"
#include "store/LastUrls.h"
#include "ui/DialogSupport.h"
#include "ui/WindowPlacement.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {
// One name serves as both the object name and the settings key for the window position, so the two
// cannot drift apart.
constexpr const char *kFormName = "Form_AddURL";
}

TForm_AddURL::TForm_AddURL(QWidget *owner, TSettingsStore &settings, TTranslate translate,
                           std::string historyFile)
    : QDialog(owner, Qt::Tool), settings_(settings), translate_(std::move(translate)),
      historyFile_(std::move(historyFile)), box_(new QComboBox(this)) {
  setObjectName(kFormName);
  setWindowTitle(Translated(translate_, "Enter URL to download:"));
  auto *column = new QVBoxLayout(this);
  box_->setObjectName("ComboBox_URL");
  box_->setEditable(true);
  box_->setMaxVisibleItems(10);
  // NoInsert stops Enter from adding the typed text to the list, so the list shows only what the
  // history file holds when the dialog is shown.
  box_->setInsertPolicy(QComboBox::NoInsert);
  column->addWidget(box_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *ok = new QPushButton(this);
  ok->setObjectName("SpeedButton_OK");
  auto *cancel = new QPushButton(this);
  cancel->setObjectName("SpeedButton_Abort");
  // Both buttons are fixed at 75 pixels, so after the stretch they line up at the right edge with
  // equal widths.
  for (QPushButton *button : {ok, cancel}) {
    button->setFixedWidth(75);
    buttons->addWidget(button);
  }
  FitButtonCaption(*ok, Translated(translate_, "OK"), 8);
  FitButtonCaption(*cancel, Translated(translate_, "Cancel"), 8);
  ok->setDefault(true);
  column->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // finished is emitted for OK, Cancel and Escape alike, so the position is stored whichever way
  // the dialog closes.
  connect(this, &QDialog::finished, this, [this] { StorePosition(*this, settings_, kFormName); });
  setMinimumSize(200, 85);
  // The width is 360 and the height is the larger of 90 and what the layout asks for; a size hint
  // of 70 gives 90.
  resize(360, std::max(90, sizeHint().height()));
  // This runs after the default size is set, so a stored position is applied on top of it.
  RestorePosition(*this, settings_, kFormName);
}

std::string TForm_AddURL::Text() const { return box_->currentText().toStdString(); }

void TForm_AddURL::SetText(const std::string &text) { box_->setEditText(QString::fromStdString(text)); }

void TForm_AddURL::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  GuardedVoid("procedure TForm_AddURL.FormShow(Sender: TObject)", [&] {
    // On a failed load the error is reported, and the list is then filled from whatever urls
    // holds.
    std::vector<std::string> urls;
    if (const platform::FileResult loaded = LoadLastUrls(historyFile_, urls); !loaded)
      ReportError("procedure TForm_AddURL.FormShow(Sender: TObject)", loaded.error);
    box_->clear();
    for (const std::string &url : urls)
      box_->addItem(QString::fromStdString(url));
    // Clearing the edit text leaves the box blank instead of showing the first history entry that
    // addItem made current.
    box_->setEditText(QString());
    box_->setFocus();
  });
}

void TForm_AddURL::resizeEvent(QResizeEvent *event) {
  QDialog::resizeEvent(event);
  // The box stays 25 pixels narrower than the dialog and is never narrower than 50; a 360-pixel
  // dialog gives 335.
  box_->setFixedWidth(std::max(50, width() - 25));
}

void TForm_AddURL::accept() {
  GuardedVoid("procedure TForm_AddURL.SpeedButton_OKClick(Sender: TObject)", [&] {
    const std::string text = Text();
    // Empty text, or text of only spaces and tabs, is not written to the history. The return
    // leaves only the lambda, so the dialog still closes below.
    if (text.find_first_not_of(" \t") == std::string::npos)
      return;
    if (const platform::FileResult added = AddLastUrl(historyFile_, text); !added)
      ReportError("procedure TForm_AddURL.SpeedButton_OKClick(Sender: TObject)", added.error);
  });
  // This call sits outside the guarded block, so the dialog closes even when adding to the history
  // fails.
  QDialog::accept();
}

} // namespace velmora
