/*
 * Tests the public unzip entry points against archives built in memory and written to a temporary
 * folder. The functions covered are IsZipFile, FindSetupProgram, ExtractAllEntries, ExtractEntry,
 * ExtractArchive and ExtractForInstall. Each test writes a crafted archive, calls one function and
 * checks the return code and the files left on disk. The later tests use TExtractOptions to set a
 * cancel flag and a progress handler, which lets a test stop an extraction or start a second one
 * while the first is still running.
 */
#include "unzip/Unzip.h"
#include "unzip/ZipTypes.h"

#include "ZipTestSupport.h"
#include "support/TempDir.h"

#include <ctime>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdlib.h>
#include <sys/stat.h>

namespace velmora {

using testing::BuildArchive;
using testing::FilesBelow;
using testing::ReadWholeFile;
using testing::StoredEntry;
using testing::TCraftedEntry;
using testing::TempDir;
using testing::WriteWholeFile;

namespace {

// The seed is fixed, so every run gets the same pseudo-random bytes, and these barely shrink when
// deflated.
std::string Noise(size_t size) {
  std::mt19937 random(3);
  std::string data(size, '\0');
  for (char &c : data)
    c = static_cast<char>(random());
  return data;
}

// Only the method and the payload change, so the other fields still come from StoredEntry built on
// the uncompressed data.
TCraftedEntry Deflated(const std::string &name, const std::string &data) {
  TCraftedEntry entry = StoredEntry(name, data);
  entry.Method = zmDeflated;
  entry.Data = testing::ZlibDeflate(data);
  return entry;
}

} // namespace

TEST(UnzipApi, IsZipFileLooksAtTheNameAndTheSignature) {
  TempDir dir;
  std::string zip = BuildArchive({StoredEntry("a", "a")});
  struct TCase {
    const char *name;
    std::string contents;
    bool expected;
  };
  // A name counts only if it ends in ".zip" and the name before that does not end in ".EXE" in
  // that exact case. The last case is a bare 22-byte end record with no entries, which is rejected
  // as well.
  const TCase cases[] = {
      {"archive.zip", zip, true},
      {"setup.exe.zip", zip, false},
      {"SETUP.EXE.zip", zip, true}, // letter case counts
      {"no-dot", zip, false},
      {"text.zip", "not an archive", false},
      {"empty-archive.zip", std::string("PK\5\6", 4) + std::string(18, '\0'), false},
  };
  for (const TCase &c : cases) {
    WriteWholeFile(dir.path() / c.name, c.contents);
    EXPECT_EQ(IsZipFile(dir.file(c.name)), c.expected) << c.name;
  }
  // A folder named like an archive, and a path that does not exist, are both refused.
  std::filesystem::create_directories(dir.path() / "folder.zip");
  EXPECT_FALSE(IsZipFile(dir.file("folder.zip")));
  EXPECT_FALSE(IsZipFile(dir.file("missing.zip")));
  // A dot in a folder of the path does not make a name without one look like an archive.
  std::filesystem::create_directories(dir.path() / "downloads.d");
  WriteWholeFile(dir.path() / "downloads.d" / "archive", zip);
  EXPECT_FALSE(IsZipFile(dir.file("downloads.d/archive")));
}

TEST(UnzipApi, FindSetupProgramTakesTheFirstAtTheRoot) {
  TempDir dir;
  struct TCase {
    const char *file;
    std::vector<std::string> entries;
    std::string expected;
  };
  // Names are taken in archive order, so "Setup.EXE" beats the later "install.exe". Nested entries
  // and "setup.exe.txt" never match. The last case expects "NOTAZIPFILE" because its file name is
  // refused by IsZipFile.
  const TCase cases[] = {
      {"root.zip", {"readme.txt", "Setup.EXE", "install.exe"}, "Setup.EXE"},
      {"install.zip", {"INSTALL.exe"}, "INSTALL.exe"},
      {"nested.zip", {"disk1/setup.exe", "setup.exe.txt"}, ""},
      {"setup.exe.zip", {"setup.exe"}, "NOTAZIPFILE"},
  };
  for (const TCase &c : cases) {
    std::vector<TCraftedEntry> entries;
    for (const std::string &name : c.entries)
      entries.push_back(StoredEntry(name, "MZ"));
    WriteWholeFile(dir.path() / c.file, BuildArchive(entries));
    EXPECT_EQ(FindSetupProgram(dir.file(c.file)), c.expected) << c.file;
  }
}

TEST(UnzipApi, ExtractAllEntriesChecksItsArgumentsAndTheMask) {
  TempDir dir;
  std::string archive = dir.file("mixed.zip");
  WriteWholeFile(archive, BuildArchive({StoredEntry("a.txt", "a"), StoredEntry("b.bin", "b"),
                                        StoredEntry("docs/", ""), StoredEntry("docs/c.TXT", "c")}));
  // An empty archive name or an empty target folder is refused before any file is opened.
  EXPECT_EQ(ExtractAllEntries("", dir.file("out"), "*.*"), uzrMissingName);
  EXPECT_EQ(ExtractAllEntries(archive, "", "*.*"), uzrMissingName);
  WriteWholeFile(dir.path() / "plain.zip", "plain text");
  EXPECT_EQ(ExtractAllEntries(dir.file("plain.zip"), dir.file("out"), "*.*"), uzrNotZipFile);

  // The mask ignores letter case, since "docs/c.TXT" matches "*.txt". The folder entry "docs/"
  // does not match, so the count is 2.
  EXPECT_EQ(ExtractAllEntries(archive, dir.file("some"), "*.txt"), 2);
  EXPECT_EQ(FilesBelow(dir.path() / "some"),
            (std::vector<std::pair<std::string, std::string>>{{"a.txt", "a"}, {"docs/c.TXT", "c"}}));
  // Every entry, the folder entry included; the target folder is made when missing.
  EXPECT_EQ(ExtractAllEntries(archive, dir.file("all/of/it"), "*.*"), 4);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "all/of/it/docs"));
}

