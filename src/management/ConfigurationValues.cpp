/*
 * Maps the Options dialog's fields to and from the settings store. LoadConfiguration reads every
 * key into TConfigurationValues, turning stored words into list indexes and stored numbers into
 * the dialog's units. CheckNumbers and CheckNumberText check the typed numbers against the ranges
 * the settings allow. WriteConfiguration puts every value into one TSettingsBatch, turning indexes
 * back into words and field units back into stored units. The kNumberFields table joins the two
 * directions, giving each number field its setting and its scale; the theme helpers provide each
 * theme's default colours and stored colour keys.
 */
#include "management/ConfigurationValues.h"

#include "store/SettingDefinitions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora {

namespace {

constexpr std::string_view kOptions = setting::kOptions;
// The setting each number field edits, and how many of the setting's units make one of the field's.
struct TNumberFieldSetting {
  const TIntegerSetting *Setting;
  int32_t Scale;
};
// Indexed by casting TNumberField, so the rows must follow that enum's order.
constexpr std::array<TNumberFieldSetting, kNumberFieldCount> kNumberFields{{
    {&setting::MaxSimultaneousDownloads, 1},
    {&setting::SplitParts, 1},
    {&setting::SmallestSplitSize, 1},
    {&setting::TimeOutTime, 1000}, // milliseconds stored, seconds shown
    {&setting::RetryDelay, 1},
    {&setting::RetryTimes, 1},
    {&setting::MaxConnectionsPerServer, 1},
    {&setting::SpeedLimit, 1024}, // bytes per second stored, kilobytes shown
    {&setting::ConnectionSpeed, 1},
    {&setting::SOCKSProxyPort, 1},
}};

const TNumberFieldSetting &FieldSetting(TNumberField field) {
  return kNumberFields[static_cast<std::size_t>(field)];
}

// Index 0 is the "none" entry, and the search starts at 1, so an unknown word and "none" both give
// 0.
int IndexOf(const auto &entries, std::string_view word) {
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (word == entries[i])
      return static_cast<int>(i);
  return 0;
}

// The key is the theme's name, "_Color_" and the slot's name, so each theme keeps its own six
// colours.
std::string ColorKey(int theme, std::size_t slot) {
  return std::string(kThemes[static_cast<std::size_t>(theme)]) + "_Color_" + kColorSlots[slot];
}

// Any index outside 0..count-1 becomes 0.
int ClampIndex(int32_t value, int count) { return value < 0 || value >= count ? 0 : value; }

} // namespace

std::size_t ConnectionTypeIndex(std::string_view name) {
  for (std::size_t i = 0; i < kConnectionTypes.size(); ++i)
    if (name == kConnectionTypes[i].Name)
      return i;
  // An unknown stored name selects the last type, the one whose speed the user types.
  return kConnectionTypes.size() - 1;
}

int SectionOf(TNumberField field) {
  switch (field) {
  case TNumberField::nfConnectionSpeed:
    return 3; // Connection
  case TNumberField::nfSOCKSProxyPort:
    return kProxySection;
  default:
    return kPerformanceSection;
  }
}

TNumberRange RangeOf(TNumberField field) {
  // The setting's minimum is rounded up and its maximum rounded down. Example: Minimum 500 and
  // Maximum 90000 with scale 1000 give 1 to 90, so any field value times the scale stays inside
  // the setting.
  const auto &[definition, scale] = FieldSetting(field);
  // Whole units of the field that the setting can hold.
  return {(int64_t{definition->Minimum} + scale - 1) / scale, int64_t{definition->Maximum} / scale};
}

std::optional<std::string> CheckNumberText(TNumberField field, std::string_view text,
                                           const TTranslate &translate) {
  const auto tr = [&](std::string_view english) {
    return translate ? translate(english) : std::string(english);
  };
  // Text that ParseDigits rejects, including an empty field, gives the "enter a number" message.
  const auto value = ParseDigits(text);
  if (!value)
    return tr("You have to enter a number.");
  const TNumberRange range = RangeOf(field);
  // Example: "0" in a field whose range is 1 to 90 gives "Please enter a number from 1 to 90." in
  // the current translation.
  if (*value < range.Minimum || *value > range.Maximum)
    return tr("Please enter a number from") + " " + std::to_string(range.Minimum) + " " + tr("to") + " " +
           std::to_string(range.Maximum) + ".";
  return std::nullopt;
}

