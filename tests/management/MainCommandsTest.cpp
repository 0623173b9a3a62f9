/*
 * Tests TMainCommands by handing it test classes that answer from fields each test sets and that
 * record what they are asked for. FakeView supplies the selected, shown and focused serials and
 * counts focus, tree and status-bar requests. FakeDialogs, FakeArchives and FakeOptionsTargets all
 * append to the one RecordingUi log, so a single ordered log shows both questions and actions.
 * Each test first writes record files with Write, then loads them with UpdateGridInfo, and only
 * then looks records up by file name with SerialOf or Named. It then runs commands and checks the
 * record list, the statuses, the files on disk and the log.
 */
#include "management/MainCommands.h"
#include "management/DownloadSystemFixture.h"
#include "mirrors/ServerStats.h"

#include <optional>

namespace velmora::testing {
namespace {

// Each query returns exactly the field the test last set, so which records a command acts on is
// set by hand. Each notification only bumps a counter, and tests check those counters afterwards.
class FakeView : public ICommandView {
public:
  std::vector<TRecordSerial> SelectedSerials() const override { return selected; }
  std::vector<TRecordSerial> ShownSerials() const override { return shown; }
  std::optional<TRecordSerial> FocusedSerial() const override { return focused; }
  void FocusList() override { ++focusRequests; }
  void TreeChanged() override { ++treeChanges; }
  void UpdateStatusBar() override { ++statusBarUpdates; }

  std::vector<TRecordSerial> selected, shown;
  std::optional<TRecordSerial> focused;
  // The counters start at zero and only count up. Because of that, the HangUpSwitch check can
  // expect exactly one status-bar update after one successful toggle.
  int focusRequests = 0, treeChanges = 0, statusBarUpdates = 0;
};

// What a confirmed Options dialog reaches, in one log with the questions.
class FakeOptionsTargets : public IOptionsTargets {
public:
  // Each apply step logs one fixed word, so the log keeps the order in which the Options command
  // calls them. The Options test compares that whole sequence at once.
  explicit FakeOptionsTargets(RecordingUi &ui) : ui_(ui) {}
  void UpdateBrowserIntegrationSettings() override { ui_.log.push_back("integration"); }
  void SetClipboardMonitor(bool) override { ui_.log.push_back("clipboard"); }
  // Only the grid step logs its argument. The Options test writes GridLines=true first, so it can
  // expect "grid on" here.
  void DrawGridLines(bool shown) override { ui_.log.push_back(shown ? "grid on" : "grid off"); }
  void SetDrawProgressBars(bool) override { ui_.log.push_back("bars"); }
  void LoadColorSettings() override { ui_.log.push_back("colours"); }
  void LoadSchedulerSettings() override { ui_.log.push_back("scheduler"); }
  void SetSystemTrayIcons(bool) override { ui_.log.push_back("tray"); }
  bool AskYesNo(const std::string &question) override { return ui_.AskYesNo(question); }
  void ExitProgram() override { ui_.log.push_back("exit"); }

private:
  RecordingUi &ui_;
};

// An empty url, folder or edited field makes the matching dialog answer as Cancel. Questions go
// through the shared RecordingUi, so ui.answer decides them.
class FakeDialogs : public ICommandDialogs {
public:
  explicit FakeDialogs(RecordingUi &ui) : ui_(ui) {}
  // The questions of the commands and of the download system land in one log.
  bool AskYesNo(const std::string &question) override { return ui_.AskYesNo(question); }
  void ShowMessage(const std::string &text) override { ui_.ShowMessage(text); }
  std::optional<std::string> AskUrl() override { return url; }
  void SetUrlText(const std::string &text) override { urlBox = text; }
  std::optional<TCategoryFields> AskCategory(const TCategory *editing) override {
    // The log tells the Add dialog from the Edit dialog by whether a category was passed in. Edit
    // also logs the name the category had before the edit.
    ui_.log.push_back(editing == nullptr ? "add-category" : "edit-category " + editing->Name);
    // Runs while the dialog counts as open. A test can remove categories here and then see what
    // the command does with the stale selection.
    if (whileEditing)
      whileEditing();
    return edited;
  }
  bool ShowOptions() override {
    ui_.log.push_back("options");
    // Lets a test write settings as the real dialog would before it closes, for example a new
    // language. optionsOk false plays Cancel.
    if (whileInOptions)
      whileInOptions();
    return optionsOk;
  }
  std::optional<std::string> ChooseFolder() override { return folder; }
  void ViewFile(TLocalDownloadinfo &record) override { ui_.log.push_back("view " + record.LocalFileName); }
  void ShowProperties(TLocalDownloadinfo &record) override {
    ui_.log.push_back("properties " + record.LocalFileName);
  }
  void Callbrowser(const std::string &target) override { ui_.log.push_back("open " + target); }

