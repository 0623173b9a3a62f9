/*
 * Tests the settings dialog's presenter and the commands that run it, against an in-memory
 * settings store. The presenter reads the stored options into TConfigurationValues as the dialog
 * shows them, checks and writes them back in one batch on Save, and asks, warns or moves the
 * partial-downloads folder through scripted fakes. Other cases cover number ranges and their
 * messages, theme colours, proxy lookup from text and the environment, and which controls are
 * enabled. They also cover the autostart entry, the list of translation files, and the options
 * command that applies settings and asks to restart after a language change.
 */
#include "management/ConfigurationPresenter.h"
#include "management/OptionsCommand.h"
#include "management/ProxyFind.h"
#include "platform/SettingsDatabase.h"
#include "store/SettingDefinitions.h"
#include "support/ExpectReports.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sqlite3.h>

namespace velmora::testing {
namespace {

constexpr std::string_view kOptions = "Options";

// Answers scripted in advance; every question and message is kept.
class ScriptedQuestions : public IConfigurationQuestions {
public:
  bool AskYesNo(const std::string &question) override {
    asked.push_back(question);
    return yes;
  }
  void ShowError(const std::string &text) override { errors.push_back(text); }
  void ShowWarning(const std::string &text) override { warnings.push_back(text); }
  bool yes = false;
  std::vector<std::string> asked, errors, warnings;
};

// Stands in for moving partial downloads. busy answers DownloadsBusy, every move is logged, and
// failure is returned as the move's error text, where an empty string means the move worked.
class RecordingMove : public IPartialFolderMove {
public:
  bool DownloadsBusy() const override { return busy; }
  std::string MovePartialDownloads(const std::string &from, const std::string &to) override {
    moves.emplace_back(from, to);
    return failure;
  }
  bool busy = false;
  std::string failure;
  std::vector<std::pair<std::string, std::string>> moves;
};

// A translator of its own: German for the texts the tests look at.
std::string German(std::string_view english) {
  static const std::map<std::string_view, std::string> words{
      {"to", "bis"}, {"Please enter a number from", "Bitte eine Zahl von"}};
  const auto found = words.find(english);
  return found == words.end() ? std::string(english) : found->second;
}

class ConfigurationTest : public ::testing::Test {
protected:
  // The translations folder must exist before the presenter lists languages from it.
  ConfigurationTest() { std::filesystem::create_directories(folder.path() / "Translations"); }

