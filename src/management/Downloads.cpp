/*
 * Runs the downloads of the record list. It owns the records, the downloader entries of
 * DownloadFormsList with their windows, the locks on records' part files, the download queue and
 * the retry timers. AddDownload locks a record, builds a downloader and settles the local file
 * name, either by itself or through the Save As window. It then hands over to TryToStartDownload,
 * which lists the record and either starts it or pauses it as queued. Entries are freed lazily:
 * AllowFree marks one, ScheduleRelease posts a single ReleaseEntries to the loop, and that pass
 * drops released entries, then the locks and retired records no remaining entry refers to.
 */
#include "management/Downloads.h"

#include "platform/Tick.h"
#include "shell/ReportError.h"
#include "store/SettingDefinitions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora {

namespace {

constexpr uint32_t kTimeOutCheckInterval = 1000;

} // namespace

// The queue asks back through IsJoining, which looks the downloader up in DownloadFormsList.
TDownloadSystem::TDownloadSystem(TDownloadSystemContext context)
    : context_(std::move(context)), retryTimers_(context_.Loop),
      queue_(context_.Settings, context_.MaxSimultaneousDownloads,
             [this](const TDownloader &downloader) { return IsJoining(downloader); }),
      finalActions_({context_.Settings, context_.Ui, context_.DialUp, context_.Shutdown}),
      TimeOutTimer(context_.Loop) {
  // The timer started here drives CheckDownloadsForTimeOut for as long as the system lives.
  TimeOutTimer.start(kTimeOutCheckInterval, true, [this] { CheckDownloadsForTimeOut(); });
}

TDownloadSystem::~TDownloadSystem() {
  // Resetting alive_ first makes any ReleaseEntries already posted to the loop do nothing if it
  // runs after destruction.
  alive_.reset();
  TimeOutTimer.stop();
  retryTimers_.Clear();
  queue_.Clear();
  // Windows, joins and downloaders go before the records they refer to.
  DownloadFormsList.Clear();
  // Locks are keyed by record address, so they go before the records.
  locks_.clear();
  records_.Clear();
}

std::string TDownloadSystem::Translate(std::string_view english) const {
  // Without a translator, the English text is returned unchanged.
  return context_.Records.Translate ? context_.Records.Translate(english) : std::string(english);
}

std::string TDownloadSystem::DefaultDownloadDirectory() const {
  return ReadSetting(context_.Settings, setting::DefaultDownloadDirectory, context_.DefaultDownloadDirectory);
}

void TDownloadSystem::SaveRecord(const TLocalDownloadinfo &record, std::string_view operation) const {
  // A failed save is reported under the operation's name and does not stop the caller.
  const platform::FileResult saved = record.SaveDatFile();
  if (!saved)
    ReportError(operation, saved.error);
}

void TDownloadSystem::SetStatus(TLocalDownloadinfo &record, const std::string &status, TStatusCode code) {
  record.SetStatus(status);
  record.StatusImage = code;
}

TLDIList TDownloadSystem::AllRecords() const { return records_.All(); }

void TDownloadSystem::DisposeRecord(TLocalDownloadinfo &record) {
  // The retry timer goes first so it cannot fire for a record on its way out.
  FreeRetryTimer(record);
  std::unique_ptr<TLocalDownloadinfo> owned = records_.Take(record);
  // A record that records_ no longer holds has already been taken, and is left alone.
  if (!owned)
    return;
  context_.Ui.UpdateRow(record);
  // If an entry (window, join or downloader) still points at the record, the record is retired and
  // freed later by ReleaseEntries. Otherwise its lock goes now, and the record is destroyed when
  // owned leaves scope.
  if (DownloadFormsList.RefersTo(&record))
    records_.Retire(std::move(owned));
  else
    locks_.erase(&record);
}

// Works like DisposeRecord for many records, but with a single RemoveRows call. Only the records
// records_ actually gave up reach the UI.
void TDownloadSystem::DisposeRecords(const TLDIList &records) {
  for (TLocalDownloadinfo *record : records)
    FreeRetryTimer(*record);
  std::vector<std::unique_ptr<TLocalDownloadinfo>> owned = records_.Take(records);
  TLDIList leaving;
  for (const auto &record : owned)
    leaving.Add(record.get());
  context_.Ui.RemoveRows(leaving);
  for (auto &record : owned) {
    if (DownloadFormsList.RefersTo(record.get())) {
      records_.Retire(std::move(record));
    } else {
      locks_.erase(record.get());
    }
  }
}

