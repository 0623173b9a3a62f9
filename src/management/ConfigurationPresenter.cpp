/*
 * Drives the Options dialog without its widgets. The constructor loads every value from the
 * settings store, picks the stored dial-up entry, theme and language, and builds the language list
 * from the translations folder. While the dialog is open, SelectTheme, ColorChanged, ResetColors,
 * the proxy finders and SelectLanguage edit Values or write the language choice at once. Save
 * checks the numbers, asks about a changed partial-downloads folder, writes one settings batch,
 * applies autostart, and only then moves the folder. Close stores the dialog's geometry whether or
 * not Save ran.
 */
#include "management/ConfigurationPresenter.h"

#include "management/ProxyFind.h"
#include "platform/AutostartEntry.h"
#include "shell/ReportError.h"
#include "store/SettingDefinitions.h"

#include <algorithm>
#include <map>

namespace velmora {

namespace {

constexpr std::string_view kOptions = setting::kOptions;
constexpr int kDefaultWidth = 500;
constexpr int kDefaultHeight = 400;
constexpr int kDefaultListWidth = 100;

// Lets "/data/parts/" and "/data/parts" compare equal; a lone "/" is kept, because the loop stops
// at size 1.
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

} // namespace

TConfigurationPresenter::TConfigurationPresenter(TConfigurationContext context)
    : context_(std::move(context)), preview_(context_.TranslationsFolder) {
  Values = LoadConfiguration(context_.Settings, context_.Defaults);
  Values.DialUpEntries = context_.DialUpEntries;
  const std::string entry = context_.Settings.ReadString(kOptions, "ModemConnectionEntry", "");
  const auto found = std::find(Values.DialUpEntries.begin(), Values.DialUpEntries.end(), entry);
  // -1 means the stored entry is not among the system's entries; WriteConfiguration later writes
  // the first entry in that case.
  Values.DialUpEntry =
      found == Values.DialUpEntries.end() ? -1 : static_cast<int>(found - Values.DialUpEntries.begin());
  // Loads the stored colours of the theme and sets whether Reset starts enabled.
  SelectTheme(Values.ColorTheme);

  // The list: English, then each file; a file without a name, or whose name another file has too,
  // shows its file name, so every entry can be told apart and chosen.
  languages_.push_back({std::string(kDefaultLanguage), "", std::string(kDefaultLanguage)});
  // Counts how many translation files share each name, so the second loop can tell which names are
  // ambiguous.
  std::map<std::string, int> uses;
  std::vector<TLanguageEntry> files;
  for (const std::string &line : preview_.ListTranslations()) {
    // Each line is name, tab, file. Without a tab, rfind gives npos, and both substr calls return
    // the whole line, so it serves as both name and file.
    const auto tab = line.rfind('\t');
    TLanguageEntry language{line.substr(0, tab), line.substr(tab + 1), {}};
    ++uses[language.Name];
    files.push_back(std::move(language));
  }
  for (TLanguageEntry &language : files) {
    // Example: two files both named "Deutsch" show as "Deutsch (de1.lng)" and "Deutsch (de2.lng)".
    // A file that calls itself English also gets its file name, so it differs from the built-in
    // entry 0.
    language.Shown = language.Name.empty() ? language.File
                     : uses[language.Name] > 1 || language.Name == kDefaultLanguage
                         ? language.Name + " (" + language.File + ")"
                         : language.Name;
    languages_.push_back(std::move(language));
  }
  // The stored choice: its file, else its name, else English (a language whose file is gone).
  const std::string current = context_.Settings.ReadString(kOptions, "CurrentLanguage", kDefaultLanguage);
  const std::string file = context_.Settings.ReadString(kOptions, "TranslationFile", "");
  int byName = -1;
  // Starts at 1 to skip built-in English. An entry whose name and file both match wins at once;
  // otherwise the first entry matching by name alone is remembered.
  for (std::size_t i = 1; i < languages_.size(); ++i) {
    if (languages_[i].Name != current)
      continue;
    if (languages_[i].File == file) {
      selectedLanguage_ = static_cast<int>(i);
      break;
    }
    if (byName < 0)
      byName = static_cast<int>(i);
  }
  // The name-only match counts only when the stored language is not English and no exact match was
  // found.
  if (current != kDefaultLanguage && selectedLanguage_ == 0 && byName > 0)
    selectedLanguage_ = byName;
  // Writes CurrentLanguage back and fills the header, so the stored choice and the shown entry
  // agree.
  SelectLanguage(selectedLanguage_);
}

std::string TConfigurationPresenter::Tr(std::string_view english) const {
  return context_.Translate ? context_.Translate(english) : std::string(english);
}

int TConfigurationPresenter::InitialSection() const {
  const int section = context_.Settings.ReadInteger(kOptions, "Options_SelectedItem", 0);
  // A stored index outside the section list falls back to the first section.
  return section < 0 || section >= static_cast<int>(kConfigurationSections.size()) ? 0 : section;
}

int TConfigurationPresenter::StoredWidth() const {
  // The stored size is clamped, so a stored 10000 opens the dialog 4000 wide.
  return std::clamp(context_.Settings.ReadInteger(kOptions, "ConfigurationFormWidth", kDefaultWidth), 200,
                    4000);
}

int TConfigurationPresenter::StoredHeight() const {
  return std::clamp(context_.Settings.ReadInteger(kOptions, "ConfigurationFormHeight", kDefaultHeight), 150,
                    4000);
}

int TConfigurationPresenter::StoredListWidth() const {
  return std::clamp(context_.Settings.ReadInteger(kOptions, "Options_SectionsListWidth", kDefaultListWidth),
                    20, 2000);
}

TConfigurationPresenter::TEnabling TConfigurationPresenter::Enabling() const {
  return {Values.EnableBrowserIntegration,
          Values.ConnectUsingDialUp,
          Values.UseSchedule,
          !Values.RecurrenceNoEnd,
          Values.UseHTTPProxy,
          Values.UseFTPProxy,
          Values.UseSOCKSProxy,
          Values.VirusChecking,
          Values.ConnectionType == kConnectionTypes.size() - 1};
}

void TConfigurationPresenter::SelectTheme(int theme) {
  Values.ColorTheme = std::clamp(theme, 0, static_cast<int>(kThemes.size()) - 1);
  Values.Colors = LoadThemeColorValues(context_.Settings, Values.ColorTheme);
  // Theme 2 is the one ThemeDefaults maps to kCustomTheme; it has nothing to reset to, so Reset
  // stays off for it. For the other themes, Reset is on when the stored colours differ from the
  // defaults.
  resetEnabled_ =
      Values.ColorTheme != 2 && Values.Colors != ThemeColorArray(ThemeDefaults(Values.ColorTheme));
}

void TConfigurationPresenter::ColorChanged(std::size_t slot, TColor color) {
  if (slot < Values.Colors.size())
    Values.Colors[slot] = color;
  // Any edit enables Reset for a fixed theme, even one that sets a colour back to its default
  // value.
  resetEnabled_ = Values.ColorTheme != 2;
}

void TConfigurationPresenter::ResetColors() {
  if (Values.ColorTheme != 2)
    Values.Colors = ThemeColorArray(ThemeDefaults(Values.ColorTheme));
  resetEnabled_ = false;
}

bool TConfigurationPresenter::FindHttpProxy() {
  // Looks up the system's proxy setting for the "http" scheme. On failure, the address field shows
  // the translated message, while the port and the use box keep their values.
  const auto proxy = FindProxy(ReadProxySettings(context_.Environment), "http");
  if (!proxy) {
    Values.HTTPProxyAddress = Tr("Could not detect proxy settings, please enter manually");
    return false;
  }
  Values.HTTPProxyAddress = proxy->Address;
  Values.HTTPProxyPort = proxy->Port;
  Values.UseHTTPProxy = true;
  return true;
}

bool TConfigurationPresenter::FindFtpProxy() {
  // The same as FindHttpProxy, for the "ftp" scheme and the FTP fields.
  const auto proxy = FindProxy(ReadProxySettings(context_.Environment), "ftp");
  if (!proxy) {
    Values.FTPProxyAddress = Tr("Could not detect proxy settings, please enter manually");
    return false;
  }
  Values.FTPProxyAddress = proxy->Address;
  Values.FTPProxyPort = proxy->Port;
  Values.UseFTPProxy = true;
  return true;
}

void TConfigurationPresenter::SelectLanguage(int index) {
  // An out-of-range index selects English.
  if (index < 0 || index >= static_cast<int>(languages_.size()))
    index = 0;
  selectedLanguage_ = index;
  const TLanguageEntry &language = languages_[static_cast<std::size_t>(index)];
  // Written straight to the store, not batched, so the choice holds even if the dialog is
  // cancelled.
  context_.Settings.WriteString(kOptions, "CurrentLanguage", language.Name);
  header_ = {};
  // English has no file, so TranslationFile keeps whatever it held.
  if (index == 0) {
    header_.Author = "Velmora";
    header_.Introduction = Tr(kLanguageIntroduction);
    return;
  }
  // The entry's own file, not the first whose name merely contains the chosen one.
  context_.Settings.WriteString(kOptions, "TranslationFile", language.File);
  // Set through the running translation first, so the introduction still shows if the chosen file
  // fails to load.
  header_.Introduction = Tr(kLanguageIntroduction);
  if (!preview_.LoadTranslation(language.File))
    return;
  const TTranslation &translation = *preview_.Translation();
  header_.Date = translation.Date;
  header_.Author = translation.Author;
  header_.Email = translation.Email;
  header_.Comment = translation.Comment;
  // Replaced by the introduction as the chosen file translates it, so the user sees the
  // translation being previewed.
  header_.Introduction = preview_.Translate(kLanguageIntroduction);
}

TConfigurationPresenter::TSaveResult TConfigurationPresenter::Save(int selectedSection) {
  // Nothing is written while any number is bad. The first bad field, in enum order, is returned so
  // the dialog can focus it.
  if (auto problem = CheckNumbers(Values, context_.Translate)) {
    context_.Questions.ShowWarning(problem->Text);
    return {false, problem->Field};
  }
  const std::string stored = ReadSetting(context_.Settings, setting::PartialDownloadsDirectory,
                                         context_.Defaults.PartialDownloadsFolder);
  // An emptied field means the stored folder is kept.
  if (Values.PartialDownloadsDirectory.empty())
    Values.PartialDownloadsDirectory = stored;
  // Trailing slashes are ignored, so editing "/a/b" to "/a/b/" does not count as a change.
  const bool folderChanged =
      WithoutTrailingSlash(Values.PartialDownloadsDirectory) != WithoutTrailingSlash(stored);
  bool move = false;
  if (folderChanged) {
    move = context_.Questions.AskYesNo(Tr("You have changed Partial Downloads Directory.") + "\n" +
                                       Tr("Do you want to move partially downloaded files to new directory "
                                          "(downloads will be lost otherwise)?"));
    // Busy downloads block the move. The field is put back to the stored folder, and the dialog
    // stays open because Close is false.
    if (move && context_.FolderMove.DownloadsBusy()) {
      context_.Questions.ShowError(Tr("You have downloads in progress. Pause them first!"));
      Values.PartialDownloadsDirectory = stored;
      return {};
    }
  }

  TSettingsBatch batch;
  // The new folder goes into the batch only when the user declined the move. When moving, the
  // folder is written only after the files have moved; when nothing changed, it is not written at
  // all.
  WriteConfiguration(Values, folderChanged && !move, batch);
  // Clamped so a bad index still names a real section.
  const int section = std::clamp(selectedSection, 0, static_cast<int>(kConfigurationSections.size()) - 1);
  batch.WriteString(kOptions, "Configuration_ActivePage",
                    kConfigurationSections[static_cast<std::size_t>(section)]);
  // If the batch is not written, the dialog stays open, and neither autostart nor the move is
  // attempted.
  if (!context_.Settings.WriteBatch(batch))
    return {};

  ApplyAutostart();
  if (move) {
    const std::string target = Values.PartialDownloadsDirectory;
    // The batch did not include the folder, so on failure the store still holds the old folder and
    // only the field needs restoring.
    const std::string failure = context_.FolderMove.MovePartialDownloads(stored, target);
    if (!failure.empty()) {
      context_.Questions.ShowError(failure);
      Values.PartialDownloadsDirectory = stored;
      return {};
    }
    // Stored only after MovePartialDownloads returned no failure text.
    context_.Settings.WriteString(kOptions, setting::PartialDownloadsDirectory.Name, target);
  }
  return {true, std::nullopt};
}

void TConfigurationPresenter::ApplyAutostart() {
  // An empty autostart path means the entry is never touched.
  if (context_.AutostartFile.empty())
    return;
  // Either writes an entry starting ProgramFile or removes the entry, according to
  // LaunchOnStartup; a failure is shown but does not stop Save.
  const platform::FileResult result =
      Values.LaunchOnStartup ? platform::WriteAutostartEntry(context_.AutostartFile, context_.ProgramFile)
                             : platform::RemoveAutostartEntry(context_.AutostartFile);
  if (!result)
    context_.Questions.ShowError(result.error);
}

void TConfigurationPresenter::Close(int width, int height, int listWidth,
                                    std::optional<int> selectedSection) {
  TSettingsBatch batch;
  batch.WriteInteger(kOptions, "ConfigurationFormWidth", width);
  batch.WriteInteger(kOptions, "ConfigurationFormHeight", height);
  batch.WriteInteger(kOptions, "Options_SectionsListWidth", listWidth);
  // With no section given, the stored selection is left as it was.
  if (selectedSection)
    batch.WriteInteger(kOptions, "Options_SelectedItem", *selectedSection);
  context_.Settings.WriteBatch(batch);
}

} // namespace velmora
