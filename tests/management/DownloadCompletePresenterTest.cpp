/*
 * Checks the presenter behind the download-complete dialog by pairing it with a recording fake
 * view and a callback that collects every path it is asked to open. The tests build real zip
 * archives with zip or python3 inside a temporary folder and press the dialog's buttons. They then
 * pump the event loop until the extraction finishes and inspect the view's record, the collected
 * paths, the settings and the disk. Each test gets a fresh fixture, so the loop, folder, settings
 * and `opened` list start empty.
 */
#include "management/DownloadCompletePresenter.h"
#include "platform/SettingsDatabase.h"
#include "support/ChildProcess.h"
#include "support/LoopRunner.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The dialog's window as the presenter sees it: the chooser answers what the test set, the rest
// is recorded.
struct FakeView : ICompleteDialogView {
  // Records where the chooser was started and answers with `chosen`, which stays empty unless the
  // test sets it.
  std::optional<std::string> ChooseFolder(const std::string &start) override {
    chooserStart = start;
    return chosen;
  }
  void ShowMessage(const std::string &text) override { messages.push_back(text); }
  void ShowProgress(bool shown) override { progressShown = shown; }
  // Progress values are dropped; the tests only check whether progress is shown.
  void SetProgress(int) override {}
  void CloseDialog() override { closed = true; }

  std::optional<std::string> chosen;
  std::string chooserStart;
  std::vector<std::string> messages;
  bool progressShown = false;
  bool closed = false;
};

class DownloadCompletePresenterTest : public ::testing::Test {
protected:
  // Runs a program from the test's tools (zip, python3) in folder and waits for it.
  static void Run(const std::vector<std::string> &arguments, const fs::path &folder) {
    // The working directory is switched so the child starts in `folder`, and it is restored as
    // soon as the child is spawned, before the wait.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    const pid_t pid = SpawnChild(arguments, nullptr, {"", "/dev/null", "/dev/null"});
    fs::current_path(previous);
    // The failure message names the program that did not succeed.
    ASSERT_EQ(WaitForChild(pid, std::chrono::seconds(60)), 0) << arguments[0];
  }

  // A zip archive made by Info-ZIP zip from files (name, contents) below a folder of its own.
  std::string MakeZip(const std::string &archive,
                      const std::vector<std::pair<std::string, std::string>> &files) {
    const fs::path source = dir.path() / ("src-" + archive);
    // The archive is written beside the source folder rather than inside it, so `-r` never packs
    // the archive into itself.
    std::vector<std::string> arguments{"/usr/bin/zip", "-q", "-r", (dir.path() / archive).string()};
    for (const auto &[name, contents] : files) {
      fs::create_directories((source / name).parent_path());
      WriteWholeFile(source / name, contents);
      // Names are given relative to `source`, so each entry is stored exactly as named, e.g.
      // "disk1/setup.exe".
      arguments.push_back(name);
    }
    Run(arguments, source);
    return (dir.path() / archive).string();
  }

  // The translator returns its English text unchanged, so messages can be compared as literal
  // English. The URL is built from the file's name only.
  std::unique_ptr<TDownloadCompletePresenter> Presenter(const std::string &path) {
    return std::make_unique<TDownloadCompletePresenter>(
        TCompleteDialogContext{loop, settings, words,
                               [](std::string_view english) { return std::string(english); },
                               [this](const std::string &target) { opened.push_back(target); }},
        view, "http://127.0.0.1/" + fs::path(path).filename().string(), path);
  }

  // Pumps the loop until the presenter no longer reports an extraction, giving up after 60000.
  bool WaitForExtraction(const TDownloadCompletePresenter &presenter) {
    return RunUntil(
        loop, [&] { return !presenter.Extracting(); }, 60000);
  }

  platform::EventLoop loop;
  TempDir dir;
  // Declared before `settings`, which holds a reference to it, so members are initialised in a
  // usable order.
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  TConstants words;
  FakeView view;
  std::vector<std::string> opened;
};