bool TDownloadSystem::InUseByAnotherProcess(const TLocalDownloadinfo &record) const {
  // A record whose part files this process has locked never counts as in use by another; a record
  // without a temp file name has nothing to check.
  return !locks_.contains(&record) && !record.TempFileName.empty() && TRecordLock::InUse(record.TempFileName);
}

bool TDownloadSystem::LockRecord(TLocalDownloadinfo &record) {
  // A second call returns true at once, keeping the existing lock.
  if (locks_.contains(&record))
    return true;
  TRecordLock::TAttempt attempt = TRecordLock::TryLock(record.TempFileName);
  if (attempt.Outcome == TRecordLock::rlLocked) {
    locks_[&record] = std::move(attempt.Lock);
    return true;
  }
  // Only a failure is reported as an error. The user sees the fixed in-use text for a held file,
  // or the error text for a failure, and both cases return false.
  if (attempt.Outcome == TRecordLock::rlFailed)
    ReportError("procedure TDownloadSystem.LockRecord", attempt.Error);
  context_.Ui.ShowMessage(attempt.Outcome == TRecordLock::rlInUse ? context_.Words.InUseByAnotherProcess
                                                                  : attempt.Error);
  return false;
}

TDownloader *TDownloadSystem::AssociatedDownloader(const TLocalDownloadinfo *record) const {
  return queue_.Find(record);
}

bool TDownloadSystem::IsJoining(const TDownloader &Downloader) const {
  const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
  return entry != nullptr && entry->Joining != nullptr;
}

void TDownloadSystem::SaveChangedRecord(TLocalDownloadinfo &record) {
  // The .dat file is not written while another process holds the record; the row is updated either
  // way.
  if (!InUseByAnotherProcess(record))
    SaveRecord(record, "procedure TForm_Main.ShowProperties");
  context_.Ui.UpdateRow(record);
}

std::unique_ptr<TAddressProbe> TDownloadSystem::ProbeAddress(const TLocalDownloadinfo &record,
                                                             const std::string &url,
                                                             TAddressProbe::TDone done) {
  return StartRecordProbe(context_.Loop, context_.Downloaders.Factory, record, url,
                          static_cast<uint32_t>(ReadSetting(context_.Settings, setting::TimeOutTime)),
                          std::move(done));
}

int32_t TDownloadSystem::NumberOfDownloading() const { return queue_.Downloading(); }

void TDownloadSystem::AllowFree(TDownloadForms &entry) {
  // The entry is only marked here; freeing happens later on the loop in ReleaseEntries, never
  // inside this call.
  entry.Released = true;
  if (entry.Downloader)
    queue_.Deactivate(*entry.Downloader);
  ScheduleRelease();
}

void TDownloadSystem::ReleaseIfUnused(TDownloadForms &entry) {
  // An entry stays while its window is open, while it is joining, or while its downloader is still
  // active in the queue.
  if (entry.WindowOpen() || entry.Joining || (entry.Downloader && queue_.IsActive(*entry.Downloader)))
    return;
  AllowFree(entry);
}

void TDownloadSystem::ScheduleRelease() {
  // At most one ReleaseEntries is pending at a time; further requests are served by it.
  if (releasePosted_)
    return;
  releasePosted_ = true;
  context_.Loop.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired())
      ReleaseEntries();
  });
}

void TDownloadSystem::ReleaseEntries() {
  GuardedVoid("procedure TDownloadSystem.OnReleaseTimer(Sender : TObject)", [&] {
    // The flag is cleared first, so a release asked for during this pass posts a new one.
    releasePosted_ = false;
    // The released entries taken out of the list are destroyed here, together with their windows
    // and downloaders.
    DownloadFormsList.TakeReleased().clear();
    // Locks are kept only for records that a remaining entry refers to; records_ frees its retired
    // records under the same test.
    std::erase_if(locks_, [this](const auto &lock) { return !DownloadFormsList.RefersTo(lock.first); });
    records_.Release([this](const TLocalDownloadinfo *record) { return DownloadFormsList.RefersTo(record); });
  });
}

void TDownloadSystem::FreeRetryTimer(TLocalDownloadinfo &record) { retryTimers_.Free(record); }

TLocalDownloadinfo &TDownloadSystem::AddDownload(std::unique_ptr<TLocalDownloadinfo> record) {
  // The record is held but not listed. TryToStartDownload lists it, so a record that stops earlier
  // (damaged, or locked elsewhere) stays out of the list.
  TLocalDownloadinfo &added = records_.AddUnlisted(std::move(record));
  AddDownload(added);
  return added;
}