  std::optional<std::string> url, folder;
  std::string urlBox;
  std::optional<TCategoryFields> edited; // none: Cancel
  std::function<void()> whileEditing, whileInOptions;
  bool optionsOk = true;

private:
  RecordingUi &ui_;
};

class FakeArchives : public IArchiveTool {
public:
  explicit FakeArchives(RecordingUi &ui) : ui_(ui) {}
  // Matches "setup" anywhere in the path, so "setup.zip" counts as having a setup program and
  // "plain.zip" does not. This drives the Extract and install flag in the enabling test.
  bool HasSetupProgram(const std::string &archive) override {
    return archive.find("setup") != std::string::npos;
  }
  void Extract(const std::string &archive, const std::string &folder,
               std::function<void(const std::string &)> done) override {
    ui_.log.push_back("extract " + archive + " to " + folder);
    // done is called before Extract returns, so the command's completion step, such as the
    // "extracted to" message, is already logged when Activate returns.
    done(error);
  }
  void ExtractAndInstall(const std::string &archive) override { ui_.log.push_back("install " + archive); }
  std::string error;

private:
  RecordingUi &ui_;
};

class MainCommandsTest : public DownloadSystemTest {
protected:
  // Starts with the All node selected, which is not a category node, so the category commands
  // begin disabled.
  MainCommandsTest() { tree.Selected = &tree.All(); }

  // A record file as an earlier run left it, loaded by UpdateGridInfo; a done one has its file.
  void Write(const std::string &name, const std::string &status, const std::string &localFile,
             const std::string &category = "") {
    // The record's .dat file and its part file both live in the partial folder, so the folder has
    // to exist before either is written.
    std::filesystem::create_directories(partialFolder());
    WriteWholeFile(
        partialFolder() + "/" + name + ".dat",
        "[Options]\nURL=http://files/" + name + "\nLocalFileName=" + localFile + "\nStatus=" + status +
            "\nFileSize=4\nNumOfParts=1\nCreated=2004-03-05 10:00:00\nCategory=" + category + "\n");
    // The one part holds "part", four bytes, which matches FileSize=4 and NumOfParts=1 in the
    // .dat. A record loaded from these files therefore holds all its bytes.
    WriteWholeFile(partialFolder() + "/" + name + ".0", "part");
    if (status == "Done")
      WriteWholeFile(localFile, "done");
  }
  TLocalDownloadinfo *Named(const std::string &name) const {
    // Linear search by the URL's file name that returns the first match, or nullptr. SerialOf
    // dereferences the result unchecked, so the name must exist after UpdateGridInfo.
    for (TLocalDownloadinfo *record : system->AllRecords())
      if (record->Url.FileName == name)
        return record;
    return nullptr;
  }
  TRecordSerial SerialOf(const std::string &name) const { return Named(name)->Serial; }
  void Focus(const std::string &name) { view.focused = SerialOf(name); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TLocalDownloadinfo *record : system->AllRecords())
      names.push_back(record->Url.FileName);
    return names;
  }
  bool Asked() const {
    // Any log line starting with "ask " counts, whether the command or the download system asked.
    // The RecordingUi logs questions with that prefix, as the Logged checks below show.
    return std::any_of(ui.log.begin(), ui.log.end(),
                       [](const std::string &line) { return line.starts_with("ask "); });
  }
  TCategory &AddCategory(const std::string &name, const std::string &extensions,
                         TTreeNode *parent = nullptr) {
    auto category = std::make_unique<TCategory>();
    category->SetName(name);
    category->SetExtensions(extensions);
    // The reference is taken before the move, because after std::move the unique_ptr is empty. The
    // category itself is then owned by categories.
    TCategory &added = *category;
    EXPECT_TRUE(categories.Add(std::move(category), true, parent));
    return added;
  }

