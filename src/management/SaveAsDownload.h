/*
 * Forwards each choice of the Save As form either to the download system or to the one downloader
 * it was built for. Both are held by reference, so they must outlive this object.
 */
#pragma once

#include "management/Downloads.h"
#include "management/FileInfoPresenter.h"

namespace velmora {

// The Save As choice's side of the download system for one downloader.
class TSaveAsDownload : public ISaveAsDownload {
public:
  TSaveAsDownload(TDownloadSystem &system, TDownloader &downloader)
      : system_(system), downloader_(downloader) {}

  void Start() override { system_.TryToStartDownload(downloader_); }
  void Schedule() override { system_.ScheduleNewDownload(downloader_); }
  void Abort() override { downloader_.Abort(); }
  void Closed() override { system_.FormClosed(downloader_); }
  bool FileNameInUse(const std::string &path) const override { return system_.FileNameInUse(path); }
  bool NameTaken(const std::string &path) const override {
    return system_.NameTakenByOther(downloader_.Info, path);
  }

private:
  TDownloadSystem &system_;
  TDownloader &downloader_;
};

} // namespace velmora