void TDownloadSystem::AddDownload(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TDownloadSystem.AddDownload(ldi : TLocalDownloadinfo)", [&] {
    if (record.Damaged()) {
      ReportError("procedure TDownloadSystem.AddDownload(ldi : TLocalDownloadinfo)", record.LoadError);
      return;
    }
    // A second downloader would write into the same part files.
    if (AssociatedDownloader(&record) != nullptr)
      return;
    // A first start gets a fresh temp name in the partial folder, and the lock below is taken on
    // that name.
    if (record.TempFileName.empty())
      record.TempFileName = GetTempFileName(context_.Records.PartialDownloadsFolder());
    // Without the lock nothing more happens: no downloader is made and the record stays as it was.
    if (!LockRecord(record))
      return;
    SaveRecord(record, "procedure TDownloadSystem.AddDownload(ldi : TLocalDownloadinfo)");

    const TSettingsStore &settings = context_.Settings;
    // This is asked before Activate, so the new downloader is told whether a place was free for
    // it.
    const bool startNow = queue_.PlaceFree();
    auto entry = std::make_unique<TDownloadForms>();
    // A split count given in the context is clamped to the setting's range and takes precedence
    // over the stored setting.
    entry->Downloader = std::make_unique<TDownloader>(
        context_.Downloaders, record,
        context_.SplitParts ? ClampSetting(setting::SplitParts, *context_.SplitParts)
                            : ReadSetting(settings, setting::SplitParts),
        ReadSetting(settings, setting::TryLocalMirrorlist), startNow);
    TDownloader &downloader = *entry->Downloader;
    if (context_.SpeedLimit)
      downloader.SetSpeedLimit(*context_.SpeedLimit);
    queue_.Activate(downloader);
    BindEvents(downloader);
    TDownloadForms &added = DownloadFormsList.Add(std::move(entry));

    // DecideLocalFileName may settle the name by itself; if the name stays empty, the user is
    // asked.
    if (record.LocalFileName.empty())
      DecideLocalFileName(record);
    if (!record.LocalFileName.empty()) {
      TryToStartDownload(downloader);
      return;
    }
    // The window decides later through TryToStartDownload, ScheduleNewDownload or Abort, so this
    // call ends here.
    added.FileInfoForm = context_.Ui.CreateFileInfoWindow(downloader);
    if (added.FileInfoForm) {
      added.FileInfoForm->ShowSize(context_.Words.ContactingHost);
      return;
    }
    // Nobody can be asked: the file goes where it would go without the Save As choice.
    DecideLocalFileName(record, false);
    TryToStartDownload(downloader);
  });
}

void TDownloadSystem::TryToStartDownload(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.TryToStartDownload(Downloader : TDownloader)", [&] {
    TLocalDownloadinfo &record = Downloader.Info;
    SaveRecord(record, "procedure TDownloadSystem.TryToStartDownload(Downloader : TDownloader)");
    // The record is listed here, once its name is decided, so it appears in the list only from
    // this point on.
    records_.List(record);
    TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    if (Downloader.Paused) {
      // It waited for the Save As choice as a queued download and has stopped after learning the
      // size; a paused downloader cannot go on, so a fresh one takes over from the part files.
      queue_.Deactivate(Downloader);
      if (entry != nullptr)
        AllowFree(*entry);
      AddDownload(record);
      return;
    }
    // When the queue is over its limit, the downloader gives up its place and is paused, and the
    // record waits as Queued.
    if (queue_.Overfull()) {
      queue_.Deactivate(Downloader);
      // OnPause is cleared so that this pause does not run its handler.
      Downloader.OnPause = nullptr;
      Downloader.Pause();
      SetStatus(record, context_.Words.Queued, kStatusCodeQueued);
      SaveRecord(record, "procedure TDownloadSystem.TryToStartDownload(Downloader : TDownloader)");
      context_.Ui.UpdateRow(record);
      // The queue holds the record; the next start makes a fresh downloader for it.
      if (entry != nullptr)
        ReleaseIfUnused(*entry);
      return;
    }
    Downloader.StartDownload();
  });
}

void TDownloadSystem::DownloadNextInQueue() {
  GuardedVoid("procedure TDownloadSystem.DownloadNextInQueue", [&] {
    // PlaceFree is checked for each record because every AddDownload may take a place; records
    // locked by another process are skipped.
    for (TLocalDownloadinfo *record : AllRecords())
      if (records_.Listed(*record) && TDownloadQueue::Waits(*record) && queue_.PlaceFree() &&
          !InUseByAnotherProcess(*record))
        AddDownload(*record);
  });
}

