#include "ui/DownloadCompleteWindow.h"

#include "platform/SettingsDatabase.h"
#include "support/TempDir.h"
#include "ui/QtApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QToolButton>
#include <gtest/gtest.h>

namespace velmora {
namespace {

class DownloadCompleteWindowTest : public ::testing::Test {
protected:
  std::unique_ptr<TForm_DownloadComplete> Dialog() {
    testing::QtApp();
    testing::WriteWholeFile(dir.path() / "a.bin", "abc");
    auto dialog = std::make_unique<TForm_DownloadComplete>(
        TCompleteWindowContext{
            TCompleteDialogContext{loop, settings, words,
                                   [](std::string_view english) { return std::string(english); },
                                   [this](const std::string &path) { opened.push_back(path); }},
            [this] { ++closed; }},
        "http://127.0.0.1/a.bin", dir.file("a.bin"));
    dialog->Show();
    return dialog;
  }

  platform::EventLoop loop;
  testing::TempDir dir;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  TConstants words;
  std::vector<std::string> opened;
  int closed = 0;
};

TEST_F(DownloadCompleteWindowTest, CloseAndEscapeTurnTheDialogOffTheTitleBarDoesNot) {
  const struct {
    const char *how;
    bool checked;
    bool stillShown;
  } cases[] = {
      {"button", true, false}, {"escape", true, false}, {"title bar", true, true}, {"button", false, true}};
  for (const auto &c : cases) {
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

} // namespace
} // namespace velmora