  // Builds a presenter on the shared store. The environment map stands in for environment lookups,
  // and the defaults are the download folders, the recurrence start 40000.25 and the autostart
  // entry path the tests check.
  TConfigurationPresenter Presenter(const std::map<std::string, std::string> &environment = {}) {
    return TConfigurationPresenter(TConfigurationContext{
        settings, nullptr, (folder.path() / "Translations").string(),
        [environment](const std::string &name) -> std::optional<std::string> {
          const auto found = environment.find(name);
          return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        TConfigurationDefaults{"/home/u/Downloads", "/data/Partial Downloads", false, 40000.25}, dialUp,
        questions, move, folder.file("autostart/velmora.desktop"), "/opt/velmora/bin/velmora"});
  }

  void Translation(const std::string &file, const std::string &text) {
    WriteWholeFile(folder.path() / "Translations" / file, text);
  }

  TempDir folder;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  std::vector<std::string> dialUp;
  ScriptedQuestions questions;
  RecordingMove move;
};

TEST_F(ConfigurationTest, AnEmptyStoreShowsEveryDefault) {
  const TConfigurationValues v = Presenter().Values;
  // Ten number fields, each kept as the text the dialog shows.
  EXPECT_EQ(v.Numbers,
            (std::array<std::string, 10>{"3", "4", "100", "30", "30", "10", "8", "0", "0", "1080"}));
  EXPECT_EQ(v.DateParts, (std::array<int, 3>{2, 3, 1})) << "Month, Day, Year";
  EXPECT_EQ(v.DateDividers, (std::array<int, 2>{1, 1}));
  EXPECT_EQ(v.Extensions.substr(0, 12), "exe arj rar ");
  EXPECT_EQ(v.DefaultDownloadDirectory, "/home/u/Downloads");
  EXPECT_EQ(v.PartialDownloadsDirectory, "/data/Partial Downloads");
  EXPECT_EQ(v.Colors, ThemeColorArray(kStandardTheme));
  EXPECT_EQ(kConnectionTypes[v.ConnectionType].Name, std::string("56.6k"));
  EXPECT_TRUE(v.AlwaysConnect && !v.ConnectUsingDialUp && v.RecurrenceNoEnd && !v.RecurrenceEndBy);
  EXPECT_TRUE(v.EnableBrowserIntegration && v.IntegrateWithNetscape && v.ShowDisabledIcon &&
              v.CheckForUpdates);
  EXPECT_FALSE(v.UseHTTPProxy || v.UseFTPProxy || v.UseSOCKSProxy || v.LaunchOnStartup || v.UseSchedule);
  EXPECT_TRUE(v.SOCKSProxyRemoteDNS);
  EXPECT_EQ(v.RecurrenceStart, 40000.25);
}

// Stored values are converted for the dialog. The 45000 timeout shows as 45, and a SpeedLimit of
// 1000 shows as 1 because 1000/1024 rounds up. SplitParts 500 is pulled down to 32 and a port of
// 99999 to 65535. Date entries map "none" to index 0, and an unknown connection type maps to
// "Other".
TEST_F(ConfigurationTest, StoredValuesAreShownInTheDialogsForm) {
  settings.WriteInteger(kOptions, "TimeOutTime", 45000);
  settings.WriteString(kOptions, "Date1", "none");
  settings.WriteString(kOptions, "Date2", "Year");
  settings.WriteString(kOptions, "DateDivider1", "_");
  settings.WriteString(kOptions, "DateDivider2", "none");
  settings.WriteString(kOptions, "ConnectionType", "9600 baud");
  settings.WriteString(kOptions, "Extensions", "EXE  Zip");
  settings.WriteInteger(kOptions, "SplitParts", 500);
  settings.WriteInteger(kOptions, "ScheduledStartTime", 99);
  settings.WriteInteger(kOptions, "SpeedLimit", 1000);
  settings.WriteString(kOptions, "SOCKSProxyPort", "99999");
  settings.WriteString(kOptions, "SOCKSProxyPass", "pw");
  settings.WriteBool(kOptions, "SOCKSProxyRemoteDNS", false);
  const TConfigurationValues v = Presenter().Values;
  EXPECT_EQ(v.Number(TNumberField::nfSOCKSProxyPort), "65535") << "kept as text, read within its range";
  EXPECT_EQ(v.SOCKSProxyPass, "pw");
  EXPECT_FALSE(v.SOCKSProxyRemoteDNS);
  EXPECT_EQ(v.Number(TNumberField::nfTimeOut), "45");
  EXPECT_EQ(v.DateParts[0], 0) << "\"none\" is the empty entry";
  EXPECT_EQ(v.DateParts[1], 1);
  EXPECT_EQ(v.DateDividers, (std::array<int, 2>{2, 0}));
  EXPECT_EQ(kConnectionTypes[v.ConnectionType].Name, std::string("Other")) << "an unknown type";
  // Extensions are lowered and single-spaced.
  EXPECT_EQ(v.Extensions, "exe zip");
  EXPECT_EQ(v.Number(TNumberField::nfSplitParts), "32") << "the nearest value the dialog accepts";
  EXPECT_EQ(v.ScheduledStartTime, 0) << "an index outside the 48 entries";
  EXPECT_EQ(v.Number(TNumberField::nfSpeedLimit), "1") << "kilobytes, rounded up: a limit stays a limit";
  EXPECT_EQ(v.Number(TNumberField::nfMaxConnectionsPerServer), "8");
}

// Each case edits one control; the written key must read back as the readers expect it.
TEST_F(ConfigurationTest, EditedValuesAreWrittenAndReadBack) {
  struct Case {
    const char *key;
    std::function<void(TConfigurationValues &)> edit;
    std::string expected; // what the key reads back as, in words
  };
  // Each reader has a default that cannot be a real value, so a missing key falls through to the
  // next reader.
  const auto text = [&](const char *key) { return settings.ReadString(kOptions, key, "<missing>"); };
  const auto number = [&](const char *key) {
    return std::to_string(settings.ReadInteger(kOptions, key, -1));
  };
  const auto flag = [&](const char *key) {
    return settings.ReadBool(kOptions, key, false) ? "true" : "false";
  };
  const auto date = [&](const char *key) { return std::to_string(settings.ReadDateTime(kOptions, key, -1)); };
  const Case cases[] = {
      {"TimeOutTime", [](auto &v) { v.Number(TNumberField::nfTimeOut) = "3600"; }, "3600000"},
      {"RetryTimes", [](auto &v) { v.Number(TNumberField::nfRetryTimes) = "0"; }, "0"},
      {"SmallestSplitSize", [](auto &v) { v.Number(TNumberField::nfSmallestSplitSize) = "2097151"; },
       "2097151"},
      {"SpeedLimit", [](auto &v) { v.Number(TNumberField::nfSpeedLimit) = "2097151"; }, "2147482624"},
      {"SpeedLimit", [](auto &v) { v.Number(TNumberField::nfSpeedLimit) = "0"; }, "0"},
      {"MaxConnectionsPerServer", [](auto &v) { v.Number(TNumberField::nfMaxConnectionsPerServer) = "2"; },
       "2"},
      {"Date1", [](auto &v) { v.DateParts[0] = 0; }, "none"},
      {"Date3", [](auto &v) { v.DateParts[2] = 2; }, "Month"},
      {"DateDivider1", [](auto &v) { v.DateDividers[0] = 2; }, "_"},
      {"DateDivider2", [](auto &v) { v.DateDividers[1] = 0; }, "none"},
      {"Extensions", [](auto &v) { v.Extensions = "  EXE   Zip\tRAR \n"; }, "exe zip rar"},
      {"GridLines", [](auto &v) { v.GridLines = true; }, "true"},
      {"ConnectionType", [](auto &v) { v.ConnectionType = 9; }, "T1"},
      {"ConnectionSpeed", [](auto &v) { v.ConnectionType = 9; }, "1500000"},
      {"ScheduledEndTime", [](auto &v) { v.ScheduledEndTime = 47; }, "47"},
      {"EndTime", [](auto &v) { v.ScheduledEndTime = 3; }, std::to_string(0.0625)},
      {"ScheduledRecurrence_EndBy", [](auto &v) { v.RecurrenceNoEnd = false; }, "true"},
      {"AlwaysConnect", [](auto &v) { v.ConnectUsingDialUp = true; }, "false"},
      {"HTTPProxyPass", [](auto &v) { v.HTTPProxyPass = "s3cret"; }, "s3cret"},
      {"SOCKSProxyPass", [](auto &v) { v.SOCKSProxyPass = "s3cret"; }, "s3cret"},
      {"SOCKSProxyAddress", [](auto &v) { v.SOCKSProxyAddress = "[::1]"; }, "[::1]"},
      {"SOCKSProxyUser", [](auto &v) { v.SOCKSProxyUser = "me"; }, "me"},
      {"SOCKSProxyPort",
       [](auto &v) {
         v.UseSOCKSProxy = true;
         v.Number(TNumberField::nfSOCKSProxyPort) = "01081";
       },
       "1081"},
      // Off, its port may hold anything: what is stored stays.
      {"SOCKSProxyPort", [](auto &v) { v.Number(TNumberField::nfSOCKSProxyPort) = ""; }, "<missing>"},
      {"UseSOCKSProxy", [](auto &v) { v.UseSOCKSProxy = true; }, "true"},
      {"SOCKSProxyRemoteDNS", [](auto &v) { v.SOCKSProxyRemoteDNS = false; }, "false"},
      {"IntegrateWithOpera", [](auto &v) { v.IntegrateWithOpera = false; }, "false"},
      {"HTTPSVerifyCertificates", [](auto &v) { v.VerifyCertificates = false; }, "false"},
      {"HTTPSCACertificateFile", [](auto &v) { v.CaCertificateFile = "/etc/ssl/lan.pem"; },
       "/etc/ssl/lan.pem"},
      {"Configuration_ActivePage", [](auto &) {}, "Scheduler"},
  };
  for (const Case &c : cases) {
    database->removeSection(kOptions);
    TConfigurationPresenter presenter = Presenter();
    c.edit(presenter.Values);
    // Every case must pass the checks and close, or nothing would be written to read back.
    ASSERT_TRUE(presenter.Save(kSchedulerSection).Close) << c.key;
    std::string back = text(c.key);
    // Not stored as text: the key is read as an integer, and then as a date if no integer is there
    // either.
    if (back == "<missing>" && c.expected != "<missing>")
      back = number(c.key);
    if (back == "-1")
      back = date(c.key);
    // The on/off keys are read as booleans, whatever the text and number readers gave.
    if (std::string_view(c.key) == "GridLines" || std::string_view(c.key).find("Integrate") == 0 ||
        std::string_view(c.key).find("_EndBy") != std::string_view::npos ||
        std::string_view(c.key) == "AlwaysConnect" || std::string_view(c.key) == "HTTPSVerifyCertificates" ||
        std::string_view(c.key) == "UseSOCKSProxy" || std::string_view(c.key) == "SOCKSProxyRemoteDNS")
      back = flag(c.key);
    EXPECT_EQ(back, c.expected) << c.key;
  }
}

// Save writes the theme index and only that theme's six colour keys. Changing colour 2 of theme 1
// writes Velm_Color_Paused, and the other themes' keys stay absent.
TEST_F(ConfigurationTest, OnlyTheSelectedThemesSixColoursAreWritten) {
  TConfigurationPresenter presenter = Presenter();
  presenter.SelectTheme(1);
  presenter.ColorChanged(2, 0x123456);
  ASSERT_TRUE(presenter.Save(0).Close);
  EXPECT_EQ(settings.ReadInteger(kOptions, "ColorTheme", -1), 1);
  EXPECT_EQ(settings.ReadInteger(kOptions, "Velm_Color_Paused", -1), 0x123456);
  EXPECT_EQ(static_cast<TColor>(settings.ReadInteger(kOptions, "Velm_Color_Background", -1)),
            kVelmTheme.Background);
  for (const char *other : {"Standard_Color_Background", "Custom_Color_Other", "Standard_Color_Paused"})
    EXPECT_FALSE(database->read(kOptions, other)) << other;
}

// Reset is enabled while a fixed theme's colours differ from its defaults, whether stored or
// edited. It is never enabled for theme 2, and ResetColors leaves theme 2's colours as they are.
TEST_F(ConfigurationTest, ResetIsEnabledWhileAFixedThemeDiffersFromItsDefaults) {
  settings.WriteInteger(kOptions, "Standard_Color_Done", 0x00FF00);
  TConfigurationPresenter presenter = Presenter();
  EXPECT_TRUE(presenter.ResetEnabled()) << "a stored Standard colour differs";
  presenter.SelectTheme(1);
  EXPECT_FALSE(presenter.ResetEnabled()) << "Velm at its defaults";
  presenter.ColorChanged(0, 0x000000);
  EXPECT_TRUE(presenter.ResetEnabled());
  presenter.ResetColors();
  EXPECT_FALSE(presenter.ResetEnabled());
  EXPECT_EQ(presenter.Values.Colors, ThemeColorArray(kVelmTheme));
  presenter.SelectTheme(2);
  presenter.ColorChanged(0, 0x000000);
  EXPECT_FALSE(presenter.ResetEnabled()) << "Custom has no defaults to go back to";
  presenter.ResetColors();
  EXPECT_EQ(presenter.Values.Colors[0], 0x000000u) << "Reset leaves Custom's colours";
}

// CheckNumberText gives nullopt for an accepted text and a message otherwise. An empty text asks
// for a number. Any out-of-range value, including one past every integer type, names its field's
// range. A null translator leaves the message in English.
TEST_F(ConfigurationTest, NumbersOutsideTheirRangeAreRefusedNamingTheRange) {
  const std::tuple<TNumberField, const char *, const char *> cases[] = {
      {TNumberField::nfMaxSimultaneousDownloads, "0", "Please enter a number from 1 to 100."},
      {TNumberField::nfMaxSimultaneousDownloads, "101", "Please enter a number from 1 to 100."},
      {TNumberField::nfSplitParts, "33", "Please enter a number from 1 to 32."},
      {TNumberField::nfSmallestSplitSize, "2097152", "Please enter a number from 1 to 2097151."},
      {TNumberField::nfTimeOut, "0", "Please enter a number from 1 to 3600."},
      {TNumberField::nfTimeOut, "4294968", "Please enter a number from 1 to 3600."},
      {TNumberField::nfRetryDelay, "86401", "Please enter a number from 0 to 86400."},
      {TNumberField::nfRetryTimes, "10001", "Please enter a number from 0 to 10000."},
      {TNumberField::nfConnectionSpeed, "2147483648", "Please enter a number from 0 to 2147483647."},
      {TNumberField::nfMaxConnectionsPerServer, "0", "Please enter a number from 1 to 64."},
      {TNumberField::nfSpeedLimit, "2097152", "Please enter a number from 0 to 2097151."},
      {TNumberField::nfRetryTimes, "", "You have to enter a number."},
      {TNumberField::nfRetryTimes, "99999999999999999999", "Please enter a number from 0 to 10000."},
      {TNumberField::nfSOCKSProxyPort, "0", "Please enter a number from 1 to 65535."},
      {TNumberField::nfSOCKSProxyPort, "65536", "Please enter a number from 1 to 65535."},
  };
  for (const auto &[field, text, expected] : cases)
    EXPECT_EQ(CheckNumberText(field, text, nullptr).value_or("accepted"), expected) << text;
  for (const auto &[field, text] : std::initializer_list<std::pair<TNumberField, const char *>>{
           {TNumberField::nfSplitParts, "1"},
           {TNumberField::nfSplitParts, "32"},
           {TNumberField::nfRetryDelay, "0"},
           {TNumberField::nfConnectionSpeed, "2147483647"},
           {TNumberField::nfSOCKSProxyPort, "65535"}})
    EXPECT_FALSE(CheckNumberText(field, text, nullptr)) << text;
  EXPECT_EQ(*CheckNumberText(TNumberField::nfSplitParts, "0", German), "Bitte eine Zahl von 1 bis 32.");
  // Whatever the dialog accepts, the readers take as it is: both follow the setting definitions.
  for (const auto &[field, definition] : std::initializer_list<std::pair<TNumberField, TIntegerSetting>>{
           {TNumberField::nfSplitParts, setting::SplitParts},
           {TNumberField::nfRetryTimes, setting::RetryTimes},
           {TNumberField::nfSmallestSplitSize, setting::SmallestSplitSize},
           {TNumberField::nfSOCKSProxyPort, setting::SOCKSProxyPort}}) {
    EXPECT_EQ(RangeOf(field).Minimum, definition.Minimum) << definition.Name;
    EXPECT_EQ(RangeOf(field).Maximum, definition.Maximum) << definition.Name;
  }
  EXPECT_EQ(RangeOf(TNumberField::nfTimeOut).Maximum * 1000, setting::TimeOutTime.Maximum);
}

// A bad number stops Save before any write. Close is false, Focus names the field and one warning
// is shown. The edited GridLines stays unwritten, so the values are written all together or not at
// all.
TEST_F(ConfigurationTest, OkWithAWrongNumberWarnsFocusesItAndWritesNothing) {
  TConfigurationPresenter presenter = Presenter();
  presenter.Values.GridLines = true;
  presenter.Values.Number(TNumberField::nfRetryDelay) = "";
  const auto result = presenter.Save(0);
  EXPECT_FALSE(result.Close);
  EXPECT_EQ(result.Focus, TNumberField::nfRetryDelay);
  EXPECT_EQ(questions.warnings, std::vector<std::string>{"You have to enter a number."});
  EXPECT_FALSE(database->read(kOptions, "GridLines"));
}

// The port of a SOCKS proxy that is on is checked like every number; off, it is not looked at.
TEST_F(ConfigurationTest, OkChecksTheSocksPortOnlyWhileTheProxyIsOn) {
  TConfigurationPresenter presenter = Presenter();
  presenter.Values.Number(TNumberField::nfSOCKSProxyPort) = "0";
  // The proxy is off, so "0" is not checked and Save closes. The port key then reads its default.
  EXPECT_TRUE(presenter.Save(0).Close);
  EXPECT_EQ(ReadSetting(settings, setting::SOCKSProxyPort), 1080);
  presenter.Values.UseSOCKSProxy = true;
  const auto result = presenter.Save(0);
  EXPECT_FALSE(result.Close);
  EXPECT_EQ(result.Focus, TNumberField::nfSOCKSProxyPort);
  // The focused field's section is the proxy page, so the dialog can switch to it.
  EXPECT_EQ(SectionOf(*result.Focus), kProxySection);
  EXPECT_EQ(questions.warnings, std::vector<std::string>{"Please enter a number from 1 to 65535."});
  EXPECT_FALSE(settings.ReadBool(kOptions, "UseSOCKSProxy", false));
}

// A batch is written as one unit. When one write of several fails, writes before it and after it
// are both undone, and the store stays usable.
TEST(SettingsBatchTest, AStoreThatFailsMidwayLeavesEveryKeyAsItWas) {
  TempDir folder;
  const std::string file = folder.file("settings.db");
  auto database = platform::SettingsDatabase::Open(file).database;
  TSettingsStore settings{*database};
  settings.WriteInteger(kOptions, "MaxSimultaneousDownloads", 7);
  // The store refuses one value of the many, as a full disk or a locked file would.
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON setting WHEN NEW.name = 'RetryTimes' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  TSettingsBatch batch;
  batch.WriteInteger(kOptions, "MaxSimultaneousDownloads", 9);
  batch.WriteBool(kOptions, "GridLines", true);
  batch.WriteInteger(kOptions, "RetryTimes", 3);
  batch.WriteString(kOptions, "Date1", "Year");
  {
    ExpectReports expected;
    EXPECT_FALSE(settings.WriteBatch(batch));
  }
  // The earlier value 7 is still there, so the batch's 9 was undone.
  EXPECT_EQ(settings.ReadInteger(kOptions, "MaxSimultaneousDownloads", 0), 7);
  EXPECT_FALSE(database->read(kOptions, "GridLines"));
  EXPECT_FALSE(database->read(kOptions, "Date1"));
  settings.WriteBool(kOptions, "GridLines", true);
  EXPECT_TRUE(settings.ReadBool(kOptions, "GridLines", false)) << "the store works on after the failure";
}

// A bare host:port applies to every protocol. In a list of protocol=host:port entries only the
// asked protocol's entry counts, and its name is matched without regard to case. A missing port
// gives an empty port, brackets around an IPv6 address are kept, and an empty text or no matching
// entry gives nullopt.
TEST(ProxyFindTest, ProxyTextsGiveAddressAndPort) {
  struct Case {
    const char *text;
    const char *protocol;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"proxy.lan:3128", "http", std::pair{"proxy.lan", "3128"}},
      {"proxy.lan:3128", "ftp", std::pair{"proxy.lan", "3128"}},
      {"http=web:8080;ftp=files:2121", "ftp", std::pair{"files", "2121"}},
      {"HTTP=web:8080;ftp=files:2121", "http", std::pair{"web", "8080"}},
      {"ftp=files:2121", "http", std::nullopt},
      {"proxy.lan", "http", std::pair{"proxy.lan", ""}},
      {"[::1]:3128", "http", std::pair{"[::1]", "3128"}},
      {"", "http", std::nullopt},
  };
  for (const Case &c : cases) {
    const auto found = FindProxy(c.text, c.protocol);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.text;
    if (found) {
      EXPECT_EQ(found->Address, c.expected->first) << c.text;
      EXPECT_EQ(found->Port, c.expected->second) << c.text;
    }
  }
}

// The proxy is found from the http_proxy and ftp_proxy variables. Scheme, credentials and path are
// dropped, and finding one turns the proxy on.
TEST_F(ConfigurationTest, FindFillsTheProxyFromTheEnvironment) {
  {
    TConfigurationPresenter presenter = Presenter({{"http_proxy", "http://user:pw@proxy.lan:3128/"}});
    EXPECT_TRUE(presenter.FindHttpProxy());
    EXPECT_EQ(presenter.Values.HTTPProxyAddress, "proxy.lan");
    EXPECT_EQ(presenter.Values.HTTPProxyPort, "3128");
    EXPECT_TRUE(presenter.Values.UseHTTPProxy);
    EXPECT_TRUE(presenter.Enabling().HttpProxy);
    EXPECT_TRUE(presenter.Values.HTTPProxyUser.empty()) << "the user stays the user's to enter";
  }
  {
    TConfigurationPresenter presenter = Presenter({{"ftp_proxy", "ftp-gw:2121"}});
    EXPECT_FALSE(presenter.FindHttpProxy()) << "only an ftp= entry";
    // When nothing is found, a message is put in the address field and the proxy stays off.
    EXPECT_EQ(presenter.Values.HTTPProxyAddress, "Could not detect proxy settings, please enter manually");
    EXPECT_FALSE(presenter.Values.UseHTTPProxy);
    EXPECT_TRUE(presenter.FindFtpProxy());
    EXPECT_EQ(presenter.Values.FTPProxyAddress, "ftp-gw");
  }
  {
    TConfigurationPresenter presenter = Presenter();
    presenter.Values.HTTPProxyPort = "8080";
    EXPECT_FALSE(presenter.FindHttpProxy()) << "nothing set";
    EXPECT_EQ(presenter.Values.HTTPProxyPort, "8080") << "nothing else changes";
  }
}

// The scheduler command opens the dialog on the scheduler section. Close stores the width, the
// list width and the section left open, and the next opening starts there. A stored section past
// the list falls back to 0.
TEST_F(ConfigurationTest, TheSchedulerEntryOpensItsSectionAndTheNextOpeningTheLastOne) {
  EXPECT_EQ(Presenter().InitialSection(), 0);
  RunSchedulerSettingsCommand(settings, [&] {
    TConfigurationPresenter presenter = Presenter();
    EXPECT_EQ(presenter.InitialSection(), kSchedulerSection);
    presenter.Close(640, 480, 120, 7); // the user went on to another section
    return false;
  });
  EXPECT_EQ(Presenter().InitialSection(), 7);
  EXPECT_EQ(Presenter().StoredWidth(), 640);
  EXPECT_EQ(Presenter().StoredListWidth(), 120);
  settings.WriteInteger(kOptions, "Options_SelectedItem", 11);
  EXPECT_EQ(Presenter().InitialSection(), 0) << "an index beyond the list";
}

// Each controlled group follows its box. Choosing the last connection type enables the speed
// field. The HTTP proxy stays off because only the FTP and SOCKS boxes were set.
TEST_F(ConfigurationTest, EnablingFollowsTheControllingBoxes) {
  TConfigurationPresenter presenter = Presenter();
  auto rules = presenter.Enabling();
  EXPECT_TRUE(rules.IntegrateWith && !rules.DialUp && !rules.SchedulePanel && !rules.EndDate &&
              !rules.HttpProxy && !rules.SocksProxy && !rules.AntivirusParameters && !rules.ConnectionSpeed);
  presenter.Values.EnableBrowserIntegration = false;
  presenter.Values.ConnectUsingDialUp = true;
  presenter.Values.UseSchedule = true;
  presenter.Values.RecurrenceNoEnd = false;
  presenter.Values.UseFTPProxy = true;
  presenter.Values.UseSOCKSProxy = true;
  presenter.Values.VirusChecking = true;
  presenter.Values.ConnectionType = kConnectionTypes.size() - 1;
  rules = presenter.Enabling();
  EXPECT_TRUE(!rules.IntegrateWith && rules.DialUp && rules.SchedulePanel && rules.EndDate &&
              rules.FtpProxy && !rules.HttpProxy && rules.SocksProxy && rules.AntivirusParameters &&
              rules.ConnectionSpeed);
}

// The stored entry name selects its index in the dial-up list. Index -1 saves the first entry, and
// with no entries Save removes the key.
TEST_F(ConfigurationTest, TheDialUpEntryIsTheSelectedOneOrTheFirst) {
  dialUp = {"ppp0", "Provider"};
  settings.WriteString(kOptions, "ModemConnectionEntry", "Provider");
  TConfigurationPresenter presenter = Presenter();
  EXPECT_EQ(presenter.Values.DialUpEntry, 1);
  presenter.Values.DialUpEntry = -1;
  ASSERT_TRUE(presenter.Save(0).Close);
  EXPECT_EQ(settings.ReadString(kOptions, "ModemConnectionEntry", ""), "ppp0");
  dialUp.clear();
  TConfigurationPresenter none = Presenter();
  ASSERT_TRUE(none.Save(0).Close);
  EXPECT_EQ(settings.ReadString(kOptions, "ModemConnectionEntry", "<cleared>"), "<cleared>");
}

// A changed partial-downloads folder leads to a question on Save. No stores the folder without
// moving anything. Yes moves first and stores after, but is refused while downloads run. A failed
// move keeps the old folder and keeps the dialog open.
TEST_F(ConfigurationTest, ThePartialFolderMovesOnlyAfterTheAnswerAndWhenNothingRuns) {
  // No: the folder is stored, nothing moves.
  {
    TConfigurationPresenter presenter = Presenter();
    presenter.Values.PartialDownloadsDirectory = "/new/partial";
    ASSERT_TRUE(presenter.Save(0).Close);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0],
              "You have changed Partial Downloads Directory.\nDo you want to move partially "
              "downloaded files to new directory (downloads will be lost otherwise)?");
    EXPECT_TRUE(move.moves.empty());
    EXPECT_EQ(settings.ReadString(kOptions, "PartialDownloadsDirectory", ""), "/new/partial");
  }
  // Yes while a download runs: refused, the old folder back in the field, nothing written.
  database->removeSection(kOptions);
  questions.yes = true;
  move.busy = true;
  {
    TConfigurationPresenter presenter = Presenter();
    presenter.Values.PartialDownloadsDirectory = "/new/partial";
    presenter.Values.GridLines = true;
    EXPECT_FALSE(presenter.Save(0).Close);
    EXPECT_EQ(questions.errors,
              std::vector<std::string>{"You have downloads in progress. Pause them first!"});
    EXPECT_EQ(presenter.Values.PartialDownloadsDirectory, "/data/Partial Downloads");
    EXPECT_FALSE(database->read(kOptions, "GridLines"));
    EXPECT_TRUE(move.moves.empty());
  }
  // Yes with nothing running: the move, then the folder.
  move.busy = false;
  {
    TConfigurationPresenter presenter = Presenter();
    // The trailing slash is kept in the stored value.
    presenter.Values.PartialDownloadsDirectory = "/new/partial/";
    ASSERT_TRUE(presenter.Save(0).Close);
    ASSERT_EQ(move.moves.size(), 1u);
    EXPECT_EQ(move.moves[0],
              (std::pair<std::string, std::string>{"/data/Partial Downloads", "/new/partial/"}));
    EXPECT_EQ(settings.ReadString(kOptions, "PartialDownloadsDirectory", ""), "/new/partial/");
  }
  // A move that fails keeps the old folder and the dialog open, with the reason shown.
  move.failure = "No room on /tiny";
  questions.errors.clear();
  {
    TConfigurationPresenter presenter = Presenter();
    presenter.Values.PartialDownloadsDirectory = "/tiny";
    EXPECT_FALSE(presenter.Save(0).Close);
    EXPECT_EQ(questions.errors, std::vector<std::string>{"No room on /tiny"});
    EXPECT_EQ(settings.ReadString(kOptions, "PartialDownloadsDirectory", ""), "/new/partial/");
    EXPECT_EQ(presenter.Values.PartialDownloadsDirectory, "/new/partial/");
  }
  // The same folder with or without its slash is no change.
  questions.asked.clear();
  TConfigurationPresenter same = Presenter();
  // Only a trailing slash differs from the stored folder, so there is no question.
  same.Values.PartialDownloadsDirectory = "/new/partial";
  ASSERT_TRUE(same.Save(0).Close);
  EXPECT_TRUE(questions.asked.empty());
}