void TDownloadSystem::CheckDownloadsForTimeOut() {
  GuardedVoid("procedure TDownloadSystem.CheckDownloadsForTimeOut", [&] {
    // context_.Tick lets the owner supply the clock; otherwise the platform tick count is used.
    const uint32_t tick = context_.Tick ? context_.Tick() : platform::GetTickCount();
    // A time-out may end a download and change the list; the downloaders themselves stay alive.
    const std::vector<TDownloader *> active = queue_.Active();
    // IsActive is checked again because a time-out of an earlier downloader may have deactivated
    // this one; downloads in error are skipped.
    for (TDownloader *downloader : active)
      if (queue_.IsActive(*downloader) && downloader->Info.StatusImage != kStatusCodeError)
        downloader->CheckSlotsForTimeOut(tick);
  });
}

bool TDownloadSystem::FileNameInUse(const std::string &strFileName) const {
  return Guarded("function TDownloadSystem.FileNameInUse(strFileName : string) : boolean", [&] {
    const TLDIList records = records_.All();
    return std::any_of(records.begin(), records.end(), [&](const TLocalDownloadinfo *record) {
      // The local file name must match exactly, and finished records do not block a name.
      return record->LocalFileName == strFileName && !record->IsDone();
    });
  });
}

bool TDownloadSystem::NameTakenByOther(const TLocalDownloadinfo &record, const std::string &fileName) const {
  // Works like FileNameInUse, but leaves the given record out.
  return records_.Others(record).FileInUse(fileName);
}

int64_t TDownloadSystem::BytesDownloaded(const std::string &TempFileName) {
  return Guarded("function TDownloadSystem.BytesDownloaded(TempFileName : string) : integer", [&] {
    const std::filesystem::path base(TempFileName);
    // Part files are the base name plus "." and a suffix. For base abc, abc.0 and abc.1 count,
    // while abc.dat and abcd.0 do not.
    const std::string prefix = base.filename().string() + ".";
    int64_t total = 0;
    std::error_code error;
    // A missing or unreadable folder ends the loop at once, giving 0.
    for (const auto &entry : std::filesystem::directory_iterator(base.parent_path(), error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(prefix) || name.find(".dat") != std::string::npos)
        continue;
      std::error_code sizeError;
      // is_regular_file follows links, so links are excluded separately and only real files add
      // their size.
      if (entry.is_regular_file(sizeError) && !entry.is_symlink(sizeError))
        total += static_cast<int64_t>(entry.file_size(sizeError));
    }
    return total;
  });
}

std::vector<std::string> TDownloadSystem::GetDatFileNames() const {
  return Guarded("function TDownloadSystem.GetDatFileNames : TStringList", [&] {
    std::vector<std::string> names;
    std::error_code error;
    const std::string folder = context_.Records.PartialDownloadsFolder();
    // A missing folder yields an empty list; the names are full paths.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
      std::error_code typeError;
      if (entry.path().extension() == ".dat" && entry.is_regular_file(typeError))
        names.push_back(entry.path().string());
    }
    // Folder listings have no order of their own.
    std::sort(names.begin(), names.end());
    return names;
  });
}

void TDownloadSystem::ShowDownloadForm(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.ShowDownloadForm(Downloader : TDownloader)", [&] {
    TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    if (entry == nullptr)
      return;
    // The window is made on first show and reused afterwards; if the UI gives none, nothing is
    // shown.
    if (!entry->DownloadForm)
      entry->DownloadForm = context_.Ui.CreateDownloadWindow(Downloader);
    if (!entry->DownloadForm)
      return;
    // The window is refreshed before showing, so it opens with the current state.
    entry->DownloadForm->Refresh();
    entry->DownloadForm->Show();
  });
}

void TDownloadSystem::HideDownloadForm(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.HideDownloadForm(Downloader : TDownloader)", [&] {
    if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader); entry && entry->DownloadForm)
      entry->DownloadForm->Hide();
  });
}

bool TDownloadSystem::DownloadFormVisible(const TDownloader &Downloader) const {
  const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
  return entry != nullptr && entry->DownloadForm && entry->DownloadForm->Visible();
}

void TDownloadSystem::CloseDownloadForm(TDownloadForms &entry) {
  // This only hides the window: the entry and its downloader stay until a release frees them.
  if (entry.DownloadForm)
    entry.DownloadForm->Hide();
}

// A window calls this once it is hidden; the entry is freed only when nothing else keeps it.
void TDownloadSystem::FormClosed(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.FormClosed(Downloader : TDownloader)", [&] {
    if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader))
      ReleaseIfUnused(*entry);
  });
}

} // namespace velmora
