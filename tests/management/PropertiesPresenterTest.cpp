#include "management/PropertiesPresenter.h"
#include "management/DownloadSystemFixture.h"

#include <map>
#include <memory>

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

// Stands in for the probe of a new address: keeps what it was asked and answers when the test says,
// as long as the presenter still wants the answer.
class FakeAddressCheck {
public:
  TAddressCheckStart Start() {
    return [this](const TLocalDownloadinfo &, const std::string &url, TAddressProbe::TDone done) {
      asked.push_back(url);
      done_ = std::move(done);
      auto handle = std::make_shared<int>(0);
      handle_ = handle;
      return std::shared_ptr<void>(handle);
    };
  }
  bool Answer(const TAddressFacts &facts) {
    if (handle_.expired())
      return false;
    done_(facts);
    return true;
  }
  std::vector<std::string> asked;

private:
  TAddressProbe::TDone done_;
  std::weak_ptr<int> handle_;
};

class FreshAddressTest : public DownloadSystemTest {
protected:
  FreshAddressTest() {
    presenter.OnAddressChecked = [this](bool taken, const std::string &message) {
      outcomes.emplace_back(taken, message);
    };
  }
  // A download paused at some point of a file of 1000 bytes with an ETag.
  TLocalDownloadinfo &Paused(const std::string &name) {
    server.Hold(name);
    TLocalDownloadinfo &record = Add(name);
    Settle();
    system->PauseDownloads(TLDIList({&record}));
    Settle();
    record.FileSize = 1000;
    record.Extras.ETag = "\"e1\"";
    return record;
  }
  // The fragments of the reasons in a language of the test's own.
  static std::string Translate(std::string_view english) {
    static const std::map<std::string_view, std::string> words{
        {"The new address was not taken:", "Nicht übernommen:"},
        {"the new address serves", "sie liefert"},
        {"bytes", "Bytes"},
        {"the download has", "der Download hat"},
        {"Timeout", "Zeitüberschreitung"},
        {"the new address gives no answer:", "keine Antwort:"}};
    const auto found = words.find(english);
    return found == words.end() ? std::string(english) : found->second;
  }

  FakeAddressCheck check;
  TPropertiesPresenter presenter{*system,      words, Translate, kStandardTheme, dir.path().string(),
                                 check.Start()};
  ScriptedQuestions questions;
  std::vector<std::pair<bool, std::string>> outcomes;
};

