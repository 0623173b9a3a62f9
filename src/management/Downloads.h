#pragma once

#include "engine/AddressProbe.h"
#include "engine/Downloader.h"
#include "management/AuthFormPresenter.h"
#include "management/BackgroundTask.h"
#include "management/DownloadForms.h"
#include "management/DownloadQueue.h"
#include "management/DownloadSystemUi.h"
#include "management/FinalActions.h"
#include "management/ModemConnection.h"
#include "management/RecordList.h"
#include "management/RetryTimers.h"
#include "management/Shutdown.h"
#include "mirrors/ServerStats.h"
#include "platform/EventLoop.h"
#include "shell/Constants.h"
#include "store/GeneralFunctions.h"
#include "store/LocalDownloadInfo.h"
#include "store/RecordLock.h"
#include "store/Registry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What the download system works with; everything outlives it.
struct TDownloadSystemContext {
  platform::EventLoop &Loop;
  const TSettingsStore &Settings;
  const TConstants &Words;
  const TRecordContext &Records; // its categories and partial-downloads folder are the system's too
  const TDownloaderContext &Downloaders;
  IDownloadSystemUi &Ui;
  std::string DefaultDownloadDirectory; // the default of that setting: the user's download folder
  TServerStats *Statistics = nullptr;   // none: pings and rates are not remembered
  IDialUpConnection *DialUp = nullptr;  // none: nothing to hang up
  ISystemShutdown *Shutdown = nullptr;  // none: the machine is never switched off
  std::function<std::chrono::year_month_day()> Today = LocalToday; // for date folders
  std::function<uint32_t()> Tick = {}; // the tick counter of the time-out check; GetTickCount when empty
  // Fixed for this run in place of their settings (velmora-get's command line); unset: the setting.
  std::optional<int32_t> MaxSimultaneousDownloads = std::nullopt;
  std::optional<int32_t> SplitParts = std::nullopt;
  // The command line's speed limit of each download, bytes per second; none: unlimited.
  std::optional<int64_t> SpeedLimit = std::nullopt;
};

// The owner of every download record and every downloader: it loads the records at start-up, starts
// new and resumed downloads or queues them (at most MaxSimultaneousDownloads at a time), reacts to
// every event of every downloader, retries failed downloads after a countdown, joins the parts of
// finished ones, and after the last one hangs up, shuts down or closes as configured. Everything it
// shows goes through IDownloadSystemUi. Loop thread only.
//
// It checks every active download for silent parts once a second by itself (the work of the main
// window's 1 s timer). Downloaders and their windows are released to the next turn of the loop,
// never destroyed inside their own events; a record that leaves the list is kept until no
// downloader refers to it any more.
class TDownloadSystem : public IAuthAnswers {
public:
  explicit TDownloadSystem(TDownloadSystemContext context);
  ~TDownloadSystem() override;
  TDownloadSystem(const TDownloadSystem &) = delete;
  TDownloadSystem &operator=(const TDownloadSystem &) = delete;

  // Loads every record file of the partial-downloads folder. Records left active by the last run
  // come back "Paused"; nothing starts by itself.
  void UpdateGridInfo();

  // A new download: the system takes the record over. Returns it.
  TLocalDownloadinfo &AddDownload(std::unique_ptr<TLocalDownloadinfo> record);
  // A record of the list starts again (resumed, scheduled, queued, downloaded afresh).
  void AddDownload(TLocalDownloadinfo &record);
  // Starts the download now, or queues it when the places are taken.
  void TryToStartDownload(TDownloader &Downloader);
  // The Save As choice's "later": the record (with its local file name set) waits for the scheduler.
  void ScheduleNewDownload(TDownloader &Downloader);

  // Active downloads that take a place: those joining their parts do not, those waiting to retry do.
  int32_t NumberOfDownloading() const;
  // Starts queued records, in list order, while places are free.
  void DownloadNextInQueue();
  void CheckDownloadsForTimeOut();

