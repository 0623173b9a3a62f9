/*
 * Decides whether the main window may close and whether a handed-over text becomes a download,
 * acting through IShellActions; terminated_ makes termination run once. Also removes orphaned part
 * files from a folder.
 */
#include "management/ShellLifecycle.h"

#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "store/IndependentGeneralFunctions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace velmora {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

} // namespace

// Closing after Exit calls this again and does nothing, so the window state is saved once, and
// before the event loop ends.
void TShellLifecycle::Terminate() {
  if (terminated_)
    return;
  terminated_ = true;
  actions_.DoBeforeTerminate();
  actions_.Terminate();
}

bool TShellLifecycle::FormCloseQuery() {
  return Guarded("procedure TForm_Main.FormCloseQuery(Sender: TObject; var CanClose: Boolean)", [&] {
    if (SessionEnding || terminated_) {
      Terminate();
      return true;
    }
    // With tray minimizing on, closing hides the window and the close is refused.
    if (actions_.MinimizeToTray()) {
      actions_.ToggleTray();
      return false;
    }
    return ExitProgram();
  });
}

bool TShellLifecycle::ExitProgram() {
  return Guarded("function TForm_Main.ExitProgram : boolean", [&] {
    if (!SessionEnding && actions_.AnyDownloadActive() &&
        !actions_.AskYesNo(actions_.Translate("Download(s) in progress. Exit anyway?")))
      return false;
    Terminate();
    return true;
  });
}

void TShellLifecycle::CheckInstances(const std::string &text, const TDownloadExtras &extras) {
  GuardedVoid("procedure TForm_Main.CheckInstances(Sender: TObject)", [&] {
    if (!IsDownloadableUrl(TUrl(text)))
      return;
    // Extras equal to a default-constructed value mean the browser sent nothing along.
    if (extras == TDownloadExtras{})
      actions_.AddDownload(text);
    else
      actions_.AddDownloadWithExtras(text, extras);
  });
}

int CleanUpTempDirectory(const std::string &folder) {
  return Guarded("procedure TForm_Main.CleanUpTempDirectory", [&] {
    std::vector<std::filesystem::path> files;
    std::set<std::string> names;
    std::error_code error;
    // An error on opening or on any step ends the scan; files found so far are still handled.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      // Every name, folders included, is collected so the .dat check sees all of them.
      names.insert(Lower(it->path().filename().string()));
      std::error_code typeError;
      // Symlinks are left out because is_regular_file follows them.
      if (it->is_regular_file(typeError) && !it->is_symlink(typeError))
        files.push_back(it->path());
    }
    int removed = 0;
    for (const std::filesystem::path &file : files) {
      const std::string name = file.filename().string();
      // The base runs to the first dot: "clip.mp4.3" is kept when "clip.dat" exists in any case,
      // such as "CLIP.DAT".
      const std::string base = name.substr(0, name.find('.'));
      if (names.contains(Lower(base) + ".dat") || !IsNumericExtension(name))
        continue;
      std::error_code removeError;
      removed += std::filesystem::remove(file, removeError) ? 1 : 0;
    }
    return removed;
  });
}

} // namespace velmora
