/*
 * Checks how Paths::Compute turns an environment lookup and the running program's file into the
 * program's folders and files, and how CreateUserFolders and InstallShippedFiles then fill the
 * data folder from the share folder. Each test builds its environment with Fake, so no real
 * variable of the test process leaks in. Most tests pass a fixed program path; the one whose share
 * folder must match the real build tree passes the running program's file. The shipped-file tests
 * redirect shareFolder to a temporary folder after Compute. Where they check copies, they call
 * CreateUserFolders before InstallShippedFiles.
 */
#include "platform/Paths.h"
#include "platform/ShippedFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

using velmora::platform::Environment;
using velmora::platform::InstallShippedFiles;
using velmora::platform::Paths;
using velmora::testing::ReadWholeFile;
using velmora::testing::TempDir;
using velmora::testing::WriteWholeFile;

namespace {

// The map is moved into the lambda, so the returned Environment owns its variables. A name missing
// from the map reads as unset (nullopt), which differs from a variable set to the empty string, as
// the RelativeXdgIgnored case relies on.
Environment Fake(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string &name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end())
      return std::nullopt;
    return found->second;
  };
}

// One row of the parameterised table: the environment and the three paths it must yield. The name
// becomes the test's suffix through the generator passed last to INSTANTIATE_TEST_SUITE_P.
struct FolderCase {
  const char *name;
  std::map<std::string, std::string> environment;
  const char *dataFolder;
  const char *configFolder;
  const char *autostartFile;
};

class PathsFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PathsFolders, FollowEnvironment) {
  const FolderCase &c = GetParam();
  const Paths paths = Paths::Compute(Fake(c.environment), "/opt/velmora/bin/velmora");
  EXPECT_EQ(paths.dataFolder, c.dataFolder);
  EXPECT_EQ(paths.configFolder, c.configFolder);
  // settingsFile is configFolder plus "settings.db", which relies on configFolder ending in a
  // slash, as every expected folder in the table does.
  EXPECT_EQ(paths.settingsFile, std::string(c.configFolder) + "settings.db");
  EXPECT_EQ(paths.autostartFile, c.autostartFile);
}