  TViewTree tree{words, categories};
  FakeView view;
  FakeDialogs dialogs{ui};
  FakeArchives archiveTool{ui};
  FakeOptionsTargets optionsTargets{ui};
  TTranslator translator{dir.file("Translations")};
  TServerStats statistics{
      TServerStatsFiles{dir.file("stats.txt"), dir.file("ping.html"), dir.file("speed.html")}};
  // Built last, so every member it takes by reference is already constructed, since members are
  // built in declaration order. The lambda makes the new records for AddUrl and DropUrl, and the
  // html path is what Help opens.
  TMainCommands commands{TMainCommandsContext{
      *system, categories, tree, settings, view, dialogs, archiveTool, optionsTargets, translator,
      [this](const std::string &url) { return std::make_unique<TLocalDownloadinfo>(TUrl(url), "", records); },
      "/usr/share/velmora/velmora.html", &statistics}};
};

TEST_F(MainCommandsTest, DeleteAsksOnlyForUnfinishedDownloadsAndClearingNeverAsks) {
  Write("done.bin", "Done", saved("done.bin"));
  Write("paused.bin", "Paused", saved("paused.bin"));
  Write("failed.bin", "Couldn't connect to host", saved("failed.bin"));
  Write("later.bin", "Scheduled", saved("later.bin"));
  system->UpdateGridInfo();

  view.selected = {SerialOf("done.bin")};
  commands.Delete();
  EXPECT_FALSE(Asked()) << "only done downloads: no question";
  // Only the done record is removed. The remaining names come back in file-name order.
  EXPECT_EQ(Names(), (std::vector<std::string>{"failed.bin", "later.bin", "paused.bin"})); // by file name
  EXPECT_TRUE(std::filesystem::exists(saved("done.bin"))) << "deleted from the list, not from the disk";
  EXPECT_FALSE(std::filesystem::exists(partialFolder() + "/done.bin.dat"));

  // Makes the next question answer No, so the unfinished download must stay with its part file.
  ui.answer = false;
  view.selected = {SerialOf("paused.bin")};
  commands.Delete();
  EXPECT_TRUE(ui.Logged("ask One or more of the files are not downloaded. Delete anyway?"));
  EXPECT_EQ(system->AllRecords().Count(), 3u) << "No changes nothing";
  EXPECT_TRUE(std::filesystem::exists(partialFolder() + "/paused.bin.0"));

  ui.log.clear();
  // Clears done records and the one that failed ("Couldn't connect to host") without asking, but
  // keeps paused and scheduled ones.
  commands.ClearDoneAndErroneous();
  EXPECT_FALSE(Asked());
  EXPECT_EQ(Names(), (std::vector<std::string>{"later.bin", "paused.bin"}));
  EXPECT_FALSE(std::filesystem::exists(partialFolder() + "/failed.bin.0"));
}

TEST_F(MainCommandsTest, ClearingManyRecordsLeavesTheListAtOnceAndTheirFilesSoonAfter) {
  // 100 done records. This checks that the list empties at once while their partial-folder files
  // are removed afterwards, which is why the loop below is run.
  for (int i = 0; i < 100; ++i)
    Write("done" + std::to_string(i) + ".bin", "Done", saved("done" + std::to_string(i) + ".bin"));
  Write("paused.bin", "Paused", saved("paused.bin"));
  system->UpdateGridInfo();
  ASSERT_EQ(system->AllRecords().Count(), 101u);
  commands.ClearDoneAndErroneous();
  EXPECT_EQ(Names(), (std::vector<std::string>{"paused.bin"}));
  const auto left = [&] {
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(partialFolder()))
      files += entry.path().filename().string().starts_with("done") ? 1 : 0;
    return files;
  };
  ASSERT_TRUE(RunUntil(loop, [&] { return left() == 0; })) << left() << " files of cleared records left";
  EXPECT_TRUE(std::filesystem::exists(partialFolder() + "/paused.bin.0"));
  EXPECT_TRUE(std::filesystem::exists(saved("done7.bin"))) << "the downloaded files stay";
  Settle();
}

TEST_F(MainCommandsTest, DeleteAllTakesOnlyTheRowsOfTheCurrentView) {
  Write("a.bin", "Paused", saved("a.bin"));
  Write("b.bin", "Scheduled", saved("b.bin"));
  Write("c.bin", "Paused", saved("c.bin"));
  system->UpdateGridInfo();
  // DeleteAll acts on the rows the view shows, not on all records, so b.bin survives. The rows are
  // unfinished, so a question is expected.
  view.shown = {SerialOf("a.bin"), SerialOf("c.bin")}; // the "Paused" child of "Status"
  commands.DeleteAll();
  EXPECT_TRUE(Asked());
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.bin"}));
  EXPECT_GT(view.focusRequests, 0);
}

TEST_F(MainCommandsTest, StatusCommandsChangeOnlyWhatTheyMayChange) {
  struct Case {
    const char *status;
    // A pointer to a member command, so one table can pair any status with any command.
    void (TMainCommands::*command)();
    const char *expected;
  };
  const std::vector<Case> cases = {
      {"Done", &TMainCommands::Pause, "Done"},           {"Done", &TMainCommands::Schedule, "Done"},
      {"Paused", &TMainCommands::Schedule, "Scheduled"}, {"Scheduled", &TMainCommands::Pause, "Paused"},
      {"Done", &TMainCommands::Resume, "Done"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "case" + std::to_string(i) + ".bin";
    Write(name, cases[i].status, saved(name));
  }
  system->UpdateGridInfo();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "case" + std::to_string(i) + ".bin";
    view.selected = {SerialOf(name)};
    // Snapshot of every other record's status before the command. Comparing it afterwards proves
    // the command touched only the selected record.
    std::vector<std::string> others;
    for (const TLocalDownloadinfo *record : system->AllRecords())
      if (record->Url.FileName != name)
        others.push_back(record->Status);
    (commands.*cases[i].command)();
    EXPECT_EQ(Named(name)->Status, cases[i].expected) << name;
    EXPECT_TRUE(system->ActiveDownloaders().empty()) << name;
    std::vector<std::string> after; // the others stay as they were
    for (const TLocalDownloadinfo *record : system->AllRecords())
      if (record->Url.FileName != name)
        after.push_back(record->Status);
    EXPECT_EQ(after, others) << name;
  }
  EXPECT_FALSE(Asked()) << "nothing running, nothing that cannot resume";
}

