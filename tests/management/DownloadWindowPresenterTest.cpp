/*
 * Tests how the download window presenter turns a download's answers into texts, a per-mille
 * progress bar and one row per part. Each test changes fields of a scripted download, calls
 * UpdateInfo or a per-part update, and reads the presenter's public fields. The presenter is built
 * with a translation that returns its English input unchanged, so every expected string is the
 * plain English text.
 */
#include "management/DownloadWindowPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// A download whose every answer the test sets.
struct ScriptedDownload : IDownloadWindowSource {
  std::string LocalFileName() const override { return localFileName; }
  std::string Status() const override { return status; }
  TStatusCode StatusCode() const override { return statusCode; }
  std::string Url() const override { return "http://127.0.0.1/file.iso"; }
  int64_t FileSize() const override { return fileSize; }
  TResumeSupport Resume() const override { return resume; }
  std::string ResumeText() const override { return resumeText; }
  std::string TimeLeft() const override { return timeLeft; }
  std::string TransferRate() const override { return rate; }
  int64_t TransferCount() const override { return transferCount; }
  // The slot count always follows the slots vector, so assigning a new vector is how a test
  // changes the number of parts.
  int32_t NumberOfSlots() const override { return static_cast<int32_t>(slots.size()); }
  // at() throws on an index the presenter asks for beyond the vector, which would fail the test
  // instead of reading past the end.
  TSlotInfo Slot(int32_t index) const override { return slots.at(static_cast<std::size_t>(index)); }

  std::string localFileName = "/home/u/Downloads/file.iso";
  std::string status = "Downloading";
  TStatusCode statusCode = kStatusCodeDownloading;
  // The size of 1000 bytes gives the " of 1000 B" tail checked in the refresh test.
  int64_t fileSize = 1000;
  TResumeSupport resume = rsYes;
  std::string resumeText = "Yes";
  std::string timeLeft = "00:00:10";
  std::string rate = "12.5";
  int64_t transferCount = 0;
  std::vector<TSlotInfo> slots;
};

// Distinct addresses to stand for parts.
const int kParts[8] = {};

// Parts are told apart only by the address of an element of kParts, so index must be 0 to 7;
// Part(2) and a later Part(2) stand for the same part.
TSlotInfo Part(int index, int64_t bytes = 0, const std::string &status = "Downloading",
               const std::string &host = "") {
  return {&kParts[index], bytes, status, host};
}

class DownloadWindowPresenterTest : public ::testing::Test {
protected:
  TConstants words;
  ScriptedDownload download;
  // Declared after download and words, so both exist before the presenter that keeps references to
  // them is built.
  TDownloadWindowPresenter presenter{
      download, words, [](std::string_view english) { return std::string(english); }, kStandardTheme};

  // Collects each row's Number text in row order, to check the renumbering after rows are added or
  // removed.
  std::vector<std::string> Numbers() const {
    std::vector<std::string> numbers;
    for (const TDownloadWindowRow &row : presenter.Rows)
      numbers.push_back(row.Number);
    return numbers;
  }
};

// Refreshes 1, 10 and 19 take new time and rate values while every other refresh keeps the old
// ones. File size and transferred bytes are redrawn on every call.
TEST_F(DownloadWindowPresenterTest, TimeAndRateChangeOnlyEveryNinthRefreshTheRestEveryTime) {
  presenter.UpdateInfo();
  EXPECT_EQ(presenter.TimeLeft, "00:00:10");
  EXPECT_EQ(presenter.TransferRate, "12.5 kB/sec");
  for (int call = 2; call <= 18; ++call) {
    download.timeLeft = "00:00:0" + std::to_string(call % 10);
    download.rate = std::to_string(call);
    download.transferCount = call * 10;
    presenter.UpdateInfo();
    EXPECT_EQ(presenter.FileSize, std::to_string(call * 10) + " B of 1000 B") << call;
    // Only call 10 is nine calls after the first refresh, so only there may the rate show the new
    // value.
    const bool refreshed = call == 10;
    EXPECT_EQ(presenter.TransferRate == std::to_string(call) + " kB/sec", refreshed) << call;
  }
  // "N/A" is shown as it is, without the " kB/sec" unit added to a number.
  download.rate = "N/A";
  presenter.UpdateInfo(); // the 19th
  EXPECT_EQ(presenter.TransferRate, "N/A");
}

TEST_F(DownloadWindowPresenterTest, ARowPerPartRebuiltInPartOrderWhenTheNumberOfPartsChanges) {
  download.slots = {Part(0, 100, "Downloading", "127.0.0.1")};
  presenter.UpdateInfo();
  ASSERT_EQ(presenter.Rows.size(), 1u);
  EXPECT_EQ(presenter.Rows[0].Location, "127.0.0.1");
  // Three parts replace one, so the rows are rebuilt in the order the slots come (2, 0, 1), not
  // sorted by the part's address.
  download.slots = {Part(2, 5, "Connecting"), Part(0, 200, "Downloading", "127.0.0.1"), Part(1, 7, "Idle")};
  presenter.UpdateInfo();
  ASSERT_EQ(presenter.Rows.size(), 3u);
  EXPECT_EQ(presenter.Rows[0].Slot, &kParts[2]);
  EXPECT_EQ(presenter.Rows[1].Slot, &kParts[0]);
  EXPECT_EQ(presenter.Rows[1].Size, "200 B");
  EXPECT_EQ(presenter.Rows[2].Status, "Idle");
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "2", "3"}));
  // A part that loses its mirror keeps showing the last host.
  presenter.UpdatePartDownloadSlotInfo(Part(0, 300, "Paused"));
  EXPECT_EQ(presenter.Rows[1].Location, "127.0.0.1");
  EXPECT_EQ(presenter.Rows[1].Status, "Paused");
  // An unknown part changes nothing.
  presenter.UpdatePartDownloadSlotInfo(Part(7, 1, "Error"));
  EXPECT_EQ(presenter.Rows.size(), 3u);
}

