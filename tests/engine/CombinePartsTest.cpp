/*
 * Exercises TCombineParts, which joins part files, each named by the stem plus its start offset,
 * into the finished file while an event loop runs. It reports status percentages, messages and a
 * final TCombineOutcome through handlers, and it may start a virus scanner on the result. The
 * fixture builds a combiner with recording handlers and runs the loop until an outcome arrives.
 * The completion handler then hands the combiner back to the loop for later release. TearDown
 * checks that nothing is left registered on the loop, so a test that leaves a watcher or timer
 * behind fails.
 */
#include "engine/CombineParts.h"
#include "platform/SettingsDatabase.h"
#include "platform/Tick.h"
#include "store/Registry.h"
#include "support/LoopRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <thread>

using velmora::TCombineOutcome;
using velmora::TCombineParts;
using velmora::TSettingsStore;
using velmora::VirusCheckCommand;
using velmora::platform::EventLoop;
using velmora::platform::MonotonicMilliseconds;
using velmora::platform::SettingsDatabase;
using velmora::testing::ReadWholeFile;
using velmora::testing::RunUntil;
using velmora::testing::TempDir;
using velmora::testing::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

class CombinePartsTest : public ::testing::Test {
protected:
  CombinePartsTest() : stem(dir.file("dl1")), local(dir.file("done/file.bin")) {}
  void TearDown() override {
    // One last non-blocking pass lets the releases queued with releaseLater run before the count
    // of registered items is checked.
    loop.runOnce(0);
    EXPECT_EQ(loop.registeredCount(), 0u);
  }

  TCombineParts::THandlers recordingHandlers() {
    TCombineParts::THandlers handlers;
    handlers.OnStatus = [this](const std::string &status) {
      // Status texts must be delivered on the loop's thread; a report from any other thread fails
      // here.
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      statuses.push_back(status);
    };
    handlers.OnMessage = [this](const std::string &message) { messages.push_back(message); };
    handlers.OnFilesCombined = [this](const TCombineOutcome &result) {
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      outcome = result;
      loop.releaseLater(std::move(combiner)); // as the download system lets it go
    };
    return handlers;
  }
  void combine(int64_t size, TCombineParts::THandlers handlers) {
    combiner = std::make_unique<TCombineParts>(loop, settings, TCombineParts::TRecord{local, stem, size},
                                               std::move(handlers));
    // Ends the test when RunUntil gives up before an outcome arrives.
    ASSERT_TRUE(RunUntil(loop, [this] { return outcome.has_value(); }));
  }
  void enableVirusCheck(const std::string &program, const std::string &parameters) {
    settings.WriteBool("Options", "VirusChecking", true);
    settings.WriteString("Options", "AntivirusExecutablePath", program);
    settings.WriteString("Options", "AntivirusExecutableParameters", parameters);
  }

  TempDir dir;
  const std::string stem, local;
  EventLoop loop;
  const std::thread::id loopThread = std::this_thread::get_id();
  std::unique_ptr<SettingsDatabase> database = SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  std::unique_ptr<TCombineParts> combiner;
  std::vector<std::string> statuses, messages;
  std::optional<TCombineOutcome> outcome;
};

TEST_F(CombinePartsTest, StatusTextsReachTheLoopAsThePercentageChanges) {
  // Two parts at offsets 0 and 100 make 150 bytes, so after the first part the status is 100 of
  // 150, shown rounded as 67%.
  WriteWholeFile(stem + ".0", std::string(100, 'a'));
  WriteWholeFile(stem + ".100", std::string(50, 'b'));
  combine(150, recordingHandlers());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Combining files (0%)", "Combining files (67%)",
                                                "Combining files (100%)"}));
  ASSERT_TRUE(outcome->Combined) << outcome->Message;
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(ReadWholeFile(local), std::string(100, 'a') + std::string(50, 'b'));
  // A successful join deletes the part files it consumed.
  EXPECT_FALSE(fs::exists(stem + ".0"));
  EXPECT_FALSE(fs::exists(stem + ".100"));
}