TEST_F(MainCommandsTest, QueuedDownloadsAreLeftToTheQueueByResumeAndResumeAll) {
  Write("later.bin", "Scheduled", saved("later.bin"));
  Write("done.bin", "Done", saved("done.bin"));
  system->UpdateGridInfo();
  // One download slot: with first.bin held by the server, second.bin can only wait in the queue.
  settings.WriteInteger("Options", "MaxSimultaneousDownloads", 1);
  server.Hold("first.bin");
  server.Hold("second.bin");
  TLocalDownloadinfo &first = Add("first.bin");
  TLocalDownloadinfo &second = Add("second.bin");
  Settle();
  ASSERT_EQ(second.Status, words.Queued);
  view.selected = {second.Serial};
  // Neither Resume on the queued record nor ResumeAll may start it past the limit. The request
  // count for second.bin proves nothing reached the server.
  commands.Resume();
  commands.ResumeAll();
  EXPECT_EQ(second.Status, words.Queued);
  EXPECT_EQ(server.Requests("second.bin"), 0);
  EXPECT_EQ(Named("later.bin")->Status, words.Scheduled);
  EXPECT_EQ(Named("done.bin")->Status, words.Done);

  // Pause all: the queued one first, so pausing the running one starts nothing from the queue.
  commands.PauseAll();
  Settle();
  EXPECT_EQ(first.Status, words.Paused);
  EXPECT_EQ(second.Status, words.Paused);
  EXPECT_EQ(Named("later.bin")->Status, words.Paused) << "scheduled ones are paused too";
  EXPECT_EQ(Named("done.bin")->Status, words.Done);
  EXPECT_TRUE(system->ActiveDownloaders().empty());
  // later.bin's four-byte part already covers its FileSize of 4, so resuming it goes straight to
  // joining. The single slot then goes to first.bin and second.bin waits again.
  commands.ResumeAll();
  // The scheduled one had all its bytes and was joined at once, on the joining thread, whose
  // answer may take a while on a loaded machine; the one place went to the first in list order.
  EXPECT_TRUE(RunUntilStatus(*Named("later.bin"), words.Done));
  EXPECT_NE(DownloaderOf(first), nullptr);
  EXPECT_EQ(second.Status, words.Queued);
}

TEST_F(MainCommandsTest, AddUrlAndDropTakeOnlyAddressesThisProgramDownloads) {
  struct Case {
    bool drop;
    const char *text;
    const char *added; // the address of the new record; nullptr: nothing happens
  };
  const std::vector<Case> cases = {
      {false, "files/a.zip", "http://files/a.zip"},       {false, "ftp://files/b.zip", "ftp://files/b.zip"},
      {false, "mailto:someone@example.org", nullptr},     {false, "gopher://files/c.zip", nullptr},
      {true, "http://files/d.zip", "http://files/d.zip"}, {true, "http://files/dir/", nullptr},
      {true, "mailto:someone@example.org", nullptr},
  };
  for (const Case &c : cases) {
    const std::size_t before = system->AllRecords().Count();
    // Cleared before each case so the check after the loop sees only what AddUrl wrote.
    dialogs.urlBox.clear();
    if (c.drop) {
      commands.DropUrl(c.text);
    } else {
      dialogs.url = c.text;
      commands.AddUrl();
    }
    if (c.added == nullptr) {
      EXPECT_EQ(system->AllRecords().Count(), before) << c.text;
      continue;
    }
    ASSERT_EQ(system->AllRecords().Count(), before + 1) << c.text;
    EXPECT_EQ(system->AllRecords().Get(before)->Url.Url, c.added) << c.text;
  }
  dialogs.url = "files/e.zip";
  commands.AddUrl();
  EXPECT_EQ(dialogs.urlBox, "http://files/e.zip") << "the box shows what was taken";
  // No address is the dialog's Cancel.
  dialogs.url.reset();
  const std::size_t before = system->AllRecords().Count();
  commands.AddUrl();
  EXPECT_EQ(system->AllRecords().Count(), before) << "Cancel adds nothing";
}