// Turning the option on writes the autostart entry: Exec has the path quoted and TryExec has it
// plain. Turning it off deletes the entry, and saving again with the entry already gone reports no
// error.
TEST_F(ConfigurationTest, LaunchOnStartupWritesAndRemovesTheAutostartEntry) {
  const std::string entry = folder.file("autostart/velmora.desktop");
  TConfigurationPresenter on = Presenter();
  on.Values.LaunchOnStartup = true;
  ASSERT_TRUE(on.Save(0).Close);
  const std::string text = ReadWholeFile(entry);
  EXPECT_NE(text.find("\nExec=\"/opt/velmora/bin/velmora\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=/opt/velmora/bin/velmora\n"), std::string::npos) << text;
  EXPECT_TRUE(settings.ReadBool(kOptions, "LaunchOnStartup", false));
  TConfigurationPresenter off = Presenter();
  EXPECT_TRUE(off.Values.LaunchOnStartup);
  off.Values.LaunchOnStartup = false;
  ASSERT_TRUE(off.Save(0).Close);
  EXPECT_FALSE(std::filesystem::exists(entry));
  TConfigurationPresenter again = Presenter();
  ASSERT_TRUE(again.Save(0).Close) << "removing an entry that is not there";
  EXPECT_TRUE(questions.errors.empty());
}

