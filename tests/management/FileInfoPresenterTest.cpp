/*
 * Tests the presenter behind the file information window that proposes a save path and category
 * for a new download and acts on its buttons. A scripted view supplies the fields the user would
 * type and the answers to questions and choosers, and logs the window actions. A scripted download
 * logs start, schedule, abort and close calls. Each test calls Open, which builds a fresh record
 * and presenter over in-memory settings and a category list stored in a temporary folder, and then
 * calls Fill.
 */
#include "management/FileInfoPresenter.h"
#include "platform/SettingsDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// The window as a script: fields the test sets, answers it gives, and a log of what was shown.
struct FakeView : IFileInfoView {
  std::string SaveAs() const override { return saveAs; }
  void SetSaveAs(const std::string &path) override { saveAs = path; }
  std::string Description() const override { return description; }
  int SelectedCategory() const override { return selected; }
  void SetCategories(const std::vector<TCategoryEntry> &list, int index) override {
    entries = list;
    selected = index;
  }
  std::optional<std::string> ChooseSaveFile(const TSaveFileRequest &asked) override {
    request = asked;
    return chosen;
  }
  std::optional<TCategoryFields> AskNewCategory() override { return newCategory; }
  void CloseWindow() override { log.push_back("close"); }
  // Logs the question, runs onQuestion first so a test can act while the question is open, then
  // answers with the next queued answer. When the queue is empty the answer is No.
  bool AskYesNo(const std::string &question) override {
    log.push_back("ask " + question);
    if (onQuestion)
      onQuestion();
    const bool yes = !answers.empty() && answers.front();
    if (!answers.empty())
      answers.pop_front();
    return yes;
  }
  void Warn(const std::string &text) override { log.push_back("warn " + text); }
  void FocusFileName() override {}

  std::string saveAs, description;
  int selected = -1;
  std::vector<TCategoryEntry> entries;
  TSaveFileRequest request;
  std::optional<std::string> chosen;
  std::optional<TCategoryFields> newCategory;
  std::deque<bool> answers;
  std::function<void()> onQuestion;
  std::vector<std::string> log;
};

// The download system as far as the Save As choice reaches it.
struct FakeDownload : ISaveAsDownload {
  void Start() override { log.push_back("start"); }
  void Schedule() override { log.push_back("schedule"); }
  void Abort() override { log.push_back("abort"); }
  void Closed() override { log.push_back("closed"); }
  // The name counts as taken only when it equals inUse, so a test marks one path as used by
  // another download.
  bool FileNameInUse(const std::string &path) const override { return path == inUse; }
  bool NameTaken(const std::string &path) const override { return path == inUse; }
  std::string inUse;
  std::vector<std::string> log;
};

class FileInfoPresenterTest : public ::testing::Test {
protected:
  // Creates the default save folder and names it in the settings, so paths proposed without a
  // category land there.
  FileInfoPresenterTest() {
    std::filesystem::create_directories(dir.file("save"));
    settings.WriteString("Options", "DefaultDownloadDirectory", dir.file("save"));
  }
  // A category with its folder, below parent (the root when none).
  TCategory &AddCategory(const std::string &name, const std::string &extensions,
                         const char *parent = nullptr) {
    auto category = std::make_unique<TCategory>();
    category->SetName(name);
    category->SetExtensions(extensions);
    category->SetSaveFolder(dir.file(name));
    std::filesystem::create_directories(dir.file(name));
    TCategory &added = *category;
    TTreeNode *node = parent != nullptr ? categories.GetCategoryNode(*categories.GetByName(parent)) : nullptr;
    EXPECT_TRUE(categories.Add(std::move(category), false, node));
    return added;
  }
  // Replaces any earlier record and presenter, so each Open starts from a new download for url.
  // Only a url equal to the started address counts as the link the program was started for.
  TFileInfoPresenter &Open(const std::string &url) {
    record = std::make_unique<TLocalDownloadinfo>(TUrl(url), "", records);
    presenter = std::make_unique<TFileInfoPresenter>(TFileInfoContext{settings,
                                                                      categories,
                                                                      nullptr,
                                                                      dir.file("fallback"),
                                                                      dir.path().string(),
                                                                      "http://host/started.zip",
                                                                      [this] { exits.push_back("exit"); },
                                                                      {}},
                                                     *record, download, view);
    presenter->Fill();
    return *presenter;
  }

  // Members are built in this order, so the database exists before settings, and dir exists before
  // the category list and records that use its paths.
  TempDir dir;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  TConstants words;
  TCategoryList categories{dir.file("cat.dat"), {}};
  TRecordContext records{words, nullptr, &categories, [this] { return dir.file("partial"); }};
  std::unique_ptr<TLocalDownloadinfo> record;
  FakeView view;
  FakeDownload download;
  std::unique_ptr<TFileInfoPresenter> presenter;
  std::vector<std::string> exits;
};

