/*
 * Tests how download activity turns into per-download tray icons, and the pure calculations behind
 * each icon's look. FakeTray stands in for the icon factory: every icon it makes records the state
 * it was last asked to show. The fixture builds the tray presenter on top of the download-system
 * fixture. Icons appear, change and disappear only when a test calls OnUpdateTimer. Each test
 * therefore moves the downloads with Settle and the test server first, then ticks and checks the
 * icons.
 */
#include "integration/SystemTrayProgress.h"
#include "management/DownloadSystemFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::testing {
namespace {

// The tray as the presenter sees it: each icon keeps what it was last asked to show.
class FakeTray : public ITrayIconFactory {
public:
  // Each icon adds itself to its owner's map under the item's RecordId when built and removes
  // itself when destroyed. The map therefore lists exactly the icons the presenter still holds,
  // and a test can see an icon go by its key vanishing.
  struct Icon : ITrayIcon {
    // The item is kept by reference, so a test can call its menu commands through the icon even
    // after the download behind it is gone.
    Icon(FakeTray &owner, TTrayIconListItem &i) : tray(owner), item(i) { tray.icons[item.RecordId()] = this; }
    ~Icon() override { tray.icons.erase(item.RecordId()); }
    void Show(const TTrayIconState &s) override { state = s; }
    FakeTray &tray;
    TTrayIconListItem &item;
    TTrayIconState state;
  };
  std::unique_ptr<ITrayIcon> CreateTrayIcon(TTrayIconListItem &item) override {
    return std::make_unique<Icon>(*this, item);
  }
  // Looks the icon up by the record's TempFileName. It finds one only where the presenter's
  // RecordId used that same name, and otherwise gives nullptr, which the tests read as "no icon
  // for this download".
  Icon *Of(const TLocalDownloadinfo &record) const {
    const auto it = icons.find(record.TempFileName);
    return it == icons.end() ? nullptr : it->second;
  }
  std::map<std::string, Icon *> icons;
};

// Adds the tray presenter, with the fake factory, to the download-system fixture. The fake factory
// is declared first because the presenter is built from it.
class SystemTrayProgressTest : public DownloadSystemTest {
protected:
  // Drops the presenter, and with it every icon, while the fake factory whose map those icons
  // unregister from still exists.
  ~SystemTrayProgressTest() override { tray.reset(); }
  // Lets a held file go through. It clears the hold, gives the file a 3000-byte body and answers
  // the request already waiting for that file's part, so the download can run to its end on the
  // next Settle.
  void Finish(const std::string &name) {
    server.Hold(name, false);
    server.Serve(name, std::string(3000, 'x'));
    server.Answer(*PartOf(name));
  }
  FakeTray icons;
  std::unique_ptr<TSystemTrayProgress> tray = std::make_unique<TSystemTrayProgress>(loop, *system, icons);
};

// Two held downloads get icons on the first tick. When both end together, they leave one per tick,
// so the count goes 2, 1, 0 over three ticks.
TEST_F(SystemTrayProgressTest, RunningDownloadsGetIconsAndTwoEndingTogetherLeaveOnTwoTicks) {
  server.Hold("a.bin");
  server.Hold("b.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  TLocalDownloadinfo &b = Add("b.bin");
  Settle();
  // Settle alone makes no icons; only OnUpdateTimer does.
  EXPECT_TRUE(icons.icons.empty()) << "icons come with the tick";
  tray->OnUpdateTimer();
  ASSERT_EQ(icons.icons.size(), 2u);
  EXPECT_EQ(icons.Of(a)->state.ToolTip, "a.bin") << "no size yet: the file name only";
  // A held download is not in the downloading state yet, so its frame has the same colour the
  // gauge test expects for a paused one. The status goes into the failure message to show which
  // state it was in.
  EXPECT_EQ(icons.Of(a)->state.FrameColor, kSystemColor + 15) << a.Status;

  Finish("a.bin");
  Finish("b.bin");
  Settle();
  // Both records must already be done before the tick, or the one-per-tick removal below would not
  // be tested.
  ASSERT_TRUE(a.IsDone() && b.IsDone()) << a.Status << " " << b.Status;
  tray->OnUpdateTimer();
  EXPECT_EQ(icons.icons.size(), 1u) << "one icon leaves a tick";
  EXPECT_EQ(tray->Count(), 1u);
  tray->OnUpdateTimer();
  EXPECT_TRUE(icons.icons.empty());
  EXPECT_EQ(tray->Count(), 0u);
}

// Schedule, as the tray menu calls it, changes the record at once: status, image and saved file.
// The downloader stops only on a later turn of the loop, and the icon goes on the next tick after
// that.
TEST_F(SystemTrayProgressTest, ScheduleFromTheMenuMarksTheRecordAndPausesItsIconGoesNextTick) {
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  tray->OnUpdateTimer();
  ASSERT_NE(icons.Of(a), nullptr);
  icons.Of(a)->item.Schedule();
  EXPECT_EQ(a.Status, words.Scheduled);
  EXPECT_EQ(a.StatusImage, kStatusCodeScheduled);
  // The record's data file must hold the new status at once, not only the record in memory.
  EXPECT_NE(ReadWholeFile(a.DatFileName()).find("Scheduled"), std::string::npos) << "saved";
  Settle();
  EXPECT_EQ(DownloaderOf(a), nullptr) << "paused";
  // The record is now scheduled with no downloader, so this tick drops its icon.
  tray->OnUpdateTimer();
  EXPECT_EQ(icons.Of(a), nullptr);
}

// An icon the presenter still holds can outlive its downloader between two ticks. Commands from a
// menu opened earlier must then leave the record as it is and open nothing.
TEST_F(SystemTrayProgressTest, ADownloaderReleasedBetweenTicksIsNeverTouchedAndItsCommandsDoNothing) {
  // With the download window off in the settings, the ui fixture's window list stays empty unless
  // ToggleDownloadWindow opens a window, so the check further down can see an attempt.
  settings.WriteBool("Options", "ShowDownloadWindow", false);
  server.Hold("a.bin");
  server.Hold("b.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  TLocalDownloadinfo &b = Add("b.bin");
  Settle();
  tray->OnUpdateTimer();
  FakeTray::Icon *icon = icons.Of(a);
  ASSERT_NE(icon, nullptr);
  // Pausing, not finishing, leaves the record in place, so only the downloader is gone.
  DownloaderOf(a)->Pause();
  Settle(); // the download system frees the downloader on a later turn of the loop
  ASSERT_EQ(DownloaderOf(a), nullptr);
  const std::string status = a.Status;
  ASSERT_EQ(status, words.Paused);
  // Chosen from a menu opened before the download ended: nothing reaches a freed downloader.
  icon->item.Pause();
  icon->item.Schedule();
  icon->item.Abort();
  icon->item.ToggleDownloadWindow();
  // Info has no value once no downloader stands behind the item.
  EXPECT_FALSE(icon->item.Info().has_value());
  EXPECT_EQ(a.Status, status);
  EXPECT_TRUE(ui.downloadWindows.empty());
  // The first tick after the release removes only a's icon.
  tray->OnUpdateTimer();
  EXPECT_EQ(icons.Of(a), nullptr);
  EXPECT_NE(icons.Of(b), nullptr) << "the other download keeps its icon";

  // An abort takes the record with it; the icon still only knows the name.
  icon = icons.Of(b);
  // Abort goes further than Pause: the record goes as well, so below the item holds only the name
  // it was made with.
  DownloaderOf(b)->Abort();
  Settle();
  icon->item.Schedule();
  icon->item.ToggleDownloadWindow();
  // After the abort no icon is left.
  tray->OnUpdateTimer();
  EXPECT_TRUE(icons.icons.empty());
}

TEST_F(SystemTrayProgressTest, TheDoubleClickTogglesTheDownloadWindow) {
  settings.WriteBool("Options", "ShowDownloadWindow", false);
  server.Hold("a.bin");
  TLocalDownloadinfo &a = Add("a.bin");
  Settle();
  tray->OnUpdateTimer();
  TTrayIconListItem &item = icons.Of(a)->item;
  item.ToggleDownloadWindow();
  ASSERT_EQ(ui.downloadWindows.size(), 1u);
  EXPECT_TRUE(ui.downloadWindows[0]->visible);
  item.ToggleDownloadWindow();
  EXPECT_FALSE(ui.downloadWindows[0]->visible);
}

// Pure gauge functions on a 16 by 16 icon. The frame always covers 1..16. The bar runs from column
// 2 to 15 and fills 14 rows up from row 15 in proportion to count/size, with half rows rounding to
// even. For example, 50/100 gives 7 rows and a top of 15-7=8, and 3/28 gives 1.5 rows, which
// rounds to 2, so the top is 13.
TEST(TrayGaugeTest, BarHeightToolTipAndFrameColour) {
  struct Case {
    int64_t count, size;
    std::optional<TBarRect> bar;
    std::string toolTip;
  };
  // A zero size gives neither a bar nor a percentage, whatever the count. A bar that would have no
  // rows is nullopt, not an empty rectangle.
  const Case cases[] = {
      {0, 0, std::nullopt, "file.zip"},                  // size unknown: no bar, no percentage
      {500, 0, std::nullopt, "file.zip"},                // a count without a size
      {50, 100, TBarRect{2, 8, 15, 15}, "50% file.zip"}, // 7 of 14 rows
      {1, 28, std::nullopt, "4% file.zip"},              // half a row rounds to even: none
      {3, 28, TBarRect{2, 13, 15, 15}, "11% file.zip"},  // one and a half rows: two
      {1, 200, std::nullopt, "0% file.zip"},             // half a percent rounds to even
      {100, 100, TBarRect{2, 1, 15, 15}, "100% file.zip"},
      {300, 100, TBarRect{2, 1, 15, 15}, "300% file.zip"}, // never above the frame
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.size));
    // The same numbers feed both the gauge and the tooltip, so each case checks both together.
    const TTrayGauge gauge = ComputeTrayGauge(16, 16, c.count, c.size);
    EXPECT_EQ(gauge.Frame, (TBarRect{1, 1, 16, 16}));
    EXPECT_EQ(gauge.Bar, c.bar);
    EXPECT_EQ(TrayToolTip(c.count, c.size, "file.zip"), c.toolTip);
  }
  // At 48 by 48 there are 46 rows; half of them is 23, so the top is 47-23=24 and the bar ends at
  // column 47.
  EXPECT_EQ(ComputeTrayGauge(48, 48, 1, 2).Bar, (TBarRect{2, 24, 47, 47})) << "the tray's own size";

  const std::string longName(100, 'n');
  // The tooltip holds at most 63 characters. With a percentage, "50% " takes 4 of them and leaves
  // 59 for the name.
  EXPECT_EQ(TrayToolTip(0, 0, longName), std::string(63, 'n'));
  EXPECT_EQ(TrayToolTip(1, 2, longName), "50% " + std::string(59, 'n'));
  // 62 letters and then two-byte characters: the cut keeps whole characters.
  const std::string accented = std::string(62, 'a') + "\xC3\xA9\xC3\xA9";
  // The limit counts characters, not bytes. 62 letters and two two-byte characters make 64
  // characters, cut to 63, so one whole two-byte character stays.
  EXPECT_EQ(TrayToolTip(0, 0, accented), std::string(62, 'a') + "\xC3\xA9");

  // The frame colour follows the status: downloading and each listed error state have fixed
  // colours, and paused falls back to the system colour.
  EXPECT_EQ(TrayFrameColor(TStatusState::Downloading), 0x00FFFFu);
  for (TStatusState error :
       {TStatusState::CouldntLogin, TStatusState::LostConnectionToServer, TStatusState::CouldntConnectToHost,
        TStatusState::FilesizeMismatch, TStatusState::FileNotFound, TStatusState::Timeout})
    EXPECT_EQ(TrayFrameColor(error), 0x0000FFu);
  EXPECT_EQ(TrayFrameColor(TStatusState::Paused), kSystemColor + 15);
}

// Bars of the information window: both frames span from 12 to kTrayInfoWidth-14. Bars start 2
// inside the frame, so they run from 14 to kTrayInfoWidth-16, which is kTrayInfoWidth-30 wide.
TEST(TrayGaugeTest, TheInformationWindowsBarsLieBetweenItsMargins) {
  // The count and size give the upper bar. The listed parts become one lower segment each.
  const TProgressBars half = ComputeTrayInfoBars(50, 100, {{0, 49, 25}, {50, 99, 50}});
  EXPECT_EQ(half.UpperFrame, (TBarRect{12, 32, kTrayInfoWidth - 14, 53}));
  EXPECT_EQ(half.UpperBar.Left, 14);
  // Half of the kTrayInfoWidth-30 interior, added to the left edge at 14.
  EXPECT_EQ(half.UpperBar.Right, 14 + (kTrayInfoWidth - 30) / 2);
  EXPECT_EQ(half.LowerFrame.Left, 12);
  EXPECT_EQ(half.LowerFrame.Right, kTrayInfoWidth - 14);
  ASSERT_EQ(half.Segments.size(), 2u);
  EXPECT_EQ(half.Segments[0].Left, 14);
  EXPECT_EQ(half.Segments[1].Right, kTrayInfoWidth - 14 - 2) << "the last part, complete, fills the frame";
  // With no parts there are no segments, and zero size does not fail.
  EXPECT_TRUE(ComputeTrayInfoBars(0, 0, {}).Segments.empty());
}

} // namespace
} // namespace velmora::testing
