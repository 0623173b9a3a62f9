/*
 * Carries out the main window's commands on the download system, category list, view tree and
 * dialogs in the context. Record commands take the focused row's serial from the view and resolve
 * it in the system on each call, so no record pointer is held across a question. Category commands
 * remember names and look the category up again after every dialog. Many handlers run inside
 * GuardedVoid or Guarded with a fixed label. DownloadEnabling tells the window which download
 * commands the focused record allows.
 */
#include "management/MainCommands.h"

#include "management/AddUrlAddress.h"

#include "mirrors/ServerStats.h"
#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "store/TextChecks.h"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// The settings section HangUpSwitch reads and writes.
constexpr const char *kOptions = "Options";

// Keeps letters, digits and - _ . ~ and writes every other byte as %XX in upper-case hex: a blank
// becomes %20, a comma %2C.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Passed as unsigned char because isalnum is undefined for negative values other than EOF.
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

} // namespace

bool NamesZipArchive(const std::string &localFileName) {
  const std::string lower = LowerAscii(localFileName);
  // Case is ignored, so "Setup.ZIP" counts, while "a.zip.bak" does not because the match must end
  // the name.
  const std::size_t at = lower.find(".zip");
  return at != std::string::npos && at + 4 == lower.size();
}

std::string TellAFriendLink(const TTranslate &translate) {
  const std::string body = "Velmora, " +
                           translate("a free download manager that's really good! You can find it at:") +
                           " " + std::string(kProductWebSite);
  // No recipient: "mailto:?" goes straight to the query, whose parts are encoded so blanks and
  // punctuation survive in the link.
  return "mailto:?subject=" + PercentEncode(kProgramName) + "&body=" + PercentEncode(body);
}

TMainCommands::TMainCommands(TMainCommandsContext context) : context_(std::move(context)) {}

std::string TMainCommands::Translate(std::string_view english) const {
  return context_.Translator.Translate(english);
}

TLocalDownloadinfo *TMainCommands::Focused() const {
  // No focused row gives null; otherwise the serial is resolved afresh in the system on every
  // call.
  const std::optional<TRecordSerial> focused = context_.View.FocusedSerial();
  return focused ? context_.System.Resolve({*focused}).Get(0) : nullptr;
}

TCategory *TMainCommands::SelectedCategory() const {
  const TTreeNode *selected = context_.Tree.Selected;
  // Only category nodes map to a category; any other tree node gives null.
  if (!context_.Tree.IsCategoryNode(selected))
    return nullptr;
  return context_.Categories.GetByName(selected->Caption);
}

void TMainCommands::AddUrl() {
  GuardedVoid("procedure TForm_Main.SpeedButton_AddURLClick(Sender: TObject)", [&] {
    const std::optional<std::string> text = context_.Dialogs.AskUrl();
    if (!text)
      return;
    const std::optional<std::string> address = AddUrlAddress(*text);
    if (!address)
      return;
    // Text typed without a scheme: the dialog's box is set to the address AddUrlAddress made of
    // it.
    if (text->find("://") == std::string::npos)
      context_.Dialogs.SetUrlText(*address);
    // The record is built from that address, not from the raw text.
    context_.System.AddDownload(context_.CreateRecord(*address));
  });
}

void TMainCommands::DropUrl(const std::string &text) {
  GuardedVoid("procedure TForm_Main.DropURLTarget1Drop(Sender: TObject)", [&] {
    const TUrl url(text);
    // Only addresses IsDownloadableUrl accepts and that name a file become downloads; anything
    // else is dropped silently.
    if (IsDownloadableUrl(url) && !url.FileName.empty())
      context_.System.AddDownload(context_.CreateRecord(text));
  });
}

void TMainCommands::Delete() {
  context_.System.DeleteItems(context_.View.SelectedSerials(), true);
  context_.View.FocusList();
}

void TMainCommands::DeleteAll() {
  context_.System.DeleteItems(context_.View.ShownSerials(), true);
  context_.View.FocusList();
}

