/*
 * Drives the Save As window of one new download. Fill proposes a path from the address's file name
 * and its category, then fills the category list; the handlers react to the window's buttons and
 * list. The record and the download are held as pointers that Detach clears, so handlers that open
 * a box check them again afterwards before writing to the record. entries_ mirrors the list shown
 * in the view index for index, which is how a selected index maps back to a category. handled_
 * marks that a button ended the window, so Abort and Ignore do nothing afterwards and Closing no
 * longer aborts the download.
 */
#include "management/FileInfoPresenter.h"

#include "management/FileNames.h"
#include "shell/ReportError.h"
#include "store/GeneralFunctions.h"
#include "store/SettingDefinitions.h"

namespace velmora {

namespace {

// Everything after the last '/', or the whole path when it has none: "/a/b.zip" gives "b.zip", and
// "b.zip" gives itself.
std::string FileNamePart(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Everything up to and including the last '/', empty when there is none: "/a/b.zip" gives "/a/".
std::string FolderPart(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Strips only ' ' at both ends, not tabs, and an all-blank text gives empty. For "  a b " first is
// 2 and the last non-blank is 4, so substr(2, 3) gives "a b".
std::string Trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

// url_ is copied from the record here, so Url and Ignore still have the address after Detach has
// cleared record_.
TFileInfoPresenter::TFileInfoPresenter(TFileInfoContext context, TLocalDownloadinfo &record,
                                       ISaveAsDownload &download, IFileInfoView &view)
    : context_(std::move(context)), record_(&record), download_(&download), view_(view),
      url_(record.Url.Url) {}

// Without a translator the English text comes back unchanged.
std::string TFileInfoPresenter::Tr(std::string_view english) const {
  return context_.Translate ? context_.Translate(english) : std::string(english);
}

// The stored default download folder, read with context_.DefaultDownloadDirectory as its default.
std::string TFileInfoPresenter::DefaultFolder() const {
  return ReadSetting(context_.Settings, setting::DefaultDownloadDirectory, context_.DefaultDownloadDirectory);
}

// Empty when the record is gone or its address has no file name part; otherwise the cleaned name
// FileNameFromUrl derives.
std::string TFileInfoPresenter::UrlFileName() const {
  return record_ != nullptr && !record_->Url.FileName.empty() ? FileNameFromUrl(record_->Url) : std::string();
}

// Maps a list index back to a category by name; -1, out-of-range indices and entry 0, the empty
// no-category entry, give null.
TCategory *TFileInfoPresenter::CategoryOfEntry(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size() || entries_[index].Name.empty())
    return nullptr;
  return context_.Categories.GetByName(entries_[static_cast<std::size_t>(index)].Name);
}

// After this, handlers that check record_ return without acting, and Finish and Closing no longer
// notify the download.
void TFileInfoPresenter::Detach() {
  record_ = nullptr;
  download_ = nullptr;
}

void TFileInfoPresenter::Fill() {
  GuardedVoid("constructor TForm_DownloadFileInfo.Create(AOwner: TComponent; Downloader : TDownloader)", [&] {
    const std::string name = UrlFileName();
    TCategory *category = name.empty() ? nullptr : context_.Categories.GetByFileName(name);
    // The record's category follows the file name before the user touches the list; Schedule keeps
    // this choice.
    record_->Category = category;
    // The category's own folder wins; with no category, or one without a folder, the default
    // download folder is used, in both cases with exactly one trailing slash.
    const std::string folder = WithTrailingSlash(
        category != nullptr && !category->SaveFolder.empty() ? category->SaveFolder : DefaultFolder());
    if (name.empty()) {
      // With no file name the field shows the folder plus the translated "Unknown".
      view_.SetSaveAs(folder + Tr("Unknown"));
    } else {
      ISaveAsDownload &download = *download_;
      // NameTaken is passed so the proposal avoids names of other downloads, including ones whose
      // window is still open.
      view_.SetSaveAs(GetUniqueFileName(
          folder + name, [&download](const std::string &path) { return download.NameTaken(path); }));
    }
    // When the category matched, FillCategories preselects it and, through CategoryChanged, puts
    // the path into its folder again.
    FillCategories(category);
  });
}

void TFileInfoPresenter::FillCategories(const TCategory *selected) {
  // Entry 0 is always the empty no-category entry, so list index i maps to entries_[i].
  entries_.assign(1, TCategoryEntry{});
  int selectedIndex = -1;
  const TTreeNode &root = context_.Categories.CategoriesNode();
  const std::size_t rootLevel = root.Level();
  for (const TTreeNode *node : root.Descendants()) {
    // Only the first node whose caption matches is selected; entries_.size() before the push is
    // the position that node is about to take.
    if (selected != nullptr && node->Caption == selected->Name && selectedIndex < 0)
      selectedIndex = static_cast<int>(entries_.size());
    // Indent counts from the level below the root: a direct child of the root gets 0, a grandchild
    // 2.
    entries_.push_back({node->Caption, static_cast<int>(2 * (node->Level() - rootLevel - 1))});
  }
  view_.SetCategories(entries_, selectedIndex);
  // Selecting a category moves the Save As path into its folder, just as choosing it in the list
  // would.
  if (selectedIndex >= 0)
    CategoryChanged();
}

void TFileInfoPresenter::CategoryChanged() {
  GuardedVoid("procedure TForm_DownloadFileInfo.ComboBoxEx_CategoryChange(Sender: TObject)", [&] {
    // Only the folder of the field changes and its file name is kept: "/dl/a.zip" with category
    // folder "/music" becomes "/music/a.zip".
    const TCategory *category = CategoryOfEntry(view_.SelectedCategory());
    // A category without a folder of its own leaves the path where it is.
    if (category != nullptr && !category->SaveFolder.empty())
      view_.SetSaveAs(WithTrailingSlash(category->SaveFolder) + FileNamePart(view_.SaveAs()));
  });
}

void TFileInfoPresenter::Change() {
  GuardedVoid("procedure TForm_DownloadFileInfo.btnChangeClick(Sender: TObject)", [&] {
    // The field is split to seed the chooser; a field ending in '/' gives an empty name, which is
    // then taken from the address.
    const std::string text = Trimmed(view_.SaveAs());
    std::string folder = FolderPart(text);
    std::string name = FileNamePart(text);
    if (name.empty())
      name = UrlFileName();
    TSaveFileRequest request;
    // The chooser starts in the field's folder, else where it was last left, else in the default
    // download folder.
    if (!folder.empty())
      request.StartFolder = folder;
    else
      request.StartFolder = chooserFolder_.empty() ? DefaultFolder() : chooserFolder_;
    if (name.empty())
      name = Tr("Unknown");
    request.FileName = name;
    // With an extension the chooser offers it as a filter beside all files: "a.tar.gz" gives
    // "(*.gz)" and suffix "gz".
    if (const auto dot = name.rfind('.'); dot != std::string::npos) {
      const std::string extension = name.substr(dot);
      request.Filters = {"(*" + extension + ")", Tr("All files") + " (*)"};
      request.DefaultSuffix = extension.substr(1);
    }
    const std::optional<std::string> chosen = view_.ChooseSaveFile(request);
    // Cancel leaves everything as it was, and so does a record that went away while the chooser
    // was open.
    if (!chosen || record_ == nullptr)
      return;
    view_.SetSaveAs(*chosen);
    // Remembered for the next Change whose field has no folder.
    chooserFolder_ = FolderPart(*chosen);
  });
}

void TFileInfoPresenter::NewCategory() {
  GuardedVoid("procedure TForm_DownloadFileInfo.Button_NewCategoryClick(Sender: TObject)", [&] {
    // Read before the dialog opens: the selected category becomes the parent of the new one.
    const TCategory *chosen = CategoryOfEntry(view_.SelectedCategory());
    const std::optional<TCategoryFields> fields = view_.AskNewCategory();
    if (!fields || record_ == nullptr)
      return;
    // No selection, or the no-category entry, passes no parent.
    TTreeNode *parent = chosen != nullptr ? context_.Categories.GetCategoryNode(*chosen) : nullptr;
    std::unique_ptr<TCategory> category = TCategoryFormPresenter::NewCategory(*fields);
    // Kept by address because ownership moves into the list; comparing it with the lookup by name
    // tells whether the list took it.
    const TCategory &added = *category;
    if (const platform::FileResult result = context_.Categories.Add(std::move(category), true, parent);
        !result) {
      view_.Warn(result.error);
      if (context_.Categories.GetByName(fields->Name) != &added)
        return; // refused; otherwise it is in the list, only the file could not be written
    }
    if (context_.CategoriesChanged)
      context_.CategoriesChanged();
    // Refills the list with the new category selected.
    FillCategories(&added);
    view_.SetSaveAs(WithTrailingSlash(added.SaveFolder) + FileNamePart(view_.SaveAs()));
  });
}

void TFileInfoPresenter::Finish() {
  // handled_ is set before the window is hidden, so a later Closing or Abort does not abort the
  // download.
  handled_ = true;
  view_.CloseWindow();
  if (download_ != nullptr)
    download_->Closed();
}

void TFileInfoPresenter::Start() {
  GuardedVoid("procedure TForm_DownloadFileInfo.btnStartDownloadClick(Sender: TObject)", [&] {
    if (record_ == nullptr)
      return;
    const int selected = view_.SelectedCategory();
    const TSaveAsVerdict verdict = CheckSaveAs();
    // Checked again because CheckSaveAs asks questions, and the download may be detached while
    // they are open.
    if (record_ == nullptr || !verdict.Correct)
      return;
    record_->LocalFileName = verdict.Path;
    // Index -1 keeps the category Fill set, while index 0 clears it, since CategoryOfEntry gives
    // null for the empty entry.
    if (selected >= 0)
      record_->Category = CategoryOfEntry(selected);
    record_->Description = view_.Description();
    download_->Start();
    Finish();
  });
}

TSaveAsVerdict TFileInfoPresenter::CheckSaveAs() {
  // SubmitedInfoCorrect gets the translator, FileNameInUse to spot another unfinished download on
  // the same path, and the home folder for "~/" paths; the view answers its questions.
  ISaveAsDownload &download = *download_;
  return SubmitedInfoCorrect(view_.SaveAs(),
                             {[this](std::string_view english) { return Tr(english); },
                              [&download](const std::string &path) { return download.FileNameInUse(path); },
                              context_.Home},
                             view_);
}

void TFileInfoPresenter::Schedule() {
  GuardedVoid("procedure TForm_DownloadFileInfo.btnDownloadLaterClick(Sender: TObject)", [&] {
    if (record_ == nullptr)
      return;
    const TSaveAsVerdict verdict = CheckSaveAs();
    if (record_ == nullptr || !verdict.Correct)
      return;
    // The category chosen in the list is not applied: the record keeps the one of its file name.
    record_->LocalFileName = verdict.Path;
    record_->Description = view_.Description();
    download_->Schedule();
    Finish();
  });
}

void TFileInfoPresenter::Abort() {
  GuardedVoid("procedure TForm_DownloadFileInfo.btnCancelClick(Sender: TObject)", [&] {
    if (handled_)
      return;
    if (download_ != nullptr)
      download_->Abort();
    Finish();
  });
}

void TFileInfoPresenter::Ignore() {
  GuardedVoid("procedure TForm_DownloadFileInfo.SpeedButton_IgnoreClick(Sender: TObject)", [&] {
    if (handled_)
      return;
    TSettingsStore &settings = context_.Settings;
    // Ignored links are numbered values under "IgnoreLinks": the count goes up by one and the
    // address is stored under the new count, so with count 3 this link becomes entry "4".
    const int32_t count = settings.ReadInteger("IgnoreLinks", "count", 0) + 1;
    settings.WriteInteger("IgnoreLinks", "count", count);
    settings.WriteString("IgnoreLinks", std::to_string(count), url_);
    if (download_ != nullptr)
      download_->Abort();
    Finish();
    // Started for this very link: nothing else is left to do.
    if (!context_.StartupArgument.empty() && context_.StartupArgument == url_ && context_.ExitProgram)
      context_.ExitProgram();
  });
}

void TFileInfoPresenter::Closing() {
  GuardedVoid("procedure TForm_DownloadFileInfo.FormClose(Sender: TObject; var Action: TCloseAction)", [&] {
    // Closed without a button, the download is aborted; after a button handled_ is already set and
    // only Closed is sent.
    if (!handled_ && download_ != nullptr)
      download_->Abort();
    handled_ = true;
    if (download_ != nullptr)
      download_->Closed();
  });
}

} // namespace velmora