TEST_F(MainCommandsTest, AZipArchiveIsANameWhoseFirstZipEndsIt) {
  // Compared case-insensitively ("A.ZIP" counts). ".zip" must end the name and be its only
  // occurrence, so "a.zip.zip", "a.zipper", a trailing "/" and the empty name all fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/save/a.zip", true},      {"/save/A.ZIP", true},
      {"/save/a.zip.zip", false}, {"/save/a.zipper", false},
      {"/save/a.zip.exe", false}, {"/save/a", false},
      {"/save/a.zip/", false},    {"", false},
  };
  for (const auto &[name, zip] : cases)
    EXPECT_EQ(NamesZipArchive(name), zip) << name;
}

TEST_F(MainCommandsTest, TheFocusedRowEnablesTheCommandsItsStatusAllows) {
  struct Case {
    const char *name;
    const char *status;
    TDownloadEnabling expected;
  };
  // Extract, Extract and install, Pause/Resume/Schedule, View as text, Re-Download, Delete, Properties
  const std::vector<Case> cases = {
      {"setup.zip", "Done", {true, true, false, true, true, true, true}},
      {"plain.zip", "Done", {true, false, false, true, true, true, true}},
      {"twice.zip.zip", "Done", {false, false, false, true, true, true, true}},
      {"paused.zip", "Paused", {false, false, true, false, true, true, true}},
      {"later.bin", "Scheduled", {false, false, true, false, true, true, true}},
      {"failed.bin", "Couldn't connect to host", {false, false, true, false, false, true, true}},
  };
  for (const Case &c : cases)
    Write(c.name, c.status, saved(c.name));
  system->UpdateGridInfo();
  for (const Case &c : cases) {
    Focus(c.name);
    EXPECT_EQ(commands.DownloadEnabling(), c.expected) << c.name;
  }
  view.focused.reset();
  EXPECT_EQ(commands.DownloadEnabling(), TDownloadEnabling{}) << "no focused row, nothing to command";
  // A focused serial that resolves to no record must disable everything, just like no focus.
  view.focused = 999999999; // a record that has gone
  EXPECT_EQ(commands.DownloadEnabling(), TDownloadEnabling{});
}

TEST_F(MainCommandsTest, DoubleClickOpensExtractsOrStartsByStatus) {
  Write("page.html", "Done", saved("page.html"));
  Write("pack.zip", "Done", saved("pack.zip"));
  Write("paused.bin", "Paused", saved("paused.bin"));
  system->UpdateGridInfo();
  // Holding the server keeps paused.bin running after the first Activate, so the second Activate
  // finds it running and shows its window.
  server.Hold("paused.bin");

  Focus("page.html");
  commands.Activate();
  EXPECT_TRUE(ui.Logged("open " + saved("page.html")));

  dialogs.folder = dir.file("unpacked");
  Focus("pack.zip");
  // A done zip is extracted into the folder ChooseFolder returns, then a message names that
  // folder.
  commands.Activate();
  EXPECT_TRUE(ui.Logged("extract " + saved("pack.zip") + " to " + dir.file("unpacked")));
  EXPECT_TRUE(ui.Logged("message File(s) extracted to: " + dir.file("unpacked")));

  Focus("paused.bin");
  commands.Activate();
  TDownloader *downloader = DownloaderOf(*Named("paused.bin"));
  ASSERT_NE(downloader, nullptr) << "a stopped download starts again";
  commands.Activate();
  EXPECT_FALSE(ui.downloadWindows.empty() || !ui.downloadWindows.back()->visible)
      << "a running one shows its window";
}

TEST_F(MainCommandsTest, ARecordThatFinishesAndLeavesTheListWhileTheDeleteQuestionIsOpenIsNotTouched) {
  // A finished download leaves the list, so quick.bin can vanish while the Delete question is
  // still open.
  settings.WriteBool("Options", "RemoveSuccessfulDownloadFromList", true);
  server.Serve("quick.bin", "quick");
  server.Hold("quick.bin");
  TLocalDownloadinfo &quick = Add("quick.bin");
  Write("paused.bin", "Paused", saved("paused.bin"));
  Settle();
  system->UpdateGridInfo();
  ASSERT_EQ(system->AllRecords().Count(), 2u);
  // Kept as a serial, because after quick leaves the list the test only asks whether this serial
  // still resolves to a record.
  const TRecordSerial quickSerial = quick.Serial;
  view.selected = {quickSerial, SerialOf("paused.bin")};
  // While the question is open the loop turns: the download completes and leaves the list.
  ui.whileAsking = [&] {
    server.Hold("quick.bin", false);
    server.Answer(*PartOf("quick.bin"));
    ASSERT_TRUE(RunUntil(loop, [&] { return system->Resolve({quickSerial}).Count() == 0; }));
  };
  commands.Delete();
  ui.whileAsking = nullptr;
  EXPECT_TRUE(Asked());
  EXPECT_EQ(ReadWholeFile(saved("quick.bin")), "quick") << "the finished file stays";
  // The paused record was deleted after Yes. quick had already left, and its downloaded file is
  // untouched.
  EXPECT_EQ(system->AllRecords().Count(), 0u) << "the paused one went as asked";
  EXPECT_FALSE(std::filesystem::exists(partialFolder() + "/paused.bin.dat"));
  Settle();
}

