/*
 * Tests the download-complete dialog and the main window's archive extraction with a private event
 * loop, an in-memory settings database and a temporary folder. The fixture's Dialog builds and
 * shows one dialog whose callbacks record opened paths and count closes. Tests judge outcomes by
 * opened, closed and the ShowCompletedDialog setting. Archives are made by running /usr/bin/zip as
 * a child process, and extraction results arrive only while testing::RunUntil turns the loop and
 * Qt's events.
 */
#include "ui/DownloadCompleteWindow.h"
#include "ui/ArchiveExtraction.h"

#include "platform/SettingsDatabase.h"
#include "support/ChildProcess.h"
#include "support/LoopRunner.h"
#include "support/TempDir.h"
#include "ui/QtApp.h"
#include "unzip/Unzip.h"
#include "unzip/ZipTypes.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace velmora {
namespace {

class DownloadCompleteWindowTest : public ::testing::Test {
protected:
  // Writes a.bin only for the default name; for any other name the test must create the file
  // first. The translator returns English unchanged, so texts match the literals in the tests. The
  // opener records the path instead of opening anything.
  std::unique_ptr<TForm_DownloadComplete> Dialog(const std::string &name = "a.bin") {
    testing::QtApp();
    if (name == "a.bin")
      testing::WriteWholeFile(dir.path() / "a.bin", "abc");
    auto dialog = std::make_unique<TForm_DownloadComplete>(
        TCompleteWindowContext{
            TCompleteDialogContext{loop, settings, words,
                                   [](std::string_view english) { return std::string(english); },
                                   [this](const std::string &path) { opened.push_back(path); }},
            [this] { ++closed; }},
        "http://127.0.0.1/" + name, dir.file(name));
    dialog->Show();
    return dialog;
  }

