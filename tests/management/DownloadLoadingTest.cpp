/*
 * Tests how records left in the partial folder are loaded at start-up through UpdateGridInfo.
 * Write fabricates a record file in the Options-section format, with an optional first part and an
 * optional final saved file, and returns the base path the loaded record uses as its TempFileName.
 * Loaded finds a record by that base, or returns nullptr when it was dropped. The tests cover
 * which records are dropped or re-labelled, damaged records, records locked by another process,
 * load order, counting of downloaded bytes and the naming of new downloads.
 */
#include "management/DownloadSystemFixture.h"
#include "support/ExpectReports.h"

namespace velmora::testing {
namespace {

// Describes one fabricated record: its base name, the URL, the local file, the status text and
// which files exist beside it.
struct RecordFile {
  std::string name;
  std::string url;
  std::string localFile; // relative to save/, or empty
  std::string status;
  // partFile writes base plus ".0" holding "part"; finalFile writes the saved file holding
  // "final".
  bool partFile;
  bool finalFile;
  std::string checksum{};
};

class DownloadLoadingTest : public DownloadSystemTest {
protected:
  // FileSize and NumOfParts are fixed at 10 and 1. The URL line is left out when url is empty,
  // which is how a damaged record is made, while LocalFileName is always written and may be empty.
  std::string Write(const RecordFile &file, const std::string &created) {
    std::filesystem::create_directories(partialFolder());
    std::string base = partialFolder() + "/" + file.name;
    std::string text = "[Options]\n";
    if (!file.url.empty())
      text += "URL=" + file.url + "\n";
    text += "LocalFileName=" + (file.localFile.empty() ? "" : saved(file.localFile)) + "\n";
    text += "Status=" + file.status + "\nFileSize=10\nNumOfParts=1\nCreated=" + created + "\n";
    if (!file.checksum.empty())
      text += "Checksum=" + file.checksum + "\n";
    WriteWholeFile(base + ".dat", text);
    if (file.partFile)
      WriteWholeFile(base + ".0", "part");
    if (file.finalFile)
      WriteWholeFile(saved(file.localFile), "final");
    return base;
  }
  // A linear search of the loaded records by TempFileName; nullptr means the record was not
  // loaded.
  const TLocalDownloadinfo *Loaded(const std::string &base) const {
    for (const TLocalDownloadinfo *record : system->AllRecords())
      if (record->TempFileName == base)
        return record;
    return nullptr;
  }
};

// A record that lost its work is dropped with its record file: running with no part, no local
// name, or done with its saved file gone. Interrupted states become Paused, Scheduled stays, and a
// done record whose saved file exists stays Done.
TEST_F(DownloadLoadingTest, StartUpDropsOnlyWholeRecordsThatLeadNowhere) {
  struct Case {
    RecordFile file;
    const char *expected; // status after loading; nullptr: dropped with its record file
  };
  const std::vector<Case> cases = {
      {{"RUNNING1", "http://h/a", "a", "Downloading", true, false}, "Paused"},
      {{"RUNNING2", "http://h/b", "b", "Downloading", false, false}, nullptr},
      {{"QUEUED01", "http://h/c", "c", "Queued", false, false}, "Paused"},
      {{"NONAME01", "http://h/d", "", "Paused", true, false}, nullptr},
      {{"DONEGONE", "http://h/e", "e", "Done", false, false}, nullptr},
      {{"DONEHERE", "http://h/f", "f", "Done", false, true}, "Done"},
      {{"SCHEDULE", "ftp://h/g", "g", "Scheduled", false, false}, "Scheduled"},
      // Left joining by a program that ended: the parts join again at Resume; a file already
      // renamed into place is the finished download.
      {{"JOINING1", "http://h/h", "h", "Combining files (37%)", true, false}, "Paused"},
      {{"JOINED01", "http://h/i", "i", "Combining files (100%)", false, true}, "Done"},
      {{"JOINED02", "http://h/j", "j", "Combining files (100%)", false, true, "md5=" + std::string(32, '0')},
       "Checksum mismatch"},
  };
  std::vector<std::string> bases;
  bases.reserve(cases.size());
  // Created seconds rise by one per case so the load order is fixed. The "0" prefix keeps the time
  // well-formed only up to the tenth case, second 9.
  int second = 0;
  for (const Case &c : cases)
    bases.push_back(Write(c.file, "2004-03-05 10:00:0" + std::to_string(second++)));
  // UpdateGridInfo performs the load from the partial folder.
  system->UpdateGridInfo();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TLocalDownloadinfo *record = Loaded(bases[i]);
    if (cases[i].expected == nullptr) {
      EXPECT_EQ(record, nullptr) << cases[i].file.name;
      EXPECT_FALSE(std::filesystem::exists(bases[i] + ".dat")) << cases[i].file.name;
      continue;
    }
    ASSERT_NE(record, nullptr) << cases[i].file.name;
    EXPECT_EQ(record->Status, cases[i].expected) << cases[i].file.name;
    // The new status is also written back into the record file.
    EXPECT_NE(ReadWholeFile(bases[i] + ".dat").find(std::string("Status=") + cases[i].expected),
              std::string::npos)
        << cases[i].file.name;
  }
  // The first record, loaded as Paused, also gets the paused image.
  EXPECT_EQ(Loaded(bases[0])->StatusImage, kStatusCodePaused);
  EXPECT_TRUE(system->ActiveDownloaders().empty()) << "nothing starts by itself";
  // Loading makes no request to the server.
  EXPECT_EQ(server.parts.size(), 0u);
}

TEST_F(DownloadLoadingTest, AFinishedRecordWhoseFileIsGoneStaysWhenAskedTo) {
  // With RemoveUnexistingFilesFromList off, a Done record whose saved file is missing is kept.
  settings.WriteBool("Options", "RemoveUnexistingFilesFromList", false);
  const std::string base =
      Write({"DONEGONE", "http://h/e", "e", "Done", false, false}, "2004-03-05 10:00:00");
  system->UpdateGridInfo();
  ASSERT_NE(Loaded(base), nullptr);
}

TEST_F(DownloadLoadingTest, ADamagedRecordIsKeptWithItsFilesAndSaysWhy) {
  // ExpectReports expects a report during its lifetime, since the damaged record is reported.
  const velmora::testing::ExpectReports expected; // a damaged record is reported
  // The empty URL makes the record damaged, and the ".100" file is a part that must survive the
  // load.
  const std::string base = Write({"NOURL001", "", "a", "Downloading", false, false}, "2004-03-05 10:00:00");
  WriteWholeFile(base + ".100", "some part");
  system->UpdateGridInfo();
  const TLocalDownloadinfo *record = Loaded(base);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->Damaged());
  // The Status field shows the LoadError text, with the error image.
  EXPECT_EQ(record->Status, record->LoadError);
  EXPECT_EQ(record->StatusImage, kStatusCodeError);
  EXPECT_TRUE(std::filesystem::exists(base + ".dat"));
  EXPECT_EQ(ReadWholeFile(base + ".100"), "some part");
  // It cannot be started, only deleted.
  system->ResumeDownloads(system->AllRecords());
  EXPECT_TRUE(system->ActiveDownloaders().empty());
  system->DeleteItems(system->AllRecords(), false);
  EXPECT_FALSE(std::filesystem::exists(base + ".dat"));
  EXPECT_FALSE(std::filesystem::exists(base + ".100"));
}