TEST(UnzipApi, ExtractEntryWritesOneEntryByItsHeaderOffset) {
  TempDir dir;
  std::string first = "first entry";
  std::string archive = dir.file("two.zip");
  WriteWholeFile(archive, BuildArchive({StoredEntry("one.txt", first), Deflated("two.txt", "second entry")}));
  // 30 + 7 + 11 = 48: the fixed 30-byte local header, the 7-byte name "one.txt" and the stored
  // data of the first entry.
  uint64_t secondOffset = 30 + 7 + first.size();
  EXPECT_EQ(ExtractEntry(archive, dir.file("made/here/2.txt"), secondOffset), uzrDone);
  EXPECT_EQ(ReadWholeFile(dir.path() / "made/here/2.txt"), "second entry");
  // Offset 0 is "one.txt", but the trailing slash on the target makes a folder instead of a file.
  EXPECT_EQ(ExtractEntry(archive, dir.file("folder/"), 0), uzrDone);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
  // Offset 5 falls inside the first header, where no header signature starts.
  EXPECT_EQ(ExtractEntry(archive, dir.file("x"), 5), uzrBadLocalHeader);
  EXPECT_EQ(ExtractEntry(dir.file("missing.zip"), dir.file("x"), 0), uzrReadError);
}

// Names without the UTF-8 flag that are not valid UTF-8 are DOS code page 437.
TEST(UnzipApi, ReadsOldNamesAsCodePage437) {
  TempDir dir;
  WriteWholeFile(dir.path() / "dos.zip",
                 BuildArchive({StoredEntry("M\x84RCHEN.TXT", "dos"), StoredEntry("gr\xC3\xBC\xC3\x9F"
                                                                                 "e.txt",
                                                                                 "utf8")}));
  EXPECT_EQ(ExtractAllEntries(dir.file("dos.zip"), dir.file("out"), "*.*"), 2);
  // The non-UTF-8 byte is converted, so the name on disk is the UTF-8 sequence given here. The
  // second name is already valid UTF-8 and is kept unchanged.
  EXPECT_EQ(ReadWholeFile(dir.path() / "out" / "M\xC3\xA4RCHEN.TXT"), "dos");
  EXPECT_EQ(ReadWholeFile(dir.path() / "out" /
                          "gr\xC3\xBC\xC3\x9F"
                          "e.txt"),
            "utf8");
}

