/*
 * Tests MovePartialDownloadsFolder, which moves every record's .dat and part files from the
 * partial-downloads folder to a new folder, points the records at it and stores the new folder in
 * the PartialDownloadsDirectory setting. The fixture writes record files straight into the partial
 * folder and has the system pick them up. Each test moves the folder and compares file contents by
 * name before and after. Success cases check that the files arrive intact and that records and
 * setting follow. Refusals and failures must leave the source folder, the setting and the records
 * exactly as they were. SmallDisk targets give a second file system, and one small enough to run
 * out of room.
 */
#include "management/PartialFolderMove.h"
#include "management/DownloadSystemFixture.h"
#include "support/ExpectReports.h"
#include "support/SmallDisk.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Folder contents by file name.
std::map<std::string, std::string> Contents(const fs::path &folder) {
  std::map<std::string, std::string> files;
  // Errors from opening or advancing the iterator end the loop quietly, so a missing folder gives
  // an empty map instead of throwing.
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file())
      files[it->path().filename().string()] = ReadWholeFile(it->path());
  return files;
}

class PartialFolderMoveTest : public DownloadSystemTest {
protected:
  // A paused record with two parts, a done one, a damaged one and an orphaned part file.
  void WriteRecords(std::size_t partBytes = 3000) {
    fs::create_directories(partialFolder());
    // An empty url leaves out the URL line, which is how DAMAGED1 is made. Every record claims
    // NumOfParts=2 and FileSize=10, whatever partBytes is.
    const auto record = [&](const std::string &name, const std::string &url, const std::string &status) {
      WriteWholeFile(partialFolder() + "/" + name + ".dat",
                     "[Options]\n" + (url.empty() ? std::string() : "URL=" + url + "\n") +
                         "LocalFileName=" + saved(name) + "\nStatus=" + status +
                         "\nFileSize=10\nNumOfParts=2\nCreated=2004-03-05 10:00:00\n");
    };
    record("PAUSED01", "http://files/p.bin", "Paused");
    WriteWholeFile(partialFolder() + "/PAUSED01.0", std::string(partBytes, 'a'));
    WriteWholeFile(partialFolder() + "/PAUSED01.5", std::string(partBytes, 'b'));
    record("DONE0001", "http://files/d.bin", "Done");
    WriteWholeFile(saved("DONE0001"), "final");
    record("DAMAGED1", "", "Paused"); // no address: kept as it is, never rewritten
    WriteWholeFile(partialFolder() + "/DAMAGED1.0", "damaged part");
    // No ORPHAN01.dat is written, so no record owns this part file.
    WriteWholeFile(partialFolder() + "/ORPHAN01.0", "orphan");
    // From here on the tests find the three written records in AllRecords.
    system->UpdateGridInfo();
  }
  // An empty from means the fixture's own partial folder. The returned FileResult converts to
  // false on failure and carries the reason in error.
  platform::FileResult Move(const std::string &to, const std::string &from = "") {
    return MovePartialDownloadsFolder(*system, settings, from.empty() ? partialFolder() : from, to, nullptr);
  }
  // Matches on the last path component of TempFileName, so "PAUSED01" finds the record whose temp
  // path ends in PAUSED01. It throws instead of returning a dangling reference when nothing
  // matches.
  TLocalDownloadinfo &Record(const std::string &base) const {
    for (TLocalDownloadinfo *record : system->AllRecords())
      if (fs::path(record->TempFileName).filename() == base)
        return *record;
    throw std::runtime_error("no record " + base);
  }
  // The "unset" default lets a test tell that a refused or failed move never wrote the setting.
  std::string Setting() const { return settings.ReadString("Options", "PartialDownloadsDirectory", "unset"); }

  const ExpectReports reports; // the damaged record is reported when it loads
};

TEST_F(PartialFolderMoveTest, EveryRecordsFilesMoveWithItOnOneFileSystem) {
  WriteRecords();
  const auto before = Contents(partialFolder());
  const std::string target = dir.file("moved");
  // The streamed Move runs only when the assertion fails, and a second attempt is made just to
  // show its error text.
  ASSERT_TRUE(Move(target)) << Move(target).error;
  EXPECT_EQ(Setting(), target);
  auto after = Contents(target);
  // The orphan has no record, so the move leaves it behind.
  EXPECT_EQ(Contents(partialFolder()), (std::map<std::string, std::string>{{"ORPHAN01.0", "orphan"}}))
      << "files of no record stay";
  for (const auto &[name, content] : before) {
    if (name == "ORPHAN01.0")
      continue;
    ASSERT_TRUE(after.contains(name)) << name;
    // Record files are written anew at the target, so only part files and the saved file must
    // match byte for byte.
    if (!name.ends_with(".dat")) { // record files are saved again
      EXPECT_EQ(after[name], content) << name;
    }
  }
  EXPECT_EQ(after["DAMAGED1.dat"], before.at("DAMAGED1.dat")) << "a damaged record file is never rewritten";
  // Every record, the damaged one included, must now have its temp path inside the target.
  for (const TLocalDownloadinfo *record : system->AllRecords())
    EXPECT_EQ(fs::path(record->TempFileName).parent_path(), fs::path(target)) << record->TempFileName;

  // The paused one goes on from its moved parts.
  server.Hold("p.bin");
  TLocalDownloadinfo &paused = Record("PAUSED01");
  system->ResumeDownloads(TLDIList({&paused}));
  EXPECT_NE(DownloaderOf(paused), nullptr);
  EXPECT_TRUE(fs::exists(target + "/PAUSED01.dat"));
}