TEST_F(MainCommandsTest, ADownloadJoiningItsPartsTakesNoCommandUntilTheJoinHasEnded) {
  server.Serve("big.bin", std::string(200000, 'j'));
  server.Hold("big.bin");
  TLocalDownloadinfo &big = Add("big.bin");
  Settle();
  server.Hold("big.bin", false);
  server.Answer(*PartOf("big.bin"));
  // Joining parts: while the status is CombiningFiles, no command may stop, delete or restart the
  // download.
  ASSERT_EQ(big.Status, words.CombiningFiles);
  view.focused = big.Serial;
  view.selected = {big.Serial};
  const TDownloadEnabling enabling = commands.DownloadEnabling();
  EXPECT_FALSE(enabling.PauseResumeSchedule);
  EXPECT_FALSE(enabling.Delete);
  EXPECT_FALSE(enabling.Redownload);
  // Every command that could disturb the record is tried while it is joining. Afterwards the
  // record must still exist, still have its downloader and finish with all 200000 bytes.
  for (void (TMainCommands::*command)() :
       {&TMainCommands::Pause, &TMainCommands::Schedule, &TMainCommands::Delete, &TMainCommands::Redownload,
        &TMainCommands::Resume, &TMainCommands::PauseAll, &TMainCommands::ClearDoneAndErroneous})
    (commands.*command)();
  EXPECT_EQ(system->AllRecords().Count(), 1u);
  EXPECT_NE(DownloaderOf(big), nullptr);
  ASSERT_TRUE(RunUntilStatus(big, words.Done));
  EXPECT_EQ(ReadWholeFile(saved("big.bin")), std::string(200000, 'j'));
}

TEST_F(MainCommandsTest, RedownloadReportsAFileItCannotDeleteAndGoesOnWithTheOthers) {
  Write("stuck.bin", "Done", saved("stuck.bin"));
  Write("fresh.bin", "Done", saved("fresh.bin"));
  system->UpdateGridInfo();
  // A folder with something in it cannot be deleted as a file.
  std::filesystem::remove(saved("stuck.bin"));
  // A folder that holds a file cannot be removed as a file, so deleting stuck.bin fails.
  std::filesystem::create_directories(saved("stuck.bin"));
  WriteWholeFile(saved("stuck.bin") + "/inside", "x");
  server.Hold("fresh.bin");
  view.selected = {SerialOf("stuck.bin"), SerialOf("fresh.bin")};
  commands.Redownload();
  // The failure is reported and stuck.bin stays Done without a downloader. fresh.bin is still
  // re-downloaded: its saved file and old parts are removed and a new downloader starts.
  EXPECT_TRUE(ui.Logged("message Couldn't delete " + saved("stuck.bin")));
  EXPECT_EQ(Named("stuck.bin")->Status, words.Done);
  EXPECT_EQ(DownloaderOf(*Named("stuck.bin")), nullptr);
  TLocalDownloadinfo &fresh = *Named("fresh.bin");
  EXPECT_FALSE(std::filesystem::exists(saved("fresh.bin")));
  EXPECT_FALSE(std::filesystem::exists(fresh.TempFileName + ".0")) << "old parts go";
  EXPECT_NE(DownloaderOf(fresh), nullptr);
  EXPECT_EQ(fresh.NumOfParts, -1);
}

