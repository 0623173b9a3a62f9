#pragma once

#include "shell/Constants.h"
#include "store/RecordDateTime.h"
#include "store/Registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The sections of the Options dialog, in list order; the index is what Options_SelectedItem stores.
// Captions, shown through the translator.
inline constexpr std::array<const char *, 11> kConfigurationSections{
    "Integration", "Folders",        "Download List", "Connection", "Dialogs", "Scheduler",
    "Anti-Virus",  "Proxy/Firewall", "Performance",   "General",    "Language"};
inline constexpr int kSchedulerSection = 5;
inline constexpr int kProxySection = 7;
inline constexpr int kPerformanceSection = 8;

// Entries of the date part lists (index 0 is the empty entry) and of the separator lists.
// The words of the part lists are shown through the translator.
inline constexpr std::array<const char *, 4> kDateParts{"", "Year", "Month", "Day"};
inline constexpr std::array<const char *, 3> kDateDividers{"", "-", "_"};
// Themes by ColorTheme, as their keys name them; shown through the translator.
inline constexpr std::array<const char *, 3> kThemes{"Standard", "Velm", "Custom"};
inline constexpr std::array<const char *, 6> kColorSlots{"Background", "Downloading", "Paused",
                                                         "Done",       "Error",       "Other"};
// The half-hour entries of the scheduler's time lists.
inline constexpr int kHalfHours = 48;

struct TConnectionType {
  const char *Name;
  int32_t Speed; // bits per second; -1 for "Other", whose speed is the user's
};
inline constexpr std::array<TConnectionType, 11> kConnectionTypes{{{"14.4k", 14400},
                                                                   {"28.8k", 28800},
                                                                   {"33.6k", 33600},
                                                                   {"56.6k", 56600},
                                                                   {"ISDN 64k", 64000},
                                                                   {"ISDN 128k", 128000},
                                                                   {"256k Cable/DSL", 256000},
                                                                   {"300k Cable/DSL", 300000},
                                                                   {"512k Cable/DSL", 512000},
                                                                   {"T1", 1500000},
                                                                   {"Other", -1}}};
// The entry a stored ConnectionType selects: an unknown one is "Other".
std::size_t ConnectionTypeIndex(std::string_view name);

// The numeric fields. Each edits one setting, in a unit of its own (the time-out in seconds, the
// speed limit in kilobytes per second), and accepts what the setting's definition accepts.
enum class TNumberField {
  nfMaxSimultaneousDownloads,
  nfSplitParts,
  nfSmallestSplitSize,
  nfTimeOut, // seconds
  nfRetryDelay,
  nfRetryTimes,
  nfMaxConnectionsPerServer,
  nfSpeedLimit, // kilobytes per second, 0: none
  nfConnectionSpeed,
  nfSOCKSProxyPort
};
inline constexpr std::size_t kNumberFieldCount = 10;
// The section whose page shows the field.
int SectionOf(TNumberField field);
struct TNumberRange {
  int64_t Minimum;
  int64_t Maximum;
};
// In the field's unit.
TNumberRange RangeOf(TNumberField field);

// What is wrong with a number field's text, in the user's language; nothing when it is sound.
std::optional<std::string> CheckNumberText(TNumberField field, std::string_view text,
                                           const TTranslate &translate);

// Runs of blanks made one, the ends trimmed, lower case.
std::string NormalizeExtensions(std::string_view text);

