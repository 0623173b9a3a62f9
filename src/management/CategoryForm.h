#pragma once

#include "platform/FileContents.h"
#include "shell/Constants.h"
#include "store/Categories.h"
#include "store/Registry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class TLDIList;

// The extensions the program takes over when the user has set none.
inline constexpr std::string_view kDefaultExtensionList =
    "exe arj rar lzh z gz gzip zip tar bin mp3 avi mpg mpeg qt plj asf mov wma wmv r0* r1* a0* a1* tif tiff "
    "ogg";

// What the category dialog shows and the user edits.
struct TCategoryFields {
  std::string Name;
  std::string Extensions; // blank-separated
  std::string Folder;
  bool AutoSave = false;
  bool ShowCompleteDialog = true;
};

// The message boxes of the category dialog.
class ICategoryQuestions {
public:
  virtual ~ICategoryQuestions() = default;
  // true only for Yes.
  virtual bool AskYesNo(const std::string &question) = 0;
  virtual void Warn(const std::string &text) = 0;
};

// The outcome of OK: accepted, or refused with what an empty field should say and where the
// focus goes.
struct TCategoryVerdict {
  enum class TField { None, Name, Folder };
  bool Accepted = false;
  TField Focus = TField::None;
  std::string NameHint;   // shown in the empty name field
  std::string FolderHint; // shown in the empty folder field
};

struct TCategoryFormContext {
  TSettingsStore &Settings;
  const TCategoryList &Categories;
  TTranslate Translate;
  std::string DefaultDownloadDirectory; // the default of that setting: the user's download folder
  std::string Home;                     // what a leading "~/" stands for
};

// The decisions of the category dialog in add and in edit mode, apart from any window.
class TCategoryFormPresenter {
public:
  explicit TCategoryFormPresenter(TCategoryFormContext context) : context_(std::move(context)) {}

  // A new category: empty fields, the flags as the settings give them to new categories.
  TCategoryFields AddMode();
  // An existing category; an unnamed one counts as new.
  TCategoryFields EditMode(const TCategory &category);
  bool Adding() const { return !editing_; }

  // Checks the fields; a folder that is missing is made after a question, one that is not absolute
  // lands below the default download folder, and fields.Folder becomes the full folder. Once
  // accepted, the extensions join the program's Extensions setting.
  TCategoryVerdict Ok(TCategoryFields &fields, ICategoryQuestions &questions);

  // A category made from accepted fields.
  static std::unique_ptr<TCategory> NewCategory(const TCategoryFields &fields);
  // Writes accepted fields into the edited category (renaming it re-saves its records) and saves
  // the category list.
  static platform::FileResult UpdateCategory(const TCategoryFields &fields, TCategory &category,
                                             TCategoryList &categories, const TLDIList &records);

private:
  std::string Tr(std::string_view english) const;
  std::string DefaultFolder() const;
  // The folder as the category will keep it, or empty after a refusal (the user was told).
  std::string AcceptedFolder(const std::string &typed, ICategoryQuestions &questions) const;
  void AddToExtensionsSetting(const std::string &extensions) const;

  TCategoryFormContext context_;
  // The edited category's name: it is looked up again on OK, as it may have gone meanwhile.
  std::optional<std::string> editing_;
};

} // namespace velmora
