/*
 * Shows one tray icon per running download and keeps it current: a timer started in the
 * constructor calls OnUpdateTimer each tick, which adds icons for newly running downloads and
 * refreshes or removes existing ones. Each icon's item holds only the download's TempFileName and
 * looks the download up again for every action, so an item whose download paused or aborted does
 * nothing. The free functions compute what an icon shows: the gauge, the tooltip, the frame colour
 * and the info window's bars.
 */
#include "integration/SystemTrayProgress.h"

#include "shell/ReportError.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr uint32_t kTickInterval = 500;
constexpr TColor kTrayYellow = 0x00FFFF;
constexpr TColor kTrayRed = 0x0000FF;
constexpr TColor kButtonFace = kSystemColor + 15;

// nearest(numerator / denominator * scale), halves to even; nothing when it cannot be computed.
std::optional<int64_t> NearestShare(int64_t numerator, int64_t denominator, int scale) {
  if (denominator <= 0)
    return std::nullopt;
  // The bound of 1e9 keeps the cast to int64_t in range; a denominator of 0 or less gives nothing.
  const double share = static_cast<double>(numerator) / static_cast<double>(denominator) * scale;
  if (!std::isfinite(share) || std::fabs(share) > 1e9)
    return std::nullopt;
  // nearbyint rounds in the current rounding mode, to nearest with halves to even by default.
  return static_cast<int64_t>(std::nearbyint(share));
}

// The first bytes of text that hold at most limit characters, without splitting one.
std::string CutToCharacters(const std::string &text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      continue; // a continuation byte belongs to the character before it
    // Counts lead bytes only; reaching the limit at one cuts before it, so limit 2 on "aé b" stops
    // at the space and keeps "aé", 3 bytes.
    if (characters++ == limit)
      return text.substr(0, i);
  }
  return text;
}

std::vector<TBarSlot> PartsOf(const TDownloader &downloader) {
  std::vector<TBarSlot> parts;
  for (int32_t i = 0; i < downloader.Slots.NumberOfSlots(); ++i)
    if (const TPartDownloadSlot *slot = downloader.Slots.GetSlot(i))
      parts.push_back({slot->StartByte, slot->EndByte, slot->TransferCount()});
  return parts;
}

} // namespace

TTrayGauge ComputeTrayGauge(int width, int height, int64_t transferCount, int64_t fileSize) {
  TTrayGauge gauge{{1, 1, width, height}, std::nullopt};
  // The bar's height is the done share of height - 2 pixels, clamped to that range; height 16 with
  // 50 of 100 bytes gives 7, so the bar spans 8 to 15.
  const int64_t e = std::clamp<int64_t>(NearestShare(transferCount, fileSize, height - 2).value_or(0), 0,
                                        std::max(0, height - 2));
  // A size of 0 or less, or a share that rounds to 0, leaves Bar empty and only the frame shows.
  if (e > 0)
    gauge.Bar = TBarRect{2, height - static_cast<int>(e) - 1, width - 1, height - 1};
  return gauge;
}

std::string TrayToolTip(int64_t transferCount, int64_t fileSize, const std::string &fileName) {
  const std::optional<int64_t> percent = NearestShare(transferCount, fileSize, 100);
  // 1 of 3 bytes gives "33% name"; with no share only the name shows, and either is cut to
  // kTrayToolTipLength characters.
  return CutToCharacters(percent ? std::to_string(*percent) + "% " + fileName : fileName, kTrayToolTipLength);
}

TColor TrayFrameColor(TStatusState state) {
  switch (state) {
  case TStatusState::Downloading:
    return kTrayYellow;
  case TStatusState::CouldntLogin:
  case TStatusState::LostConnectionToServer:
  case TStatusState::CouldntConnectToHost:
  case TStatusState::FilesizeMismatch:
  case TStatusState::FileNotFound:
  case TStatusState::Timeout:
    return kTrayRed;
  default:
    return kButtonFace;
  }
}

TProgressBars ComputeTrayInfoBars(int64_t transferCount, int64_t fileSize,
                                  const std::vector<TBarSlot> &parts) {
  // The list's cell geometry, placed so that the frames run from x 12 to W - 14 below the caption.
  constexpr int kLeft = 11, kTop = 31;
  // Bars are computed at the origin in a box of kTrayInfoWidth - 24 by 46, then every rectangle is
  // moved by the same offset.
  TProgressBars bars = ComputeProgressBars({0, 0, kTrayInfoWidth - 24, 46}, transferCount, fileSize, parts);
  const auto shift = [](TBarRect &r) {
    r.Left += kLeft;
    r.Right += kLeft;
    r.Top += kTop;
    r.Bottom += kTop;
  };
  shift(bars.UpperFrame);
  shift(bars.UpperBar);
  shift(bars.LowerFrame);
  for (TBarRect &segment : bars.Segments)
    shift(segment);
  return bars;
}