// Example: "  EXE\t\tZip \n" becomes "exe zip". Leading blanks are dropped because result is still
// empty, each run of blanks becomes one space, and the final space is removed. Only ASCII capitals
// are lowered.
std::string NormalizeExtensions(std::string_view text) {
  std::string result;
  for (char c : text) {
    // Tabs and line breaks are blanks too: the field is a memo.
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      if (!result.empty() && result.back() != ' ')
        result += ' ';
    } else {
      result += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  if (!result.empty() && result.back() == ' ')
    result.pop_back();
  return result;
}

const TThemeColors &ThemeDefaults(int theme) {
  // 1 and 2 select their own themes; every other value, including out-of-range ones, falls back to
  // the standard theme.
  return theme == 1 ? kVelmTheme : theme == 2 ? kCustomTheme : kStandardTheme;
}

std::array<TColor, 6> ThemeColorArray(const TThemeColors &colors) {
  // Slot i of this array is the default for the key ColorKey builds from slot i, so this order
  // pairs each default with its key.
  return {colors.Background, colors.Downloading, colors.Paused, colors.Done, colors.Error, colors.Other};
}

std::array<TColor, 6> LoadThemeColorValues(const TSettingsStore &settings, int theme) {
  const auto defaults = ThemeColorArray(ThemeDefaults(theme));
  std::array<TColor, 6> colors{};
  // A colour missing from the store takes the theme's default.
  for (std::size_t slot = 0; slot < colors.size(); ++slot)
    colors[slot] = static_cast<TColor>(
        settings.ReadInteger(kOptions, ColorKey(theme, slot), static_cast<int32_t>(defaults[slot])));
  return colors;
}

TConfigurationValues LoadConfiguration(const TSettingsStore &s, const TConfigurationDefaults &defaults) {
  TConfigurationValues v;
  const auto flag = [&](std::string_view key, bool fallback) { return s.ReadBool(kOptions, key, fallback); };
  const auto text = [&](std::string_view key, std::string_view fallback) {
    return s.ReadString(kOptions, key, fallback);
  };
  v.LaunchOnStartup = flag("LaunchOnStartup", false);
  v.MonitorClipboard = flag("MonitorClipboard", false);
  v.EnableBrowserIntegration = flag("EnableBrowserIntegration", true);
  v.IntegrateWithInternetExplorer = flag("IntegrateWithInternetExplorer", true);
  v.IntegrateWithNetscape = flag("IntegrateWithNetscape", true);
  v.IntegrateWithOpera = flag("IntegrateWithOpera", true);
  // Normalised on reading too, so a hand-edited value shows in the same form the dialog writes.
  v.Extensions = NormalizeExtensions(text("Extensions", setting::Extensions.Default));

  v.DefaultDownloadDirectory = text("DefaultDownloadDirectory", defaults.DownloadFolder);
  v.PartialDownloadsDirectory = text("PartialDownloadsDirectory", defaults.PartialDownloadsFolder);
  v.DateFolders = flag("DateFolders", false);
  const std::array<const char *, 3> dateDefaults{"Month", "Day", "Year"};
  for (std::size_t i = 0; i < v.DateParts.size(); ++i)
    v.DateParts[i] = IndexOf(kDateParts, text("Date" + std::to_string(i + 1), dateDefaults[i]));
  for (std::size_t i = 0; i < v.DateDividers.size(); ++i)
    v.DateDividers[i] = IndexOf(kDateDividers, text("DateDivider" + std::to_string(i + 1), "-"));

  v.DrawProgressBars = flag("DrawProgressBars", true);
  v.GridLines = flag("GridLines", false);
  v.RemoveSuccessfulDownloadFromList = flag("RemoveSuccessfulDownloadFromList", false);
  v.RemoveUnexistingFilesFromList = flag("RemoveUnexistingFilesFromList", true);
  // A stored theme outside the list falls back to theme 0, before its colours are loaded.
  v.ColorTheme = ClampIndex(s.ReadInteger(kOptions, "ColorTheme", 0), static_cast<int>(kThemes.size()));
  v.Colors = LoadThemeColorValues(s, v.ColorTheme);

  // AlwaysConnect and ConnectUsingDialUp are one choice; the dial-up key decides, as its readers do.
  v.ConnectUsingDialUp = flag("ConnectUsingDialUp", false);
  v.AlwaysConnect = !v.ConnectUsingDialUp;
  v.AlwaysDownloadWhenConnected = flag("AlwaysDownloadWhenConnected", true);
  v.DisconnectAfterDownload = flag("DisconnectAfterDownload", false);
  // An unknown stored type selects the last one (see ConnectionTypeIndex).
  v.ConnectionType = ConnectionTypeIndex(text("ConnectionType", "56.6k"));
  v.VerifyCertificates = ReadSetting(s, setting::HTTPSVerifyCertificates);
  v.CaCertificateFile = ReadSetting(s, setting::HTTPSCACertificateFile);

  v.ShowSaveDialog = flag("ShowSaveDialog", true);
  v.ShowDownloadWindow = flag("ShowDownloadWindow", true);
  v.ShowCompletedDialog = flag("ShowCompletedDialog", true);
  v.ShowSystemTrayIcons = flag("ShowSystemTrayIcons", false);

  v.UseSchedule = flag("UseSchedule", false);
  // The times are indexes into the day's half-hour entries; a stored value out of range shows the
  // first entry.
  v.ScheduledStartTime = ClampIndex(s.ReadInteger(kOptions, "ScheduledStartTime", 0), kHalfHours);
  v.ScheduledEndTime = ClampIndex(s.ReadInteger(kOptions, "ScheduledEndTime", 0), kHalfHours);
  const std::array<const char *, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (std::size_t i = 0; i < days.size(); ++i)
    v.Weekly[i] = flag(std::string("ScheduledWeekly_") + days[i], false);
  v.RecurrenceStart = s.ReadDateTime(kOptions, "ScheduledRecurrence_StartTime", defaults.Now);
  // Two radio buttons, one choice; NoEnd decides, as the scheduler reads it.
  v.RecurrenceNoEnd = flag("ScheduledRecurrence_NoEnd", true);
  v.RecurrenceEndBy = !v.RecurrenceNoEnd;
  v.RecurrenceEnd = s.ReadDateTime(kOptions, "ScheduledRecurrence_EndTime", defaults.Now);

  v.VirusChecking = flag("VirusChecking", false);
  v.AntivirusExecutablePath = text("AntivirusExecutablePath", "");
  v.AntivirusExecutableParameters = text("AntivirusExecutableParameters", "");

  // With no stored choice, the HTTP and FTP boxes follow whether the system has a proxy.
  v.UseHTTPProxy = flag("UseHTTPProxy", defaults.SystemProxy);
  v.HTTPProxyAddress = text("HTTPProxyAddress", "");
  v.HTTPProxyPort = text("HTTPProxyPort", "");
  v.HTTPProxyUser = text("HTTPProxyUser", "");
  v.HTTPProxyPass = text("HTTPProxyPass", "");
  v.UseFTPProxy = flag("UseFTPProxy", defaults.SystemProxy);
  v.FTPProxyAddress = text("FTPProxyAddress", "");
  v.FTPProxyPort = text("FTPProxyPort", "");
  v.UseSOCKSProxy = ReadSetting(s, setting::UseSOCKSProxy);
  v.SOCKSProxyAddress = ReadSetting(s, setting::SOCKSProxyAddress);
  v.SOCKSProxyUser = ReadSetting(s, setting::SOCKSProxyUser);
  v.SOCKSProxyPass = ReadSetting(s, setting::SOCKSProxyPass);
  v.SOCKSProxyRemoteDNS = ReadSetting(s, setting::SOCKSProxyRemoteDNS);
  v.PassiveMode = flag("PassiveMode", false);

  for (std::size_t i = 0; i < kNumberFieldCount; ++i) {
    const auto field = static_cast<TNumberField>(i);
    const auto &[definition, scale] = FieldSetting(field);
    // Rounded up, so that a limit of a few bytes stays a limit once the dialog writes it back.
    const int64_t value = (int64_t{ReadSetting(s, *definition)} + scale - 1) / scale;
    const TNumberRange range = RangeOf(field);
    v.Number(field) = std::to_string(std::clamp(value, range.Minimum, range.Maximum));
  }
  v.TryLocalMirrorlist = flag("TryLocalMirrorlist", true);

  v.AutoCloseAfterDownloads = flag("AutoCloseAfterDownloads", false);
  v.MinimizeToTray = flag("MinimizeToTray", false);
  v.ShowDisabledIcon = flag("ShowDisabledIcon", true);
  v.StartMinimized = flag("StartMinimized", false);
  v.CheckForUpdates = flag("CheckForUpdates", true);
  return v;
}

std::optional<TNumberProblem> CheckNumbers(const TConfigurationValues &values, const TTranslate &translate) {
  for (std::size_t i = 0; i < kNumberFieldCount; ++i) {
    const auto field = static_cast<TNumberField>(i);
    // The speed belongs to the hidden connection group and counts only for "Other"; the port of a
    // SOCKS proxy that is off is kept as stored.
    if ((field == TNumberField::nfConnectionSpeed && values.ConnectionType != kConnectionTypes.size() - 1) ||
        (field == TNumberField::nfSOCKSProxyPort && !values.UseSOCKSProxy))
      continue;
    if (auto problem = CheckNumberText(field, values.Numbers[i], translate))
      return TNumberProblem{field, std::move(*problem)};
  }
  return std::nullopt;
}

void WriteConfiguration(const TConfigurationValues &v, bool withPartialFolder, TSettingsBatch &batch) {
  const auto flag = [&](std::string_view key, bool value) { batch.WriteBool(kOptions, key, value); };
  const auto text = [&](std::string_view key, std::string_view value) {
    batch.WriteString(kOptions, key, value);
  };
  const auto number = [&](TNumberField field) {
    const auto &[definition, scale] = FieldSetting(field);
    // Text that does not parse counts as 0, and the cap keeps typed times scale inside int64;
    // ClampSetting then brings the product into the setting's own range. Example: a timeout of
    // "30" is stored as 30000.
    const int64_t typed = std::min<int64_t>(ParseDigits(v.Number(field)).value_or(0), INT32_MAX);
    return ClampSetting(*definition, typed * scale);
  };
  flag("LaunchOnStartup", v.LaunchOnStartup);
  flag("MonitorClipboard", v.MonitorClipboard);
  flag("EnableBrowserIntegration", v.EnableBrowserIntegration);
  flag("IntegrateWithInternetExplorer", v.IntegrateWithInternetExplorer);
  flag("IntegrateWithNetscape", v.IntegrateWithNetscape);
  flag("IntegrateWithOpera", v.IntegrateWithOpera);
  // The memo text is normalised again here, since the field holds what the user typed.
  text("Extensions", NormalizeExtensions(v.Extensions));

  text("DefaultDownloadDirectory", v.DefaultDownloadDirectory);
  // Left out when the folder is unchanged or is being moved; Save writes it after a successful
  // move.
  if (withPartialFolder)
    text("PartialDownloadsDirectory", v.PartialDownloadsDirectory);
  flag("DateFolders", v.DateFolders);
  for (std::size_t i = 0; i < v.DateParts.size(); ++i) {
    const auto entry =
        static_cast<std::size_t>(ClampIndex(v.DateParts[i], static_cast<int>(kDateParts.size())));
    // Entry 0 is written as "none", which LoadConfiguration maps back to 0.
    text("Date" + std::to_string(i + 1), entry == 0 ? "none" : kDateParts[entry]);
  }
  for (std::size_t i = 0; i < v.DateDividers.size(); ++i) {
    const auto entry =
        static_cast<std::size_t>(ClampIndex(v.DateDividers[i], static_cast<int>(kDateDividers.size())));
    text("DateDivider" + std::to_string(i + 1), entry == 0 ? "none" : kDateDividers[entry]);
  }

  flag("DrawProgressBars", v.DrawProgressBars);
  flag("GridLines", v.GridLines);
  flag("RemoveSuccessfulDownloadFromList", v.RemoveSuccessfulDownloadFromList);
  flag("RemoveUnexistingFilesFromList", v.RemoveUnexistingFilesFromList);
  const int theme = ClampIndex(v.ColorTheme, static_cast<int>(kThemes.size()));
  batch.WriteInteger(kOptions, "ColorTheme", theme);
  for (std::size_t slot = 0; slot < v.Colors.size(); ++slot)
    batch.WriteInteger(kOptions, ColorKey(theme, slot), static_cast<int32_t>(v.Colors[slot]));

  // Written as the complement of the dial-up flag, so the two keys never disagree.
  flag("AlwaysConnect", !v.ConnectUsingDialUp);
  flag("ConnectUsingDialUp", v.ConnectUsingDialUp);
  std::string entry;
  if (!v.DialUpEntries.empty())
    entry = v.DialUpEntries[static_cast<std::size_t>(
        v.DialUpEntry < 0 || v.DialUpEntry >= static_cast<int>(v.DialUpEntries.size()) ? 0 : v.DialUpEntry)];
  text("ModemConnectionEntry", entry);
  flag("AlwaysDownloadWhenConnected", v.AlwaysDownloadWhenConnected);
  flag("DisconnectAfterDownload", v.DisconnectAfterDownload);
  flag(setting::HTTPSVerifyCertificates.Name, v.VerifyCertificates);
  text(setting::HTTPSCACertificateFile.Name, v.CaCertificateFile);
  const std::size_t type = std::min(v.ConnectionType, kConnectionTypes.size() - 1);
  text("ConnectionType", kConnectionTypes[type].Name);
  // A type with a fixed speed writes that speed; a negative Speed marks the type whose speed comes
  // from the typed field.
  batch.WriteInteger(kOptions, setting::ConnectionSpeed.Name,
                     kConnectionTypes[type].Speed >= 0 ? kConnectionTypes[type].Speed
                                                       : number(TNumberField::nfConnectionSpeed));

  flag("ShowSaveDialog", v.ShowSaveDialog);
  flag("ShowDownloadWindow", v.ShowDownloadWindow);
  flag("ShowCompletedDialog", v.ShowCompletedDialog);
  flag("ShowSystemTrayIcons", v.ShowSystemTrayIcons);

  flag("UseSchedule", v.UseSchedule);
  const int start = ClampIndex(v.ScheduledStartTime, kHalfHours);
  const int end = ClampIndex(v.ScheduledEndTime, kHalfHours);
  batch.WriteInteger(kOptions, "ScheduledStartTime", start);
  batch.WriteInteger(kOptions, "ScheduledEndTime", end);
  // The time of day of the entry, exactly: the entries are whole half hours.
  batch.WriteDateTime(kOptions, "StartTime", static_cast<double>(start) / kHalfHours);
  batch.WriteDateTime(kOptions, "EndTime", static_cast<double>(end) / kHalfHours);
  const std::array<const char *, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (std::size_t i = 0; i < days.size(); ++i)
    flag(std::string("ScheduledWeekly_") + days[i], v.Weekly[i]);
  batch.WriteDateTime(kOptions, "ScheduledRecurrence_StartTime", v.RecurrenceStart);
  flag("ScheduledRecurrence_NoEnd", v.RecurrenceNoEnd);
  // Written as the complement of NoEnd, so the two radio keys stay one choice.
  flag("ScheduledRecurrence_EndBy", !v.RecurrenceNoEnd);
  batch.WriteDateTime(kOptions, "ScheduledRecurrence_EndTime", v.RecurrenceEnd);

  flag("VirusChecking", v.VirusChecking);
  text("AntivirusExecutablePath", v.AntivirusExecutablePath);
  text("AntivirusExecutableParameters", v.AntivirusExecutableParameters);

  flag("UseHTTPProxy", v.UseHTTPProxy);
  text("HTTPProxyAddress", v.HTTPProxyAddress);
  text("HTTPProxyPort", v.HTTPProxyPort);
  text("HTTPProxyUser", v.HTTPProxyUser);
  text("HTTPProxyPass", v.HTTPProxyPass);
  flag("UseFTPProxy", v.UseFTPProxy);
  text("FTPProxyAddress", v.FTPProxyAddress);
  text("FTPProxyPort", v.FTPProxyPort);
  flag(setting::UseSOCKSProxy.Name, v.UseSOCKSProxy);
  text(setting::SOCKSProxyAddress.Name, v.SOCKSProxyAddress);
  text(setting::SOCKSProxyUser.Name, v.SOCKSProxyUser);
  text(setting::SOCKSProxyPass.Name, v.SOCKSProxyPass);
  flag(setting::SOCKSProxyRemoteDNS.Name, v.SOCKSProxyRemoteDNS);
  flag("PassiveMode", v.PassiveMode);

  for (std::size_t i = 0; i < kNumberFieldCount; ++i) {
    const auto field = static_cast<TNumberField>(i);
    if (field == TNumberField::nfConnectionSpeed) // written with its connection type above
      continue;
    // The port of a SOCKS proxy that is off may hold anything; what is stored stays.
    if (field == TNumberField::nfSOCKSProxyPort && !v.UseSOCKSProxy &&
        CheckNumberText(field, v.Number(field), nullptr))
      continue;
    // Written through the setting's own definition, with the value scaled and clamped by number().
    WriteSetting(batch, *FieldSetting(field).Setting, number(field));
  }
  flag("TryLocalMirrorlist", v.TryLocalMirrorlist);

  flag("AutoCloseAfterDownloads", v.AutoCloseAfterDownloads);
  flag("MinimizeToTray", v.MinimizeToTray);
  flag("ShowDisabledIcon", v.ShowDisabledIcon);
  flag("StartMinimized", v.StartMinimized);
  flag("CheckForUpdates", v.CheckForUpdates);
}

} // namespace velmora
