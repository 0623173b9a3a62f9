#include "management/PropertiesPresenter.h"
#include "management/DownloadSystemFixture.h"

namespace velmora::testing {
namespace {

// The Save As questions, answered from a script.
struct ScriptedQuestions : ISaveAsQuestions {
  bool AskYesNo(const std::string &question) override {
    asked.push_back(question);
    return yes;
  }
  void Warn(const std::string &text) override { warnings.push_back(text); }
  void FocusFileName() override {}
  bool yes = true;
  std::vector<std::string> asked, warnings;
};

class PropertiesTest : public DownloadSystemTest {
protected:
  TPropertiesPresenter presenter{*system, words,
                                 [](std::string_view english) { return std::string(english); },
                                 kStandardTheme, dir.path().string()};
  ScriptedQuestions questions;
};

TEST_F(PropertiesTest, AChangedSavePathPassesTheSaveAsChecksBeforeItIsApplied) {
  server.Hold("a.bin");
  server.Hold("b.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  TLocalDownloadinfo &b = Add("b.bin");
  Settle();
  presenter.Open(a);
  EXPECT_EQ(presenter.Fields.Caption, "Properties - a.bin");
  EXPECT_EQ(presenter.Fields.Url, a.Url.FullUrl());
  EXPECT_TRUE(presenter.Fields.SaveToEditable);

  // In use by the other download: refused, and the dialog stays.
  EXPECT_FALSE(presenter.Apply(b.LocalFileName, "", questions));
  EXPECT_EQ(questions.warnings.size(), 1u);
  EXPECT_EQ(a.LocalFileName, saved("a.bin"));
  // Not absolute: refused.
  EXPECT_FALSE(presenter.Apply("relative/a.bin", "", questions));
  EXPECT_EQ(a.LocalFileName, saved("a.bin"));
  // A missing folder the user does not want made: refused, nothing made.
  questions.yes = false;
  EXPECT_FALSE(presenter.Apply(dir.file("new/a.bin"), "", questions));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
  // Its own path with a new description needs no check; "~/" is the home folder.
  questions.yes = true;
  questions.asked.clear();
  EXPECT_TRUE(presenter.Apply(a.LocalFileName, "described", questions));
  EXPECT_TRUE(questions.asked.empty());
  EXPECT_TRUE(presenter.Apply("~/new/a.bin", "described", questions));
  EXPECT_EQ(a.LocalFileName, dir.file("new/a.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new"));
  const std::string stored = ReadWholeFile(a.DatFileName());
  EXPECT_NE(stored.find("LocalFileName=" + dir.file("new/a.bin")), std::string::npos) << stored;
  EXPECT_NE(stored.find("Description=described"), std::string::npos) << stored;
}

TEST_F(PropertiesTest, ADoneOrJoiningDownloadKeepsItsPath) {
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  presenter.Open(a);
  presenter.Refresh();
  EXPECT_TRUE(presenter.ChangeEnabled) << "a running download: Change... is enabled";
  server.Hold("a.bin", false);
  server.Serve("a.bin", std::string(5000, 'a'));
  server.Answer(*PartOf("a.bin"));
  ASSERT_EQ(a.Status, words.CombiningFiles);
  EXPECT_FALSE(presenter.Apply(dir.file("elsewhere.bin"), "changed", questions));
  EXPECT_EQ(questions.warnings.size(), 1u);
  EXPECT_EQ(a.Description, "");
  ASSERT_TRUE(RunUntilStatus(a, words.Done));

  // The refresh switches to the finished look: the total alone, the path read-only.
  EXPECT_TRUE(presenter.Refresh());
  EXPECT_EQ(presenter.Fields.Size, "5 kB");
  EXPECT_FALSE(presenter.Fields.SaveToEditable);
  EXPECT_FALSE(presenter.ChangeEnabled);
  EXPECT_FALSE(presenter.Refresh()) << "nothing changed since";
  EXPECT_TRUE(presenter.Apply(dir.file("elsewhere.bin"), "changed", questions));
  EXPECT_EQ(a.LocalFileName, saved("a.bin"));
  EXPECT_EQ(a.Description, "changed");
}

TEST_F(PropertiesTest, ARecordThatLeftTheListIsNeverTouched) {
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  presenter.Open(a);
  system->DeleteItems(TLDIList({&a}), false);
  Settle(); // the record is freed
  EXPECT_FALSE(presenter.Refresh());
  EXPECT_TRUE(presenter.Apply(dir.file("x.bin"), "x", questions)) << "the dialog just closes";
  EXPECT_TRUE(questions.asked.empty());
}

// The download's own speed limit: kept in its record, held by its running downloader at once, and
// by a downloader made from the record later; left alone when the dialog did not change it.
TEST_F(PropertiesTest, TheSpeedLimitIsKeptInTheRecordAndHoldsTheDownload) {
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  presenter.Open(a);
  EXPECT_EQ(presenter.Fields.SpeedLimit, 0);
  ASSERT_NE(DownloaderOf(a), nullptr);
  EXPECT_EQ(DownloaderOf(a)->SpeedLimit(), 0);

  EXPECT_TRUE(presenter.Apply(a.LocalFileName, "", questions, 65536));
  EXPECT_EQ(a.Extras.SpeedLimit, 65536);
  EXPECT_EQ(DownloaderOf(a)->SpeedLimit(), 65536);
  EXPECT_NE(ReadWholeFile(a.DatFileName()).find("SpeedLimit=65536"), std::string::npos);
  EXPECT_TRUE(presenter.Apply(a.LocalFileName, "unchanged limit", questions));
  EXPECT_EQ(a.Extras.SpeedLimit, 65536);
  presenter.Open(a);
  EXPECT_EQ(presenter.Fields.SpeedLimit, 65536);

  TLocalDownloadinfo later(TUrl("http://files/later.bin"), dir.file("later"), records);
  later.Extras.SpeedLimit = 65536;
  EXPECT_EQ(TDownloader(downloaders, later, 1, false, false).SpeedLimit(), 65536) << "made from a record";

  EXPECT_TRUE(presenter.Apply(a.LocalFileName, "", questions, 0));
  EXPECT_EQ(DownloaderOf(a)->SpeedLimit(), 0);
  EXPECT_EQ(ReadWholeFile(a.DatFileName()).find("SpeedLimit"), std::string::npos) << "no limit, no key";
}

TEST_F(DownloadSystemTest, ADownloadWindowWithItsQuestionUpStaysUntilAnswered) {
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  TDownloader *downloader = DownloaderOf(a);
  ASSERT_NE(downloader, nullptr);
  system->ShowDownloadForm(*downloader);
  ASSERT_EQ(ui.downloadWindows.size(), 1u);
  ui.downloadWindows[0]->questionOpen = true;
  server.Hold("a.bin", false);
  server.Serve("a.bin", "abc");
  server.Answer(*PartOf("a.bin"));
  ASSERT_TRUE(RunUntilStatus(a, words.Done));
  Settle();
  ASSERT_EQ(ui.downloadWindows.size(), 1u) << "the window stays while its question is up";
  EXPECT_FALSE(ui.downloadWindows[0]->visible);
  // Answered: the download is over, so the answer does nothing but let the window go.
  ui.downloadWindows[0]->questionOpen = false;
  system->FormClosed(*ui.downloadWindows[0]->downloader);
  for (RecordingUi::CompleteWindow *window : ui.completeWindows) {
    window->visible = false;
    system->FormClosed(*window->downloader);
  }
  Settle();
  EXPECT_TRUE(ui.downloadWindows.empty());
}

} // namespace
} // namespace velmora::testing