TEST(UnzipApi, EntriesKeepTheirDosDate) {
  TempDir dir;
  TCraftedEntry entry = StoredEntry("dated.txt", "dated");
  // 2001-02-03 04:05:06 local time.
  entry.DosDateTime = uint32_t{((2001 - 1980) << 9) | (2 << 5) | 3} << 16 | (4 << 11) | (5 << 5) | 3;
  WriteWholeFile(dir.path() / "dated.zip", BuildArchive({entry}));
  ASSERT_EQ(ExtractAllEntries(dir.file("dated.zip"), dir.file("out"), "*.*"), 1);
  // tm_year counts from 1900 and tm_mon from 0. A tm_isdst of -1 lets mktime decide daylight
  // saving, as local time would.
  struct tm fields {};
  fields.tm_year = 101;
  fields.tm_mon = 1;
  fields.tm_mday = 3;
  fields.tm_hour = 4;
  fields.tm_min = 5;
  fields.tm_sec = 6;
  fields.tm_isdst = -1;
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("out/dated.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, ::mktime(&fields));
}

// The cancel flag set during a long entry: the partial file goes, and the walk gives up.
TEST(UnzipApi, CancelDeletesThePartialFile) {
  TempDir dir;
  std::string archive = dir.file("long.zip");
  WriteWholeFile(archive,
                 BuildArchive({StoredEntry("small.txt", "small"), Deflated("long.bin", Noise(3 << 20))}));
  std::atomic<bool> cancel{false};
  int calls = 0;
  TExtractOptions options;
  options.Cancel = &cancel;
  // The first report above 0% sets the flag, so the stop lands in the middle of long.bin.
  options.OnProgress = [&](int percent) {
    if (percent > 0)
      cancel = true;
    ++calls;
  };
  TExtractReport report = ExtractArchive(archive, dir.file("out"), "*.*", options);
  // The already finished small.txt stays on disk. Only the cancelled entry is listed as failed,
  // and the whole run reports uzrGivenUp.
  EXPECT_EQ(report.Result, uzrGivenUp);
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_EQ(report.Failures[0].Code, uzrCancelled);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(FilesBelow(dir.path() / "out"),
            (std::vector<std::pair<std::string, std::string>>{{"small.txt", "small"}}));
  cancel = false;
  options.OnProgress = [&](int) { cancel = true; };
  // 30 + 9 + 5 = 44 is the header offset of long.bin, just after "small.txt" and its 5 bytes. The
  // single-entry path also removes its partial file.
  EXPECT_EQ(ExtractEntry(archive, dir.file("one.bin"), 30 + 9 + 5, options), uzrCancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "one.bin"));
}

// An extraction started while another runs (from the handler it lets run) is refused.
TEST(UnzipApi, SecondExtractionDuringTheFirstIsRefused) {
  TempDir dir;
  std::string archive = dir.file("one.zip");
  WriteWholeFile(archive, BuildArchive({StoredEntry("a.txt", "a")}));
  int32_t nested = 1;
  TExtractOptions options;
  // The handler runs inside the outer extraction, so this call happens while the outer one is
  // still busy.
  options.OnProgress = [&](int) { nested = ExtractEntry(archive, dir.file("nested.txt"), 0); };
  EXPECT_EQ(ExtractAllEntries(archive, dir.file("out"), "*.*", options), 1);
  EXPECT_EQ(nested, uzrBusy);
  // Once the outer extraction returns, the busy state is cleared and a new call succeeds.
  EXPECT_EQ(ExtractEntry(archive, dir.file("later.txt"), 0), uzrDone);
}

TEST(UnzipApi, ExtractForInstallUsesAPrivateNewFolder) {
  TempDir dir;
  // Pointing TMPDIR at the test folder makes the install folders land where they can be counted.
  ASSERT_EQ(::setenv("TMPDIR", dir.path().c_str(), 1), 0);
  std::string archive = dir.file("package.zip");
  WriteWholeFile(archive,
                 BuildArchive({StoredEntry("readme.txt", "read me"), StoredEntry("setup.exe", "MZ")}));
  TInstallExtraction first = ExtractForInstall(archive);
  TInstallExtraction second = ExtractForInstall(archive);
  // A stopped one leaves no folder behind.
  std::atomic<bool> cancel{true};
  TExtractOptions stopped;
  stopped.Cancel = &cancel;
  const TInstallExtraction third = ExtractForInstall(archive, stopped);
  ::unsetenv("TMPDIR");
  EXPECT_FALSE(third.Report.Succeeded());
  EXPECT_TRUE(third.Folder.empty());
  // The cancelled third call must not leave a folder behind, so only the archive and two folders
  // remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
      << "the archive and two folders";
  ASSERT_FALSE(first.Folder.empty());
  EXPECT_NE(first.Folder, second.Folder);
  EXPECT_EQ(std::filesystem::path(first.Folder).parent_path(), dir.path());
  struct stat info {};
  ASSERT_EQ(::stat(first.Folder.c_str(), &info), 0);
  // The folder is private: only the owner may read, write or enter it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(first.Report.Succeeded());
  EXPECT_EQ(first.Report.Extracted, 2u);
  EXPECT_EQ(first.SetupProgram, first.Folder + "/setup.exe");
}

} // namespace velmora