// Another process holds the records (its downloader runs): they are listed as their files say,
// and nothing here rewrites, starts or deletes them until it lets go.
TEST_F(DownloadLoadingTest, RecordsHeldByAnotherProcessAreListedButLeftAlone) {
  const std::string running =
      Write({"HELDRUN1", "http://h/a", "a", "Downloading", false, false}, "2004-03-05 10:00:00");
  const std::string queued =
      Write({"HELDQUE1", "http://h/b", "b", "Queued", true, false}, "2004-03-05 10:00:01");
  const std::string before = ReadWholeFile(running + ".dat");
  // The test holds both locks, as another process would, and keeps them in first and second until
  // they are reset.
  TRecordLock::TAttempt first = TRecordLock::TryLock(running);
  TRecordLock::TAttempt second = TRecordLock::TryLock(queued);
  ASSERT_EQ(first.Outcome, TRecordLock::rlLocked);
  ASSERT_EQ(second.Outcome, TRecordLock::rlLocked);

  system->UpdateGridInfo();
  // A Downloading record without parts is dropped when free (RUNNING2 above), but a locked one is
  // listed unchanged.
  ASSERT_EQ(system->AllRecords().Count(), 2u) << "a running record without part files is not dropped";
  TLocalDownloadinfo &record = *system->AllRecords().Get(0);
  EXPECT_TRUE(system->InUseByAnotherProcess(record));
  EXPECT_EQ(record.Status, "Downloading");
  EXPECT_EQ(system->AllRecords().Get(1)->Status, "Queued");

  // Resume, pause, delete and queue advance must all leave the locked records alone.
  system->ResumeDownloads(system->AllRecords());
  system->PauseDownloads(system->AllRecords());
  system->DeleteItems(system->AllRecords(), false);
  system->DownloadNextInQueue();
  EXPECT_TRUE(system->ActiveDownloaders().empty());
  EXPECT_EQ(server.parts.size(), 0u);
  // The running record's file is unchanged byte for byte.
  EXPECT_EQ(ReadWholeFile(running + ".dat"), before);
  EXPECT_EQ(system->AllRecords().Count(), 2u);
  EXPECT_TRUE(ui.Logged("message This download is in use by another Velmora process."));

  // Only the first lock is released; the queued record stays held.
  first.Lock.reset();
  EXPECT_FALSE(system->InUseByAnotherProcess(record));
  system->ResumeDownloads(TLDIList({&record}));
  EXPECT_NE(DownloaderOf(record), nullptr) << "free again, it starts";
  // Once resumed, this process holds the record's lock, so a new attempt finds it in use.
  EXPECT_EQ(TRecordLock::TryLock(running).Outcome, TRecordLock::rlInUse) << "now this process holds it";
}