  // Whether an unfinished record has exactly this local file name.
  bool FileNameInUse(const std::string &strFileName) const;
  // Whether a record other than this one, also one whose Save As choice is open, has the name
  // (without case): what a proposed name must avoid.
  bool NameTakenByOther(const TLocalDownloadinfo &record, const std::string &fileName) const;
  // The bytes of the part files of that base name on disk.
  static int64_t BytesDownloaded(const std::string &TempFileName);
  // The record files of the partial-downloads folder, sorted by name.
  std::vector<std::string> GetDatFileNames() const;
  TDownloader *AssociatedDownloader(const TLocalDownloadinfo *record) const;
  // Whether another process works on the record now: it is listed, but neither rewritten nor started.
  bool InUseByAnotherProcess(const TLocalDownloadinfo &record) const;
  bool IsJoining(const TDownloader &Downloader) const;
  // The user changed the record (Properties): it is saved and its row updated.
  void SaveChangedRecord(TLocalDownloadinfo &record);
  // Asks url what it serves as the record's downloads would ask (its proxy, credentials, headers),
  // within the time-out setting; see TAddressProbe.
  std::unique_ptr<TAddressProbe> ProbeAddress(const TLocalDownloadinfo &record, const std::string &url,
                                              TAddressProbe::TDone done);

  void ShowDownloadForm(TDownloader &Downloader);
  void HideDownloadForm(TDownloader &Downloader);
  bool DownloadFormVisible(const TDownloader &Downloader) const;
  // A window of the downloader was closed by the user; an entry that is no longer needed goes.
  void FormClosed(TDownloader &Downloader);
  void AllowFree(TDownloadForms &entry);

  // The answers of the authentication dialog.
  void SlotAuthenticated(TDownloader &Downloader, TPartDownloadSlot &Slot) override;
  void AbortSlotAuthenticated(TDownloader &Downloader, TPartDownloadSlot &Slot) override;

  // The commands on records of the list, given by serial. Each finds its records again after every
  // answer, so a record that finished and left the list while a question was open is not touched.
  // A download that is joining its parts is left alone by all of them until the join has ended.
  // Deletes the records with their files (running ones are aborted); with warning, asks first when
  // one of them is not done.
  void DeleteItems(const std::vector<TRecordSerial> &serials, bool warning);
  void DeleteItems(const TLDIList &records, bool warning) { DeleteItems(Serials(records), warning); }
  // Pauses (or marks "Scheduled") the records; asks first when a running one cannot resume.
  void PauseDownloads(const std::vector<TRecordSerial> &serials);
  void PauseDownloads(const TLDIList &records) { PauseDownloads(Serials(records)); }
  void ScheduleDownloads(const std::vector<TRecordSerial> &serials);
  void ScheduleDownloads(const TLDIList &records) { ScheduleDownloads(Serials(records)); }
  // Starts the records again: a pending retry at once, a stopped download through AddDownload.
  void ResumeDownloads(const std::vector<TRecordSerial> &serials);
  void ResumeDownloads(const TLDIList &records) { ResumeDownloads(Serials(records)); }
  // Downloads the stopped records afresh: the local file and the part files go first; a local
  // file that cannot be deleted is reported and its record left as it was.
  void Redownload(const std::vector<TRecordSerial> &serials);
  // "Scheduled" and "Queued" records become "Paused", then every running download pauses.
  void PauseAll();
  // Every "Paused" record starts again (or queues).
  void ResumeAll();
  // Done and erroneous records leave the list with their files, without a question.
  void ClearDoneAndErroneous();

  // The listed (or Save As waiting) records with these serials, in that order; gone ones left out.
  TLDIList Resolve(const std::vector<TRecordSerial> &serials) const;
  static std::vector<TRecordSerial> Serials(const TLDIList &records);
  // Whether the record's download is joining its parts now.
  bool Joining(const TLocalDownloadinfo &record) const;
  // The records listed or waiting for a Save As choice, and those retired (left the list while a
  // downloader or a window still refers to them): together every record the system owns.
  TLDIList LiveRecords() const { return records_.Live(); }
  TLDIList RetiredRecords() const { return records_.Retired(); }

  // The scheduler's window opened: every "Scheduled" record starts (or queues).
  void DoOnSchedulerTime();
  // The scheduler's window closed: every download active now is paused and marked "Scheduled".
  void DoOnSchedulerTimeOut();

  // The last active download has finished or given up: hang up, shut down or close as configured.
  void OnAllDownloadsComplete();
  // One second of a record's retry countdown.
  void OnRetryTimer(TLocalDownloadinfo &record);

  // Every record, in load order and then adding order.
  TLDIList AllRecords() const;
  const std::vector<TDownloader *> &ActiveDownloaders() const { return queue_.Active(); }

