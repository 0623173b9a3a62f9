#include "management/Downloads.h"

#include "shell/ReportError.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace velmora {

namespace {

// Fewer record files than this are deleted at once, on the loop.
constexpr std::size_t kDeletionsInPlace = 64;

} // namespace

void TDownloadSystem::ScheduleNewDownload(TDownloader &Downloader) {
  GuardedVoid("procedure TForm_DownloadFileInfo.btnDownloadLaterClick(Sender: TObject)", [&] {
    TLocalDownloadinfo &record = Downloader.Info;
    const TConstants &words = context_.Words;
    SetStatus(record, words.Scheduled, kStatusCodeScheduled);
    Downloader.Pause();
    SetStatus(record, words.Scheduled, kStatusCodeScheduled);
    SaveRecord(record, "procedure TForm_DownloadFileInfo.btnDownloadLaterClick(Sender: TObject)");
    records_.List(record);
    context_.Ui.UpdateRow(record);
  });
}

std::vector<TRecordSerial> TDownloadSystem::Serials(const TLDIList &records) {
  std::vector<TRecordSerial> serials;
  serials.reserve(records.Count());
  for (const TLocalDownloadinfo *record : records)
    serials.push_back(record->Serial);
  return serials;
}

TLDIList TDownloadSystem::Resolve(const std::vector<TRecordSerial> &serials) const {
  return records_.Find(serials);
}

bool TDownloadSystem::Joining(const TLocalDownloadinfo &record) const {
  const TDownloader *downloader = AssociatedDownloader(&record);
  return downloader != nullptr && IsJoining(*downloader);
}

TLDIList TDownloadSystem::Commandable(const std::vector<TRecordSerial> &serials) const {
  TLDIList commandable;
  for (TLocalDownloadinfo *record : Resolve(serials))
    if (!Joining(*record) && !InUseByAnotherProcess(*record))
      commandable.Add(record);
  return commandable;
}

void TDownloadSystem::DeleteItems(const std::vector<TRecordSerial> &serials, bool warning) {
  GuardedVoid("procedure TForm_Main.DeleteItems(LDIList : TLDIList; Warning : boolean)", [&] {
    const TLDIList asked = Commandable(serials);
    const bool unfinished = std::any_of(asked.begin(), asked.end(),
                                        [](const TLocalDownloadinfo *record) { return !record->IsDone(); });
    if (warning && unfinished &&
        !context_.Ui.AskYesNo(Translate("One or more of the files are not downloaded. Delete anyway?")))
      return;
    // The answer may have come after some of them finished, left the list or began joining.
    const TLDIList deleted = Commandable(Serials(asked));
    std::vector<TDownloader *> running;
    TLDIList disposed;
    auto doomed = std::make_shared<TDoomedFiles>();
    // Many records are locked by the worker that deletes their files; taking thousands of locks
    // here would stall the window as long as deleting the files.
    const bool inPlace = deleted.Count() < kDeletionsInPlace;
    for (TLocalDownloadinfo *record : deleted) {
      if (TDownloader *downloader = AssociatedDownloader(record)) {
        // Its abort deletes the files once the downloader has let go of them.
        running.push_back(downloader);
      } else if (!inPlace || LockRecord(*record)) {
        // The lock is let go of once the files are gone, and its lock file with it.
        if (auto held = locks_.extract(record))
          doomed->Locks.push_back(std::move(held.mapped()));
        else
          doomed->Unlocked.push_back(record->TempFileName);
        doomed->TempFileNames.push_back(record->TempFileName);
      } else {
        continue; // another process took it in the meantime
      }
      disposed.Add(record);
    }
    // The rows go in runs, and the files with one listing of the folder.
    DisposeRecords(disposed);
    DeleteFiles(doomed);
    for (TDownloader *downloader : running)
      downloader->Abort();
  });
}