TEST_F(FileInfoPresenterTest, FillingProposesAFreeNameInTheCategorysFolder) {
  const std::string save = dir.file("save") + "/";
  Open("http://host/dir/");
  // An address that ends in a folder has no file name, so "Unknown" is proposed.
  EXPECT_EQ(view.saveAs, save + "Unknown");

  WriteWholeFile(save + "a b.txt", "old");
  Open("http://host/a%20b.txt");
  // The decoded name exists on disk, so "(1)" goes before the extension. Later the in-use name
  // pushes it on to "(2)".
  EXPECT_EQ(view.saveAs, save + "a b(1).txt");
  download.inUse = save + "a b(1).txt"; // another download's name counts too
  Open("http://host/a%20b.txt");
  EXPECT_EQ(view.saveAs, save + "a b(2).txt");

  // Categories in tree order, indented by depth; the found one is chosen and gives the folder.
  AddCategory("Music", "mp3");
  AddCategory("Rock", "ogg", "Music");
  AddCategory("Video", "avi");
  Open("http://host/song.ogg");
  // Entry 0 is the empty choice. Rock sits below Music at depth 2. Its "ogg" extension matches the
  // address, so it is selected and gives the folder.
  const std::vector<TCategoryEntry> expected = {{"", 0}, {"Music", 0}, {"Rock", 2}, {"Video", 0}};
  EXPECT_EQ(view.entries, expected);
  EXPECT_EQ(view.selected, 2);
  EXPECT_EQ(view.saveAs, dir.file("Rock") + "/song.ogg");
  EXPECT_EQ(record->Category, categories.GetByName("Rock"));
}

TEST_F(FileInfoPresenterTest, ChoosingACategoryMovesTheFileNameIntoItsFolder) {
  AddCategory("Video", "avi");
  Open("http://host/clip.bin");
  const std::string proposed = view.saveAs;
  // Only the file name part of the typed path is kept. Choosing Video moves "renamed.bin" into
  // that folder.
  view.selected = 0; // the empty entry changes nothing
  presenter->CategoryChanged();
  EXPECT_EQ(view.saveAs, proposed);
  view.saveAs = "/elsewhere/renamed.bin";
  view.selected = 1;
  presenter->CategoryChanged();
  EXPECT_EQ(view.saveAs, dir.file("Video") + "/renamed.bin");
}

TEST_F(FileInfoPresenterTest, StartAppliesTheFieldsAndScheduleKeepsTheFoundCategory) {
  AddCategory("Music", "mp3");
  AddCategory("Video", "avi");
  Open("http://host/song.mp3");
  // The selection changes without CategoryChanged, so the save path keeps the Music folder found
  // by Fill while Start records Video as the category.
  view.selected = 2; // Video
  view.description = "for the party";
  presenter->Start();
  EXPECT_EQ(download.log, (std::vector<std::string>{"start", "closed"}));
  EXPECT_EQ(record->LocalFileName, dir.file("Music") + "/song.mp3");
  EXPECT_EQ(record->Category, categories.GetByName("Video"));
  EXPECT_EQ(record->Description, "for the party");
  EXPECT_TRUE(presenter->Handled());
  // After a button has handled the window, closing logs only "closed" and aborts nothing.
  presenter->Closing(); // closing after a button aborts nothing
  EXPECT_EQ(download.log.back(), "closed");
  EXPECT_EQ(std::count(download.log.begin(), download.log.end(), "abort"), 0);

  Open("http://host/song.mp3");
  download.log.clear();
  view.selected = 2;
  // Unlike Start, Schedule leaves the category found by Fill in the record, whatever the view
  // selects.
  presenter->Schedule();
  EXPECT_EQ(download.log, (std::vector<std::string>{"schedule", "closed"}));
  EXPECT_EQ(record->Category, categories.GetByName("Music"));
}

TEST_F(FileInfoPresenterTest, RefusedChecksKeepTheWindowOpenAndTheDownloadWaiting) {
  const std::string existing = dir.file("save") + "/kept.bin";
  WriteWholeFile(existing, "user's bytes");
  Open("http://host/new.bin");
  struct Case {
    std::string typed;
    std::deque<bool> answers;
  } cases[] = {
      {existing, {false}},                  // overwrite? No
      {"kept.bin", {}},                     // no folder
      {dir.file("missing/x.bin"), {false}}, // create the folder? No
  };
  for (const Case &c : cases) {
    view.saveAs = c.typed;
    view.answers = c.answers;
    presenter->Start();
    EXPECT_TRUE(download.log.empty()) << c.typed;
    EXPECT_FALSE(presenter->Handled()) << c.typed;
  }
  EXPECT_EQ(ReadWholeFile(existing), "user's bytes");
  EXPECT_TRUE(record->LocalFileName.empty());

  // The download went away while the question was open: the answer Yes starts nothing.
  view.saveAs = existing;
  view.answers = {true};
  // Detaching while the overwrite question is open means the Yes that follows changes neither the
  // download nor the record.
  view.onQuestion = [this] { presenter->Detach(); };
  presenter->Start();
  EXPECT_TRUE(download.log.empty());
  EXPECT_TRUE(record->LocalFileName.empty());
}