void TMainCommands::ClearDoneAndErroneous() { context_.System.ClearDoneAndErroneous(); }

void TMainCommands::Pause() { context_.System.PauseDownloads(context_.View.SelectedSerials()); }

void TMainCommands::Schedule() { context_.System.ScheduleDownloads(context_.View.SelectedSerials()); }

void TMainCommands::Resume() { context_.System.ResumeDownloads(context_.View.SelectedSerials()); }

void TMainCommands::PauseAll() { context_.System.PauseAll(); }

void TMainCommands::ResumeAll() { context_.System.ResumeAll(); }

void TMainCommands::Redownload() {
  context_.System.Redownload(context_.View.SelectedSerials());
  context_.View.FocusList();
}

void TMainCommands::Activate() {
  GuardedVoid("procedure TForm_Main.VDT_DownloadsDblClick(Sender: TObject)", [&] {
    TLocalDownloadinfo *record = Focused();
    if (record == nullptr)
      return;
    TDownloader *downloader = context_.System.AssociatedDownloader(record);
    // A downloader without a pending retry just shows its window.
    if (downloader != nullptr && record->RetryTimer == nullptr) {
      context_.System.ShowDownloadForm(*downloader);
    } else if (record->IsDone()) {
      // A finished zip is extracted, and any other finished file opens with the desktop's handler.
      if (NamesZipArchive(record->LocalFileName))
        Extract();
      else
        context_.Dialogs.Callbrowser(record->LocalFileName);
    } else if (record->StatusState != TStatusState::Queued) {
      // A pending retry starts at once, a stopped download again.
      context_.System.ResumeDownloads({record->Serial});
    }
  });
}

void TMainCommands::Extract() {
  GuardedVoid("procedure TForm_Main.Extract1Click(Sender: TObject)", [&] {
    const TLocalDownloadinfo *record = Focused();
    // The same conditions as DownloadEnabling's Extract flag, so nothing happens on a row where
    // the command is disabled.
    if (record == nullptr || !record->IsDone() || !NamesZipArchive(record->LocalFileName))
      return;
    const std::string archive = record->LocalFileName;
    // The record may leave the list while the chooser is open; the archive is what counts.
    if (const std::optional<std::string> folder = context_.Dialogs.ChooseFolder())
      ExtractTo(archive, *folder);
  });
}

void TMainCommands::ExtractTo(const std::string &archive, const std::string &folder) {
  ICommandDialogs &dialogs = context_.Dialogs;
  const std::string extracted = Translate("File(s) extracted to:") + " " + folder;
  // done captures the dialogs by reference and the message by value, since it runs later on the
  // loop thread after this call has returned.
  context_.Archives.Extract(archive, folder, [&dialogs, extracted](const std::string &error) {
    dialogs.ShowMessage(error.empty() ? extracted : error);
  });
}

void TMainCommands::ExtractAndInstall() {
  GuardedVoid("procedure TForm_Main.ExtractandInstall1Click(Sender: TObject)", [&] {
    const TLocalDownloadinfo *record = Focused();
    // HasSetupProgram is asked only after the cheaper checks pass; without a setup program nothing
    // happens.
    if (record != nullptr && record->IsDone() && NamesZipArchive(record->LocalFileName) &&
        context_.Archives.HasSetupProgram(record->LocalFileName))
      context_.Archives.ExtractAndInstall(record->LocalFileName);
  });
}

void TMainCommands::ViewAsText() {
  GuardedVoid("procedure TForm_Main.ViewAsText1Click(Sender: TObject)", [&] {
    // Only finished records can be viewed.
    if (TLocalDownloadinfo *record = Focused(); record != nullptr && record->IsDone())
      context_.Dialogs.ViewFile(*record);
  });
}

void TMainCommands::Properties() {
  GuardedVoid("procedure TForm_Main.Properties1Click(Sender: TObject)", [&] {
    if (TLocalDownloadinfo *record = Focused())
      context_.Dialogs.ShowProperties(*record);
  });
}

