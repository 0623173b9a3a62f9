/*
 * Checks that integer settings read back as their default when nothing is stored and are otherwise
 * pulled into the definition's range, that a port kept as text follows the same rules, and that
 * the table of integer definitions has unique names with defaults inside their ranges.
 */
#include "store/SettingDefinitions.h"

#include "platform/SettingsDatabase.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace velmora;

namespace {

TEST(SettingDefinitions, ReadsGiveTheDefaultOrAValueWithinTheRange) {
  auto database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings(*database);
  struct Case {
    TIntegerSetting setting;
    std::optional<int32_t> stored;
    int32_t read;
  };
  // Expected reads imply the ranges: SplitParts reads 4 when unset, 1 for 0 or -5, and 32 for
  // 1000000, so 0 and 1000000 land on the minimum and maximum; TimeOutTime reads 1000 for both -1
  // and 0.
  const Case cases[] = {
      {setting::SplitParts, std::nullopt, 4},
      {setting::SplitParts, 0, 1},
      {setting::SplitParts, -5, 1},
      {setting::SplitParts, 1000000, 32},
      {setting::SplitParts, 8, 8},
      {setting::MaxSimultaneousDownloads, std::nullopt, 3},
      {setting::MaxSimultaneousDownloads, 0, 1},
      {setting::RetryTimes, -1, 0},
      {setting::RetryDelay, -30, 0},
      {setting::TimeOutTime, -1, 1000},
      {setting::TimeOutTime, 0, 1000},
      {setting::RetryDelay, 1000000, 86400},
      {setting::MirrorTimeOutTime, std::nullopt, 10000},
      {setting::SmallestSplitSize, std::nullopt, 100},
      {setting::SmallestSplitSize, 0, 1},
  };
  // Stored values stay in the shared in-memory database, so each setting's unset case has to come
  // before any write to it, or it would read the earlier value instead of the default.
  for (const Case &c : cases) {
    if (c.stored)
      settings.WriteInteger(c.setting.Section, c.setting.Name, *c.stored);
    EXPECT_EQ(ReadSetting(settings, c.setting), c.read) << c.setting.Name;
  }
  // The input is 64-bit, so 2^40 must still clamp to 32 rather than wrap when narrowed.
  EXPECT_EQ(ClampSetting(setting::SplitParts, int64_t{1} << 40), 32) << "a number from the command line";
  // A number kept as text: no number reads as the default, a number as the nearest in range.
  for (const auto &[stored, read] :
       std::initializer_list<std::pair<const char *, int32_t>>{{"", 1080},
                                                               {"1081", 1081},
                                                               {"socks", 1080},
                                                               {"-1", 1080},
                                                               {"0", 1},
                                                               {"99999999999999999999", 65535},
                                                               {"70000", 65535}}) {
    // A leading minus counts as no number here: "-1" reads the default 1080 while "0" reads the
    // minimum 1, and a value past even 64 bits still reads the maximum 65535.
    settings.WriteString("Options", "SOCKSProxyPort", stored);
    EXPECT_EQ(ReadSetting(settings, setting::SOCKSProxyPort), read) << stored;
  }
  // Read before any write, so this is the default, which is true.
  EXPECT_TRUE(ReadSetting(settings, setting::TryLocalMirrorlist));
  settings.WriteBool("Options", "TryLocalMirrorlist", false);
  EXPECT_FALSE(ReadSetting(settings, setting::TryLocalMirrorlist));
  // The third argument supplies the default for this text setting and is returned because nothing
  // is stored.
  EXPECT_EQ(ReadSetting(settings, setting::DefaultDownloadDirectory, "/home/u/Downloads"),
            "/home/u/Downloads");
}

TEST(SettingDefinitions, EveryNumberHasOneDefinitionWithItsDefaultInRange) {
  std::set<std::string_view> names;
  for (const TIntegerSetting &s : setting::kIntegerSettings) {
    // insert reports false in second when the name is already in the set, which flags a duplicate
    // definition.
    EXPECT_TRUE(names.insert(s.Name).second) << s.Name;
    EXPECT_LE(s.Minimum, s.Default) << s.Name;
    EXPECT_LE(s.Default, s.Maximum) << s.Name;
  }
}

} // namespace