TEST_F(FileInfoPresenterTest, AbortIgnoreAndTheTitleBarEachAbortOnce) {
  Open("http://host/a.bin");
  // Abort counts as handling the window, so the later Closing adds only a second "closed".
  presenter->Abort();
  presenter->Closing();
  EXPECT_EQ(download.log, (std::vector<std::string>{"abort", "closed", "closed"}));

  Open("http://host/b.bin");
  download.log.clear();
  // Closing an unhandled window aborts the download once and then closes.
  presenter->Closing();
  EXPECT_EQ(download.log, (std::vector<std::string>{"abort", "closed"}));

  // Ignored links go into "IgnoreLinks" in the order of adding; the link the program was started
  // for ends it through the exit procedure.
  Open("http://host/b.bin");
  presenter->Ignore();
  Open("http://host/started.zip");
  presenter->Ignore();
  // IgnoreLinks keeps a count and numbered keys from "1". Each Ignore also aborts, which gives
  // three aborts together with the earlier Closing.
  EXPECT_EQ(settings.ReadInteger("IgnoreLinks", "count", 0), 2);
  EXPECT_EQ(settings.ReadString("IgnoreLinks", "1", ""), "http://host/b.bin");
  EXPECT_EQ(settings.ReadString("IgnoreLinks", "2", ""), "http://host/started.zip");
  EXPECT_EQ(exits, std::vector<std::string>{"exit"});
  EXPECT_EQ(std::count(download.log.begin(), download.log.end(), "abort"), 3);
}

TEST_F(FileInfoPresenterTest, TheChooserStartsAtThePathAndOffersItsExtension) {
  Open("http://host/pkg.tar.gz");
  // Spaces around the typed path are trimmed. The folder part becomes the chooser's start folder,
  // and the empty name part is replaced by the address's file name.
  view.saveAs = "  " + dir.file("save") + "/  ";
  view.chosen = dir.file("other/picked.tar.gz");
  presenter->Change();
  EXPECT_EQ(view.request.StartFolder, dir.file("save") + "/");
  EXPECT_EQ(view.request.FileName, "pkg.tar.gz"); // the empty name is the address's
  // Only the last extension, "gz", is offered as a filter and default suffix, followed by an
  // all-files filter.
  EXPECT_EQ(view.request.Filters, (std::vector<std::string>{"(*.gz)", "All files (*)"}));
  EXPECT_EQ(view.request.DefaultSuffix, "gz");
  EXPECT_EQ(view.saveAs, dir.file("other/picked.tar.gz"));

  // A bare name starts where the chooser was left; a name without a dot gets no filters.
  view.saveAs = "README";
  view.chosen.reset();
  // A cancelled chooser leaves the typed text as it was. The start folder is the folder of the
  // last chosen file.
  presenter->Change();
  EXPECT_EQ(view.request.StartFolder, dir.file("other") + "/");
  EXPECT_TRUE(view.request.Filters.empty());
  EXPECT_EQ(view.saveAs, "README");
}

TEST_F(FileInfoPresenterTest, ANewCategoryGoesBelowTheChosenOneAndIsSaved) {
  AddCategory("Music", "mp3");
  Open("http://host/track.flac");
  view.selected = 1;
  // Fields in order: name, extensions, save folder, save automatically, and show the completion
  // dialog.
  view.newCategory = TCategoryFields{"Lossless", "flac wav", dir.file("Lossless"), true, false};
  presenter->NewCategory();
  const TCategory *added = categories.GetByName("Lossless");
  ASSERT_NE(added, nullptr);
  // With Music selected, the new category is placed under Music. It is then listed at depth 2 and
  // selected, and the save path moves into its folder.
  EXPECT_EQ(categories.GetCategoryNode(*added)->Parent()->Caption, "Music");
  EXPECT_TRUE(added->AutoSave);
  EXPECT_FALSE(added->ShowCompleteDialog);
  const std::vector<TCategoryEntry> expected = {{"", 0}, {"Music", 0}, {"Lossless", 2}};
  EXPECT_EQ(view.entries, expected);
  EXPECT_EQ(view.selected, 2);
  EXPECT_EQ(view.saveAs, dir.file("Lossless") + "/track.flac");
  // The category file on disk holds the new name, so the list was saved, not just changed in
  // memory.
  EXPECT_NE(ReadWholeFile(dir.file("cat.dat")).find("Lossless"), std::string::npos);
}

} // namespace
} // namespace velmora::testing
