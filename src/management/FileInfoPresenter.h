#pragma once

#include "management/CategoryForm.h"
#include "management/SaveAsValidation.h"
#include "store/Categories.h"
#include "store/LocalDownloadInfo.h"
#include "store/Registry.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One line of the category list: an empty Name is the entry for no category.
struct TCategoryEntry {
  std::string Name;
  int Indent = 0; // 0 for the first level, 2 more per deeper level
  friend bool operator==(const TCategoryEntry &, const TCategoryEntry &) = default;
};

// What the save-file chooser is asked for.
struct TSaveFileRequest {
  std::string StartFolder;
  std::string FileName;             // proposed
  std::vector<std::string> Filters; // "(*.zip)", "All files (*)"; none: every file
  std::string DefaultSuffix;        // without the dot
};

// The Save As window as its decisions see it: its fields, its choosers and its boxes.
class IFileInfoView : public ISaveAsQuestions {
public:
  virtual std::string SaveAs() const = 0;
  virtual void SetSaveAs(const std::string &path) = 0;
  virtual std::string Description() const = 0;
  // The index of the chosen entry of the category list, -1 for none.
  virtual int SelectedCategory() const = 0;
  virtual void SetCategories(const std::vector<TCategoryEntry> &entries, int selected) = 0;
  // The chosen path, or nothing when the user cancelled. It asks nothing about overwriting.
  virtual std::optional<std::string> ChooseSaveFile(const TSaveFileRequest &request) = 0;
  // The category dialog in add mode: its accepted fields, or nothing when cancelled.
  virtual std::optional<TCategoryFields> AskNewCategory() = 0;
  // Hides the window.
  virtual void CloseWindow() = 0;
};

// The download system's side of one new download whose Save As choice is open.
class ISaveAsDownload {
public:
  virtual ~ISaveAsDownload() = default;
  // Starts it now or queues it.
  virtual void Start() = 0;
  // The record waits for the scheduler.
  virtual void Schedule() = 0;
  virtual void Abort() = 0;
  // The window is closed: the download system may let go of what it no longer needs.
  virtual void Closed() = 0;
  // Whether another unfinished download saves to exactly this name.
  virtual bool FileNameInUse(const std::string &path) const = 0;
  // Whether another download, also one whose choice is still open, has this name (without case).
  virtual bool NameTaken(const std::string &path) const = 0;
};

struct TFileInfoContext {
  TSettingsStore &Settings;
  TCategoryList &Categories;
  TTranslate Translate;
  std::string DefaultDownloadDirectory; // the default of that setting: the user's download folder
  std::string Home;                     // what a leading "~/" stands for
  std::string StartupArgument;          // the program's first command-line argument
  std::function<void()> ExitProgram;    // the exit procedure, when the program was started for a link
  std::function<void()> CategoriesChanged;
};

// The decisions of the Save As window of a new download, apart from any window: where the file
// goes, in which category, with which description, and whether it starts now, waits for the
// scheduler, is aborted or its link ignored for good.
//
// The download may go away while a box of a handler is open (the download system lets go of it):
// Detach says so, and every handler checks after each answer before it acts.
class TFileInfoPresenter {
public:
  TFileInfoPresenter(TFileInfoContext context, TLocalDownloadinfo &record, ISaveAsDownload &download,
                     IFileInfoView &view);

  // Fills the window: the address, the proposed path and the category list.
  void Fill();
  const std::string &Url() const { return url_; }
  const std::vector<TCategoryEntry> &Entries() const { return entries_; }

  void CategoryChanged();
  // "Change...": the file chooser.
  void Change();
  // "New...": a category made with the category dialog.
  void NewCategory();
  void Start();
  void Schedule();
  void Abort();
  void Ignore();
  // Closed by the title bar: aborts unless a button has dealt with the download.
  void Closing();

  void Detach();
  bool Handled() const { return handled_; }

private:
  std::string Tr(std::string_view english) const;
  std::string DefaultFolder() const;
  std::string UrlFileName() const;
  TCategory *CategoryOfEntry(int index) const;
  void FillCategories(const TCategory *selected);
  // Ends the window after a button: marks it handled, hides it, tells the download system.
  // The Save As field checked as Start and Schedule need it; the questions may take a while.
  TSaveAsVerdict CheckSaveAs();
  void Finish();

  TFileInfoContext context_;
  TLocalDownloadinfo *record_;
  ISaveAsDownload *download_;
  IFileInfoView &view_;
  std::string url_;
  std::vector<TCategoryEntry> entries_;
  std::string chooserFolder_; // where the chooser was left last time
  bool handled_ = false;
};

} // namespace velmora
