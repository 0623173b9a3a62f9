/*
 * Decides what the download-complete dialog offers and carries out its buttons. The constructor
 * checks whether the file is a ".zip" that opens, asks FindSetupProgram whether it holds a setup
 * program, reads the stored dialog size and builds the size line. Open and Close act at once and
 * then close the view. Extraction is handed to worker_, and the dialog closes only in the done
 * callback, once FailureText comes back empty. BeginExtraction refuses while this worker runs or
 * TExtractionWorker::Busy() reports busy.
 */
#include "management/DownloadCompletePresenter.h"

#include "shell/ReportError.h"
#include "store/IndependentGeneralFunctions.h"
#include "store/SettingDefinitions.h"
#include "unzip/ZipReader.h"
#include "unzip/ZipTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace velmora {

namespace {

// FindSetupProgram returns this marker for a file it does not take as a zip archive; an empty
// result means an archive without a setup program.
constexpr std::string_view kNotAZipFile = "NOTAZIPFILE";

// The size of the file as it can be read now; nothing when it cannot be opened.
std::optional<int64_t> ReadableSize(const std::string &path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or similar file, and the descriptor is closed
  // before the fstat result is checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  ::close(fd);
  if (!known)
    return std::nullopt;
  return static_cast<int64_t>(status.st_size);
}

// The parent folder with a trailing slash, for example "/home/u/a.zip" gives "/home/u/".
std::string FolderOf(const std::string &path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

bool HasZipName(const std::string &localFileName) {
  std::string lowered = localFileName;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only the first ".zip" counts. "b.ZIP" lowers to "b.zip", where at 1 plus 4 equals size 5, so
  // it is true. "a.zip.zip" finds at 1, and 5 is not 9, so it is false.
  const std::size_t at = lowered.find(".zip");
  return at != std::string::npos && at + 4 == lowered.size();
}

TDownloadCompletePresenter::TDownloadCompletePresenter(TCompleteDialogContext context,
                                                       ICompleteDialogView &view, std::string url,
                                                       std::string localFileName)
    : Url(std::move(url)), Path(std::move(localFileName)), context_(std::move(context)), view_(view),
      worker_(context_.Loop) {
  GuardedVoid("constructor TForm_DownloadComplete.Create(AOwner: TComponent; aDownloader: TDownloader)", [&] {
    // A damaged archive (one cut short has its first header but no directory) is not offered.
    TZipArchive archive;
    // Both flags stay false unless the name ends in ".zip" and the archive opens with uzrDone. The
    // install button also needs a non-empty setup name.
    if (HasZipName(Path) && archive.Open(Path) == uzrDone) {
      const std::string setup = FindSetupProgram(Path);
      ShowUnZip = setup != kNotAZipFile;
      ShowUnZipAndInstall = ShowUnZip && !setup.empty();
    }
    // The stored dialog size, with 320 by 170 as the defaults.
    Width = context_.Settings.ReadInteger("Options", "DownloadCompleteFormWidth", 320);
    Height = context_.Settings.ReadInteger("Options", "DownloadCompleteFormHeight", 170);
    const std::optional<int64_t> size = ReadableSize(Path);
    // When the file cannot be opened or stat'ed, the line reads the translated "Unknown".
    SizeText = size ? BytesToPresentableString(*size, context_.Words) : Translate("Unknown");
  });
}

void TDownloadCompletePresenter::OpenRun() {
  GuardedVoid("procedure TForm_DownloadComplete.SpeedButton_OpenRunClick(Sender: TObject)", [&] {
    context_.OpenPath(Path);
    view_.CloseDialog();
  });
}

void TDownloadCompletePresenter::OpenFolder() {
  GuardedVoid("procedure TForm_DownloadComplete.SpeedButton_OpenFolderClick(Sender: TObject)", [&] {
    context_.OpenPath(FolderOf(Path));
    view_.CloseDialog();
  });
}

bool TDownloadCompletePresenter::BeginExtraction() {
  // This is the first of two busy checks. The worker's own Extract result is checked again below,
  // and it reports busy with the same message.
  if (worker_.Running() || TExtractionWorker::Busy()) {
    view_.ShowMessage(Translate(DescribeUnzipResult(uzrBusy)));
    return false;
  }
  return true;
}

std::string TDownloadCompletePresenter::FailureText(const TExtractReport &report) const {
  return ExtractionFailureText(report, context_.Translate);
}

void TDownloadCompletePresenter::UnZip() {
  GuardedVoid("procedure TForm_DownloadComplete.SpeedButton_UnZipClick(Sender: TObject)", [&] {
    if (!BeginExtraction())
      return;
    // The chooser starts in the archive's folder. A cancel or an empty choice ends the click with
    // nothing started.
    const std::optional<std::string> folder = view_.ChooseFolder(FolderOf(Path));
    if (!folder || folder->empty())
      return;
    const auto progress = [this](int percent) { view_.SetProgress(percent); };
    // The chosen folder is captured by value, so it is still available when the extraction
    // finishes later. On failure the message is shown and the dialog stays open.
    const auto done = [this, target = *folder](const TExtractReport &report) {
      view_.ShowProgress(false);
      if (const std::string failure = FailureText(report); !failure.empty()) {
        view_.ShowMessage(failure);
        return;
      }
      context_.OpenPath(target);
      view_.CloseDialog();
    };
    if (!worker_.Extract(Path, *folder, progress, done)) {
      view_.ShowMessage(Translate(DescribeUnzipResult(uzrBusy)));
      return;
    }
    // The progress window is shown only after the worker has accepted the job.
    view_.ShowProgress(true);
  });
}

void TDownloadCompletePresenter::UnZipAndInstall() {
  GuardedVoid("procedure TForm_DownloadComplete.SpeedButton_UnZipAndInstallClick(Sender: TObject)", [&] {
    if (!BeginExtraction())
      return;
    const std::string setup = FindSetupProgram(Path);
    // An empty name and the not-a-zip marker both mean there is nothing to install, so nothing is
    // extracted.
    if (setup.empty() || setup == kNotAZipFile) {
      view_.ShowMessage(Translate("Setup.exe or Install.exe not found"));
      return;
    }
    const auto progress = [this](int percent) { view_.SetProgress(percent); };
    const auto done = [this](const TInstallExtraction &result) {
      view_.ShowProgress(false);
      if (const std::string failure = FailureText(result.Report); !failure.empty()) {
        view_.ShowMessage(failure);
        return;
      }
      // The worker's result names the setup program it found after extraction. An empty name gets
      // the same message as above.
      if (result.SetupProgram.empty()) {
        view_.ShowMessage(Translate("Setup.exe or Install.exe not found"));
        return;
      }
      context_.OpenPath(result.SetupProgram);
      view_.CloseDialog();
    };
    if (!worker_.ExtractForInstall(Path, progress, done)) {
      view_.ShowMessage(Translate(DescribeUnzipResult(uzrBusy)));
      return;
    }
    view_.ShowProgress(true);
  });
}

void TDownloadCompletePresenter::Close(bool doNotShowAgain) {
  GuardedVoid("procedure TForm_DownloadComplete.SpeedButton_CloseClick(Sender: TObject)", [&] {
    // This turns the ShowCompletedDialog setting off. The dialog closes either way.
    if (doNotShowAgain)
      context_.Settings.WriteBool(setting::ShowCompletedDialog.Section, setting::ShowCompletedDialog.Name,
                                  false);
    view_.CloseDialog();
  });
}

} // namespace velmora