TEST_F(DownloadCompletePresenterTest, TheArchiveDecidesWhichUnzipButtonsAreOffered) {
  // Starts with zip's local header signature but has nothing valid after it, so it looks like an
  // archive only at first glance.
  WriteWholeFile(dir.path() / "damaged.zip",
                 std::string("PK\x03\x04", 4) + "not an archive beyond its first bytes");
  WriteWholeFile(dir.path() / "plain.bin", "PK");
  // Unzip is offered only for readable archives with a `.zip` ending in any case (deep.ZIP yes,
  // install.zip.bak no). Install also needs setup or install `.exe`, in any case, at the archive's
  // top level; "disk1/setup.exe" does not count.
  const struct {
    std::string path;
    bool unzip, install;
  } cases[] = {
      {(dir.path() / "damaged.zip").string(), false, false},
      {(dir.path() / "plain.bin").string(), false, false},
      {MakeZip("nosetup.zip", {{"readme.txt", "hello"}}), true, false},
      {MakeZip("deep.ZIP", {{"disk1/setup.exe", "MZ"}}), true, false},
      {MakeZip("top.zip", {{"Setup.EXE", "MZ"}, {"data/a.txt", "a"}}), true, true},
      {MakeZip("install.zip.bak", {{"install.exe", "MZ"}}), false, false},
  };
  for (const auto &c : cases) {
    const auto presenter = Presenter(c.path);
    EXPECT_EQ(presenter->ShowUnZip, c.unzip) << c.path;
    EXPECT_EQ(presenter->ShowUnZipAndInstall, c.install) << c.path;
  }
  // A 2-byte file reads "2 B"; a missing file gives "Unknown" instead of failing.
  EXPECT_EQ(Presenter((dir.path() / "plain.bin").string())->SizeText, "2 B");
  EXPECT_EQ(Presenter((dir.path() / "gone.bin").string())->SizeText, "Unknown");
}

TEST_F(DownloadCompletePresenterTest, UnzipExtractsOnAWorkerThenOpensTheChosenFolder) {
  const std::string archive = MakeZip("app.zip", {{"readme.txt", "hello"}, {"lib/a.txt", "a"}});
  const auto presenter = Presenter(archive);
  view.chosen = (dir.path() / "new" / "folder").string();
  presenter->UnZip();
  // The chooser opens in the archive's own folder, with a trailing slash.
  EXPECT_EQ(view.chooserStart, dir.path().string() + "/");
  // Progress is already showing when UnZip returns, before the loop has run.
  EXPECT_TRUE(view.progressShown);
  ASSERT_TRUE(WaitForExtraction(*presenter));
  EXPECT_FALSE(view.progressShown);
  EXPECT_TRUE(view.messages.empty());
  // The nested target "new/folder" did not exist beforehand and has been created.
  EXPECT_EQ(ReadWholeFile(dir.path() / "new/folder/lib/a.txt"), "a");
  EXPECT_EQ(opened, std::vector<std::string>{*view.chosen});
  EXPECT_TRUE(view.closed);
}

// No folder is chosen here. The test finds where the files went from the opened path and deletes
// that folder at the end.
TEST_F(DownloadCompletePresenterTest, UnzipAndInstallOpensTheSetupProgramWithoutMakingItExecutable) {
  const std::string archive = MakeZip("app.zip", {{"setup.exe", "MZ program"}, {"data.bin", "d"}});
  const auto presenter = Presenter(archive);
  presenter->UnZipAndInstall();
  ASSERT_TRUE(WaitForExtraction(*presenter));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::path(opened[0]).filename(), "setup.exe");
  EXPECT_EQ(ReadWholeFile(opened[0]), "MZ program");
  struct stat status {};
  ASSERT_EQ(::stat(opened[0].c_str(), &status), 0);
  // No execute bit is set for user, group or others.
  EXPECT_EQ(status.st_mode & 0111, 0u);
  EXPECT_TRUE(view.closed);
  fs::remove_all(fs::path(opened[0]).parent_path());
}

