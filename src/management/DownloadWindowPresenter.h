#pragma once

#include "engine/PartDownloader.h"
#include "shell/Constants.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

class TDownloader;
class TPartDownloadSlot;

// What the download window shows of one part.
struct TSlotInfo {
  const void *Key = nullptr; // the part's identity, never dereferenced
  int64_t TransferCount = 0;
  std::string Status;
  std::string Host; // empty while the part has no mirror
};

// What the download window reads from its download; the downloader's own adapter below, a script
// in tests.
class IDownloadWindowSource {
public:
  virtual ~IDownloadWindowSource() = default;
  virtual std::string LocalFileName() const = 0;
  virtual std::string Status() const = 0;
  virtual TStatusCode StatusCode() const = 0;
  virtual std::string Url() const = 0;
  virtual int64_t FileSize() const = 0;
  virtual TResumeSupport Resume() const = 0;
  virtual std::string ResumeText() const = 0;
  virtual std::string TimeLeft() const = 0;
  virtual std::string TransferRate() const = 0;
  virtual int64_t TransferCount() const = 0;
  virtual int32_t NumberOfSlots() const = 0;
  virtual TSlotInfo Slot(int32_t index) const = 0;
};

TSlotInfo SlotInfoOf(const TPartDownloadSlot &slot);

// The source of a real downloader.
class TDownloaderWindowSource : public IDownloadWindowSource {
public:
  explicit TDownloaderWindowSource(TDownloader &downloader) : downloader_(downloader) {}
  std::string LocalFileName() const override;
  std::string Status() const override;
  TStatusCode StatusCode() const override;
  std::string Url() const override;
  int64_t FileSize() const override;
  TResumeSupport Resume() const override;
  std::string ResumeText() const override;
  std::string TimeLeft() const override;
  std::string TransferRate() const override;
  int64_t TransferCount() const override;
  int32_t NumberOfSlots() const override;
  TSlotInfo Slot(int32_t index) const override;

private:
  TDownloader &downloader_;
};

// One part as a row of the parts grid, with the texts of its four cells.
struct TDownloadWindowRow {
  const void *Slot = nullptr;
  std::string Number, Size, Status, Location;
};

// Everything the download window decides, without a display: the texts, the progress in
// per-mille (a progress bar holds an int, a file may hold more than 2 GiB), the Pause button and
// one row per part in part order. The widget shows these fields after each call.
class TDownloadWindowPresenter {
public:
  static constexpr int kProgressMaximum = 1000;

  TDownloadWindowPresenter(const IDownloadWindowSource &source, const TConstants &words, TTranslate translate,
                           TThemeColors theme);

  // Refreshes everything; time left and rate only on every ninth call, so they stay readable.
  void UpdateInfo();
  void CreateNewPartDownloadSlotInfo(const TSlotInfo &slot);
  void UpdatePartDownloadSlotInfo(const TSlotInfo &slot);
  void DeletePartDownloadSlotInfo(const void *slot);
  // The status line and caption set from outside (an error word, a retry countdown).
  void ShowStatus(const std::string &text, TColor color);
  void SetCaption(const std::string &text) { Caption = text; }

  std::string SavePath, Status, Resume, Url, TimeLeft, TransferRate, FileSize, Caption;
  TColor StatusColor = 0;
  bool PauseEnabled = false;
  int ProgressPosition = 0; // of kProgressMaximum
  std::vector<TDownloadWindowRow> Rows;

private:
  const IDownloadWindowSource &source_;
  const TConstants &words_;
  TTranslate translate_;
  TThemeColors theme_;
  int refreshCounter_ = 0;
};

// TransferCount / FileSize x 100 rounded to the nearest integer, halves to even; exact for any
// 64-bit sizes.
int64_t PercentDone(int64_t transferCount, int64_t fileSize);
// The same fraction in per-mille, rounded down and at most 1000.
int PerMilleDone(int64_t transferCount, int64_t fileSize);

} // namespace velmora
