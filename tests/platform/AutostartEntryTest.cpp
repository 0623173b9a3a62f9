/*
 * Tests the autostart desktop entry. AutostartEntryText builds the entry text for a program path,
 * while WriteAutostartEntry and RemoveAutostartEntry put the file in place and take it away,
 * reporting failure through a FileResult whose error text names the problem.
 */
#include "platform/AutostartEntry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace velmora::testing {
namespace {

TEST(AutostartEntryTest, TheEntryStartsTheProgramByItsAbsolutePath) {
  // The path holds a space and a ".." part. Both lines expect the normalised path, quoted in Exec
  // and bare in TryExec.
  const std::string text = platform::AutostartEntryText("/opt/my apps/bin/../bin/velmora");
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Velmora\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/bin/velmora\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=/opt/my apps/bin/velmora\n"), std::string::npos) << text;
  // Quotes, dollars and backslashes in a path are escaped, so the session runs that file and nothing else.
  const std::string odd = platform::AutostartEntryText("/x/a\"b$c\\d");
  // In the file, the quote and the dollar each get two backslashes before them and a backslash
  // becomes four. The Exec quoting is escaped once more by the desktop file's own string rules.
  EXPECT_NE(odd.find("\nExec=\"/x/a\\\\\"b\\\\$c\\\\\\\\d\"\n"), std::string::npos) << odd;
}

TEST(AutostartEntryTest, WrittenIntoAMissingFolderAndRemovedAgain) {
  TempDir home;
  const std::string entry = home.file("config/autostart/velmora.desktop");
  // The autostart folder does not exist yet and must be created.
  ASSERT_TRUE(platform::WriteAutostartEntry(entry, "/usr/bin/velmora"));
  EXPECT_EQ(ReadWholeFile(entry), platform::AutostartEntryText("/usr/bin/velmora"));
  ASSERT_TRUE(platform::WriteAutostartEntry(entry, "/usr/local/bin/velmora")) << "replaced in place";
  EXPECT_NE(ReadWholeFile(entry).find("TryExec=/usr/local/bin/velmora"), std::string::npos);
  ASSERT_TRUE(platform::RemoveAutostartEntry(entry));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Removing again succeeds when the file is already gone.
  EXPECT_TRUE(platform::RemoveAutostartEntry(entry)) << "nothing to remove is no failure";
}

TEST(AutostartEntryTest, AFolderThatCannotBeMadeIsReported) {
  TempDir home;
  // A plain file where the config folder should be makes that folder impossible to create.
  WriteWholeFile(home.path() / "config", "a file where the folder should be");
  const platform::FileResult result =
      platform::WriteAutostartEntry(home.file("config/autostart/velmora.desktop"), "/usr/bin/velmora");
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("autostart"), std::string::npos) << result.error;
}

} // namespace
} // namespace velmora::testing
