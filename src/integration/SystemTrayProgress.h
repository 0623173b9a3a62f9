#pragma once

#include "management/Downloads.h"
#include "management/ProgressBarGeometry.h"
#include "platform/EventLoop.h"
#include "shell/Constants.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A tool tip of the tray is at most this many characters long.
inline constexpr std::size_t kTrayToolTipLength = 63;
// The information window's size; its bars lie where the download list draws them in a cell.
inline constexpr int kTrayInfoWidth = 400, kTrayInfoHeight = 150;
// The pointer may wander this far from where it clicked before the information window closes.
inline constexpr int kTrayInfoCursorSlack = 16;

// What one progress icon shows; the tray paints it at whatever size it gives its icons.
struct TTrayIconState {
  TColor FrameColor = 0; // yellow while downloading, red after an error, else the button face
  int64_t TransferCount = 0;
  int64_t FileSize = 0;
  std::string ToolTip;
  friend bool operator==(const TTrayIconState &, const TTrayIconState &) = default;
};

// The gauge of an icon of width x height: a frame filled with the state's colour and outlined in
// black, and a green bar rising from the bottom with the share already downloaded.
struct TTrayGauge {
  TBarRect Frame;
  std::optional<TBarRect> Bar; // none while nothing can be shown
};
inline constexpr TColor kTrayGaugeBarColor = 0x008000;
TTrayGauge ComputeTrayGauge(int width, int height, int64_t transferCount, int64_t fileSize);
// "<percent>% <file name>", only the file name while the size is unknown; at most
// kTrayToolTipLength characters, never cutting a character of the file name in two.
std::string TrayToolTip(int64_t transferCount, int64_t fileSize, const std::string &fileName);
TColor TrayFrameColor(TStatusState state);

// What the information window draws; the bars in window coordinates.
struct TTrayInfo {
  std::string FileName;
  std::string TransferRate;
  std::string TimeLeft;
  TProgressBars Bars;
};
TProgressBars ComputeTrayInfoBars(int64_t transferCount, int64_t fileSize,
                                  const std::vector<TBarSlot> &parts);

class TSystemTrayProgress;

// One icon, bound to its download by the record's identity (its base name), never by pointer: the
// downloader is looked up whenever it is needed, so one released between two ticks is never
// touched, and a command chosen after the download ended does nothing.
class TTrayIconListItem {
public:
  TTrayIconListItem(TSystemTrayProgress &owner, std::string recordId)
      : owner_(owner), id_(std::move(recordId)) {}

  const std::string &RecordId() const { return id_; }
  // Whether the download still runs.
  bool Running() const;
  // The menu's commands and the double click.
  void ToggleDownloadWindow();
  void Pause();
  void Schedule();
  void Abort();
  // What the information window shows now; nothing once the download has ended.
  std::optional<TTrayInfo> Info() const;

private:
  TSystemTrayProgress &owner_;
  std::string id_;
};

// One icon on the desktop's tray; the GUI paints it, the presenter says what it shows.
class ITrayIcon {
public:
  virtual ~ITrayIcon() = default;
  virtual void Show(const TTrayIconState &state) = 0;
};

class ITrayIconFactory {
public:
  virtual ~ITrayIconFactory() = default;
  // An icon for the item (which outlives it); its commands go to the item.
  virtual std::unique_ptr<ITrayIcon> CreateTrayIcon(TTrayIconListItem &item) = 0;
};

// A progress icon on the tray for every running download. Every 500 ms it adds icons for downloads
// that started, removes the first icon whose download no longer runs (one a tick, so two downloads
// ending together leave on two ticks), and redraws the others.
class TSystemTrayProgress {
public:
  TSystemTrayProgress(platform::EventLoop &loop, TDownloadSystem &system, ITrayIconFactory &factory);
  ~TSystemTrayProgress();
  TSystemTrayProgress(const TSystemTrayProgress &) = delete;
  TSystemTrayProgress &operator=(const TSystemTrayProgress &) = delete;

  void OnUpdateTimer();
  std::size_t Count() const { return items_.size(); }
  // The running downloader of that record, looked up now; nullptr when there is none.
  TDownloader *Find(const std::string &recordId) const;
  TDownloadSystem &System() const { return system_; }

private:
  struct TEntry {
    TEntry(std::unique_ptr<TTrayIconListItem> item, std::unique_ptr<ITrayIcon> icon)
        : Item(std::move(item)), Icon(std::move(icon)) {}
    std::unique_ptr<TTrayIconListItem> Item;
    std::unique_ptr<ITrayIcon> Icon; // destroyed before its item
  };
  std::vector<TDownloader *> RunningDownloaders() const;

  TDownloadSystem &system_;
  ITrayIconFactory &factory_;
  std::vector<TEntry> items_;
  platform::LoopTimer timer_;
};

} // namespace velmora
