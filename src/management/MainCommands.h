#pragma once

#include "management/CategoryForm.h"
#include "management/Downloads.h"
#include "management/OptionsCommand.h"
#include "management/ViewTree.h"
#include "store/Categories.h"
#include "store/LocalDownloadInfo.h"
#include "store/Registry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class TServerStats;

// The list and the tree as the commands see them: which records the rows show, by serial.
class ICommandView {
public:
  virtual ~ICommandView() = default;
  // The selected rows, top to bottom.
  virtual std::vector<TRecordSerial> SelectedSerials() const = 0;
  // Every row of the current view, in list order.
  virtual std::vector<TRecordSerial> ShownSerials() const = 0;
  virtual std::optional<TRecordSerial> FocusedSerial() const = 0;
  virtual void FocusList() = 0;
  // The view tree's nodes changed (a category was added, renamed or removed): show them again.
  virtual void TreeChanged() = 0;
  // The hang-up switch changed: the status bar shows it again.
  virtual void UpdateStatusBar() = 0;
};

// The boxes and dialogs the commands open; the widgets fill them in.
class ICommandDialogs {
public:
  virtual ~ICommandDialogs() = default;
  // A Yes/No question titled "Velmora"; true only for Yes.
  virtual bool AskYesNo(const std::string &question) = 0;
  virtual void ShowMessage(const std::string &text) = 0;
  // The Add URL dialog; the text of its box on OK.
  virtual std::optional<std::string> AskUrl() = 0;
  // The Add URL dialog's box shows the address as it was taken.
  virtual void SetUrlText(const std::string &text) = 0;
  // The category dialog for a new category (editing none) or filled from one; the fields it
  // accepted on OK (name free, folder made), none on Cancel.
  virtual std::optional<TCategoryFields> AskCategory(const TCategory *editing) = 0;
  // The Options dialog, on its last page or the one Options_SelectedItem names; true on OK.
  virtual bool ShowOptions() = 0;
  // A folder chooser that can make a new folder; none on Cancel.
  virtual std::optional<std::string> ChooseFolder() = 0;
  virtual void ViewFile(TLocalDownloadinfo &record) = 0;
  virtual void ShowProperties(TLocalDownloadinfo &record) = 0;
  // Opens an address or a file with the desktop's default handler.
  virtual void Callbrowser(const std::string &target) = 0;
};

// Unpacking a downloaded archive, off the loop thread.
class IArchiveTool {
public:
  virtual ~IArchiveTool() = default;
  // Whether the archive holds a setup program.
  virtual bool HasSetupProgram(const std::string &archive) = 0;
  // Extracts every entry into folder; done runs on the loop thread with an error text, empty when
  // everything was extracted.
  virtual void Extract(const std::string &archive, const std::string &folder,
                       std::function<void(const std::string &error)> done) = 0;
  // Extracts into a temporary folder and starts the setup program there.
  virtual void ExtractAndInstall(const std::string &archive) = 0;
};

// Which download commands the focused row allows.
struct TDownloadEnabling {
  bool Extract = false;
  bool ExtractAndInstall = false;
  bool PauseResumeSchedule = false;
  bool ViewAsText = false;
  bool Redownload = false;
  bool Delete = false;
  bool Properties = false;
  bool operator==(const TDownloadEnabling &) const = default;
};

// Which category commands the tree's selected node allows.
struct TCategoryEnabling {
  bool Add = true;
  bool EditDelete = false;
};

struct TMainCommandsContext {
  TDownloadSystem &System;
  TCategoryList &Categories;
  TViewTree &Tree;
  TSettingsStore &Settings;
  ICommandView &View;
  ICommandDialogs &Dialogs;
  IArchiveTool &Archives;
  // What a confirmed Options dialog changes in the running program.
  IOptionsTargets &OptionsTargets;
  // The running program's language, which the Options command may change.
  TTranslator &Translator;
  // A new record for an address, ready for AddDownload.
  std::function<std::unique_ptr<TLocalDownloadinfo>(const std::string &url)> CreateRecord;
  std::string HelpFile;               // the user's guide, an HTML file of the data folder
  TServerStats *Statistics = nullptr; // none: nothing to clear
};

// Every command of the main window's menus, popups, toolbar, keys and double click, apart from any
// widget: the widgets only forward. Commands carry their records as serials and look them up again
// after every question, since downloads finish and leave the list while a question is open.
class TMainCommands {
public:
  explicit TMainCommands(TMainCommandsContext context);

  void AddUrl();
  // A link dropped on the window (or handed in by another intake): a download when it names a file.
  void DropUrl(const std::string &text);
  void Delete();
  void DeleteAll();
  void ClearDoneAndErroneous();
  void Pause();
  void Schedule();
  void Resume();
  void PauseAll();
  void ResumeAll();
  void Redownload();
  // The double click on a row, and Enter in the list.
  void Activate();
  void Extract();
  void ExtractAndInstall();
  void ViewAsText();
  void Properties();

  TDownloadEnabling DownloadEnabling() const;
  TCategoryEnabling CategoryEnabling() const;
  void AddCategory();
  void EditCategory();
  void DeleteCategory();

  void Options();
  void SchedulerSettings();
  void HangUpSwitch();
  void ClearStatistics();

  void Help();
  void ContactPage();
  void DonationPage();
  void TellAFriend();

private:
  TLocalDownloadinfo *Focused() const;
  TCategory *SelectedCategory() const;
  std::string Translate(std::string_view english) const;
  void ExtractTo(const std::string &archive, const std::string &folder);

  TMainCommandsContext context_;
};

// Whether the local file name counts as a zip archive: its first ".zip", ignoring case, ends it.
bool NamesZipArchive(const std::string &localFileName);
// The tell-a-friend mail: no recipient, a subject and a body, percent-encoded.
std::string TellAFriendLink(const TTranslate &translate);

} // namespace velmora