// Only .vmt files are listed, after the built-in English entry and ordered by file name. A file
// without a header shows its file name. Any file name whose language name is already listed is
// added in parentheses, so even the English file is set apart from the built-in entry.
TEST_F(ConfigurationTest, TheLanguageListTellsEveryFileApart) {
  Translation("b-de.vmt", "language=Deutsch\nauthor=A\nemail=a@b.example\ndate=2026\ncomment=C\n"
                          "# FILE INFO END\n" +
                              std::string(kLanguageIntroduction) + "\nEinleitung\n");
  Translation("c-de.vmt", "language=Deutsch\n# FILE INFO END\n");
  Translation("a-noname.vmt", "Ready\nBereit\n");
  Translation("d-english.vmt", "language=English <default>\n# FILE INFO END\n");
  Translation("notes.txt", "language=Text\n# FILE INFO END\n");
  TConfigurationPresenter presenter = Presenter();
  std::vector<std::string> shown;
  for (const TLanguageEntry &language : presenter.Languages())
    shown.push_back(language.Shown);
  EXPECT_EQ(shown, (std::vector<std::string>{"English <default>", "a-noname.vmt", "Deutsch (b-de.vmt)",
                                             "Deutsch (c-de.vmt)", "English <default> (d-english.vmt)"}));
  EXPECT_EQ(presenter.SelectedLanguage(), 0);
  EXPECT_EQ(presenter.Header().Author, "Velmora");
  EXPECT_EQ(presenter.Header().Introduction, kLanguageIntroduction);

  // Choosing writes the language and its file at once, and the header then comes from that file.
  presenter.SelectLanguage(2);
  EXPECT_EQ(settings.ReadString(kOptions, "CurrentLanguage", ""), "Deutsch");
  EXPECT_EQ(settings.ReadString(kOptions, "TranslationFile", ""), "b-de.vmt");
  EXPECT_EQ(presenter.Header().Introduction, "Einleitung");
  EXPECT_EQ(presenter.Header().Email, "a@b.example");
  presenter.SelectLanguage(3);
  EXPECT_EQ(settings.ReadString(kOptions, "TranslationFile", ""), "c-de.vmt")
      << "its own file, not the first";
  EXPECT_EQ(Presenter().SelectedLanguage(), 3) << "reopened on the file chosen";

  // A stored language with no file selects the built-in entry and rewrites the setting.
  settings.WriteString(kOptions, "CurrentLanguage", "Klingon");
  EXPECT_EQ(Presenter().SelectedLanguage(), 0) << "a language whose file is gone";
  EXPECT_EQ(settings.ReadString(kOptions, "CurrentLanguage", ""), "English <default>");
}

