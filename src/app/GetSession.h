#pragma once

#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "app/GetOptions.h"
#include "app/TerminationSignals.h"
#include "engine/CombineParts.h"
#include "engine/Downloader.h"
#include "engine/HttpPartDownloader.h"
#include "engine/PartDownloaderFactory.h"
#include "engine/SiteCredentials.h"
#include "mirrors/GetMirrorList.h"
#include "mirrors/MirrorPing.h"
#include "mirrors/ServerStats.h"
#include "platform/EventLoop.h"
#include "store/LocalDownloadInfo.h"
#include "store/RecordLock.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// One download from the command line, on the same engine, settings and record files as the
// program: a second run of the same command resumes from the part files of the first.
class TGetSession {
public:
  TGetSession(TAppEnvironment &app, const TGetOptions &options);
  ~TGetSession();
  TGetSession(const TGetSession &) = delete;
  TGetSession &operator=(const TGetSession &) = delete;

  // Runs the download to its end; the exit status.
  int Run();

private:
  std::string TargetFileName() const;
  void Attach(TDownloader &downloader);
  // Without -o, the name the first reply gave (made safe) replaces the one taken from the address.
  void TakeServerFileName();
  // Makes the unfinished record of the same file go on from the command's address when that
  // address serves the same file; otherwise says why, changes nothing and gives the exit status.
  int TakeOverWithFreshAddress(std::unique_ptr<TLocalDownloadinfo> earlier);
  void OnAllPartsDone();
  void OnFilesCombined(const TCombineOutcome &outcome);
  void OnDownloadError();
  void Interrupt();
  void Finish(int status);
  void Save();
  // Takes the record's lock, or says why it cannot be had.
  bool Lock(const TLocalDownloadinfo &record);
  void Say(const std::string &line);
  void ShowProgress();
  bool Extract();
  // The headers, cookies and checksum of the command line into the record; false (said why) when
  // the cookies file or the checksum list cannot be used.
  bool TakeExtras(TLocalDownloadinfo &record);

  TAppEnvironment &app_;
  const TGetOptions &options_;
  TGetEngine engine_;
  platform::EventLoop &loop_ = engine_.Loop;
  std::unique_ptr<TLocalDownloadinfo> record_;
  std::unique_ptr<TRecordLock> lock_; // held from before the first save to the end
  std::unique_ptr<TDownloader> downloader_;
  std::unique_ptr<TCombineParts> combine_;
  platform::LoopTimer progressTimer_, timeOutTimer_;
  TTerminationSignals signals_;
  bool terminal_ = false;
  std::string lastStatus_;
  int exit_ = geFailed;
};

} // namespace velmora