// Everything the dialog shows, in the form its controls hold it. Texts and numbers come first and
// the flags last, which keeps the object small; the comments name the sections.
struct TConfigurationValues {
  std::string Extensions;               // Integration
  std::string DefaultDownloadDirectory; // Folders
  std::string PartialDownloadsDirectory;
  std::vector<std::string> DialUpEntries; // Connection
  std::size_t ConnectionType = 3;         // in kConnectionTypes
  std::string AntivirusExecutablePath;    // Anti-virus
  std::string AntivirusExecutableParameters;
  std::string HTTPProxyAddress, HTTPProxyPort, HTTPProxyUser, HTTPProxyPass; // Proxy
  std::string FTPProxyAddress, FTPProxyPort;
  std::string SOCKSProxyAddress, SOCKSProxyUser, SOCKSProxyPass; // its port is a number field
  std::string CaCertificateFile; // Connection: certificates trusted besides the system's
  // Performance (and the connection speed): the texts of the number fields, by TNumberField
  std::array<std::string, kNumberFieldCount> Numbers;
  TDateTime RecurrenceStart = 0; // Scheduler
  TDateTime RecurrenceEnd = 0;
  std::array<TColor, 6> Colors{};    // Download list: the selected theme's, in kColorSlots order
  std::array<int, 3> DateParts{};    // Folders: indexes into kDateParts
  std::array<int, 2> DateDividers{}; // indexes into kDateDividers
  int ColorTheme = 0;
  int DialUpEntry = -1;       // selected index, -1 for none
  int ScheduledStartTime = 0; // half-hour entries
  int ScheduledEndTime = 0;
  std::array<bool, 7> Weekly{}; // Sunday first

  // Integration
  bool LaunchOnStartup = false;
  bool MonitorClipboard = false;
  bool EnableBrowserIntegration = true;
  bool IntegrateWithInternetExplorer = true; // the desktop entry
  bool IntegrateWithNetscape = true;         // Firefox
  bool IntegrateWithOpera = true;            // Chromium-based browsers
  // Folders
  bool DateFolders = false;
  // Download list
  bool DrawProgressBars = true;
  bool GridLines = false;
  bool RemoveSuccessfulDownloadFromList = false;
  bool RemoveUnexistingFilesFromList = true;
  // Connection
  bool AlwaysConnect = true;
  bool ConnectUsingDialUp = false;
  bool AlwaysDownloadWhenConnected = true;
  bool DisconnectAfterDownload = false;
  bool VerifyCertificates = true;
  // Dialogs
  bool ShowSaveDialog = true;
  bool ShowDownloadWindow = true;
  bool ShowCompletedDialog = true;
  bool ShowSystemTrayIcons = false;
  // Scheduler
  bool UseSchedule = false;
  bool RecurrenceNoEnd = true;
  bool RecurrenceEndBy = false;
  // Anti-virus, proxy, performance
  bool VirusChecking = false;
  bool UseHTTPProxy = false;
  bool UseFTPProxy = false;
  bool UseSOCKSProxy = false;
  bool SOCKSProxyRemoteDNS = true;
  bool PassiveMode = false;
  bool TryLocalMirrorlist = true;
  // General
  bool AutoCloseAfterDownloads = false;
  bool MinimizeToTray = false;
  bool ShowDisabledIcon = true;
  bool StartMinimized = false;
  bool CheckForUpdates = true;

  std::string &Number(TNumberField field) { return Numbers[static_cast<std::size_t>(field)]; }
  const std::string &Number(TNumberField field) const { return Numbers[static_cast<std::size_t>(field)]; }
};

// The defaults that come from the system rather than from the key table.
struct TConfigurationDefaults {
  std::string DownloadFolder;
  std::string PartialDownloadsFolder;
  bool SystemProxy = false; // the default of UseHTTPProxy and UseFTPProxy
  TDateTime Now = 0;        // the default of the scheduler's times and dates
};

TConfigurationValues LoadConfiguration(const TSettingsStore &settings,
                                       const TConfigurationDefaults &defaults);
// The stored colours of a theme, each with the theme's default.
std::array<TColor, 6> LoadThemeColorValues(const TSettingsStore &settings, int theme);
const TThemeColors &ThemeDefaults(int theme);
std::array<TColor, 6> ThemeColorArray(const TThemeColors &colors);

// The first number field that is empty or outside its range, with what is wrong.
struct TNumberProblem {
  TNumberField Field;
  std::string Text;
};
std::optional<TNumberProblem> CheckNumbers(const TConfigurationValues &values, const TTranslate &translate);

// Every key the dialog writes, for values that passed CheckNumbers. PartialDownloadsDirectory only
// when withPartialFolder is set (a folder that is being moved is written once the move succeeded).
void WriteConfiguration(const TConfigurationValues &values, bool withPartialFolder, TSettingsBatch &batch);

} // namespace velmora