// A language choice is written when it is made, so Cancel, which only calls Close, keeps it. No
// other option is written.
TEST_F(ConfigurationTest, ALanguageChosenStaysWrittenWhenTheDialogIsCancelled) {
  Translation("de.vmt", "language=Deutsch\n# FILE INFO END\n");
  TConfigurationPresenter presenter = Presenter();
  presenter.SelectLanguage(1);
  // Cancel: the dialog is closed without Save.
  presenter.Close(500, 400, 100, 10);
  EXPECT_EQ(settings.ReadString(kOptions, "CurrentLanguage", ""), "Deutsch");
  EXPECT_EQ(settings.ReadString(kOptions, "TranslationFile", ""), "de.vmt");
  EXPECT_FALSE(database->read(kOptions, "GridLines")) << "nothing else is written";
}

// Records each apply step and question in order. AskYesNo answers with the fixed yes field.
class RecordingTargets : public IOptionsTargets {
public:
  void UpdateBrowserIntegrationSettings() override { log.push_back("integration"); }
  void SetClipboardMonitor(bool on) override {
    log.push_back(std::string("clipboard ") + (on ? "on" : "off"));
  }
  void DrawGridLines(bool on) override { log.push_back(std::string("grid ") + (on ? "on" : "off")); }
  void SetDrawProgressBars(bool on) override { log.push_back(std::string("bars ") + (on ? "on" : "off")); }
  void LoadColorSettings() override { log.push_back("colours"); }
  void LoadSchedulerSettings() override { log.push_back("scheduler"); }
  void SetSystemTrayIcons(bool on) override { log.push_back(std::string("tray ") + (on ? "on" : "off")); }
  bool AskYesNo(const std::string &question) override {
    log.push_back("ask " + question);
    return yes;
  }
  void ExitProgram() override { log.push_back("exit"); }
  bool yes = false;
  std::vector<std::string> log;
};

