#pragma once

#include "management/ConfigurationValues.h"
#include "platform/Environment.h"
#include "store/Translator.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The answers the Options dialog needs from its user; message boxes in the program, scripts in tests.
class IConfigurationQuestions {
public:
  virtual ~IConfigurationQuestions() = default;
  virtual bool AskYesNo(const std::string &question) = 0; // true only for Yes
  virtual void ShowError(const std::string &text) = 0;
  virtual void ShowWarning(const std::string &text) = 0;
};

// Moving the partial-downloads folder, which belongs to the download system.
class IPartialFolderMove {
public:
  virtual ~IPartialFolderMove() = default;
  // Whether any download is active or joining its parts, so that its files must not move.
  virtual bool DownloadsBusy() const = 0;
  // Moves every record and part file from one folder to the other and stores the new folder.
  // Empty when done; otherwise why not, for the user, with everything back where it was.
  virtual std::string MovePartialDownloads(const std::string &from, const std::string &to) = 0;
};

struct TConfigurationContext {
  TSettingsStore &Settings;
  TTranslate Translate; // the running program's translation
  std::string TranslationsFolder;
  platform::Environment Environment; // the system's proxy for Find
  TConfigurationDefaults Defaults;
  std::vector<std::string> DialUpEntries;
  IConfigurationQuestions &Questions;
  IPartialFolderMove &FolderMove;
  std::string AutostartFile;
  std::string ProgramFile;
};

// One entry of the language list: index 0 is English, which has no file.
struct TLanguageEntry {
  std::string Name; // as CurrentLanguage stores it
  std::string File; // as TranslationFile stores it
  std::string Shown;
};

// What the language section shows about the selected translation.
struct TLanguageHeader {
  std::string Date, Author, Email, Comment;
  std::string Introduction;
};

// Shown through the translator.
inline constexpr const char *kLanguageIntroduction =
    "Below you can choose between the translations currently on your system. Please note that English "
    "is the only language maintained by us; all the others are maintained by users. If you don't find "
    "your language, please visit our web site:";

// The Options dialog without its widgets: what it shows, what enables what, and what OK writes.
class TConfigurationPresenter {
public:
  explicit TConfigurationPresenter(TConfigurationContext context);

  TConfigurationValues Values;

  // The section shown first: the one last selected (the Scheduler button stores its own).
  int InitialSection() const;
  int StoredWidth() const;
  int StoredHeight() const;
  int StoredListWidth() const;

  struct TEnabling {
    bool IntegrateWith;       // the three "Integrate with" boxes
    bool DialUp;              // entry list and its two boxes
    bool SchedulePanel;       // visible
    bool EndDate;             // the "End by:" date
    bool HttpProxy, FtpProxy; // editable
    bool SocksProxy;          // its fields editable and its name-resolving box enabled
    bool AntivirusParameters;
    bool ConnectionSpeed;
  };
  TEnabling Enabling() const;

  // Themes: the stored colours of the chosen theme; Reset is enabled while a fixed theme's colours
  // differ from its defaults.
  void SelectTheme(int theme);
  void ColorChanged(std::size_t slot, TColor color);
  void ResetColors();
  bool ResetEnabled() const { return resetEnabled_; }

  // Fills the proxy fields from the system's setting and checks the use box; false (with the
  // address field saying so) when the system names no proxy for the protocol.
  bool FindHttpProxy();
  bool FindFtpProxy();

  const std::vector<TLanguageEntry> &Languages() const { return languages_; }
  int SelectedLanguage() const { return selectedLanguage_; }
  // Takes effect at once, OK or not: stores the choice and shows the translation's header.
  void SelectLanguage(int index);
  const TLanguageHeader &Header() const { return header_; }

  struct TSaveResult {
    bool Close = false;
    std::optional<TNumberField> Focus; // the field that holds a wrong number
  };
  // OK: checks every section first, then writes every key at once (all or nothing), the autostart
  // entry and, after the user's answer, the partial-downloads folder.
  TSaveResult Save(int selectedSection);
  // Any close: the dialog's size, the list's width and the selected section.
  void Close(int width, int height, int listWidth, std::optional<int> selectedSection);

private:
  std::string Tr(std::string_view english) const;
  void ApplyAutostart();

  TConfigurationContext context_;
  TTranslator preview_; // translations looked at while choosing, apart from the running one
  std::vector<TLanguageEntry> languages_;
  int selectedLanguage_ = 0;
  TLanguageHeader header_;
  bool resetEnabled_ = false;
};

} // namespace velmora