// Order follows Created, not the file name: AAAAAAAA was created a day after ZZZZZZZZ and loads
// second.
TEST_F(DownloadLoadingTest, RecordsLoadInTheOrderTheyWereAdded) {
  const std::string later =
      Write({"AAAAAAAA", "http://h/later", "l", "Queued", false, false}, "2004-03-06 08:00:00");
  const std::string earlier =
      Write({"ZZZZZZZZ", "http://h/earlier", "e", "Queued", false, false}, "2004-03-05 08:00:00");
  system->UpdateGridInfo();
  ASSERT_EQ(system->AllRecords().Count(), 2u);
  EXPECT_EQ(system->AllRecords().Get(0)->TempFileName, earlier);
  EXPECT_EQ(system->AllRecords().Get(1)->TempFileName, later);
  // A second load skips records already listed.
  system->UpdateGridInfo();
  EXPECT_EQ(system->AllRecords().Count(), 2u) << "a second load adds nothing twice";
}

TEST_F(DownloadLoadingTest, BytesDownloadedCountsThePartFilesOnly) {
  const std::string base =
      Write({"PARTS001", "http://h/a", "a", "Paused", true, false}, "2004-03-05 10:00:00");
  // The part suffix does not change the count: ".0" holds 4 bytes and ".4" holds 6.
  WriteWholeFile(base + ".4", "123456");
  // PARTS0012.0 shares the base as a prefix but belongs to another record, so it must not be
  // counted.
  WriteWholeFile(partialFolder() + "/PARTS0012.0", "other record");
  EXPECT_EQ(TDownloadSystem::BytesDownloaded(base), 4 + 6);
}

// Covers how a new download gets its file name. An existing file or another record's name,
// compared without case ("Used.BIN" against used.bin), adds "(1)". A %20 is decoded and an empty
// path becomes index.html. With DateFolders on, the name goes into a dated subfolder and no choice
// opens, and an auto-save category supplies its own folder. Only the last case leaves the name
// empty and opens the Save As choice.
TEST_F(DownloadSystemTest, NewDownloadsGetTheirFileNameFromTheSettings) {
  auto zips = std::make_unique<TCategory>();
  zips->SetName("Archives");
  zips->SetExtensions("zip");
  zips->SetSaveFolder(dir.file("zips"));
  zips->SetAutoSave(true);
  ASSERT_TRUE(categories.Add(std::move(zips), false));
  WriteWholeFile(saved("taken.bin"), "someone's file");
  server.Hold("held.bin");
  // The held download keeps its record, with the chosen name Used.BIN, listed for the whole test.
  Add("held.bin").LocalFileName = saved("Used.BIN");

  struct Case {
    const char *address;
    bool dateFolders;
    bool showSaveDialog;
    std::string expected; // empty: the Save As choice opens
  };
  const std::vector<Case> cases = {
      {"http://files/plain.bin", false, false, saved("plain.bin")},
      {"http://files/taken.bin", false, false, saved("taken(1).bin")},
      {"http://files/used.bin", false, false, saved("used(1).bin")},
      {"http://files/my%20file.bin", false, false, saved("my file.bin")},
      {"http://files/", false, false, saved("index.html")},
      {"http://files/dated.bin", true, true, saved("03-05-2004/dated.bin")},
      {"http://files/a.zip", true, false, dir.file("zips") + "/a.zip"},
      {"http://files/ask.bin", false, true, ""},
  };
  for (const Case &c : cases) {
    settings.WriteBool("Options", "DateFolders", c.dateFolders);
    settings.WriteBool("Options", "ShowSaveDialog", c.showSaveDialog);
    const std::size_t choices = ui.fileInfoWindows.size();
    // Each address is held so that none finishes, or frees its name, while later cases run.
    server.Hold(TUrl(c.address).FileName);
    TLocalDownloadinfo &record =
        system->AddDownload(std::make_unique<TLocalDownloadinfo>(TUrl(c.address), "", records));
    EXPECT_EQ(record.LocalFileName, c.expected) << c.address;
    EXPECT_EQ(ui.fileInfoWindows.size(), choices + (c.expected.empty() ? 1 : 0)) << c.address;
  }
  // Building the dated name also created its folder.
  EXPECT_TRUE(std::filesystem::is_directory(saved("03-05-2004")));
}

TEST_F(DownloadSystemTest, WithoutASaveAsChoiceTheDefaultFolderIsTaken) {
  settings.WriteBool("Options", "ShowSaveDialog", true);
  // When the UI offers no Save As choice, the name is chosen as if the dialog were off, and the
  // download proceeds.
  ui.offerSaveAs = false;
  server.Serve("a.bin", "content");
  TLocalDownloadinfo &a = Add("a.bin");
  EXPECT_EQ(a.LocalFileName, saved("a.bin"));
  EXPECT_TRUE(RunUntilStatus(a, words.Done));
}

} // namespace
} // namespace velmora::testing