TEST_F(MainCommandsTest, CategoryCommandsActOnCategoryNodesOnly) {
  TCategory &archives = AddCategory("Archives", "zip rar");
  AddCategory("Old", "arj", categories.GetCategoryNode(archives));
  tree.Rebuild();
  // All, the categories root and Status are not category nodes. On them Edit and Delete stay
  // disabled and do nothing, while Add stays enabled.
  for (TTreeNode *node : {&tree.All(), &tree.CategoriesRoot(), &tree.Status()}) {
    tree.Selected = node;
    EXPECT_FALSE(commands.CategoryEnabling().EditDelete) << node->Caption;
    EXPECT_TRUE(commands.CategoryEnabling().Add) << node->Caption;
    commands.EditCategory();
    commands.DeleteCategory();
  }
  EXPECT_TRUE(ui.log.empty()) << "no dialog, no question";
  EXPECT_EQ(categories.Count(), 2u);

  // Add under the selected category.
  tree.Selected = categories.GetCategoryNode(archives);
  dialogs.edited = TCategoryFields{"Music", "mp3 ogg", "/music", true, false};
  commands.AddCategory();
  EXPECT_TRUE(ui.Logged("add-category"));
  TCategory *music = categories.GetByName("Music");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(categories.GetCategoryNode(*music)->Parent(), categories.GetCategoryNode(archives));
  // A trailing "/" is added to the save folder, and cat.dat is rewritten at once with the new
  // category.
  EXPECT_EQ(music->SaveFolder, "/music/");
  EXPECT_NE(ReadWholeFile(dir.file("cat.dat")).find("\tMusic\tmp3 ogg\tYes\t/music/\tNo"), std::string::npos);

  // Edit renames the node and re-saves the records that name the category.
  Write("song.mp3", "Paused", saved("song.mp3"), "Music");
  system->UpdateGridInfo();
  ASSERT_EQ(Named("song.mp3")->Category, music);
  tree.Selected = categories.GetCategoryNode(*music);
  dialogs.edited = TCategoryFields{"Sound", "mp3", "/music", true, true};
  commands.EditCategory();
  EXPECT_TRUE(ui.Logged("edit-category Music"));
  EXPECT_EQ(categories.GetByName("Music"), nullptr);
  ASSERT_NE(categories.GetByName("Sound"), nullptr);
  EXPECT_EQ(categories.GetCategoryNode(*categories.GetByName("Sound"))->Caption, "Sound");
  EXPECT_TRUE(categories.GetByName("Sound")->ShowCompleteDialog);
  EXPECT_NE(ReadWholeFile(Named("song.mp3")->DatFileName()).find("Category=Sound"), std::string::npos);
  EXPECT_GT(view.treeChanges, 0);

  // A parent deleted while the add dialog was open: the new category goes to the top.
  tree.Selected = categories.GetCategoryNode(archives);
  dialogs.edited = TCategoryFields{"Video", "avi", "/video", false, true};
  // The parent is removed while the Add dialog is open, so the new category cannot go under it and
  // lands at the top level.
  dialogs.whileEditing = [&] { EXPECT_TRUE(categories.Remove(&archives, system->LiveRecords())); };
  commands.AddCategory();
  ASSERT_NE(categories.GetByName("Video"), nullptr);
  EXPECT_EQ(categories.GetCategoryNode(*categories.GetByName("Video"))->Parent(),
            &categories.CategoriesNode());
}

TEST_F(MainCommandsTest, DeletingACategoryReachesEveryRecordAndMovesTheSelectionToAll) {
  TCategory &archives = AddCategory("Archives", "zip");
  TCategory &old = AddCategory("Old", "arj", categories.GetCategoryNode(archives));
  tree.Rebuild();
  Write("listed.zip", "Paused", saved("listed.zip"), "Archives");
  system->UpdateGridInfo();
  ASSERT_EQ(Named("listed.zip")->Category, &archives);
  // A new download of the sub-category waits behind its Save As dialog.
  settings.WriteBool("Options", "ShowSaveDialog", true);
  server.Hold("waiting.arj");
  TLocalDownloadinfo &waiting = Add("waiting.arj");
  ASSERT_EQ(ui.fileInfoWindows.size(), 1u);
  ASSERT_EQ(waiting.Category, &old);

  tree.Selected = categories.GetCategoryNode(archives);
  // Deleting a category takes its sub-categories too. The records of both lose their category,
  // including the one still behind its dialog, and the selection moves back to All.
  commands.DeleteCategory();
  EXPECT_TRUE(
      ui.Logged("ask Are you sure that you want to delete the category: Archives and it's sub-categories?"));
  EXPECT_EQ(categories.Count(), 0u);
  EXPECT_EQ(tree.Selected, &tree.All());
  EXPECT_EQ(Named("listed.zip")->Category, nullptr);
  EXPECT_EQ(waiting.Category, nullptr) << "the record behind the Save As dialog too";
  EXPECT_EQ(ReadWholeFile(Named("listed.zip")->DatFileName()).find("Category=Archives"), std::string::npos);
}

TEST_F(MainCommandsTest, ACategoryDeletedWhileItsEditDialogIsOpenIsNotWrittenBack) {
  TCategory &archives = AddCategory("Archives", "zip");
  tree.Rebuild();
  tree.Selected = categories.GetCategoryNode(archives);
  dialogs.edited = TCategoryFields{"Renamed", "zip", "/zip", false, true};
  // The category is removed while its Edit dialog is open. The dialog's answer must then not bring
  // it back.
  dialogs.whileEditing = [&] { EXPECT_TRUE(categories.Remove(&archives, system->LiveRecords())); };
  commands.EditCategory();
  EXPECT_EQ(categories.Count(), 0u);
}