class OptionsCommandTest : public ConfigurationTest {
protected:
  OptionsCommandTest() {
    // A German file that translates the options title and both parts of the restart question.
    Translation("de.vmt", "language=Deutsch\n# FILE INFO END\nOptions\nEinstellungen\n"
                          "You have changed the language and\nSie haben die Sprache geändert und\n"
                          "needs to be restarted for the new settings to work. Exit now?\n"
                          "muss neu gestartet werden. Jetzt beenden?\n");
  }
  // The dialog as the user leaves it: the language chosen, then OK or Cancel.
  std::function<bool()> Dialog(int language, bool ok) {
    return [this, language, ok] {
      TConfigurationPresenter presenter = Presenter();
      presenter.SelectLanguage(language);
      return ok && presenter.Save(0).Close;
    };
  }
  TTranslator translator{(folder.path() / "Translations").string()};
  RecordingTargets targets;
};

// With the language unchanged, OK applies every setting in this fixed order and asks nothing.
TEST_F(OptionsCommandTest, WithoutALanguageChangeTheSettingsAreAppliedAndNothingAsked) {
  settings.WriteBool(kOptions, "GridLines", true);
  RunOptionsCommand(settings, translator, targets, Dialog(0, true));
  EXPECT_EQ(targets.log, (std::vector<std::string>{"integration", "clipboard off", "grid on", "bars on",
                                                   "colours", "scheduler", "tray off"}));
}

