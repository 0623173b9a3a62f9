/*
 * Runs the archive commands on a background task, with the extraction in the work function and its
 * result handled by a second function. Extract turns the extraction report into error text for the
 * caller's done callback. ExtractAndInstall runs the setup program that was found, or reports the
 * archive's error. No progress is shown and no busy check is made here.
 */
#include "ui/ArchiveWorker.h"

#include "integration/RunFile.h"
#include "shell/ReportError.h"
#include "unzip/Unzip.h"

namespace velmora {

bool TArchiveWorker::HasSetupProgram(const std::string &archive) {
  // Reads the archive's directory only, which is short enough for the focus change that asks.
  const std::string setup = FindSetupProgram(archive);
  // Both an empty result and the marker string count as having no setup program.
  return !setup.empty() && setup != "NOTAZIPFILE";
}

void TArchiveWorker::Extract(const std::string &archive, const std::string &folder,
                             std::function<void(const std::string &error)> done) {
  // archive and folder are captured by value because the work runs after this call returns. An
  // empty error text means the extraction succeeded.
  task_.Run<std::string>([archive, folder] { return ExtractArchive(archive, folder).ErrorText(); },
                         [done = std::move(done)](const std::string &error) { done(error); });
}

void TArchiveWorker::ExtractAndInstall(const std::string &archive) {
  task_.Run<TInstallExtraction>([archive] { return ExtractForInstall(archive); },
                                [archive](const TInstallExtraction &extraction) {
                                  // With no setup program found, the error is reported prefixed
                                  // with the archive path, as in "a.zip: <error text>".
                                  if (!extraction.SetupProgram.empty())
                                    RunFile({extraction.SetupProgram});
                                  else
                                    ReportError(
                                        "procedure TForm_Main.ExtractandInstall1Click(Sender: TObject)",
                                        archive + ": " + extraction.Report.ErrorText());
                                });
}

} // namespace velmora