TEST_F(DownloadCompletePresenterTest, AFailedExtractionShowsItsErrorAndOpensNothing) {
  // An entry that would leave the target folder, beside a harmless one (zip never writes such
  // names, so the archive is made by python's zipfile).
  const fs::path hostile = dir.path() / "hostile.zip";
  // "good.txt" is written first, so exactly one file is extracted before the escaping entry stops
  // the run.
  Run({"/usr/bin/python3", "-c",
       "import zipfile,sys\n"
       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
       "  z.writestr('good.txt', 'fine')\n"
       "  z.writestr('../escaped.txt', 'outside')\n",
       hostile.string()},
      dir.path());
  fs::create_directories(dir.path() / "target");
  {
    const auto presenter = Presenter(hostile.string());
    view.chosen = (dir.path() / "target").string();
    presenter->UnZip();
    ASSERT_TRUE(WaitForExtraction(*presenter));
    ASSERT_EQ(view.messages.size(), 1u);
    // The message gives both the reason and how many files were extracted before the failure.
    EXPECT_NE(view.messages[0].find("outside the target folder"), std::string::npos) << view.messages[0];
    EXPECT_NE(view.messages[0].find("Files extracted: 1"), std::string::npos) << view.messages[0];
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    EXPECT_TRUE(opened.empty());
    // After the failure nothing is opened and the dialog stays open.
    EXPECT_FALSE(view.closed);
  }

  // A disk too small for what the archive holds.
  const std::string big = MakeZip("big.zip", {{"setup.exe", std::string(2 << 20, 'x')}});
  fs::create_directories(dir.path() / "small");
  SmallDisk disk(dir.path() / "small", 256 * 1024);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  view.messages.clear();
  // The earlier presenter was destroyed with its block, so this is the only one left.
  const auto presenter = Presenter(big);
  view.chosen = (dir.path() / "small").string();
  presenter->UnZip();
  ASSERT_TRUE(WaitForExtraction(*presenter));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("cannot be created or written"), std::string::npos) << view.messages[0];
  EXPECT_TRUE(opened.empty());
  // The failed extraction leaves the small disk empty.
  EXPECT_TRUE(fs::is_empty(dir.path() / "small"));
}

TEST_F(DownloadCompletePresenterTest, ASecondExtractionMeanwhileGetsTheBusyMessage) {
  const std::string archive = MakeZip("app.zip", {{"setup.exe", "MZ"}});
  const auto first = Presenter(archive);
  FakeView otherView;
  otherView.chosen = (dir.path() / "second").string();
  TDownloadCompletePresenter second(
      TCompleteDialogContext{loop, settings, words,
                             [](std::string_view english) { return std::string(english); },
                             [this](const std::string &path) { opened.push_back(path); }},
      otherView, "http://127.0.0.1/app.zip", archive);
  view.chosen = (dir.path() / "first").string();
  first->UnZip();
  // The busy state is shared between presenters, so the second one is turned away while the first
  // is still extracting. Both of its buttons are refused with the same message.
  second.UnZip();
  second.UnZipAndInstall();
  EXPECT_EQ(otherView.messages,
            (std::vector<std::string>{"Another extraction is running", "Another extraction is running"}));
  ASSERT_TRUE(WaitForExtraction(*first));
  // The refused request wrote nothing.
  EXPECT_FALSE(fs::exists(dir.path() / "second"));
  second.UnZip(); // free again
  ASSERT_TRUE(WaitForExtraction(second));
  EXPECT_TRUE(fs::exists(dir.path() / "second/setup.exe"));
}

TEST_F(DownloadCompletePresenterTest, InstallWithoutASetupProgramSaysSoAndStaysOpen) {
  const auto presenter = Presenter(MakeZip("data.zip", {{"a.txt", "a"}}));
  presenter->UnZipAndInstall();
  // The check happens before any extraction starts, so nothing is left running and the dialog
  // stays open.
  EXPECT_EQ(view.messages, std::vector<std::string>{"Setup.exe or Install.exe not found"});
  EXPECT_FALSE(view.closed);
  EXPECT_FALSE(presenter->Extracting());
}

TEST_F(DownloadCompletePresenterTest, CloseTurnsTheDialogOffOnlyWhenTheBoxIsChecked) {
  WriteWholeFile(dir.path() / "a.bin", "a");
  Presenter(dir.file("a.bin"))->Close(false);
  // A default of true means an unset option reads as showing the dialog, so this checks that
  // nothing was written.
  EXPECT_TRUE(settings.ReadBool("Options", "ShowCompletedDialog", true));
  Presenter(dir.file("a.bin"))->Close(true);
  EXPECT_FALSE(settings.ReadBool("Options", "ShowCompletedDialog", true));
  EXPECT_TRUE(view.closed);
}

TEST_F(DownloadCompletePresenterTest, OpenRunAndOpenFolderOnlyEverOpenThePath) {
  WriteWholeFile(dir.path() / "tool.exe", "MZ");
  const auto presenter = Presenter(dir.file("tool.exe"));
  presenter->OpenRun();
  presenter->OpenFolder();
  // OpenRun hands over the file itself and OpenFolder its folder with a trailing slash. Both go
  // only through the open callback.
  EXPECT_EQ(opened, (std::vector<std::string>{dir.file("tool.exe"), dir.path().string() + "/"}));
}

} // namespace
} // namespace velmora::testing
