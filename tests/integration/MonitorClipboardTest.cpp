/*
 * Tests TMonitorClipboard against a fake clipboard. The clipboard owner's ClipboardChanged call
 * marks the clipboard as changed, and the next OnTimer poll reads it once. A copied single address
 * whose file extension is in the settings becomes a callback call. Repeated text, ignored links,
 * text longer than 8 KiB and the text present at start produce no download. Enable and Disable
 * start and stop the poll on the event loop.
 */
#include "integration/MonitorClipboard.h"
#include "platform/SettingsDatabase.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// A clipboard the test writes to; it counts how often the monitor reads it.
class FakeClipboard : public IClipboardText {
public:
  std::optional<std::string> Text() override {
    // Counts every read, so tests can prove that a timer tick without a change notice never
    // touches the clipboard.
    ++reads;
    // nullopt models clipboard content that holds no text.
    return text;
  }
  std::optional<std::string> text;
  int reads = 0;
};

class MonitorClipboardTest : public ::testing::Test {
protected:
  // The user copies a text; the owner announces it and the next poll runs.
  void Copy(const std::optional<std::string> &text) {
    clipboard.text = text;
    monitor->ClipboardChanged();
    monitor->OnTimer();
  }

  platform::EventLoop loop;
  std::unique_ptr<platform::SettingsDatabase> database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings{*database};
  FakeClipboard clipboard;
  std::vector<std::string> added;
  std::unique_ptr<TMonitorClipboard> monitor;
  // Construction reads the clipboard once, so the text that is already there becomes the last text
  // and is not treated as a new link.
  void Start(std::optional<std::string> initial = std::nullopt) {
    clipboard.text = std::move(initial);
    monitor = std::make_unique<TMonitorClipboard>(loop, clipboard, settings,
                                                  [this](const std::string &url) { added.push_back(url); });
  }
};

TEST_F(MonitorClipboardTest, CopiedLinksOfWantedFilesBecomeDownloads) {
  struct Case {
    std::string text;
    std::string added; // empty: nothing
  };
  // Rows run in order on one monitor, so each row's result depends on the last text left by the
  // row before. A repeated text is skipped only while it is still the last text.
  const Case cases[] = {
      {"http://host/path/setup.exe", "http://host/path/setup.exe"},
      {"http://host/path/setup.exe", ""}, // the same text again
      {"something else", ""},
      {"http://host/path/setup.exe", "http://host/path/setup.exe"}, // again after another text
      {"http://host/dir/", ""},                                     // no file name
      {"http://host/page.html", ""},                                // not one of "Extensions"
      {"www.host.org/file.zip", "www.host.org/file.zip"},           // http:// is understood
      {"ftp.host.org/pub/a.rar", "ftp.host.org/pub/a.rar"},
      {"https://host/b.zip", "https://host/b.zip"},
      {"mailto:someone@host.zip", ""},
      {"http://host/a.zip http://host/b.zip", ""}, // several words are one address
      {"http://host/a.zip\nhttp://host/b.zip", ""},
      {"  http://host/c.zip\n", "http://host/c.zip"}, // copied from a terminal
      {"HTTP://HOST/D.ZIP", "HTTP://HOST/D.ZIP"},
      {"http://host/a.r05", "http://host/a.r05"},
  };
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    added.clear();
    Copy(c.text);
    EXPECT_EQ(added, c.added.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.added});
    EXPECT_EQ(monitor->LastText(), c.text) << "every text becomes the last one";
  }
}

TEST_F(MonitorClipboardTest, TheLinkOnTheClipboardAtStartIsNoNewLink) {
  Start("http://host/a.zip");
  Copy("http://host/a.zip");
  EXPECT_TRUE(added.empty());
  Copy(std::nullopt); // an image: nothing to read, the last text stays
  Copy("http://host/a.zip");
  EXPECT_TRUE(added.empty());
}

TEST_F(MonitorClipboardTest, TheClipboardIsReadOnlyAfterItsOwnerAnnouncedAChange) {
  Start();
  const int atStart = clipboard.reads;
  clipboard.text = "http://host/a.zip";
  for (int i = 0; i < 5; ++i)
    monitor->OnTimer();
  EXPECT_EQ(clipboard.reads, atStart);
  EXPECT_TRUE(added.empty());
  monitor->ClipboardChanged();
  monitor->OnTimer();
  monitor->OnTimer();
  // The pending change is used up by the first read, so the second tick reads nothing. Only that
  // one read produced a download.
  EXPECT_EQ(clipboard.reads, atStart + 1);
  EXPECT_EQ(added.size(), 1u);
}

TEST_F(MonitorClipboardTest, LongTextsAndIgnoredLinksAreNoDownloads) {
  settings.WriteInteger("IgnoreLinks", "count", 2);
  settings.WriteString("IgnoreLinks", "1", "http://host/skip.zip");
  settings.WriteString("IgnoreLinks", "2", "http://host/also.zip");
  Start();
  const std::string longLink = "http://host/" + std::string(8 * 1024 - 16, 'a') + ".zip";
  ASSERT_EQ(longLink.size(), 8 * 1024u);
  Copy(longLink);
  EXPECT_EQ(added.size(), 1u) << "8 KiB is still an address";
  const std::string tooLong = "http://host/" + std::string(8 * 1024 - 15, 'a') + ".zip";
  Copy(tooLong);
  EXPECT_EQ(added.size(), 1u) << "a byte more is no address";
  EXPECT_EQ(monitor->LastText(), tooLong) << "kept as the last text";
  Copy("http://host/skip.zip");
  Copy("http://host/also.zip");
  EXPECT_EQ(added.size(), 1u);

  // The stored count is huge, so the ignore list is read only up to some bound. A link that is not
  // on the list still becomes a download, and the call returns.
  settings.WriteInteger("IgnoreLinks", "count", 2000000000); // damaged: read within a bound
  Copy("http://host/new.zip");
  EXPECT_EQ(added.size(), 2u);
}

TEST_F(MonitorClipboardTest, EnableAndDisableStartAndStopThePoll) {
  Start();
  EXPECT_FALSE(monitor->Enabled()) << "created disabled";
  monitor->Enable();
  EXPECT_TRUE(monitor->Enabled());
  monitor->Disable();
  EXPECT_FALSE(monitor->Enabled());
  monitor.reset();
  // The destroyed monitor must leave no timer or other registration behind on the loop.
  EXPECT_EQ(loop.registeredCount(), 0u);
}

} // namespace
} // namespace velmora::testing
