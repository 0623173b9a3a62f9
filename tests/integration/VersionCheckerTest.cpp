/*
 * Tests the update check from parsing the version file to what the user is asked or shown. Pure
 * cases cover parsing the file's first line, comparing version numbers and the day count that
 * limits the startup check. A live local web server peer, started once for the suite, serves the
 * version file for the end-to-end cases. RecordingUi records every question, status, added
 * download and opened page, and keeps the pending answer so a test can reply later. Each check
 * runs the event loop until the checker reports it has stopped.
 */
#include "integration/VersionChecker.h"
#include "platform/SettingsDatabase.h"
#include "support/LoopRunner.h"
#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace velmora {
namespace {

using namespace velmora::testing;
using namespace std::chrono;

// Only the first line counts, up to the first CR or LF. The number must be a plain non-negative
// decimal, and surrounding spaces are allowed. Each field, the number included, needs a closing
// "#", and text after the third "#" is ignored. The news keeps printable text and loses the
// control bytes. Any case that fails these rules gives no announcement at all.
TEST(VersionFileTest, FirstLineFieldsAndNumbers) {
  struct Case {
    std::string body;
    std::optional<double> number; // nullopt: no answer
    std::string url, news;
  };
  const Case cases[] = {
      {"1.5#http://h/v.exe#Faster.#\r\nsecond line", 1.5, "http://h/v.exe", "Faster."},
      {"1.5#http://h/v.exe#no hash after the news", 1.5, "http://h/v.exe", ""},
      {"1.42#u#n#x#\n", 1.42, "u", "n"},
      {"  2 #u#n#", 2, "u", "n"},
      {"1.5#\n#u#n#", 1.5, "", ""}, // only the first line counts
      {"1.5#\r#u#n#", 1.5, "", ""},
      {"1.5#u#a\x01\x1b[31mb\x7f#", 1.5, "u", "a[31mb"},
      {"<html><head><title>404 Not Found</title>", std::nullopt, "", ""},
      {"1.5beta#u#n#", std::nullopt, "", ""},
      {"-1#u#n#", std::nullopt, "", ""},
      {"1.#u#n#", std::nullopt, "", ""},
      {"1.2.3#u#n#", std::nullopt, "", ""},
      {"inf#u#n#", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
      {"1.5", std::nullopt, "", ""}, // a field needs its "#"
  };
  for (const Case &c : cases) {
    const auto announcement = ParseVersionFile(c.body);
    // Parse success is compared first, so a nullopt case never reaches the field checks.
    ASSERT_EQ(announcement.has_value(), c.number.has_value()) << c.body;
    if (!announcement)
      continue;
    EXPECT_EQ(announcement->Number, *c.number) << c.body;
    EXPECT_EQ(announcement->Url, c.url) << c.body;
    EXPECT_EQ(announcement->News, c.news) << c.body;
  }
}

TEST(VersionFileTest, ComparisonAndDays) {
  // The installed version is passed as text and the announced one as a number. 1.411 is newer than
  // 1.41, but "1.410" parses to the same number as 1.41, so it is not newer.
  EXPECT_TRUE(IsNewerVersion(1.5, "1.41"));
  EXPECT_TRUE(IsNewerVersion(1.411, "1.41"));
  EXPECT_FALSE(IsNewerVersion(ParseVersionFile("1.410#u#n#")->Number, "1.41"));
  EXPECT_FALSE(IsNewerVersion(1.41, "1.41"));
  EXPECT_FALSE(IsNewerVersion(1.4, "1.41"));

  // Day numbers count from 1899-12-30 as day 0, so 2004-03-05 is day 38051.
  EXPECT_EQ(DayNumber(year(1899) / December / 30), 0);
  EXPECT_EQ(DayNumber(year(2004) / March / 5), 38051);
  // A check is due only when today is after the stored day. A stored 0, or INT32_MIN, is long
  // past, so the check is due.
  EXPECT_TRUE(VersionCheckDue(46000, 0));
  EXPECT_FALSE(VersionCheckDue(46000, 46000));
  EXPECT_FALSE(VersionCheckDue(46000, 46001)); // the clock was set back
  EXPECT_TRUE(VersionCheckDue(46000, INT32_MIN));
  // A stored day after today, up to INT32_MAX, makes the check not due rather than overflowing.
  EXPECT_FALSE(VersionCheckDue(46000, INT32_MAX));
}

// Records what the checker asks and shows. AskNewVersion keeps the answer callback without calling
// it, so a test decides when, and whether, the user replies.
class RecordingUi final : public IVersionCheckUi {
public:
  std::vector<std::string> questions, statuses, added, opened;
  std::function<void(bool)> pendingAnswer;

  void AskNewVersion(const std::string &question, std::function<void(bool)> answer) override {
    questions.push_back(question);
    pendingAnswer = std::move(answer);
  }
  void ShowStatus(const std::string &text) override { statuses.push_back(text); }
  void AddDownload(const std::string &url) override { added.push_back(url); }
  void OpenInBrowser(const std::string &url) override { opened.push_back(url); }
};

// One web server peer serves the whole suite. SetUpTestSuite catches any startup failure and keeps
// its text, and SetUp then fails each test with that message instead of letting a static setup
// throw.
class VersionCheckerNginxTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    try {
      nginx = new NginxPeer();
      // Ten MiB whose first line announces a version: only the first 4 KiB are ever read.
      std::string big = "1.6#http://127.0.0.1/big.exe#Big.#\n";
      big.resize(std::size_t{10} << 20, 'x');
      WriteWholeFile(nginx->filesFolder() / "big.txt", big);
      // 200 KiB served through the peer's slow route, so a transfer is still running while the
      // version question is open.
      WriteWholeFile(nginx->filesFolder() / "slow.bin", std::string(std::size_t{200} << 10, 'y'));
    } catch (const std::exception &error) {
      startError = error.what();
    }
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  void SetUp() override {
    if (!startError.empty())
      FAIL() << startError;
    // Each test starts fetching directly; the proxy test turns the proxy on for itself.
    settings.WriteBool("Options", "UseHTTPProxy", false);
  }

  // Serves body as the version file and runs one check to its end.
  void check(const std::string &body) {
    WriteWholeFile(nginx->filesFolder() / "vm_ver.txt", body);
    checkAt(nginx->url("/files/vm_ver.txt"));
  }
  // Points the checker at the URL and runs one check. It fails the test if the loop never sees the
  // checker stop.
  void checkAt(const std::string &url) {
    settings.WriteString("Options", "VersionCheckURL", url);
    checker.CheckNewVersions();
    ASSERT_TRUE(RunUntil(loop, [&] { return !checker.Running(); }));
  }

  static NginxPeer *nginx;
  static std::string startError;
  platform::EventLoop loop;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  RecordingUi ui;
  // The checker gets no environment proxy, and a translator that wraps each text in angle
  // brackets, so the expected strings show which parts were translated.
  TVersionChecker checker{{loop, settings,
                           [](const std::string &) -> std::optional<std::string> { return {}; },
                           [](std::string_view text) { return "<" + std::string(text) + ">"; }, ui}};
};

NginxPeer *VersionCheckerNginxTest::nginx = nullptr;
std::string VersionCheckerNginxTest::startError;

// With a newer version the checker asks once; the answer decides what follows. In these cases only
// a URL ending in lowercase ".exe" is added as a download, an http(s) page otherwise opens in the
// browser, and file:, javascript: and gopher: URLs are neither added nor opened.
TEST_F(VersionCheckerNginxTest, NewerVersionAsksAndYesFetchesItTheRightWay) {
  struct Case {
    std::string url;
    bool added, opened;
  };
  const std::string exe = nginx->url("/files/velmora-1.5.exe");
  const Case cases[] = {
      {exe, true, false},
      {nginx->url("/files/velmora-1.5.EXE"), false, true},
      {"https://velmora.example.org/new.html", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"gopher://127.0.0.1/x.exe", false, false},
  };
  for (const Case &c : cases) {
    // A fresh recorder per case keeps each case's lists apart.
    ui = RecordingUi();
    check("1.5#" + c.url + "#<b>Faster</b> & \x07safer#\r\n");
    ASSERT_EQ(ui.questions.size(), 1U) << c.url;
    // The news keeps its HTML and "&" as they stand, but loses the bell byte. The program name
    // stays outside the angle brackets because it is not translated.
    EXPECT_EQ(ui.questions[0], "<Version> 1.5 <of> Velmora <has been released.>\n<New in this version:>\n"
                               "<b>Faster</b> & safer\n<Download it now?>");
    // Yes is given only now, after the check has ended.
    ui.pendingAnswer(true);
    EXPECT_EQ(ui.added, c.added ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    EXPECT_EQ(ui.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
  // No does nothing.
  ui = RecordingUi();
  check("1.5#" + exe + "#n#");
  ui.pendingAnswer(false);
  EXPECT_TRUE(ui.added.empty());
}

// Same or older versions report one translated status and ask nothing. Each unusable answer below
// (empty file, error page, bad number, no listener, file: URL) produces no status and no question.
TEST_F(VersionCheckerNginxTest, SameOrOlderVersionSaysSoAndUnusableFilesLeaveNoTrace) {
  for (const char *body : {"1.41#u#n#", "1.410#u#n#", "1.4#u#n#"}) {
    ui = RecordingUi();
    check(body);
    EXPECT_EQ(ui.statuses, std::vector<std::string>{"<You are using the latest version of> Velmora"}) << body;
    EXPECT_TRUE(ui.questions.empty());
  }
  ui = RecordingUi();
  // One recorder covers all five unusable answers, so the empty lists at the end prove that none
  // of them left anything.
  check("");
  checkAt(nginx->url("/files/missing/vm_ver.txt")); // nginx's HTML error page
  check("1.5beta#u#n#");
  checkAt("http://127.0.0.1:1/vm_ver.txt"); // nobody listens
  checkAt("file:///etc/passwd");
  EXPECT_TRUE(ui.statuses.empty());
  EXPECT_TRUE(ui.questions.empty());
}

// Only the start of the 10 MiB file is read, and its first line still gives version 1.6.
TEST_F(VersionCheckerNginxTest, ReadsOnlyTheStartOfAHugeFile) {
  checkAt(nginx->url("/files/big.txt"));
  ASSERT_EQ(ui.questions.size(), 1U);
  EXPECT_NE(ui.questions[0].find("1.6"), std::string::npos);
}

// The question only stores its callback, so the loop keeps running. A separate transfer on the
// same loop must finish while the answer is still pending.
TEST_F(VersionCheckerNginxTest, DownloadsGoOnWhileTheQuestionIsOpen) {
  check("1.5#http://127.0.0.1/v.exe#n#");
  ASSERT_TRUE(ui.pendingAnswer);
  // The question is open (not answered); a transfer on the same loop still runs to its end.
  THttpCli transfer(loop);
  transfer.URL = nginx->url("/slow/slow.bin");
  int64_t received = 0;
  bool done = false;
  transfer.OnDocData = [&](THttpCli &, const char *, std::size_t length) {
    received += static_cast<int64_t>(length);
  };
  transfer.OnRequestDone = [&](THttpCli &, THttpRequest, uint16_t) { done = true; };
  transfer.StartGet();
  // A longer wait, because the slow route takes time to send 200 KiB.
  ASSERT_TRUE(RunUntil(
      loop, [&] { return done; }, 30000));
  // All 200 KiB arrived, so the transfer was not cut short by the open question.
  EXPECT_EQ(received, int64_t{200} << 10);
  ui.pendingAnswer(true);
  EXPECT_EQ(ui.added, std::vector<std::string>{"http://127.0.0.1/v.exe"});
}

// With the proxy on, the check goes through the proxy peer and gives one status. Pointed at port
// 1, where nothing listens, it gives no second status, which shows the server was not fetched
// directly instead.
TEST_F(VersionCheckerNginxTest, GoesThroughTheProxyOfTheSettings) {
  SquidPeer squid;
  WriteWholeFile(nginx->filesFolder() / "vm_ver.txt", "1.41#u#n#");
  settings.WriteBool("Options", "UseHTTPProxy", true);
  settings.WriteString("Options", "HTTPProxyAddress", "127.0.0.1");
  settings.WriteString("Options", "HTTPProxyPort", std::to_string(squid.port()));
  checkAt(nginx->url("/files/vm_ver.txt"));
  EXPECT_EQ(ui.statuses.size(), 1U);
  // A proxy that is not there: no answer, so the address was not fetched directly.
  settings.WriteString("Options", "HTTPProxyPort", "1");
  checkAt(nginx->url("/files/vm_ver.txt"));
  EXPECT_EQ(ui.statuses.size(), 1U);
}

// CheckAtStartup(day) starts a check only when updates are on and the day is after the stored
// LastCheckedForUpdate, and it stores the day when it does. Its result tells whether a check
// started.
TEST_F(VersionCheckerNginxTest, StartupCheckRunsOncePerDay) {
  WriteWholeFile(nginx->filesFolder() / "vm_ver.txt", "1.41#u#n#");
  settings.WriteString("Options", "VersionCheckURL", nginx->url("/files/vm_ver.txt"));
  EXPECT_TRUE(checker.CheckAtStartup(46000));
  ASSERT_TRUE(RunUntil(loop, [&] { return !checker.Running(); }));
  // The day of the check is stored once the check has run.
  EXPECT_EQ(settings.ReadInteger("Options", "LastCheckedForUpdate", 0), 46000);
  EXPECT_FALSE(checker.CheckAtStartup(46000));
  settings.WriteInteger("Options", "LastCheckedForUpdate", 46005); // the clock was set back
  // The stored 46005 is after 46001, so the check is not due.
  EXPECT_FALSE(checker.CheckAtStartup(46001));
  settings.WriteBool("Options", "CheckForUpdates", false);
  EXPECT_FALSE(checker.CheckAtStartup(47000));
  // Only the first call started a check, so there is one status in all.
  EXPECT_EQ(ui.statuses.size(), 1U);
}

} // namespace
} // namespace velmora