TDownloadEnabling TMainCommands::DownloadEnabling() const {
  return Guarded("procedure TForm_Main.VDT_DownloadsFocusChanged(Sender: TBaseVirtualTree)", [&] {
    TDownloadEnabling enabling;
    const TLocalDownloadinfo *record = Focused();
    if (record == nullptr)
      return enabling;
    const bool done = record->IsDone();
    const bool zip = done && NamesZipArchive(record->LocalFileName);
    // A download joining its parts takes no command until the join has ended.
    const bool joining = context_.System.Joining(*record);
    enabling.Extract = zip;
    enabling.ExtractAndInstall = zip && context_.Archives.HasSetupProgram(record->LocalFileName);
    // Pause, resume and schedule need an unfinished record that is not joining.
    enabling.PauseResumeSchedule = !done && !joining;
    enabling.ViewAsText = done;
    // Allowed for finished, paused and scheduled records and never while joining, so a record
    // still downloading gets false.
    enabling.Redownload = !joining && (done || record->StatusState == TStatusState::Paused ||
                                       record->StatusState == TStatusState::Scheduled);
    enabling.Delete = !joining;
    // Allowed for any focused record, even while joining; with no focus every flag stays false.
    enabling.Properties = true;
    return enabling;
  });
}

TCategoryEnabling TMainCommands::CategoryEnabling() const {
  // Adding is always allowed, while edit and delete need a category node selected.
  return {true, context_.Tree.IsCategoryNode(context_.Tree.Selected)};
}

void TMainCommands::AddCategory() {
  GuardedVoid("procedure TForm_Main.AddCategory1Click(Sender: TObject)", [&] {
    TViewTree &tree = context_.Tree;
    // Nothing selected in the tree: no category is added.
    if (tree.Selected == nullptr)
      return;
    // A selected category node becomes the parent, remembered by name; any other node gives none.
    const std::string parentName =
        tree.IsCategoryNode(tree.Selected) ? tree.Selected->Caption : std::string();
    const std::optional<TCategoryFields> fields = context_.Dialogs.AskCategory(nullptr);
    if (!fields)
      return;
    // The parent is looked up again: it may have gone while the dialog was open.
    TTreeNode *parent = nullptr;
    if (!parentName.empty())
      if (const TCategory *parentCategory = context_.Categories.GetByName(parentName))
        parent = context_.Categories.GetCategoryNode(*parentCategory);
    const platform::FileResult added =
        context_.Categories.Add(TCategoryFormPresenter::NewCategory(*fields), true, parent);
    // A failed add is reported, and the tree is redrawn in both cases.
    if (!added)
      context_.Dialogs.ShowMessage(added.error);
    context_.View.TreeChanged();
  });
}

void TMainCommands::EditCategory() {
  GuardedVoid("procedure TForm_Main.EditCategory1Click(Sender: TObject)", [&] {
    const TCategory *category = SelectedCategory();
    if (category == nullptr)
      return;
    // The name is kept because the pointer may not survive the dialog.
    const std::string oldName = category->Name;
    const std::optional<TCategoryFields> fields = context_.Dialogs.AskCategory(category);
    if (!fields)
      return;
    // Found again by name: it may have been deleted while the dialog was open.
    TCategory *edited = context_.Categories.GetByName(oldName);
    if (edited == nullptr)
      return;
    const platform::FileResult saved = TCategoryFormPresenter::UpdateCategory(
        *fields, *edited, context_.Categories, context_.System.LiveRecords());
    if (!saved)
      context_.Dialogs.ShowMessage(saved.error);
    // Redrawn whether or not the save succeeded.
    context_.View.TreeChanged();
  });
}