void TDownloadSystem::DeleteFiles(const std::shared_ptr<TDoomedFiles> &doomed) {
  const auto report = [](const platform::FileResult &result) {
    if (!result)
      ReportError("procedure TForm_Main.DeleteItems(LDIList : TLDIList; Warning : boolean)", result.error);
  };
  // Deleting thousands of files takes seconds on some disks: a worker does it, so the window goes
  // on at once. The records have left the list already; should the program end first, the record
  // files left behind simply come back in the list at the next start.
  if (doomed->Unlocked.empty()) {
    report(DeleteRecordFiles(doomed->TempFileNames));
    return;
  }
  fileTask_.Run<platform::FileResult>(
      [doomed] {
        // One that another process has taken meanwhile keeps its files, and is listed again at
        // the next start.
        std::set<std::string> taken;
        for (const std::string &tempFileName : doomed->Unlocked) {
          TRecordLock::TAttempt attempt = TRecordLock::TryLock(tempFileName);
          if (attempt.Outcome == TRecordLock::rlLocked)
            doomed->Locks.push_back(std::move(attempt.Lock));
          else
            taken.insert(tempFileName);
        }
        std::erase_if(doomed->TempFileNames,
                      [&taken](const std::string &name) { return taken.contains(name); });
        platform::FileResult result = DeleteRecordFiles(doomed->TempFileNames);
        doomed->Locks.clear();
        return result;
      },
      report);
}

void TDownloadSystem::StopDownloads(const std::vector<TRecordSerial> &serials, const std::string &status,
                                    TStatusCode code, const std::string &question) {
  const TLDIList asked = Commandable(serials);
  const bool cannotResume = std::any_of(asked.begin(), asked.end(), [this](const TLocalDownloadinfo *record) {
    const TDownloader *downloader = AssociatedDownloader(record);
    return downloader != nullptr && downloader->ResumeSupported == rsNo;
  });
  if (cannotResume && !context_.Ui.AskYesNo(question))
    return;
  for (TLocalDownloadinfo *record : Commandable(Serials(asked))) {
    if (TDownloader *downloader = AssociatedDownloader(record))
      downloader->Pause();
    if (!record->IsDone()) {
      SetStatus(*record, status, code);
      SaveRecord(*record, "procedure TForm_Main.SpeedButton_PauseClick(Sender: TObject)");
      context_.Ui.UpdateRow(*record);
    }
  }
}

void TDownloadSystem::PauseDownloads(const std::vector<TRecordSerial> &serials) {
  GuardedVoid("procedure TForm_Main.SpeedButton_PauseClick(Sender: TObject)", [&] {
    StopDownloads(serials, context_.Words.Paused, kStatusCodePaused,
                  Translate("Resume is not supported for the file(s) you have selected. Pause anyway?"));
  });
}

void TDownloadSystem::ScheduleDownloads(const std::vector<TRecordSerial> &serials) {
  GuardedVoid("procedure TForm_Main.ScheduleDownload1Click(Sender: TObject)", [&] {
    StopDownloads(serials, context_.Words.Scheduled, kStatusCodeScheduled,
                  Translate("Resume is not supported for the file(s) you have selected. Schedule anyway?"));
  });
}

void TDownloadSystem::ResumeDownloads(const std::vector<TRecordSerial> &serials) {
  GuardedVoid("procedure TForm_Main.SpeedButton_ResumeClick(Sender: TObject)", [&] {
    // One held by another process is tried, so the user learns why it does not start.
    for (TLocalDownloadinfo *record : Resolve(serials)) {
      if (record->IsDone() || record->StatusState == TStatusState::Queued || Joining(*record))
        continue;
      TDownloader *downloader = AssociatedDownloader(record);
      if (downloader != nullptr && record->RetryTimer == nullptr)
        continue;
      if (downloader != nullptr) {
        FreeRetryTimer(*record);
        downloader->RestartDownload();
        context_.Ui.UpdateRow(*record);
      } else {
        AddDownload(*record);
      }
    }
  });
}