  platform::EventLoop loop;
  testing::TempDir dir;
  // Declared before settings, so the database exists when settings is built on it.
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  TConstants words;
  std::vector<std::string> opened;
  int closed = 0;
};

TEST_F(DownloadCompleteWindowTest, CloseAndEscapeTurnTheDialogOffTheTitleBarDoesNot) {
  // Closing by button or Escape with the box checked turns the setting off. The title bar never
  // changes it, and an unchecked box leaves it on. Every case must close once.
  const struct {
    const char *how;
    bool checked;
    bool stillShown;
  } cases[] = {
      {"button", true, false}, {"escape", true, false}, {"title bar", true, true}, {"button", false, true}};
  for (const auto &c : cases) {
    // The setting is reset to true before each case, so every case starts from the same state.
    settings.WriteBool("Options", "ShowCompletedDialog", true);
    closed = 0;
    const auto dialog = Dialog();
    EXPECT_EQ(dialog->findChild<QToolButton *>("SpeedButton_UnZip"), nullptr) << "not an archive: one row";
    dialog->findChild<QCheckBox *>("chkboxShowDialog")->setChecked(c.checked);
    if (std::string(c.how) == "button") {
      dialog->findChild<QToolButton *>("SpeedButton_Close")->click();
    } else if (std::string(c.how) == "escape") {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(dialog.get(), &escape);
    } else {
      dialog->close(); // what the window manager's close button asks for
    }
    EXPECT_FALSE(dialog->isVisible()) << c.how;
    EXPECT_EQ(closed, 1) << c.how;
    EXPECT_EQ(settings.ReadBool("Options", "ShowCompletedDialog", true), c.stillShown) << c.how;
  }
  EXPECT_TRUE(opened.empty());
}

TEST_F(DownloadCompleteWindowTest, OpenRunOpensTheFileAndClosesWithoutTouchingTheSetting) {
  const auto dialog = Dialog();
  dialog->findChild<QCheckBox *>("chkboxShowDialog")->setChecked(true);
  dialog->findChild<QToolButton *>("SpeedButton_OpenRun")->click();
  EXPECT_EQ(opened, std::vector<std::string>{dir.file("a.bin")});
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(settings.ReadBool("Options", "ShowCompletedDialog", true));
}

TEST_F(DownloadCompleteWindowTest, UnzipAndInstallWaitsBehindItsProgressWindowThenOpensTheSetupProgram) {
  // zip -j stores setup.exe without a folder, with only PATH in the child's environment, and must
  // exit with 0 within 20 s.
  testing::WriteWholeFile(dir.path() / "setup.exe", "MZ");
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  ASSERT_EQ(testing::WaitForChild(
                testing::SpawnChild({"/usr/bin/zip", "-q", "-j", dir.file("tool.zip"), dir.file("setup.exe")},
                                    &environment),
                std::chrono::seconds(20)),
            0);
  const auto dialog = Dialog("tool.zip");
  auto *install = dialog->findChild<QToolButton *>("SpeedButton_UnZipAndInstall");
  ASSERT_NE(install, nullptr);
  ASSERT_FALSE(install->isHidden());
  install->click();
  // The dialog is disabled while the archive is extracted. Its progress window is not modal, so
  // other windows still take input.
  EXPECT_FALSE(dialog->isEnabled()) << "the dialog waits for the extraction";
  ASSERT_NE(dialog->Progress(), nullptr);
  EXPECT_FALSE(dialog->Progress()->isModal());
  ASSERT_TRUE(testing::RunUntil(loop, [&] {
    QApplication::processEvents();
    return closed == 1;
  }));
  // After the extraction the dialog closes and opens the extracted setup program, whose bytes
  // match.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(std::filesystem::path(opened[0]).filename(), "setup.exe");
  EXPECT_EQ(testing::ReadWholeFile(opened[0]), "MZ");
  // The folder it was extracted into is removed after the check.
  std::filesystem::remove_all(std::filesystem::path(opened[0]).parent_path());
}

// The main window's Extract commands run on the same worker: a progress window, the busy message
// for a second extraction meanwhile, then the outcome as the user reads it.
TEST_F(DownloadCompleteWindowTest, TheMainWindowsExtractShowsProgressAndRefusesASecondMeanwhile) {
  testing::QtApp();
  testing::WriteWholeFile(dir.path() / "readme.txt", "text");
  testing::WriteWholeFile(dir.path() / "a.bin", "not an archive");
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  ASSERT_EQ(testing::WaitForChild(
                testing::SpawnChild(
                    {"/usr/bin/zip", "-q", "-j", dir.file("docs.zip"), dir.file("readme.txt")}, &environment),
                std::chrono::seconds(20)),
            0);
  QWidget owner;
  owner.show();
  // The translator returns English unchanged, so message texts compare with literals.
  TArchiveExtraction archives(owner, loop, [](std::string_view english) { return std::string(english); });
  // Collects the texts of visible message boxes parented to owner.
  const auto messages = [&owner] {
    std::vector<std::string> texts;
    for (QMessageBox *box : owner.findChildren<QMessageBox *>())
      if (box->isVisible())
        texts.push_back(box->text().toStdString());
    return texts;
  };
  std::vector<std::string> outcomes;
  const auto done = [&outcomes](const std::string &error) { outcomes.push_back(error); };
  archives.Extract(dir.file("docs.zip"), dir.file("out"), done);
  ASSERT_NE(archives.Progress(), nullptr);
  EXPECT_TRUE(archives.Progress()->isVisible());
  EXPECT_FALSE(archives.Progress()->isModal());
  // A second extraction while the first is running only shows the busy message; its target folder
  // is never created.
  archives.Extract(dir.file("docs.zip"), dir.file("again"), done);
  EXPECT_EQ(messages(), std::vector<std::string>{DescribeUnzipResult(uzrBusy)});
  ASSERT_TRUE(testing::RunUntil(loop, [&] {
    QApplication::processEvents();
    return !outcomes.empty();
  }));
  // An empty string from done means the extraction succeeded; the progress window is gone by then.
  EXPECT_EQ(outcomes, std::vector<std::string>{""});
  EXPECT_EQ(archives.Progress(), nullptr);
  EXPECT_EQ(testing::ReadWholeFile(dir.file("out/readme.txt")), "text");
  EXPECT_FALSE(std::filesystem::exists(dir.file("again")));
  archives.Extract(dir.file("a.bin"), dir.file("out"), done);
  ASSERT_TRUE(testing::RunUntil(loop, [&] {
    QApplication::processEvents();
    return outcomes.size() == 2;
  }));
  // rfind from position 0 returns 0 only when the text starts with the given prefix, so the
  // failure message must begin with it.
  EXPECT_EQ(outcomes.back().rfind("Extraction failed: ", 0), 0u) << outcomes.back();
  // Extract and install of an archive without a setup program says so and opens nothing.
  archives.ExtractAndInstall(dir.file("docs.zip"));
  ASSERT_TRUE(testing::RunUntil(loop, [&] {
    QApplication::processEvents();
    return archives.Progress() == nullptr;
  }));
  const std::vector<std::string> shown = messages();
  // docs.zip holds only readme.txt, so the missing-setup message must be among the visible boxes.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Setup.exe or Install.exe not found"), shown.end());
}

} // namespace
} // namespace velmora