TEST_F(CombinePartsTest, FailureIsShownTranslatedAndReportedAsNotCombinedWithoutVirusCheck) {
  WriteWholeFile(stem + ".0", std::string(100, 'a'));
  // The scanner program does not exist. The join fails first, on the missing part at offset 100,
  // and the test checks that no scanner start was even attempted.
  enableVirusCheck("velmora-no-such-scanner", "");
  auto handlers = recordingHandlers();
  // Every user-visible text passes through Translate, so the prefix shows which strings were
  // translated.
  handlers.Translate = [](std::string_view text) { return "de:" + std::string(text); };
  ::setenv("VELMORA_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  // With VELMORA_DEBUG set, diagnostics go to stderr, which is captured so that an attempted
  // scanner start would show up as a report.
  combine(150, std::move(handlers));
  const std::string reports = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VELMORA_DEBUG");
  // Only 0% and the 67% reached before opening the second part appear; 100% is never shown because
  // the join stops.
  EXPECT_EQ(statuses, (std::vector<std::string>{"de:Combining files (0%)", "de:Combining files (67%)"}));
  EXPECT_EQ(messages, std::vector<std::string>{"de:Couldn't open " + stem + ".100"});
  EXPECT_FALSE(outcome->Combined);
  EXPECT_EQ(outcome->Message, messages.front());
  // On failure the existing part stays untouched and no finished file is created.
  EXPECT_EQ(ReadWholeFile(stem + ".0"), std::string(100, 'a'));
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(reports.find("Cannot start"), std::string::npos)
      << "no virus check of a failed join: " << reports;
}

TEST_F(CombinePartsTest, VirusCheckerGetsTheJoinedFileAsOneArgument) {
  const std::string recorded = dir.file("recorded");
  // The script writes its record to a .part file and then renames it, so the polling below never
  // reads a half-written record.
  const std::string scanner = dir.file("scan");
  // Records its arguments and the size of the file it was asked to check.
  WriteWholeFile(scanner, "#!/bin/sh\nfor last; do :; done\nprintf '%s\\0' \"$@\" > '" + recorded +
                              ".part'\nwc -c < \"$last\" >> '" + recorded + ".part'\nmv '" + recorded +
                              ".part' '" + recorded + "'\n");
  ASSERT_EQ(::chmod(scanner.c_str(), 0755), 0);
  // The parameters hold a quoted blank and a command substitution. They must be split into words
  // but never run, so the touch must not create its file.
  enableVirusCheck(scanner, "--quick '--log=/tmp/scan log' $(touch " + dir.file("pwned") + ")");
  // The finished file's name holds quotes, a semicolon, backticks and a substitution, and it must
  // still reach the scanner unaltered as one argument.
  const std::string hostile = dir.file("it's \"x\"; touch " + dir.file("pwned") + " `id` $(id).bin");
  WriteWholeFile(stem + ".0", std::string(150, 'c'));
  combiner = std::make_unique<TCombineParts>(loop, settings, TCombineParts::TRecord{hostile, stem, 150},
                                             recordingHandlers());
  ASSERT_TRUE(RunUntil(loop, [this] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->Combined) << outcome->Message;

  // The scanner may still be running when the outcome arrives, so its record is polled for up to
  // ten seconds.
  const uint64_t deadline = MonotonicMilliseconds() + 10000;
  while (!fs::exists(recorded) && MonotonicMilliseconds() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The arguments arrive NUL-separated as printf wrote them. The quoted parameter stays one word,
  // and the unquoted substitution splits at its blank into two plain words. The file path follows,
  // then wc's count of 150, which proves the scanner was handed the joined file.
  const std::string expected = std::string("--quick") + '\0' + "--log=/tmp/scan log" + '\0' + "$(touch" +
                               '\0' + dir.file("pwned)") + '\0' + hostile + '\0' + "150\n";
  EXPECT_EQ(ReadWholeFile(recorded), expected);
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

TEST_F(CombinePartsTest, VirusCheckCommandIsAnArgumentVector) {
  struct Case {
    std::string path, parameters;
    std::vector<std::string> command;
  };
  // Parameters are split on blanks, with double quotes grouping. Surrounding and repeated blanks
  // are dropped, an empty string adds nothing, and the file path comes last in every case.
  const Case cases[] = {
      {"/opt/av/scan", "/quick", {"/opt/av/scan", "/quick", "/d/a b.zip"}},
      {"clamscan", "", {"clamscan", "/d/a b.zip"}},
      {"scan", " -r  \"--exclude=a b\" ", {"scan", "-r", "--exclude=a b", "/d/a b.zip"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(VirusCheckCommand(c.path, c.parameters, "/d/a b.zip"), c.command) << c.parameters;
}

TEST_F(CombinePartsTest, DestroyedWhileJoiningOrHashingLeavesAConsistentStateAndReportsNothing) {
  // Four parts of 16 MiB make the join long enough for the combiner to be destroyed part-way.
  const std::size_t kPartSize = 16 << 20;
  const struct {
    std::string checksum, stopAt; // the status after which the owner goes; empty: the first one
  } cases[] = {
      {"", ""},
      // The join is done when 100% is shown: the worker is flushing the file or hashing it.
      {"sha256=" + std::string(64, '0'), "(100%)"},
  };
  // Each case rewrites the parts and removes the finished file, since the previous case may
  // already have joined them.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stopAt);
    for (int64_t offset = 0; offset < 4 * static_cast<int64_t>(kPartSize); offset += kPartSize)
      WriteWholeFile(stem + "." + std::to_string(offset), std::string(kPartSize, 'p'));
    fs::remove(local);
    int reportsAfterDestruction = 0;
    bool destroyed = false, reached = false;
    TCombineParts::THandlers handlers;
    handlers.OnStatus = [&](const std::string &status) {
      // Counts any report delivered after destruction; adding the bool adds 0 or 1.
      reportsAfterDestruction += destroyed;
      reached = reached || status.ends_with(c.stopAt);
    };
    handlers.OnFilesCombined = [&](const TCombineOutcome &) { reportsAfterDestruction += destroyed; };
    combiner = std::make_unique<TCombineParts>(
        loop, settings, TCombineParts::TRecord{local, stem, 4 * kPartSize, c.checksum}, std::move(handlers));
    ASSERT_TRUE(RunUntil(loop, [&] { return reached; }));
    // The owner goes right after the chosen status, while the work may still be joining, flushing
    // or hashing.
    combiner.reset();
    destroyed = true;
    // A few loop passes give any queued report the chance to arrive; none may.
    for (int i = 0; i < 5; ++i)
      loop.runOnce(0);
    EXPECT_EQ(reportsAfterDestruction, 0);
    // Either end is accepted, but it must be all or nothing. Either a full-size joined file exists
    // and no part is left, or every part is kept and there is no finished file.
    const bool combined = fs::exists(local);
    for (int64_t offset = 0; offset < 4 * static_cast<int64_t>(kPartSize); offset += kPartSize)
      EXPECT_EQ(fs::exists(stem + "." + std::to_string(offset)), !combined) << offset;
    if (combined) {
      EXPECT_EQ(fs::file_size(local), 4 * kPartSize);
    }
    const auto folder = fs::path(local).parent_path();
    // The folder holds the finished file or nothing at all, so an interrupted join leaves no
    // temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), combined ? 1 : 0) << "no temporary file";
  }
}

} // namespace