void TDownloadSystem::Redownload(const std::vector<TRecordSerial> &serials) {
  GuardedVoid("procedure TForm_Main.Redownload1Click(Sender: TObject)", [&] {
    for (TLocalDownloadinfo *record : Commandable(serials)) {
      if (AssociatedDownloader(record) != nullptr || record->Damaged())
        continue;
      std::error_code error;
      if (!record->LocalFileName.empty() && std::filesystem::exists(record->LocalFileName, error) &&
          !std::filesystem::remove(record->LocalFileName, error)) {
        context_.Ui.ShowMessage(Translate("Couldn't delete") + " " + record->LocalFileName);
        continue;
      }
      record->FileSize = 0;
      record->NumOfParts = -1;
      SaveRecord(*record, "procedure TForm_Main.Redownload1Click(Sender: TObject)");
      record->DeletePartFiles();
      AddDownload(*record);
    }
  });
}

void TDownloadSystem::PauseAll() {
  GuardedVoid("procedure TForm_Main.PauseAll1Click(Sender: TObject)", [&] {
    for (TLocalDownloadinfo *record : AllRecords()) {
      if ((record->StatusState != TStatusState::Scheduled && record->StatusState != TStatusState::Queued) ||
          InUseByAnotherProcess(*record))
        continue;
      SetStatus(*record, context_.Words.Paused, kStatusCodePaused);
      SaveRecord(*record, "procedure TForm_Main.PauseAll1Click(Sender: TObject)");
      context_.Ui.UpdateRow(*record);
    }
    // Pausing takes a downloader out of the active list.
    const std::vector<TDownloader *> running = queue_.Active();
    for (TDownloader *downloader : running)
      if (queue_.IsActive(*downloader) && !IsJoining(*downloader))
        downloader->Pause();
  });
}

void TDownloadSystem::ResumeAll() {
  GuardedVoid("procedure TForm_Main.ResumeAll1Click(Sender: TObject)", [&] {
    for (TLocalDownloadinfo *record : AllRecords())
      if (records_.Listed(*record) && record->StatusState == TStatusState::Paused &&
          AssociatedDownloader(record) == nullptr && !InUseByAnotherProcess(*record))
        AddDownload(*record);
  });
}

void TDownloadSystem::ClearDoneAndErroneous() {
  GuardedVoid("procedure TForm_Main.ClearAllDoneandErrenous1Click(Sender: TObject)", [&] {
    TLDIList finished;
    for (TLocalDownloadinfo *record : AllRecords())
      if (record->StatusImage == kStatusCodeDone || record->StatusImage == kStatusCodeError)
        finished.Add(record);
    DeleteItems(finished, false);
  });
}

void TDownloadSystem::DoOnSchedulerTime() {
  GuardedVoid("procedure TForm_Main.DoOnSchedulerTime(Sender : TObject)", [&] {
    for (TLocalDownloadinfo *record : AllRecords())
      if (records_.Listed(*record) && record->StatusState == TStatusState::Scheduled &&
          !InUseByAnotherProcess(*record))
        AddDownload(*record);
  });
}

void TDownloadSystem::DoOnSchedulerTimeOut() {
  GuardedVoid("procedure TForm_Main.DoOnSchedulerTimeOut(Sender : TObject)", [&] {
    // Those the pauses let start from the queue are not in this snapshot and keep running.
    std::vector<TDownloader *> active;
    for (TDownloader *downloader : queue_.Active())
      if (!IsJoining(*downloader))
        active.push_back(downloader);
    for (TDownloader *downloader : active) {
      downloader->Pause();
      TLocalDownloadinfo &record = downloader->Info;
      SetStatus(record, context_.Words.Scheduled, kStatusCodeScheduled);
      SaveRecord(record, "procedure TForm_Main.DoOnSchedulerTimeOut(Sender : TObject)");
      context_.Ui.UpdateRow(record);
    }
  });
}

} // namespace velmora