TEST_F(DownloadWindowPresenterTest, DeletingRowTwoOfFourRenumbersTheRest) {
  download.slots = {Part(0), Part(1), Part(2), Part(3)};
  presenter.UpdateInfo();
  // Only the row whose Slot equals this address goes. Later rows move up and get new numbers from
  // 1.
  presenter.DeletePartDownloadSlotInfo(&kParts[1]);
  ASSERT_EQ(presenter.Rows.size(), 3u);
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(presenter.Rows[1].Slot, &kParts[2]);
  EXPECT_EQ(presenter.Rows[2].Slot, &kParts[3]);
}

TEST_F(DownloadWindowPresenterTest, PauseIsOfferedUnlessTheServerCannotResume) {
  const struct {
    TResumeSupport resume;
    const char *text;
    bool enabled;
    const char *shown;
  } cases[] = {{rsYes, "Yes", true, "Yes"}, {rsUnknown, "", true, "Unknown"}, {rsNo, "No", false, "No"}};
  for (const auto &c : cases) {
    download.resume = c.resume;
    download.resumeText = c.text;
    presenter.UpdateInfo();
    EXPECT_EQ(presenter.PauseEnabled, c.enabled) << c.shown;
    EXPECT_EQ(presenter.Resume, c.shown);
  }
}

TEST_F(DownloadWindowPresenterTest, CaptionPercentageRoundsHalvesToEven) {
  const struct {
    int64_t count, size;
    const char *caption;
  } cases[] = {
      {0, 0, "file.iso"},           // size not known yet: the name alone
      {5, 1000, "0% file.iso"},     // 0.5 -> 0
      {15, 1000, "2% file.iso"},    // 1.5 -> 2
      {25, 1000, "2% file.iso"},    // 2.5 -> 2
      {26, 1000, "3% file.iso"},    // 2.6 -> 3
      {995, 1000, "100% file.iso"}, // 99.5 -> 100
      {1000, 1000, "100% file.iso"},
  };
  // Each case gives count*100/size with halves rounded to even, so 2.5 drops to 2 and 1.5 rises to
  // 2. A size of 0 shows no percentage at all.
  for (const auto &c : cases) {
    download.transferCount = c.count;
    download.fileSize = c.size;
    presenter.UpdateInfo();
    EXPECT_EQ(presenter.Caption, c.caption) << c.count << "/" << c.size;
  }
  // With size and count both 0 the size text is still built, as "0 B of 0 B", with no division by
  // the size.
  download.fileSize = 0;
  download.transferCount = 0;
  presenter.UpdateInfo();
  EXPECT_EQ(presenter.FileSize, "0 B of 0 B");
}

// Sizes above what 32 bits hold must keep their exact value through the bar position, the
// percentage and the byte texts.
TEST_F(DownloadWindowPresenterTest, AFileOfFiveGibibytesShowsRightInThePerMilleBarAndTheTexts) {
  const int64_t size = int64_t{5} << 30;
  download.fileSize = size;
  // 3.5 GiB is 3758096384 bytes, above the signed 32-bit maximum of 2147483647.
  download.transferCount = size / 2 + (int64_t{1} << 30); // 3.5 GiB: beyond any 32-bit count
  download.slots = {Part(0, int64_t{3} << 30)};
  presenter.UpdateInfo();
  // 3.5 of 5 GiB gives 0.7 of the bar, 700 per mille. The texts use "GB" for units of 2^30 bytes
  // with two decimals.
  EXPECT_EQ(presenter.ProgressPosition, 700);
  EXPECT_EQ(presenter.Caption, "70% file.iso");
  EXPECT_EQ(presenter.FileSize, "3.50 GB of 5.00 GB");
  EXPECT_EQ(presenter.Rows[0].Size, "3.00 GB");
  download.transferCount = size;
  presenter.UpdateInfo();
  // A count equal to the size puts the bar at its maximum.
  EXPECT_EQ(presenter.ProgressPosition, TDownloadWindowPresenter::kProgressMaximum);
}

TEST_F(DownloadWindowPresenterTest, AStatusShownFromOutsideStaysWhileItHoldsTheRecordsWord) {
  download.status = "Error";
  download.statusCode = kStatusCodeError;
  // Text set from outside the record, with a colour taken from the status code.
  presenter.ShowStatus("Error (5)", GetStatusColor(kStatusCodeError));
  // The record's word "Error" is still inside "Error (5)", so the refresh keeps the longer text.
  presenter.UpdateInfo();
  EXPECT_EQ(presenter.Status, "Error (5)");
  download.status = "Downloading";
  download.statusCode = kStatusCodeDownloading;
  // The record's word is now "Downloading", which the shown text no longer holds, so both the text
  // and the colour come from the record again.
  presenter.UpdateInfo();
  EXPECT_EQ(presenter.Status, "Downloading");
  EXPECT_EQ(presenter.StatusColor, GetStatusColor(kStatusCodeDownloading));
}

} // namespace
} // namespace velmora::testing
