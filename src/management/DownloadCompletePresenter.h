#pragma once

#include "management/ExtractionWorker.h"
#include "shell/Constants.h"
#include "store/Registry.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// What the download-complete dialog asks of its window.
class ICompleteDialogView {
public:
  virtual ~ICompleteDialogView() = default;
  // The folder chooser, starting at start; nothing when the user cancels.
  virtual std::optional<std::string> ChooseFolder(const std::string &start) = 0;
  // A message that returns at once; the dialog stays open.
  virtual void ShowMessage(const std::string &text) = 0;
  // The progress window of an extraction, whose Cancel (or Escape) calls CancelExtraction.
  virtual void ShowProgress(bool shown) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void CloseDialog() = 0;
};

struct TCompleteDialogContext {
  platform::EventLoop &Loop;
  TSettingsStore &Settings;
  const TConstants &Words;
  TTranslate Translate;
  // Opens a file or folder with the user's default application; nothing is ever run directly.
  std::function<void(const std::string &)> OpenPath;
};

// The decisions of the download-complete dialog: which buttons it offers, the size line, and
// what each button does. Extraction runs on a worker; the folder is opened and the setup program
// started only after the archive extracted without a failure, else the failure is shown.
class TDownloadCompletePresenter {
public:
  TDownloadCompletePresenter(TCompleteDialogContext context, ICompleteDialogView &view, std::string url,
                             std::string localFileName);

  std::string Url, Path, SizeText;
  bool ShowUnZip = false, ShowUnZipAndInstall = false;
  int Width = 0, Height = 0;

  void OpenRun();
  void OpenFolder();
  void UnZip();
  void UnZipAndInstall();
  // The Close button and Escape; the title bar's close button does not call this.
  void Close(bool doNotShowAgain);
  void CancelExtraction() { worker_.Cancel(); }
  bool Extracting() const { return worker_.Running(); }

private:
  std::string Translate(std::string_view english) const { return context_.Translate(english); }
  // Checks the one-extraction rule and shows the progress; false (told) when busy.
  bool BeginExtraction();
  // The failure of an extraction as the user reads it; empty when it fully worked.
  std::string FailureText(const TExtractReport &report) const;

  TCompleteDialogContext context_;
  ICompleteDialogView &view_;
  TExtractionWorker worker_;
};

// Whether the name is a zip archive by its name: ".zip", without case, first found at its end.
bool HasZipName(const std::string &localFileName);

} // namespace velmora
