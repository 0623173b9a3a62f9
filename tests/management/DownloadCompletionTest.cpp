/*
 * Tests what the download system does once a download's data has arrived. The data is joined into
 * the saved file, the file is named, and the record is marked done and saved. The completion
 * dialog, removal from the list and the final actions after the last download are also covered,
 * along with failed or blocked joins and parts that finish while the Save As choice is still open.
 * The fixture's fake server is steered with Serve, Hold, Answer and Name, and a recording UI logs
 * the windows and messages. RunUntil, RunUntilStatus and Settle turn the event loop so that queued
 * completions reach the system before each check.
 */
#include "management/DownloadSystemFixture.h"

#include <sys/stat.h>

namespace velmora::testing {
namespace {

TEST_F(DownloadSystemTest, AFinishedDownloadIsJoinedMarkedDoneAndItsRecordSaved) {
  server.Serve("a.bin", "the whole file");
  TLocalDownloadinfo &a = Add("a.bin");
  ASSERT_TRUE(RunUntilStatus(a, words.Done));
  EXPECT_EQ(a.StatusImage, kStatusCodeDone);
  EXPECT_EQ(ReadWholeFile(saved("a.bin")), "the whole file");
  // After a successful join the first part file, TempFileName plus ".0", no longer exists.
  EXPECT_FALSE(std::filesystem::exists(a.TempFileName + ".0"));
  // The record file on disk, not only the record in memory, must carry the Done status.
  EXPECT_NE(ReadWholeFile(a.DatFileName()).find("Status=Done"), std::string::npos);
  // The downloader is released once the join ends, so none stays active.
  EXPECT_TRUE(system->ActiveDownloaders().empty());
  ASSERT_EQ(ui.completeWindows.size(), 1u);
  EXPECT_TRUE(ui.completeWindows.front()->visible);
}

// An automatic name gives way to the server's, made safe and unique; a chosen one stays.
TEST_F(DownloadSystemTest, TheServersNameReplacesAnAutomaticOne) {
  // An unrelated file already at report.pdf forces the unique "(1)" suffix, and its content must
  // stay untouched.
  WriteWholeFile(saved("report.pdf"), "someone else's file");
  server.Serve("get", "the report");
  // The server names the file "../report.pdf". The expected saved("report(1).pdf") shows that the
  // path part is dropped and the file stays in the save folder.
  server.Name("get", "../report.pdf");
  TLocalDownloadinfo &named = Add("get");
  ASSERT_TRUE(RunUntilStatus(named, words.Done));
  EXPECT_EQ(named.LocalFileName, saved("report(1).pdf"));
  EXPECT_EQ(ReadWholeFile(saved("report(1).pdf")), "the report");
  EXPECT_EQ(ReadWholeFile(saved("report.pdf")), "someone else's file");

  server.Serve("chosen", "mine");
  server.Name("chosen", "server.bin");
  // Setting LocalFileName before AddDownload makes it a chosen name, which the server's
  // "server.bin" must not replace.
  auto record = std::make_unique<TLocalDownloadinfo>(TUrl("http://files/chosen"), "", records);
  record->LocalFileName = saved("my.bin");
  TLocalDownloadinfo &chosen = system->AddDownload(std::move(record));
  ASSERT_TRUE(RunUntilStatus(chosen, words.Done));
  EXPECT_EQ(ReadWholeFile(saved("my.bin")), "mine");
  EXPECT_FALSE(std::filesystem::exists(saved("server.bin")));
}

// A category's ShowCompleteDialog overrides the global ShowCompletedDialog setting. Files in no
// category follow the setting. q.zip matches Quiet by extension and stays hidden though the
// setting is on, while l.iso shows though it is off.
TEST_F(DownloadSystemTest, TheCompleteDialogFollowsTheCategoryElseTheSetting) {
  struct Case {
    const char *name;
    bool showCompletedDialog;
    bool shown;
  };
  auto quiet = std::make_unique<TCategory>();
  quiet->SetName("Quiet");
  quiet->SetExtensions("zip");
  quiet->SetShowCompleteDialog(false);
  auto loud = std::make_unique<TCategory>();
  loud->SetName("Loud");
  loud->SetExtensions("iso");
  loud->SetShowCompleteDialog(true);
  ASSERT_TRUE(categories.Add(std::move(quiet), false));
  ASSERT_TRUE(categories.Add(std::move(loud), false));
  const std::vector<Case> cases = {{"plain.bin", true, true},
                                   {"plain2.bin", false, false},
                                   {"q.zip", true, false},
                                   {"l.iso", false, true}};
  for (const Case &c : cases) {
    // The setting is rewritten before each download is added, so every case is judged with its own
    // value.
    settings.WriteBool("Options", "ShowCompletedDialog", c.showCompletedDialog);
    server.Serve(c.name, "x");
    TLocalDownloadinfo &record = Add(c.name);
    ASSERT_TRUE(RunUntilStatus(record, words.Done)) << c.name;
    Settle();
    // A dialog not shown is released with its download at once.
    EXPECT_EQ(ui.completeWindows.size(), c.shown ? 1u : 0u) << c.name;
    // Each shown dialog is hidden and then reported through FormClosed, the same order in which a
    // user closing it would arrive.
    for (RecordingUi::CompleteWindow *window : ui.completeWindows) {
      window->visible = false;
      system->FormClosed(*window->downloader);
    }
    // Settle lets the loop process the releases before the list is checked for emptiness.
    Settle();
    EXPECT_TRUE(ui.completeWindows.empty()) << "closing the dialog releases it";
  }
}

// With RemoveSuccessfulDownloadFromList set, the record leaves AllRecords and its record file is
// deleted. The completion window still holds its downloader and the saved file's name.
TEST_F(DownloadSystemTest, ASuccessfulDownloadLeavesTheListWhenAskedWhileItsDialogStillKnowsTheFile) {
  settings.WriteBool("Options", "RemoveSuccessfulDownloadFromList", true);
  server.Serve("a.bin", "content");
  // The record file's name is taken while the record is still listed, so its deletion can be
  // checked afterwards.
  const std::string datFile = Add("a.bin").DatFileName();
  // Completion here is seen by the record count falling to zero, not by a status, because the
  // record itself leaves the list.
  ASSERT_TRUE(RunUntil(loop, [&] { return system->AllRecords().Count() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(datFile));
  ASSERT_EQ(ui.completeWindows.size(), 1u);
  EXPECT_EQ(ui.completeWindows.front()->localFileName, saved("a.bin"));
  EXPECT_EQ(ReadWholeFile(ui.completeWindows.front()->localFileName), "content");
  Settle();
  // Another loop turn must not release the window's downloader while the dialog is open.
  ASSERT_EQ(ui.completeWindows.size(), 1u) << "the open dialog keeps its download";
  EXPECT_EQ(ui.completeWindows.front()->downloader->Info.Status, words.Done);
}

// A hang-up needs both ConnectUsingDialUp and DisconnectAfterDownload, and a power-off follows
// ShutdownAfterDownloading. AutoCloseAfterDownloads exits the program only when no power-off is
// due: case seven, shutdown with auto-close, expects no exit.
TEST_F(DownloadSystemTest, TheLastDownloadEndingRunsExactlyTheFinalActionsSwitchedOn) {
  struct Case {
    bool connectUsingDialUp, disconnectAfterDownload, shutdownFlag, autoClose;
    std::vector<std::string> actions;
    bool exits;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, {}, false},
      {true, false, false, false, {}, false},
      {false, true, false, false, {}, false},
      {true, true, false, false, {"hang-up"}, false},
      {false, false, false, true, {}, true},
      {false, false, true, false, {"power-off"}, false},
      {false, false, true, true, {"power-off"}, false},
      {true, true, true, true, {"hang-up", "power-off"}, false},
      {true, true, false, true, {"hang-up"}, true},
  };
  settings.WriteBool("Options", "ShowCompletedDialog", false);
  int index = 0;
  for (const Case &c : cases) {
    settings.WriteBool("Options", "ConnectUsingDialUp", c.connectUsingDialUp);
    settings.WriteBool("Options", "DisconnectAfterDownload", c.disconnectAfterDownload);
    settings.WriteBool("Options", "AutoCloseAfterDownloads", c.autoClose);
    system->ShutdownAfterDownloading = c.shutdownFlag;
    finalActions.clear();
    ui.log.clear();
    int finished = 0;
    // OnFinalActionsDone counts how often the final sequence completes; every case expects exactly
    // one.
    system->OnFinalActionsDone = [&] { ++finished; };
    // Each case gets a fresh file name, so no download meets the file saved by an earlier case.
    const std::string name = "f" + std::to_string(index++) + ".bin";
    server.Serve(name, "x");
    TLocalDownloadinfo &record = Add(name);
    ASSERT_TRUE(RunUntilStatus(record, words.Done));
    // A pending hang-up holds the rest of the sequence. std::exchange clears the stored
    // continuation before calling it, so the next case starts with none.
    if (dialUp.pending) {
      EXPECT_EQ(finished, 0) << "the rest waits for the hang-up";
      std::exchange(dialUp.pending, nullptr)();
    }
    // index was already advanced, so the failure message names the case counted from one.
    EXPECT_EQ(finalActions, c.actions) << index;
    EXPECT_EQ(ui.Logged("exit"), c.exits) << index;
    EXPECT_EQ(finished, 1) << index;
  }
}

TEST_F(DownloadSystemTest, TheHangUpSwitchOfTheCommandLineHangsUpWhateverTheSettingsSay) {
  // The command-line flag alone is enough; the dial-up settings are left as the fixture set them.
  system->HangUpAfterDownloading = true;
  server.Serve("a.bin", "x");
  ASSERT_TRUE(RunUntilStatus(Add("a.bin"), words.Done));
  EXPECT_EQ(finalActions, (std::vector<std::string>{"hang-up"}));
}

TEST_F(DownloadSystemTest, AFailedJoinKeepsThePartsAndCanBeJoinedAgain) {
  server.Serve("a.bin", "content");
  // Holding the part keeps the download from finishing, so the target can be redirected before the
  // join runs.
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  // The folder of the file is taken by a file, so the join cannot write there.
  WriteWholeFile(dir.file("blocker"), "");
  // A regular file stands where the target's folder should be, so creating the saved file fails.
  a.LocalFileName = dir.file("blocker") + "/a.bin";
  server.Hold("a.bin", false);
  // Answering the held part completes the data, and the join starts and fails.
  server.Answer(*PartOf("a.bin"));
  ASSERT_TRUE(RunUntil(loop, [&] { return a.StatusImage == kStatusCodeError; }));
  EXPECT_NE(a.Status, words.Done);
  // The part file survives the failed join with all of its data, so a later join needs no new
  // download.
  EXPECT_EQ(ReadWholeFile(a.TempFileName + ".0"), "content");
  // The failure is shown to the user as a message beginning "Couldn't".
  EXPECT_NE(std::find_if(ui.log.begin(), ui.log.end(),
                         [](const std::string &line) { return line.starts_with("message Couldn't"); }),
            ui.log.end());
  EXPECT_TRUE(system->ActiveDownloaders().empty());

  // The target is pointed back at a writable folder before resuming, so the kept part can be
  // joined this time.
  a.LocalFileName = saved("a.bin");
  server.Hold("a.bin");
  system->ResumeDownloads(TLDIList({&a}));
  ASSERT_TRUE(RunUntilStatus(a, words.Done));
  EXPECT_EQ(ReadWholeFile(saved("a.bin")), "content");
}

TEST_F(DownloadSystemTest, ADownloadThatIsJoiningCannotBePausedScheduledOrDeleted) {
  // A 100000-byte body gives the join real work, and the status is checked to be CombiningFiles
  // before any command is issued.
  server.Serve("a.bin", std::string(100000, 'j'));
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  server.Hold("a.bin", false);
  server.Answer(*PartOf("a.bin"));
  // Answering the last part switches the status to CombiningFiles before the loop runs again.
  ASSERT_EQ(a.Status, words.CombiningFiles);
  // The join runs on its thread; its end reaches the loop only when the loop turns again.
  system->PauseDownloads(TLDIList({&a}));
  system->ScheduleDownloads(TLDIList({&a}));
  // A scheduler timeout is also fired, to show it does not start or stop the joining download.
  system->DoOnSchedulerTimeOut();
  system->DeleteItems(TLDIList({&a}), false);
  // The delete was ignored: the record is still listed and still has its downloader.
  EXPECT_EQ(system->AllRecords().Count(), 1u);
  EXPECT_NE(DownloaderOf(a), nullptr);
  ASSERT_TRUE(RunUntilStatus(a, words.Done));
  EXPECT_EQ(ReadWholeFile(saved("a.bin")), std::string(100000, 'j'));
}

TEST_F(DownloadSystemTest, PartsCompleteWhileTheSaveAsChoiceIsOpenAreJoinedOnceItStarts) {
  settings.WriteBool("Options", "ShowSaveDialog", true);
  server.Serve("a.bin", "early");
  TLocalDownloadinfo &a = Add("a.bin");
  ASSERT_EQ(ui.fileInfoWindows.size(), 1u);
  RecordingUi::FileInfoWindow &choice = *ui.fileInfoWindows.front();
  // Until the server answers, the choice window shows ContactingHost in place of a size.
  EXPECT_EQ(choice.size, words.ContactingHost);
  // The record is not listed while the choice is open.
  EXPECT_EQ(system->AllRecords().Count(), 0u) << "listed only once the user decides";
  // "5 B" is the five bytes of "early", so the whole part has arrived while the choice is still
  // open.
  ASSERT_TRUE(RunUntil(loop, [&] { return choice.size == "5 B"; })) << choice.size;
  Settle();
  // With no file name chosen yet, the finished parts are kept unjoined.
  EXPECT_NE(a.Status, words.CombiningFiles) << "no file name yet, nothing to join into";

  a.LocalFileName = saved("chosen.bin");
  // Starting the download and then closing the form is the order that lets the waiting parts be
  // joined into the chosen name.
  system->TryToStartDownload(*choice.downloader);
  choice.visible = false;
  system->FormClosed(*choice.downloader);
  ASSERT_TRUE(RunUntilStatus(a, words.Done));
  EXPECT_EQ(ReadWholeFile(saved("chosen.bin")), "early");
  EXPECT_EQ(system->AllRecords().Count(), 1u);
}

TEST_F(DownloadSystemTest, AQueuedNewDownloadStoppedBehindItsSaveAsChoiceStartsWhenChosen) {
  // With one download at a time, the held first download takes the only place.
  settings.WriteInteger("Options", "MaxSimultaneousDownloads", 1);
  server.Hold("first.bin");
  TLocalDownloadinfo &first = Add("first.bin");
  // The Save As choice is switched on only after the first download, so only the second opens a
  // choice window.
  settings.WriteBool("Options", "ShowSaveDialog", true);
  server.Serve("second.bin", "second");
  TLocalDownloadinfo &second = Add("second.bin");
  ASSERT_EQ(ui.fileInfoWindows.size(), 1u);
  RecordingUi::FileInfoWindow &choice = *ui.fileInfoWindows.front();
  // Without a free place it only learns the size, then stops.
  ASSERT_TRUE(RunUntilStatus(second, words.Paused));
  // "6 B" is the length of "second", learned before the download stopped.
  EXPECT_EQ(choice.size, "6 B");

  // Pausing the first frees the single place for the chosen download.
  system->PauseDownloads(TLDIList({&first}));
  second.LocalFileName = saved("second.bin");
  system->TryToStartDownload(*choice.downloader);
  choice.visible = false;
  system->FormClosed(*choice.downloader);
  ASSERT_TRUE(RunUntilStatus(second, words.Done));
  EXPECT_EQ(ReadWholeFile(saved("second.bin")), "second");
}

TEST_F(DownloadSystemTest, AbortingTheSaveAsChoiceDeletesTheNewRecordWithItsFiles) {
  settings.WriteBool("Options", "ShowSaveDialog", true);
  server.Serve("a.bin", "content");
  TLocalDownloadinfo &a = Add("a.bin");
  const std::string tempFileName = a.TempFileName;
  // The test waits until a part file exists, so the abort has files to delete.
  ASSERT_TRUE(RunUntil(loop, [&] { return std::filesystem::exists(tempFileName + ".0"); }));
  RecordingUi::FileInfoWindow &choice = *ui.fileInfoWindows.front();
  // Aborting from the choice window discards the record that was never listed, together with its
  // part and record files.
  choice.downloader->Abort();
  Settle();
  EXPECT_TRUE(ui.fileInfoWindows.empty());
  EXPECT_FALSE(std::filesystem::exists(tempFileName + ".0"));
  EXPECT_FALSE(std::filesystem::exists(tempFileName + ".dat"));
  EXPECT_EQ(system->AllRecords().Count(), 0u);
}

} // namespace
} // namespace velmora::testing
