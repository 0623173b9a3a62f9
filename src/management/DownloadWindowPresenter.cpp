/*
 * Turns what a download reports into the texts, colour, progress and part rows its window shows,
 * without a widget of its own. The presenter reads only through IDownloadWindowSource:
 * TDownloaderWindowSource reads a live TDownloader, and a script can stand in for it. UpdateInfo
 * is the periodic refresh. It rebuilds the part rows when their number changes, then refreshes
 * each row by its key. The create, update and delete calls keep the rows in step between
 * refreshes. Percent and per-mille come from Scaled, which divides in integers so that large sizes
 * cannot overflow.
 */
#include "management/DownloadWindowPresenter.h"

#include "engine/Downloader.h"
#include "shell/ReportError.h"
#include "store/IndependentGeneralFunctions.h"

#include <algorithm>
#include <filesystem>

namespace velmora {

namespace {

// Time left and rate are refreshed on the first call and then on every ninth: the counter is set
// to 8 and counts down to 0 before the next refresh.
constexpr int kTimeAndRateEvery = 9;

// The name shown in the caption is the last component of the save path, e.g. "a.zip" of
// "/tmp/dl/a.zip".
std::string FilePart(const std::string &path) { return std::filesystem::path(path).filename().string(); }

} // namespace

// count / size as whole units of scale (100 or 1000) and the remainder of that division, without
// overflow: below 2^53 bytes the products fit in 64 bits; a bigger size is halved with the count.
struct TScaledFraction {
  int64_t Units = 0;
  int64_t Remainder = 0;
  // The denominator that Remainder belongs to: the size itself, or the size halved until it is
  // below 2^53.
  int64_t Divisor = 1;
};

// Precondition: size > 0, since clamp needs lo <= hi and % divides by size; both callers check it.
// Splitting the count into whole sizes and a rest keeps rest * scale below 2^53 * 1000 < 2^63.
// Example: count 1, size 3, scale 100 gives rest 1, scaled 100, Units 33, Remainder 1, Divisor 3.
TScaledFraction Scaled(int64_t count, int64_t size, int64_t scale) {
  // A count above the size reads as complete and a negative one as zero, so Units stays within
  // 0..scale.
  count = std::clamp<int64_t>(count, 0, size);
  int64_t rest = count % size;
  int64_t divisor = size;
  // Rest is halved together with the divisor so the product stays bounded; this only happens for
  // sizes of 2^53 bytes or more.
  while (divisor >= (int64_t{1} << 53)) {
    divisor >>= 1;
    rest >>= 1;
  }
  const int64_t scaled = rest * scale;
  return {count / size * scale + scaled / divisor, scaled % divisor, divisor};
}

int64_t PercentDone(int64_t transferCount, int64_t fileSize) {
  if (fileSize <= 0)
    return 0;
  const TScaledFraction fraction = Scaled(transferCount, fileSize, 100);
  const int64_t twice = fraction.Remainder * 2;
  // Rounds half to even on the remainder. Count 1 of 8 gives Units 12, Remainder 4, Divisor 8;
  // twice equals the divisor and 12 is even, so the result is 12. Count 3 of 8 gives 37 with the
  // same tie; 37 is odd, so the result is 38.
  if (twice > fraction.Divisor || (twice == fraction.Divisor && fraction.Units % 2 != 0))
    return fraction.Units + 1;
  return fraction.Units;
}

int PerMilleDone(int64_t transferCount, int64_t fileSize) {
  if (fileSize <= 0)
    return 0;
  // Truncates. Because the count was clamped, a count equal to or above the size gives exactly
  // kProgressMaximum.
  return static_cast<int>(Scaled(transferCount, fileSize, TDownloadWindowPresenter::kProgressMaximum).Units);
}

std::string TDownloaderWindowSource::LocalFileName() const { return downloader_.Info.LocalFileName; }
std::string TDownloaderWindowSource::Status() const { return downloader_.Info.Status; }
TStatusCode TDownloaderWindowSource::StatusCode() const { return downloader_.Info.StatusImage; }
std::string TDownloaderWindowSource::Url() const { return downloader_.Info.Url.FullUrl(); }
int64_t TDownloaderWindowSource::FileSize() const { return downloader_.Info.FileSize; }
TResumeSupport TDownloaderWindowSource::Resume() const { return downloader_.ResumeSupported; }
std::string TDownloaderWindowSource::ResumeText() const { return downloader_.ResumeText; }
std::string TDownloaderWindowSource::TimeLeft() const { return downloader_.TimeLeft(); }
std::string TDownloaderWindowSource::TransferRate() const { return downloader_.TransferRate(); }
int64_t TDownloaderWindowSource::TransferCount() const { return downloader_.TransferCount(); }
int32_t TDownloaderWindowSource::NumberOfSlots() const { return downloader_.Slots.NumberOfSlots(); }

// An index with no slot yields an empty TSlotInfo with a null key and a zero count.
TSlotInfo TDownloaderWindowSource::Slot(int32_t index) const {
  const TPartDownloadSlot *slot = downloader_.Slots.GetSlot(index);
  if (slot == nullptr)
    return {};
  return SlotInfoOf(*slot);
}

TSlotInfo SlotInfoOf(const TPartDownloadSlot &slot) {
  // The slot's address becomes the key that rows are matched by; the host stays empty while the
  // part has no mirror.
  return {&slot, slot.TransferCount(), slot.Status, slot.Mirror != nullptr ? slot.Mirror->Url.Host : ""};
}

TDownloadWindowPresenter::TDownloadWindowPresenter(const IDownloadWindowSource &source,
                                                   const TConstants &words, TTranslate translate,
                                                   TThemeColors theme)
    : source_(source), words_(words), translate_(std::move(translate)), theme_(theme) {}

void TDownloadWindowPresenter::UpdateInfo() {
  GuardedVoid("procedure TForm_Download.UpdateInfo(Downloader : TDownloader)", [&] {
    const int32_t slots = source_.NumberOfSlots();
    // Rows are rebuilt only when the part count differs, and a negative count is treated as zero.
    // Otherwise rows keep their order and are refreshed below by key.
    if (static_cast<std::size_t>(std::max(slots, 0)) != Rows.size()) {
      Rows.clear();
      for (int32_t index = 0; index < slots; ++index)
        CreateNewPartDownloadSlotInfo(source_.Slot(index));
    }
    SavePath = source_.LocalFileName();
    // An empty status is tested first because find of an empty string matches at 0, so without the
    // test it would never replace the line.
    const std::string status = source_.Status();
    // A retry countdown ("Error (5)") holds the status word and stays.
    if (status.empty() || Status.find(status) == std::string::npos)
      Status = status;
    StatusColor = GetStatusColor(source_.StatusCode(), theme_);
    Resume = source_.ResumeText().empty() ? words_.Unknown : source_.ResumeText();
    PauseEnabled = source_.Resume() != rsNo;
    Url = source_.Url();
    if (refreshCounter_ > 0) {
      --refreshCounter_;
    } else {
      TimeLeft = source_.TimeLeft();
      const std::string rate = source_.TransferRate();
      // An "N/A" rate is shown without the unit.
      TransferRate = rate == "N/A" ? rate : rate + " kB/sec";
      refreshCounter_ = kTimeAndRateEvery - 1;
    }
    const int64_t size = source_.FileSize();
    const int64_t count = source_.TransferCount();
    FileSize = BytesToPresentableString(count, words_) + " " + translate_("of") + " " +
               BytesToPresentableString(size, words_);
    ProgressPosition = PerMilleDone(count, size);
    const std::string name = FilePart(SavePath);
    // The percent prefix appears only when the size is known (above 0), e.g. "42% a.zip";
    // otherwise the caption is just the name.
    Caption = size > 0 ? std::to_string(PercentDone(count, size)) + "% " + name : name;
    // Every row is refreshed from the current slots, including rows just rebuilt above.
    for (int32_t index = 0; index < slots; ++index)
      UpdatePartDownloadSlotInfo(source_.Slot(index));
  });
}

void TDownloadWindowPresenter::CreateNewPartDownloadSlotInfo(const TSlotInfo &slot) {
  GuardedVoid("procedure TForm_Download.CreateNewPartDownloadSlotInfo(PartDownloadSlot : TPartDownloadSlot)",
              [&] {
                // The row starts blank; UpdatePartDownloadSlotInfo then finds it by key and fills
                // its number and texts.
                Rows.push_back(TDownloadWindowRow{slot.Key, {}, {}, {}, {}});
                UpdatePartDownloadSlotInfo(slot);
              });
}

void TDownloadWindowPresenter::UpdatePartDownloadSlotInfo(const TSlotInfo &slot) {
  GuardedVoid(
      "procedure TForm_Download.UpdatePartDownloadSlotInfo(PartDownloadSlot : TPartDownloadSlot)", [&] {
        const auto found = std::find_if(Rows.begin(), Rows.end(),
                                        [&](const TDownloadWindowRow &row) { return row.Slot == slot.Key; });
        if (found == Rows.end())
          return;
        // Number is the 1-based position in Rows, recomputed on each update.
        found->Number = std::to_string(found - Rows.begin() + 1);
        found->Size = BytesToPresentableString(slot.TransferCount, words_);
        found->Status = slot.Status;
        // An empty host leaves the last known location in place.
        if (!slot.Host.empty())
          found->Location = slot.Host;
      });
}

void TDownloadWindowPresenter::DeletePartDownloadSlotInfo(const void *slot) {
  GuardedVoid(
      "procedure TForm_Download.DeletePartDownloadSlotInfo(PartDownloadSlot : TPartDownloadSlot)", [&] {
        const auto found = std::find_if(Rows.begin(), Rows.end(),
                                        [&](const TDownloadWindowRow &row) { return row.Slot == slot; });
        if (found == Rows.end())
          return;
        Rows.erase(found);
        // Erasing shifts later rows up, so every number is rewritten to stay 1-based and without
        // gaps.
        for (std::size_t index = 0; index < Rows.size(); ++index)
          Rows[index].Number = std::to_string(index + 1);
      });
}

void TDownloadWindowPresenter::ShowStatus(const std::string &text, TColor color) {
  // The next UpdateInfo keeps this text only while it contains the source's non-empty status word.
  Status = text;
  StatusColor = color;
}

} // namespace velmora