void TMainCommands::DeleteCategory() {
  GuardedVoid("procedure TForm_Main.DeleteCategory1Click(Sender: TObject)", [&] {
    const TCategory *category = SelectedCategory();
    if (category == nullptr)
      return;
    const std::string name = category->Name;
    // The question names the category; No leaves everything untouched.
    if (!context_.Dialogs.AskYesNo(Translate("Are you sure that you want to delete the category:") + " " +
                                   name + " " + Translate("and it's sub-categories?")))
      return;
    TCategory *doomed = context_.Categories.GetByName(name);
    if (doomed == nullptr)
      return;
    // The category together with the sub-categories GetSubCategories gives, which every retired
    // record's category is compared against.
    std::vector<TCategory *> removed = context_.Categories.GetSubCategories(*doomed);
    removed.push_back(doomed);
    // Retired records lose the category without a save: their record files are gone for good.
    for (TLocalDownloadinfo *record : context_.System.RetiredRecords())
      if (std::find(removed.begin(), removed.end(), record->Category) != removed.end())
        record->Category = nullptr;
    TViewTree &tree = context_.Tree;
    const TTreeNode *node = context_.Categories.GetCategoryNode(*doomed);
    // When the selection lies within the deleted category's node it moves to the All node before
    // the nodes go.
    if (node != nullptr && node->Contains(tree.Selected))
      tree.Selected = &tree.All();
    const platform::FileResult result = context_.Categories.Remove(doomed, context_.System.LiveRecords());
    if (!result)
      context_.Dialogs.ShowMessage(result.error);
    context_.View.TreeChanged();
  });
}

void TMainCommands::Options() {
  GuardedVoid("procedure TForm_Main.Options1Click(Sender: TObject)", [&] {
    // Besides the dialog, RunOptionsCommand gets the translator and the targets that a confirmed
    // dialog changes.
    RunOptionsCommand(context_.Settings, context_.Translator, context_.OptionsTargets,
                      [this] { return context_.Dialogs.ShowOptions(); });
  });
}

void TMainCommands::SchedulerSettings() {
  GuardedVoid("procedure TForm_Main.SpeedButton_ScheduleClick(Sender: TObject)", [&] {
    RunSchedulerSettingsCommand(context_.Settings, [this] { return context_.Dialogs.ShowOptions(); });
  });
}

void TMainCommands::HangUpSwitch() {
  GuardedVoid("procedure TForm_Main.SpeedButton_OnHangupClick(Sender: TObject)", [&] {
    TSettingsStore &settings = context_.Settings;
    // The switch toggles only on dial-up connections; otherwise the user is told and nothing is
    // written.
    if (!settings.ReadBool(kOptions, "ConnectUsingDialUp", false)) {
      context_.Dialogs.ShowMessage(
          Translate("This feature is only available for non permanent connections.") + "\n" +
          Translate("You can change you connection in the options section."));
      return;
    }
    // Flips the stored value, read as false when never set, so an unset value becomes true.
    settings.WriteBool(kOptions, "DisconnectAfterDownload",
                       !settings.ReadBool(kOptions, "DisconnectAfterDownload", false));
    context_.View.UpdateStatusBar();
  });
}

void TMainCommands::ClearStatistics() {
  GuardedVoid("procedure TForm_Main.DeleteStatistics1Click(Sender: TObject)", [&] {
    // The question is asked first; on No, or with no statistics object, nothing is cleared.
    if (context_.Dialogs.AskYesNo(Translate(
            "Statistics are useful for determining which mirror sites to download from. Are you sure "
            "that you want to clear statistics?")) &&
        context_.Statistics != nullptr)
      context_.Statistics->Clear();
  });
}

void TMainCommands::Help() { context_.Dialogs.Callbrowser(context_.HelpFile); }

void TMainCommands::ContactPage() { context_.Dialogs.Callbrowser(std::string(kContactPage)); }

void TMainCommands::DonationPage() { context_.Dialogs.Callbrowser(std::string(kDonationPage)); }

// Translate goes in as a lambda so the mail text follows the current language.
void TMainCommands::TellAFriend() {
  context_.Dialogs.Callbrowser(
      TellAFriendLink([this](std::string_view english) { return Translate(english); }));
}

} // namespace velmora