// The new address of a paused download is asked first; only the same file (size and validators)
// takes over, with every other field of the dialog; otherwise nothing changes and the reason shows.
TEST_F(FreshAddressTest, APausedDownloadTakesANewAddressOnlyWhenItServesTheSameFile) {
  TLocalDownloadinfo &a = Paused("a.bin");
  const std::string before = a.Url.FullUrl();
  presenter.Open(a);
  ASSERT_TRUE(presenter.Fields.UrlEditable);
  const std::string fresh = "http://mirror/a.bin?signed=2";

  const struct {
    TAddressFacts facts;
    std::string message;
  } refused[] = {
      {{"", 999, "\"e1\"", ""}, "Nicht übernommen: sie liefert 999 Bytes, der Download hat 1000."},
      {{"Timeout", -1, "", ""}, "Nicht übernommen: keine Antwort: Zeitüberschreitung."},
      {{"", 1000, "\"e2\"", ""},
       "Nicht übernommen: the new address serves another version of the file (ETag \"e2\", der Download "
       "hat \"e1\")."},
  };
  for (const auto &c : refused) {
    outcomes.clear();
    EXPECT_FALSE(presenter.Apply(a.LocalFileName, "described", questions, 2048, " " + fresh + " "));
    EXPECT_TRUE(presenter.Checking());
    EXPECT_FALSE(presenter.Apply(a.LocalFileName, "described", questions, 2048, fresh)) << "OK taken once";
    ASSERT_TRUE(check.Answer(c.facts));
    EXPECT_FALSE(presenter.Checking());
    ASSERT_EQ(outcomes, (std::vector<std::pair<bool, std::string>>{{false, c.message}}));
    EXPECT_EQ(a.Url.FullUrl(), before) << "nothing changes";
    EXPECT_EQ(a.Description, "");
    EXPECT_EQ(a.Extras.SpeedLimit, 0);
  }
  EXPECT_EQ(check.asked, std::vector<std::string>(3, fresh)) << "asked once each time, trimmed";

  outcomes.clear();
  EXPECT_FALSE(presenter.Apply(a.LocalFileName, "described", questions, 2048, fresh));
  ASSERT_TRUE(check.Answer({"", 1000, "\"e1\"", "Sun, 13 Dec 2026 10:00:00 GMT"}));
  ASSERT_EQ(outcomes, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
  EXPECT_EQ(a.Url.Url, fresh);
  EXPECT_EQ(a.Description, "described");
  EXPECT_EQ(a.Extras.SpeedLimit, 2048);
  EXPECT_EQ(a.Extras.LastModified, "Sun, 13 Dec 2026 10:00:00 GMT") << "the new address's validators";
  EXPECT_EQ(a.Status, words.Paused);
  EXPECT_NE(ReadWholeFile(a.DatFileName()).find(fresh), std::string::npos);
}

TEST_F(FreshAddressTest, CancelOrAStartMeanwhileChangesNothing) {
  TLocalDownloadinfo &a = Paused("a.bin");
  const std::string before = a.Url.FullUrl();
  presenter.Open(a);
  EXPECT_FALSE(presenter.Apply(a.LocalFileName, "x", questions, std::nullopt, "http://mirror/a.bin"));
  presenter.CancelCheck();
  EXPECT_FALSE(presenter.Checking());
  EXPECT_FALSE(check.Answer({"", 1000, "\"e1\"", ""})) << "the check was let go";

  EXPECT_FALSE(presenter.Apply(a.LocalFileName, "x", questions, std::nullopt, "http://mirror/a.bin"));
  system->ResumeDownloads(TLDIList({&a}));
  Settle();
  ASSERT_TRUE(check.Answer({"", 1000, "\"e1\"", ""}));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], std::make_pair(false, std::string("The download was started meanwhile; its address "
                                                           "stays as it was.")));
  EXPECT_EQ(a.Url.FullUrl(), before);
  EXPECT_EQ(a.Description, "");
}

// A running download keeps today's behaviour: its address is not offered and not asked; an address
// the program cannot download is refused before anything is asked.
TEST_F(FreshAddressTest, ARunningDownloadOrAnAddressOfAnotherKindIsNotAsked) {
  server.Hold("r.bin");
  TLocalDownloadinfo &running = Add("r.bin");
  Settle();
  presenter.Open(running);
  EXPECT_FALSE(presenter.Fields.UrlEditable);
  const std::string before = running.Url.FullUrl();
  EXPECT_TRUE(presenter.Apply(running.LocalFileName, "d", questions, std::nullopt, "http://mirror/r.bin"));
  EXPECT_EQ(running.Url.FullUrl(), before);
  EXPECT_EQ(running.Description, "d");

  TLocalDownloadinfo &a = Paused("a.bin");
  presenter.Open(a);
  EXPECT_FALSE(presenter.Apply(a.LocalFileName, "d", questions, std::nullopt, "mailto:me@example.org"));
  EXPECT_EQ(questions.warnings,
            std::vector<std::string>{"only http://, https:// and ftp:// addresses can be downloaded"});
  EXPECT_TRUE(check.asked.empty());
  EXPECT_FALSE(presenter.Checking());
  // The refresh takes the field away once the download runs.
  system->ResumeDownloads(TLDIList({&a}));
  Settle();
  EXPECT_TRUE(presenter.Refresh());
  EXPECT_FALSE(presenter.Fields.UrlEditable);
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