// XDG_CONFIG_HOME "/c/", with its trailing slash, still gives "/c/velmora/" without a doubled
// slash. A relative or empty XDG value is ignored and HOME's defaults apply. VELMORA_HOME is
// normalised ("/v/x/../w" gives "/v/w/"), serves as both data and config folder, and overrides
// XDG_DATA_HOME.
INSTANTIATE_TEST_SUITE_P(
    Rules, PathsFolders,
    ::testing::Values(FolderCase{"Defaults",
                                 {{"HOME", "/home/u"}},
                                 "/home/u/.local/share/velmora/",
                                 "/home/u/.config/velmora/",
                                 "/home/u/.config/autostart/velmora.desktop"},
                      FolderCase{"Xdg",
                                 {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c/"}},
                                 "/d/velmora/",
                                 "/c/velmora/",
                                 "/c/autostart/velmora.desktop"},
                      FolderCase{"RelativeXdgIgnored",
                                 {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CONFIG_HOME", ""}},
                                 "/home/u/.local/share/velmora/",
                                 "/home/u/.config/velmora/",
                                 "/home/u/.config/autostart/velmora.desktop"},
                      FolderCase{
                          "OwnHomeWins",
                          {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"VELMORA_HOME", "/v/x/../w"}},
                          "/v/w/",
                          "/v/w/",
                          "/home/u/.config/autostart/velmora.desktop"}), // the session's, not the program's
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// With only VELMORA_HOME set, every fixed name hangs off the data folder. runtimeFolder ends in a
// slash, while translationsFolder and the partial-downloads default do not. The share folder comes
// from the program file: "/opt/velmora/bin/velmora" gives "/opt/velmora/share/velmora/", the share
// folder beside bin.
TEST(Paths, FixedNamesLieInTheDataFolder) {
  const Paths paths = Paths::Compute(Fake({{"VELMORA_HOME", "/v"}}), "/opt/velmora/bin/velmora");
  EXPECT_EQ(paths.categoryFile, "/v/cat.dat");
  EXPECT_EQ(paths.translationsFolder, "/v/Translations");
  EXPECT_EQ(paths.defaultPartialDownloadsFolder, "/v/Partial Downloads");
  EXPECT_EQ(paths.mirrorListFile, "/v/mirrors.lst");
  EXPECT_EQ(paths.serverStatsFile, "/v/serverstats.txt");
  EXPECT_EQ(paths.pingStatisticsFile, "/v/StatisticsPing.html");
  EXPECT_EQ(paths.speedStatisticsFile, "/v/StatisticsSpeed.html");
  EXPECT_EQ(paths.lastUrlsFile, "/v/LastURLs");
  EXPECT_EQ(paths.helpFile, "/v/velmora.html");
  EXPECT_EQ(paths.runtimeFolder, "/v/run/");
  EXPECT_EQ(paths.shareFolder, "/opt/velmora/share/velmora/");
}

// When XDG_RUNTIME_DIR is set, its own velmora subfolder replaces the data folder's "run/" default
// checked in the previous test.
TEST(Paths, RuntimeFolderFromXdg) {
  EXPECT_EQ(Paths::Compute(Fake({{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}), "/x").runtimeFolder,
            "/run/user/7/velmora/");
}

// Writes user-dirs.dirs into a temporary home. No XDG_DOWNLOAD_DIR line gives HOME/Downloads, and
// $HOME is expanded. A trailing slash is dropped ("/data/dl/" gives "/data/dl"). A value that is
// only "$HOME/", a relative path, or an unclosed quote falls back to HOME/Downloads.
TEST(Paths, DefaultSaveFolderFromUserDirs) {
  TempDir home;
  std::filesystem::create_directory(home.path() / ".config");
  const auto environment = Fake({{"HOME", home.path().string()}});
  const std::string dirs = home.file(".config/user-dirs.dirs");
  const std::string h = home.path().string();
  const struct {
    const char *contents;
    std::string expected;
  } cases[] = {
      {"# none\n", h + "/Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n", h + "/Herunterladen"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", h + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", h + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", h + "/Downloads"},
  };
  // The same file is rewritten for each case and Compute runs again, so the differing expectations
  // only hold if each Compute call reads the file anew.
  for (const auto &c : cases) {
    WriteWholeFile(dirs, c.contents);
    EXPECT_EQ(Paths::Compute(environment, "/x").defaultSaveFolder, c.expected) << c.contents;
  }
}

// Run from the build tree, the real program file maps shareFolder to the source tree's data
// folder, given by the VELMORA_SOURCE_DIR compile definition. The translation-file check shows
// that folder holds actual shipped data.
TEST(Paths, ShareFolderIsSourceDataInTheBuildTree) {
  const Paths paths = Paths::Compute(Fake({{"VELMORA_HOME", "/v"}}), velmora::platform::RunningProgramFile());
  EXPECT_EQ(paths.shareFolder, std::string(VELMORA_SOURCE_DIR) + "/data/");
  EXPECT_TRUE(std::filesystem::is_regular_file(paths.shareFolder + "Translations/de.vmt"));
}

TEST(ShippedFiles, CopiesOnlyWhatIsMissing) {
  TempDir dir;
  Paths paths = Paths::Compute(Fake({{"VELMORA_HOME", dir.file("home")}}), "/x");
  // Compute's share folder would lie under /x, so it is pointed at a temporary share holding one
  // list and one translation.
  paths.shareFolder = dir.file("share") + "/";
  std::filesystem::create_directories(dir.path() / "share" / "Translations");
  WriteWholeFile(dir.file("share/mirrors.lst"), "shipped list");
  WriteWholeFile(dir.file("share/Translations/de.vmt"), "shipped de");
  ASSERT_TRUE(velmora::platform::CreateUserFolders(paths));
  struct stat info {};
  ASSERT_EQ(::stat(paths.dataFolder.c_str(), &info), 0);
  // Only the permission bits are compared: 0700 means the data folder gives no access to group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  WriteWholeFile(paths.mirrorListFile, "user's own list");

  // The mirror list the user wrote before installing is kept, while the missing translation is
  // copied in.
  ASSERT_TRUE(InstallShippedFiles(paths));
  EXPECT_EQ(ReadWholeFile(paths.mirrorListFile), "user's own list");
  EXPECT_EQ(ReadWholeFile(paths.translationsFolder + "/de.vmt"), "shipped de");
}

// A newer program brings new texts to the copies the user left alone and keeps the ones changed.
TEST(ShippedFiles, ANewerShippedFileReplacesOnlyCopiesTheUserLeftAlone) {
  TempDir dir;
  Paths paths = Paths::Compute(Fake({{"VELMORA_HOME", dir.file("home")}}), "/x");
  paths.shareFolder = dir.file("share") + "/";
  std::filesystem::create_directories(dir.path() / "share" / "Translations");
  // Writes one generation of the three shipped files; each later call stands for a newer program
  // shipping new contents.
  const auto ship = [&](const std::string &de, const std::string &help, const std::string &list) {
    WriteWholeFile(dir.file("share/Translations/de.vmt"), de);
    WriteWholeFile(dir.file("share/velmora.html"), help);
    WriteWholeFile(dir.file("share/mirrors.lst"), list);
  };
  ASSERT_TRUE(velmora::platform::CreateUserFolders(paths));
  WriteWholeFile(paths.mirrorListFile, "user's own list"); // there before any copy
  ship("de 1", "help 1", "list 1");
  ASSERT_TRUE(InstallShippedFiles(paths));
  // The help file was copied in the first round, so changing it now makes it the user's copy.
  WriteWholeFile(paths.helpFile, "the user's notes");

  ship("de 2", "help 2", "list 2");
  ASSERT_TRUE(InstallShippedFiles(paths));
  EXPECT_EQ(ReadWholeFile(paths.translationsFolder + "/de.vmt"), "de 2");
  EXPECT_EQ(ReadWholeFile(paths.helpFile), "the user's notes");
  EXPECT_EQ(ReadWholeFile(paths.mirrorListFile), "user's own list");

  // A damaged record of the copies keeps every file as it is.
  WriteWholeFile(paths.dataFolder + ".shipped", std::string("\0\xff garbage\nzz\n", 15));
  ship("de 3", "help 3", "list 3");
  ASSERT_TRUE(InstallShippedFiles(paths));
  // The translation stays at "de 2" although "de 3" is shipped, and InstallShippedFiles still
  // reports success.
  EXPECT_EQ(ReadWholeFile(paths.translationsFolder + "/de.vmt"), "de 2");
}

TEST(ShippedFiles, MissingShareFolderIsReported) {
  TempDir dir;
  Paths paths = Paths::Compute(Fake({{"VELMORA_HOME", dir.file("home")}}), "/x");
  paths.shareFolder = dir.file("nowhere") + "/";
  // The result converts to false, and its error text names the missing "nowhere" folder.
  const auto result = InstallShippedFiles(paths);
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("nowhere"), std::string::npos);
}

} // namespace
