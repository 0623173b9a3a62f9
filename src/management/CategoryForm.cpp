/*
 * Runs the add or edit category dialog. AddMode or EditMode fills the fields and remembers the
 * edited category by name, and Ok must follow one of them. Ok checks the name and the folder, may
 * ask to create the folder, and adds typed extensions to the "Extensions" setting. Accepted fields
 * then become a category through NewCategory or UpdateCategory.
 */
#include "management/CategoryForm.h"

#include "management/FileNames.h"
#include "shell/ReportError.h"
#include "store/LocalDownloadInfo.h"
#include "store/SettingDefinitions.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace velmora {

namespace {

std::string Trimmed(const std::string &text) {
  // Only spaces are trimmed, not tabs.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Lower(std::string text) {
  // Only ASCII A to Z are lowered; other bytes, including UTF-8, stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

} // namespace

std::string TCategoryFormPresenter::Tr(std::string_view english) const {
  return context_.Translate ? context_.Translate(english) : std::string(english);
}

std::string TCategoryFormPresenter::DefaultFolder() const {
  return ReadSetting(context_.Settings, setting::DefaultDownloadDirectory, context_.DefaultDownloadDirectory);
}

TCategoryFields TCategoryFormPresenter::AddMode() {
  editing_.reset();
  TCategoryFields fields;
  fields.ShowCompleteDialog = context_.Settings.ReadBool("Options", "ShowCompletedDialog", true);
  // Saving without a dialog is the reverse of the global "ShowSaveDialog" option.
  fields.AutoSave = !context_.Settings.ReadBool("Options", "ShowSaveDialog", true);
  return fields;
}

TCategoryFields TCategoryFormPresenter::EditMode(const TCategory &category) {
  // The edited category is kept by name, not by pointer. An empty name means no category is being
  // edited, so the name check treats the entry as new.
  editing_ = category.Name.empty() ? std::nullopt : std::optional<std::string>(category.Name);
  TCategoryFields fields;
  fields.Name = category.Name;
  for (const std::string &extension : category.Extensions)
    fields.Extensions += extension + " ";
  fields.Folder = category.SaveFolder;
  // The trailing slash is dropped unless the folder is just "/".
  if (fields.Folder.size() > 1 && fields.Folder.back() == '/')
    fields.Folder.pop_back();
  fields.AutoSave = category.AutoSave;
  fields.ShowCompleteDialog = category.ShowCompleteDialog;
  return fields;
}

TCategoryVerdict TCategoryFormPresenter::Ok(TCategoryFields &fields, ICategoryQuestions &questions) {
  TCategoryVerdict verdict;
  GuardedVoid("procedure TForm_AddCategory.BitBtn_OKClick(Sender: TObject)", [&] {
    const std::string name = Trimmed(fields.Name);
    // If the category was renamed or removed meanwhile, this is null and the name is checked as if
    // it were new.
    const TCategory *editing = editing_ ? context_.Categories.GetByName(*editing_) : nullptr;
    bool nameAccepted = false;
    if (name.empty()) {
      verdict.NameHint = Tr("Please type a category name.");
      verdict.Focus = TCategoryVerdict::TField::Name;
    } else if (const std::string problem = context_.Categories.NameProblem(name, editing, context_.Translate);
               !problem.empty()) {
      questions.Warn(problem);
      verdict.Focus = TCategoryVerdict::TField::Name;
    } else {
      nameAccepted = true;
    }
    const std::string typed = Trimmed(fields.Folder);
    // The folder is checked even when the name failed, so both hints can appear at once; focus
    // goes to the first bad field.
    if (typed.empty()) {
      verdict.FolderHint = Tr("Please choose a directory.");
      if (verdict.Focus == TCategoryVerdict::TField::None)
        verdict.Focus = TCategoryVerdict::TField::Folder;
      return;
    }
    if (!nameAccepted)
      return;
    // The folder is resolved, and possibly created, only after the name is accepted.
    const std::string folder = AcceptedFolder(typed, questions);
    if (folder.empty()) {
      verdict.Focus = TCategoryVerdict::TField::Folder;
      return;
    }
    // Fields are rewritten only on acceptance, with the trimmed name and the resolved folder.
    fields.Name = name;
    fields.Folder = folder;
    AddToExtensionsSetting(fields.Extensions);
    verdict.Accepted = true;
  });
  return verdict;
}

std::string TCategoryFormPresenter::AcceptedFolder(const std::string &typed,
                                                   ICategoryQuestions &questions) const {
  std::string folder = typed;
  // With Home "/home/u", "~/x" becomes "/home/u/x". With no Home, "~/x" stays relative and so ends
  // up below the download folder.
  if (folder.rfind("~/", 0) == 0 && !context_.Home.empty())
    folder = WithTrailingSlash(context_.Home) + folder.substr(2);
  // A folder name alone means one below the download folder, never one below wherever the
  // program happened to be started.
  if (!std::filesystem::path(folder).is_absolute())
    folder = WithTrailingSlash(DefaultFolder()) + folder;
  // "/a/b//" becomes "/a/b", while "/" is kept as it is.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  std::error_code error;
  // The error_code form never throws; a failed check reads as "not a directory".
  if (std::filesystem::is_directory(folder, error))
    return folder;
  if (!questions.AskYesNo(Tr("The directory") + " " + folder + " " +
                          Tr("doesn't exist. Do you want to create it?")))
    return {};
  std::filesystem::create_directories(folder, error);
  // The folder is checked again after creation, because a creation that reports no error must
  // still have left a directory.
  if (error || !std::filesystem::is_directory(folder, error)) {
    // Said in a box: the typed folder stays in the field to be corrected.
    questions.Warn(Tr("The directory couldn't be created."));
    return {};
  }
  return folder;
}

void TCategoryFormPresenter::AddToExtensionsSetting(const std::string &extensions) const {
  std::string list =
      context_.Settings.ReadString("Options", "Extensions", std::string(kDefaultExtensionList));
  std::istringstream words(Trimmed(extensions));
  // A word found anywhere in the list, even inside another ("mp" in "mp3"), is not added.
  for (std::string word; words >> word;)
    if (Lower(list).find(Lower(word)) == std::string::npos)
      list += " " + word;
  // The whole list is stored trimmed and lowered, including words that were already in it.
  context_.Settings.WriteString("Options", "Extensions", Lower(Trimmed(list)));
}

std::unique_ptr<TCategory> TCategoryFormPresenter::NewCategory(const TCategoryFields &fields) {
  auto category = std::make_unique<TCategory>();
  category->SetName(fields.Name);
  category->SetExtensions(fields.Extensions);
  category->SetSaveFolder(fields.Folder);
  category->SetAutoSave(fields.AutoSave);
  category->SetShowCompleteDialog(fields.ShowCompleteDialog);
  return category;
}

platform::FileResult TCategoryFormPresenter::UpdateCategory(const TCategoryFields &fields,
                                                            TCategory &category, TCategoryList &categories,
                                                            const TLDIList &records) {
  if (fields.Name != category.Name)
    if (platform::FileResult renamed = categories.Rename(category, fields.Name, records); !renamed)
      return renamed;
  category.SetExtensions(fields.Extensions);
  category.SetSaveFolder(fields.Folder);
  category.SetAutoSave(fields.AutoSave);
  category.SetShowCompleteDialog(fields.ShowCompleteDialog);
  // The whole category list is saved, and that save's result is what the caller sees.
  return categories.SaveToFile();
}

} // namespace velmora