  // The menu's "Shutdown After Downloading": never stored.
  bool ShutdownAfterDownloading = false;
  // Hang up after the last download whatever the settings say (velmora-get's --hang-up).
  bool HangUpAfterDownloading = false;
  // Runs when the final actions of OnAllDownloadsComplete are over (a hang-up waited for).
  std::function<void()> OnFinalActionsDone;

private:
  // The downloader's events.
  void OnFileSizeRequestDone(TDownloader &Downloader);
  void OnAuthenticationRequired(TDownloader &Downloader, TPartDownloadSlot &Slot);
  void OnStartDownload(TDownloader &Downloader);
  void OnDownloadError(TDownloader &Downloader);
  void OnUpdate(TDownloader &Downloader);
  void OnAllPartsDone(TDownloader &Downloader);
  void OnPingedMirror(TDownloader &Downloader, TFileMirror &FileMirror, int32_t index);
  void OnServerStat(const std::string &host, int64_t rate);
  void OnAbort(TDownloader &Downloader);
  void OnPause(TDownloader &Downloader);
  void OnResume(TDownloader &Downloader);
  void OnSlotChange(TDownloader &Downloader, TPartDownloadSlot &Slot);
  void OnSlotDelete(TDownloader &Downloader, TPartDownloadSlot &Slot);
  void OnFilesCombined(TDownloader &Downloader, const TCombineOutcome &outcome);

  void BindEvents(TDownloader &Downloader);
  // A record the last run left joining: paused with its parts, or finished with its joined file.
  void SettleInterruptedJoin(TLocalDownloadinfo &record);
  // mayAsk false: the default folder when nothing else decides, whatever ShowSaveDialog says.
  void DecideLocalFileName(TLocalDownloadinfo &record, bool mayAsk = true);
  // An automatic name gives way to the one the server's first reply gave (made safe, unique).
  void TakeServerFileName(TDownloader &Downloader);
  void StartJoining(TDownloadForms &entry);
  void GiveUp(TDownloader &Downloader);
  // Seconds before the retry of a failed download.
  int32_t RetryWait(const TDownloader &Downloader) const;
  void CompleteDownload(TDownloader &Downloader);
  void StopDownloads(const std::vector<TRecordSerial> &serials, const std::string &status, TStatusCode code,
                     const std::string &question);
  // The records a command may act on: found again, not joining, not another process's.
  TLDIList Commandable(const std::vector<TRecordSerial> &serials) const;
  void RemoveFromStringGrid(TDownloader &Downloader);
  void ReleaseIfUnused(TDownloadForms &entry);
  void CloseDownloadForm(TDownloadForms &entry);
  void FreeRetryTimer(TLocalDownloadinfo &record);
  void SaveRecord(const TLocalDownloadinfo &record, std::string_view operation) const;
  void SetStatus(TLocalDownloadinfo &record, const std::string &status, TStatusCode code);
  // Takes the record out of the list (or out of the records not yet listed) and frees it once no
  // downloader refers to it.
  void DisposeRecord(TLocalDownloadinfo &record);
  // The same for many at once, the rows removed together.
  void DisposeRecords(const TLDIList &records);
  // The files of records that have left the list, with the locks held on them until they are gone.
  struct TDoomedFiles {
    std::vector<std::string> TempFileNames;
    std::vector<std::unique_ptr<TRecordLock>> Locks; // held already
    std::vector<std::string> Unlocked;               // to be locked by the worker first
  };
  void DeleteFiles(const std::shared_ptr<TDoomedFiles> &doomed);
  // Takes the record's lock, or keeps the one held; false (the user told why) when it cannot.
  bool LockRecord(TLocalDownloadinfo &record);
  void ScheduleRelease();
  void ReleaseEntries();
  std::string DefaultDownloadDirectory() const;
  std::string Translate(std::string_view english) const;

  TDownloadSystemContext context_;
  TRecordList records_;
  TRetryTimers retryTimers_;
  TDownloadQueue queue_;
  TFinalActions finalActions_;
  // The record locks this process holds: while a downloader refers to the record.
  std::map<const TLocalDownloadinfo *, std::unique_ptr<TRecordLock>> locks_;
  TDownloadFormsList DownloadFormsList;
  TBackgroundTask fileTask_{context_.Loop};
  platform::LoopTimer TimeOutTimer;
  bool releasePosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