// Running, like each action below, finds the download anew, so it is false once the download has
// paused, aborted or left the active list.
bool TTrayIconListItem::Running() const { return owner_.Find(id_) != nullptr; }

void TTrayIconListItem::ToggleDownloadWindow() {
  if (TDownloader *downloader = owner_.Find(id_)) {
    if (owner_.System().DownloadFormVisible(*downloader))
      owner_.System().HideDownloadForm(*downloader);
    else
      owner_.System().ShowDownloadForm(*downloader);
  }
}

void TTrayIconListItem::Pause() {
  if (TDownloader *downloader = owner_.Find(id_))
    owner_.System().PauseDownloads(TLDIList({&downloader->Info}));
}

void TTrayIconListItem::Schedule() {
  if (TDownloader *downloader = owner_.Find(id_))
    owner_.System().ScheduleDownloads(TLDIList({&downloader->Info}));
}

void TTrayIconListItem::Abort() {
  if (TDownloader *downloader = owner_.Find(id_))
    downloader->Abort();
}

std::optional<TTrayInfo> TTrayIconListItem::Info() const {
  const TDownloader *downloader = owner_.Find(id_);
  if (downloader == nullptr)
    return std::nullopt;
  const int64_t count = downloader->TransferCount();
  return TTrayInfo{downloader->Info.Url.FileName, downloader->TransferRate(), downloader->TimeLeft(),
                   ComputeTrayInfoBars(count, downloader->Info.FileSize, PartsOf(*downloader))};
}

TSystemTrayProgress::TSystemTrayProgress(platform::EventLoop &loop, TDownloadSystem &system,
                                         ITrayIconFactory &factory)
    : system_(system), factory_(factory), timer_(loop) {
  timer_.start(kTickInterval, true, [this] { OnUpdateTimer(); });
}

// The timer stops first so no tick runs while entries are torn down.
TSystemTrayProgress::~TSystemTrayProgress() {
  timer_.stop();
  // Icons first: each may still refer to its item.
  for (TEntry &entry : items_)
    entry.Icon.reset();
}

std::vector<TDownloader *> TSystemTrayProgress::RunningDownloaders() const {
  std::vector<TDownloader *> running;
  for (TDownloader *downloader : system_.ActiveDownloaders())
    if (downloader != nullptr && !downloader->Paused && !downloader->Aborted)
      running.push_back(downloader);
  return running;
}

// Downloads are matched by TempFileName, the id each item was made with.
TDownloader *TSystemTrayProgress::Find(const std::string &recordId) const {
  for (TDownloader *downloader : RunningDownloaders())
    if (downloader->Info.TempFileName == recordId)
      return downloader;
  return nullptr;
}

void TSystemTrayProgress::OnUpdateTimer() {
  GuardedVoid("procedure TSystemTrayProgress.OnUpdateTimer(Sender: TObject)", [&] {
    for (TDownloader *downloader : RunningDownloaders()) {
      const std::string &id = downloader->Info.TempFileName;
      // An entry already exists for this download, so none is added twice.
      if (std::any_of(items_.begin(), items_.end(),
                      [&](const TEntry &entry) { return entry.Item->RecordId() == id; }))
        continue;
      auto item = std::make_unique<TTrayIconListItem>(*this, id);
      std::unique_ptr<ITrayIcon> icon = factory_.CreateTrayIcon(*item);
      // Without an icon the tick ends here; no entry was added, so the next tick tries this
      // download again.
      if (!icon)
        return;
      icon->Show({TrayFrameColor(downloader->Info.StatusState), 0, 0, downloader->Info.Url.FileName});
      items_.emplace_back(std::move(item), std::move(icon));
    }
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      const TDownloader *downloader = Find(it->Item->RecordId());
      if (downloader == nullptr) {
        // One a tick, as the user sees it: icons leave one after the other.
        it->Icon.reset();
        items_.erase(it);
        return;
      }
      const TLocalDownloadinfo &record = downloader->Info;
      const int64_t count = downloader->TransferCount();
      it->Icon->Show({TrayFrameColor(record.StatusState), count, record.FileSize,
                      TrayToolTip(count, record.FileSize, record.Url.FileName)});
    }
  });
}

} // namespace velmora
