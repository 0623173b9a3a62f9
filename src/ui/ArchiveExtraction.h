#pragma once

#include "management/ExtractionWorker.h"
#include "management/MainCommands.h"
#include "shell/Constants.h"

#include <QPointer>
#include <QProgressDialog>
#include <functional>

class QWidget;

namespace velmora {

// The progress window of an extraction, centred over a window and not modal (a modal one would
// run every window's events inside each progress report, which comes from the loop). Cancel and
// Escape call cancel; the extraction's outcome closes the window.
QProgressDialog *OpenExtractionProgress(QWidget &over, const TTranslate &translate,
                                        std::function<void()> cancel);

// The main window's Extract commands on the extraction worker: a progress window whose Cancel
// stops the extraction, and the busy message while another one runs anywhere in the program.
class TArchiveExtraction : public IArchiveTool {
public:
  TArchiveExtraction(QWidget &owner, platform::EventLoop &loop, TTranslate translate);
  ~TArchiveExtraction() override;
  TArchiveExtraction(const TArchiveExtraction &) = delete;
  TArchiveExtraction &operator=(const TArchiveExtraction &) = delete;

  bool HasSetupProgram(const std::string &archive) override;
  // done gets the failure as the user reads it, empty after a success.
  void Extract(const std::string &archive, const std::string &folder,
               std::function<void(const std::string &error)> done) override;
  // The setup program found among the extracted files is opened, never run.
  void ExtractAndInstall(const std::string &archive) override;

  QProgressDialog *Progress() const { return progress_; }

private:
  void ShowProgress(bool shown);
  void ShowMessage(const std::string &text);

  QWidget &owner_;
  TTranslate translate_;
  TExtractionWorker worker_;
  QPointer<QProgressDialog> progress_;
};

} // namespace velmora