TEST_F(MainCommandsTest, SmallCommandsAskAndOpenWhatTheyShould) {
  // Without dial-up, HangUpSwitch only explains and changes nothing. With ConnectUsingDialUp set,
  // it sets DisconnectAfterDownload and updates the status bar once.
  commands.HangUpSwitch();
  EXPECT_TRUE(ui.Logged("message This feature is only available for non permanent connections.\nYou can "
                        "change you connection in the options section."));
  EXPECT_FALSE(settings.ReadBool("Options", "DisconnectAfterDownload", false));
  settings.WriteBool("Options", "ConnectUsingDialUp", true);
  commands.HangUpSwitch();
  EXPECT_TRUE(settings.ReadBool("Options", "DisconnectAfterDownload", false));
  EXPECT_EQ(view.statusBarUpdates, 1);

  statistics.AddPing("mirror.example", 20);
  // No leaves the single recorded server in the statistics, and Yes clears them.
  ui.answer = false;
  commands.ClearStatistics();
  EXPECT_EQ(statistics.Servers().size(), 1u);
  ui.answer = true;
  commands.ClearStatistics();
  EXPECT_TRUE(statistics.Servers().empty());
  EXPECT_TRUE(ui.Logged("ask Statistics are useful for determining which mirror sites to download from. Are "
                        "you sure that you want to clear statistics?"));

  commands.SchedulerSettings();
  // The scheduler page is remembered as the Options dialog's selected page (5). None of the apply
  // steps follows it, so "scheduler" is never logged.
  EXPECT_EQ(settings.ReadInteger("Options", "Options_SelectedItem", 0), 5);
  EXPECT_FALSE(ui.Logged("scheduler")) << "nothing is reapplied after the scheduler page";

  commands.Help();
  commands.ContactPage();
  commands.DonationPage();
  commands.TellAFriend();
  EXPECT_TRUE(ui.Logged("open /usr/share/velmora/velmora.html"));
  EXPECT_TRUE(ui.Logged("open " + std::string(kContactPage)));
  EXPECT_TRUE(ui.Logged("open " + std::string(kDonationPage)));
  // TellAFriend is last, so the last log line is its mailto link, with the body percent-encoded.
  EXPECT_EQ(ui.log.back(),
            "open mailto:?subject=Velmora&body=Velmora%2C%20a%20free%20download%20manager%20that%27s%"
            "20really%20good%21%20You%20can%20find%20it%20at%3A%20https%3A%2F%2Fvelmora.example.org%2F");
}

// The Options command applies what the dialog saved and, on a new language, asks in it whether to
// exit; until the restart the program keeps its old language.
TEST_F(MainCommandsTest, OptionsAppliesTheSettingsAndAsksAboutANewLanguage) {
  settings.WriteBool("Options", "GridLines", true);
  commands.Options();
  // After OK the apply steps run in this fixed order right after "options". Cancel leaves only
  // "options".
  EXPECT_EQ(ui.log, (std::vector<std::string>{"options", "integration", "clipboard", "grid on", "bars",
                                              "colours", "scheduler", "tray"}));
  ui.log.clear();
  dialogs.optionsOk = false;
  commands.Options();
  EXPECT_EQ(ui.log, std::vector<std::string>{"options"}) << "Cancel applies nothing";

  // A translation file has a header ended by "# FILE INFO END", then pairs of lines: the English
  // text, then its translation. The question below is built from two translated pieces with
  // "Velmora" between them.
  WriteWholeFile(dir.file("Translations/de.vmt"),
                 "language=Deutsch\n# FILE INFO END\nYou have changed the language and\nSie haben die "
                 "Sprache geändert und\nneeds to be restarted for the new settings to work. Exit now?\n"
                 "muss neu gestartet werden. Jetzt beenden?\n");
  dialogs.optionsOk = true;
  dialogs.whileInOptions = [&] {
    settings.WriteString("Options", "CurrentLanguage", "Deutsch");
    settings.WriteString("Options", "TranslationFile", "de.vmt");
  };
  for (const bool exitNow : {false, true}) {
    ui.log.clear();
    ui.answer = exitNow;
    // The language is reset before each round, so the dialog's write of "Deutsch" is seen as a
    // change and the question is asked again.
    settings.WriteString("Options", "CurrentLanguage", std::string(kDefaultLanguage));
    commands.Options();
    EXPECT_TRUE(ui.Logged(
        "ask Sie haben die Sprache geändert und Velmora muss neu gestartet werden. Jetzt beenden?"));
    EXPECT_EQ(ui.Logged("exit"), exitNow);
    // The new translation is loaded only when the answer is to exit. It is unloaded so the next
    // round starts without one.
    EXPECT_EQ(translator.Translation() != nullptr, exitNow) << "No: English until the next start";
    translator.UnloadTranslation();
  }
}

} // namespace
} // namespace velmora::testing