TEST_F(PartialFolderMoveTest, RefusedWhileADownloadRunsOrJoinsAndForFoldersThatCannotServe) {
  WriteRecords();
  const auto before = Contents(partialFolder());
  WriteWholeFile(dir.file("file"), "a file, not a folder");
  struct Case {
    std::string target;
    const char *reason;
  };
  // One target lies inside the source folder. The other sits below a regular file, so it can never
  // be created.
  const std::vector<Case> cases = {
      {partialFolder() + "/inner", "must not lie inside"},
      {dir.file("file") + "/below", "cannot be created"},
  };
  for (const Case &c : cases) {
    const platform::FileResult result = Move(c.target);
    EXPECT_FALSE(result) << c.target;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
  }

  server.Hold("run.bin");
  TLocalDownloadinfo &running = Add("run.bin");
  // While run.bin is held it is an active download, so the move is refused. It is then paused and
  // settled, so it does not count as active in the cases below.
  EXPECT_NE(Move(dir.file("moved")).error.find("while downloads are active"), std::string::npos);
  system->PauseDownloads(TLDIList({&running}));
  Settle();

  server.Serve("join.bin", std::string(300000, 'j'));
  server.Hold("join.bin");
  TLocalDownloadinfo &joining = Add("join.bin");
  Settle();
  // Releasing the hold and answering the part lets join.bin finish its transfer and reach
  // CombiningFiles. The move must be refused at that status too.
  server.Hold("join.bin", false);
  server.Answer(*PartOf("join.bin"));
  ASSERT_EQ(joining.Status, words.CombiningFiles);
  EXPECT_FALSE(Move(dir.file("moved")));
  ASSERT_TRUE(RunUntilStatus(joining, words.Done));

  // After all the refusals, every original file still has its original content, nothing reached
  // the target and the setting was never written.
  auto now = Contents(partialFolder());
  for (const auto &[name, content] : before)
    EXPECT_EQ(now[name], content) << name;
  EXPECT_EQ(Setting(), "unset");
  EXPECT_FALSE(fs::exists(dir.file("moved") + "/PAUSED01.dat"));
}

TEST_F(PartialFolderMoveTest, AFailureMidwayMovesEverythingBack) {
  WriteRecords();
  const auto before = Contents(partialFolder());
  const std::vector<std::string> names = {system->AllRecords().Get(0)->TempFileName,
                                          system->AllRecords().Get(1)->TempFileName};
  // The done record's file name is taken by a folder in the target.
  fs::create_directories(dir.file("moved") + "/DONE0001.dat");
  const platform::FileResult result = Move(dir.file("moved"));
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("DONE0001.dat"), std::string::npos) << result.error;
  EXPECT_EQ(Contents(partialFolder()), before);
  EXPECT_EQ(Setting(), "unset");
  // The records keep their temp paths in the same order, so the rollback restores each record's
  // path as well as its files.
  EXPECT_EQ(system->AllRecords().Get(0)->TempFileName, names[0]);
  EXPECT_EQ(system->AllRecords().Get(1)->TempFileName, names[1]);
}

TEST_F(PartialFolderMoveTest, AcrossFileSystemsTheFilesAreCopiedWholeOrNotAtAll) {
  // Each paused part is 100000 bytes, so the parts need room on the 4 MiB (4 << 20) disk.
  WriteRecords(100000);
  const auto before = Contents(partialFolder());
  const std::string roomy = dir.file("roomy");
  fs::create_directories(roomy);
  const SmallDisk disk(roomy, 4 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  ASSERT_TRUE(Move(roomy + "/partial")) << Move(roomy + "/partial").error;
  auto after = Contents(roomy + "/partial");
  EXPECT_EQ(after["PAUSED01.0"], before.at("PAUSED01.0"));
  EXPECT_EQ(after["PAUSED01.5"], before.at("PAUSED01.5"));
  EXPECT_EQ(after["DAMAGED1.0"], "damaged part");
  // No intermediate .moving file may remain once a copy has completed.
  EXPECT_FALSE(after.contains("PAUSED01.0.moving"));
  EXPECT_EQ(Contents(partialFolder()).size(), 1u) << "only the orphan stays";
  EXPECT_EQ(Setting(), roomy + "/partial");

  // And back again onto the first file system.
  ASSERT_TRUE(Move(partialFolder(), roomy + "/partial"));
  EXPECT_EQ(Contents(partialFolder())["PAUSED01.5"], before.at("PAUSED01.5"));
  EXPECT_TRUE(Contents(roomy + "/partial").empty());
}

TEST_F(PartialFolderMoveTest, ATinyFileSystemIsRefusedAndAFailedCopyGivesEverythingBack) {
  WriteRecords(100000);
  const auto before = Contents(partialFolder());
  const std::string tiny = dir.file("tiny");
  fs::create_directories(tiny);
  {
    // 64 KiB (64 << 10) is less than the two 100000-byte parts, so the move is refused up front
    // with no file copied.
    const SmallDisk disk(tiny, 64 << 10);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const platform::FileResult result = Move(tiny);
    EXPECT_NE(result.error.find("not enough room"), std::string::npos) << result.error;
    EXPECT_EQ(Contents(partialFolder()), before);
  }
  {
    // Room enough, but a file name in the way once the first record has been copied across.
    const SmallDisk disk(tiny, 4 << 20);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    // The folder blocks DONE0001.dat only after PAUSED01 may already have been copied, so the
    // copies must be removed again.
    fs::create_directories(tiny + "/partial/DONE0001.dat");
    const platform::FileResult result = Move(tiny + "/partial");
    EXPECT_FALSE(result);
    EXPECT_EQ(Contents(partialFolder()), before);
    EXPECT_EQ(Contents(tiny + "/partial").size(), 0u) << "no copy left behind";
    EXPECT_EQ(Setting(), "unset");
  }
}

} // namespace
} // namespace velmora::testing