// Answering yes loads the new translation before the program exits, and the question is already in
// German.
TEST_F(OptionsCommandTest, ANewLanguageAnsweredYesExits) {
  targets.yes = true;
  RunOptionsCommand(settings, translator, targets, Dialog(1, true));
  const std::vector<std::string> tail(targets.log.end() - 2, targets.log.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "ask Sie haben die Sprache geändert und Velmora muss neu gestartet werden. Jetzt beenden?",
                "exit"}));
  EXPECT_EQ(translator.Translate("Options"), "Einstellungen") << "the program ends in the new language";
}

// Answering no leaves the running program in its old language while the new one is stored for the
// next start.
TEST_F(OptionsCommandTest, ANewLanguageAnsweredNoKeepsTheOldOneUntilTheRestart) {
  RunOptionsCommand(settings, translator, targets, Dialog(1, true));
  EXPECT_EQ(targets.log.back().substr(0, 4), "ask ");
  EXPECT_EQ(translator.Translate("Options"), "Options") << "the running program stays English";
  EXPECT_EQ(settings.ReadString(kOptions, "CurrentLanguage", ""), "Deutsch") << "the next start is German";
  // And back: German running, English chosen.
  ASSERT_TRUE(translator.LoadTranslation("de.vmt"));
  targets.log.clear();
  // The question is asked in the newly chosen language, English, even while German is running.
  RunOptionsCommand(settings, translator, targets, Dialog(0, true));
  EXPECT_EQ(targets.log.back(), "ask You have changed the language and Velmora needs to be restarted for "
                                "the new settings to work. Exit now?")
      << "asked in English, the new language";
  EXPECT_EQ(translator.Translate("Options"), "Einstellungen");
}

// Cancel applies nothing and loads nothing, but the language written during the dialog stays.
TEST_F(OptionsCommandTest, CancelAppliesNothingButTheChoiceStaysWritten) {
  RunOptionsCommand(settings, translator, targets, Dialog(1, false));
  EXPECT_TRUE(targets.log.empty());
  EXPECT_EQ(settings.ReadString(kOptions, "CurrentLanguage", ""), "Deutsch");
  EXPECT_EQ(translator.Translate("Options"), "Options");
}

} // namespace
} // namespace velmora::testing
