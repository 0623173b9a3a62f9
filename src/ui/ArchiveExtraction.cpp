/*
 * Runs archive extraction for the main window through an extraction worker. Each request hands the
 * worker a progress callback and a completion callback, and opens a progress window only when the
 * worker accepts the job. Progress reports move the bar while the window exists. On completion the
 * window is closed first, then either the failure text is passed on or the setup program is
 * opened. When the worker refuses the job, the busy message is shown instead. The window is held
 * by a QPointer, so a window deleted elsewhere reads as null.
 */
#include "ui/ArchiveExtraction.h"

#include "integration/RunFile.h"
#include "ui/DialogSupport.h"
#include "ui/MessageBox.h"
#include "unzip/Unzip.h"
#include "unzip/ZipTypes.h"

#include <QWidget>

namespace velmora {

QProgressDialog *OpenExtractionProgress(QWidget &over, const TTranslate &translate,
                                        std::function<void()> cancel) {
  // The dialog has no parent, so this class owns it: the destructor deletes it, or ShowProgress
  // schedules its deletion. The range 0 to 100 matches the percent reports.
  auto *progress = new QProgressDialog(Translated(translate, "Extracting..."),
                                       Translated(translate, "Cancel"), 0, 100, nullptr);
  progress->setObjectName("ProgressDialog_Extract");
  progress->setWindowTitle(QStringLiteral("Velmora"));
  progress->setWindowModality(Qt::NonModal);
  // With auto-close and auto-reset off, reaching 100 neither hides nor resets the window; only
  // ShowProgress(false) removes it.
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  // A minimum duration of zero shows the window at once instead of after a delay.
  progress->setMinimumDuration(0);
  // cancel runs with `over` as its context object, so the connection is dropped when the owner
  // window is destroyed.
  QObject::connect(progress, &QProgressDialog::canceled, &over, std::move(cancel));
  progress->setValue(0);
  // The top left is the owner's centre minus the dialog's own centre. An owner centred at
  // (500,400) and a dialog whose rect centre is (99,49) put it at (401,351).
  progress->move(over.geometry().center() - progress->rect().center());
  progress->show();
  return progress;
}

TArchiveExtraction::TArchiveExtraction(QWidget &owner, platform::EventLoop &loop, TTranslate translate)
    : owner_(owner), translate_(std::move(translate)), worker_(loop) {}

// data() is null once the window has gone, and deleting a null pointer does nothing.
TArchiveExtraction::~TArchiveExtraction() { delete progress_.data(); }

bool TArchiveExtraction::HasSetupProgram(const std::string &archive) {
  // Reads the archive's directory only, which is short enough for the focus change that asks.
  const std::string setup = FindSetupProgram(archive);
  // Both an empty result and the marker string count as having no setup program.
  return !setup.empty() && setup != "NOTAZIPFILE";
}

void TArchiveExtraction::ShowProgress(bool shown) {
  // When hiding, the window is scheduled with deleteLater rather than deleted, and the pointer is
  // cleared at once so later progress reports find no window.
  if (!shown) {
    if (progress_)
      progress_->deleteLater();
    progress_ = nullptr;
  } else if (!progress_) {
    progress_ = OpenExtractionProgress(owner_, translate_, [this] { worker_.Cancel(); });
  }
}

void TArchiveExtraction::ShowMessage(const std::string &text) {
  TMessageBox::Show(&owner_, translate_, text, TMessageBox::TKind::Warning);
}

void TArchiveExtraction::Extract(const std::string &archive, const std::string &folder,
                                 std::function<void(const std::string &error)> done) {
  // The null check lets reports that arrive after the window is closed or gone be dropped.
  const auto progress = [this](int percent) {
    if (progress_)
      progress_->setValue(percent);
  };
  // done is copied into the lambda because the worker calls it after this method returns. When the
  // worker refuses the job, done is never called.
  const auto finished = [this, done](const TExtractReport &report) {
    ShowProgress(false);
    done(ExtractionFailureText(report, translate_));
  };
  // Returning false means the worker did not take the job; no window opens in that case.
  if (!worker_.Extract(archive, folder, progress, finished)) {
    ShowMessage(translate_(DescribeUnzipResult(uzrBusy)));
    return;
  }
  // The window opens only after a successful start.
  ShowProgress(true);
}

void TArchiveExtraction::ExtractAndInstall(const std::string &archive) {
  const auto progress = [this](int percent) {
    if (progress_)
      progress_->setValue(percent);
  };
  const auto finished = [this](const TInstallExtraction &result) {
    ShowProgress(false);
    // A failure text is reported first; with no failure, an empty SetupProgram gives the not-found
    // message; otherwise the file is opened.
    if (const std::string failure = ExtractionFailureText(result.Report, translate_); !failure.empty())
      ShowMessage(failure);
    else if (result.SetupProgram.empty())
      ShowMessage(translate_("Setup.exe or Install.exe not found"));
    else // opened by the desktop, never run: a downloaded file is not made executable
      Callbrowser(result.SetupProgram);
  };
  if (!worker_.ExtractForInstall(archive, progress, finished)) {
    ShowMessage(translate_(DescribeUnzipResult(uzrBusy)));
    return;
  }
  ShowProgress(true);
}

} // namespace velmora
