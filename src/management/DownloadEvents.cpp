/*
 * Connects a downloader's events to TDownloadSystem and reacts to each one: saving the record,
 * refreshing its row and any open windows, feeding server statistics, and handling pause, abort
 * and errors. After an error, a per-record retry timer counts down on each tick and restarts the
 * download at zero. Once RestartCount reaches the configured retry count, GiveUp deactivates the
 * download and moves the queue on instead. Authentication prompts go to the UI, whose answer comes
 * back through SlotAuthenticated or AbortSlotAuthenticated. Each handler runs inside GuardedVoid
 * under its own label.
 */
#include "management/Downloads.h"

#include "management/FileNames.h"
#include "shell/ReportError.h"
#include "store/GeneralFunctions.h"
#include "store/IndependentGeneralFunctions.h"
#include "store/SettingDefinitions.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace velmora {

// Every handler captures this, so this system must outlive any event the downloader fires.
void TDownloadSystem::BindEvents(TDownloader &Downloader) {
  Downloader.OnFileSizeRequestDone = [this](TDownloader &d) { OnFileSizeRequestDone(d); };
  Downloader.OnAuthenticationRequired = [this](TDownloader &d, TPartDownloadSlot &s) {
    OnAuthenticationRequired(d, s);
  };
  Downloader.OnStartDownload = [this](TDownloader &d) { OnStartDownload(d); };
  Downloader.OnDownloadError = [this](TDownloader &d) { OnDownloadError(d); };
  Downloader.OnUpdate = [this](TDownloader &d) { OnUpdate(d); };
  Downloader.OnAllPartsDone = [this](TDownloader &d) { OnAllPartsDone(d); };
  Downloader.OnPingedMirror = [this](TDownloader &d, TFileMirror &m, int32_t i) { OnPingedMirror(d, m, i); };
  Downloader.OnServerStat = [this](const std::string &host, int64_t rate) { OnServerStat(host, rate); };
  Downloader.OnAbort = [this](TDownloader &d) { OnAbort(d); };
  Downloader.OnPause = [this](TDownloader &d) { OnPause(d); };
  Downloader.OnResume = [this](TDownloader &d) { OnResume(d); };
  Downloader.OnSlotChange = [this](TDownloader &d, TPartDownloadSlot &s) { OnSlotChange(d, s); };
  Downloader.OnSlotDelete = [this](TDownloader &d, TPartDownloadSlot &s) { OnSlotDelete(d, s); };
}

void TDownloadSystem::OnFileSizeRequestDone(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnFileSizeRequestDone(Downloader : TDownloader)", [&] {
    // The server's name is taken before saving, so the saved record already carries the new file
    // name.
    TakeServerFileName(Downloader);
    SaveRecord(Downloader.Info, "procedure TDownloadSystem.OnFileSizeRequestDone(Downloader : TDownloader)");
    const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    if (entry != nullptr && entry->FileInfoForm)
      entry->FileInfoForm->ShowSize(BytesToPresentableString(Downloader.Info.FileSize, context_.Words));
  });
}

// The server's name is taken at most once. std::exchange clears AutomaticName before anything
// else, so a later size request never renames again. A name the user chose has AutomaticName false
// and is kept.
void TDownloadSystem::TakeServerFileName(TDownloader &Downloader) {
  TLocalDownloadinfo &record = Downloader.Info;
  if (!std::exchange(record.AutomaticName, false) || Downloader.ServerFileName.empty())
    return;
  const std::filesystem::path current(record.LocalFileName);
  // SafeServerFileName is given the current name as well as the server's.
  const std::string name = SafeServerFileName(Downloader.ServerFileName, current.filename().string());
  // When the result equals the current name, the path is left exactly as it is.
  if (name == current.filename().string())
    return;
  const TLDIList others = records_.Others(record);
  // The new name goes in the same folder as before. GetUniqueFileName avoids any file another
  // record already uses, so two downloads never share a target.
  record.LocalFileName =
      GetUniqueFileName((current.parent_path() / name).string(),
                        [&others](const std::string &file) { return others.FileInUse(file); });
}

void TDownloadSystem::OnAuthenticationRequired(TDownloader &Downloader, TPartDownloadSlot &Slot) {
  GuardedVoid("procedure TDownloadSystem.OnAuthenticationRequired(Downloader : TDownloader; Slot : "
              "TPartDownloadSlot)",
              [&] { context_.Ui.ShowAuthForm(Downloader, Slot); });
}

void TDownloadSystem::SlotAuthenticated(TDownloader &, TPartDownloadSlot &Slot) {
  GuardedVoid(
      "procedure TDownloadSystem.SlotAuthenticated(Downloader : TDownloader; Slot : TPartDownloadSlot)", [&] {
        // The slot records that credentials were tried before it starts again; the abort path
        // below sets the same flag.
        Slot.AuthTried = true;
        Slot.Start();
      });
}

void TDownloadSystem::AbortSlotAuthenticated(TDownloader &, TPartDownloadSlot &Slot) {
  GuardedVoid(
      "procedure TDownloadSystem.AbortSlotAuthenticated(Downloader : TDownloader; Slot : TPartDownloadSlot)",
      [&] {
        Slot.AuthTried = true;
        Slot.SetErrorState(fmeLoginFailed);
      });
}

void TDownloadSystem::OnStartDownload(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnStartDownload(Downloader : TDownloader)", [&] {
    SaveRecord(Downloader.Info, "procedure TDownloadSystem.OnStartDownload(Downloader : TDownloader)");
    // The download window opens only when the ShowDownloadWindow setting is on. The record is
    // saved either way.
    if (ReadSetting(context_.Settings, setting::ShowDownloadWindow))
      ShowDownloadForm(Downloader);
  });
}

void TDownloadSystem::OnUpdate(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnUpdate(Downloader : TDownloader)", [&] {
    const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    // Progress redraws only a visible window, but the row is always refreshed.
    if (entry != nullptr && entry->DownloadForm && entry->DownloadForm->Visible())
      entry->DownloadForm->Refresh();
    context_.Ui.UpdateRow(Downloader.Info);
  });
}

void TDownloadSystem::OnResume(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnResume(Downloader : TDownloader)", [&] {
    const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    // Unlike OnUpdate, this refreshes the window even when it is hidden.
    if (entry != nullptr && entry->DownloadForm)
      entry->DownloadForm->Refresh();
    context_.Ui.UpdateRow(Downloader.Info);
  });
}

void TDownloadSystem::OnSlotChange(TDownloader &Downloader, TPartDownloadSlot &Slot) {
  GuardedVoid("procedure TDownloadSystem.OnSlotChange(Downloader : TDownloader; Slot : TPartDownloadSlot)",
              [&] {
                const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
                // Slot changes reach any existing window. Slot deletions below reach only a
                // visible one.
                if (entry != nullptr && entry->DownloadForm)
                  entry->DownloadForm->SlotChanged(Slot);
              });
}

void TDownloadSystem::OnSlotDelete(TDownloader &Downloader, TPartDownloadSlot &Slot) {
  GuardedVoid("procedure TDownloadSystem.OnSlotDelete(Downloader : TDownloader; Slot : TPartDownloadSlot)",
              [&] {
                const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
                if (entry != nullptr && entry->DownloadForm && entry->DownloadForm->Visible())
                  entry->DownloadForm->SlotDeleted(Slot);
              });
}

void TDownloadSystem::OnPingedMirror(TDownloader &, TFileMirror &FileMirror, int32_t) {
  GuardedVoid("procedure TDownloadSystem.OnPingedMirror(Downloader : TDownloader; FileMirror : TFileMirror; "
              "index : integer)",
              [&] {
                // Statistics may be absent, in which case ping times are not recorded.
                if (context_.Statistics != nullptr)
                  context_.Statistics->AddPing(FileMirror.Url.ServerName(), FileMirror.PingTime);
              });
}

void TDownloadSystem::OnServerStat(const std::string &host, int64_t rate) {
  GuardedVoid("procedure TDownloadSystem.OnServerStat(Host : string; Rate : integer)", [&] {
    if (context_.Statistics != nullptr)
      context_.Statistics->AddSpeed(host, rate);
  });
}

void TDownloadSystem::OnPause(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnPause(Downloader : TDownloader)", [&] {
    // A download that is joining its parts is finished with; the join decides what comes next.
    if (IsJoining(Downloader))
      return;
    TLocalDownloadinfo &record = Downloader.Info;
    FreeRetryTimer(record);
    queue_.Deactivate(Downloader);
    if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader)) {
      CloseDownloadForm(*entry);
      ReleaseIfUnused(*entry);
    }
    // A scheduled record keeps its status and is not saved here. Its row is still refreshed.
    if (record.StatusState != TStatusState::Scheduled) {
      SetStatus(record, context_.Words.Paused, kStatusCodePaused);
      SaveRecord(record, "procedure TDownloadSystem.OnPause(Downloader : TDownloader)");
    }
    context_.Ui.UpdateRow(record);
    // The paused download no longer holds a place, so the next queued one can start.
    DownloadNextInQueue();
  });
}

void TDownloadSystem::OnAbort(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnAbort(Downloader : TDownloader)", [&] {
    // Abort removes the record from the list altogether. The entry goes through AllowFree, where
    // pause and give-up use ReleaseIfUnused.
    FreeRetryTimer(Downloader.Info);
    queue_.Deactivate(Downloader);
    RemoveFromStringGrid(Downloader);
    if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader)) {
      CloseDownloadForm(*entry);
      AllowFree(*entry);
    }
    DownloadNextInQueue();
  });
}

void TDownloadSystem::RemoveFromStringGrid(TDownloader &Downloader) {
  DeleteItems(TLDIList({&Downloader.Info}), false);
}

void TDownloadSystem::OnDownloadError(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnDownloadError(Downloader : TDownloader)", [&] {
    TLocalDownloadinfo &record = Downloader.Info;
    // A scheduled record is ignored completely: nothing is shown, saved or retried.
    if (record.StatusState == TStatusState::Scheduled)
      return;
    const TColor color = GetStatusColor(record.StatusImage);
    if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader)) {
      if (entry->FileInfoForm && entry->FileInfoForm->Visible())
        entry->FileInfoForm->ShowError(Translate("Error:") + " " + Downloader.ErrorText, color);
      // The record keeps the real error word; the window shows the same.
      if (entry->DownloadForm && entry->DownloadForm->Visible()) {
        entry->DownloadForm->SetCaption(Downloader.ErrorText + ": " +
                                        std::filesystem::path(record.LocalFileName).filename().string());
        entry->DownloadForm->ShowStatus(record.Status, color);
      }
    }
    SaveRecord(record, "procedure TDownloadSystem.OnDownloadError(Downloader : TDownloader)");
    context_.Ui.UpdateRow(record);

    // With RetryTimes 3, a RestartCount of 0, 1 or 2 schedules a retry, and a RestartCount of 3
    // gives up.
    const int32_t retryTimes = ReadSetting(context_.Settings, setting::RetryTimes);
    if (Downloader.RestartCount >= retryTimes) {
      GiveUp(Downloader);
      return;
    }
    // The row is refreshed only when a timer actually starts. SetNodeData then adds the countdown
    // to the status text.
    if (retryTimers_.Start(record, RetryWait(Downloader), [this](TLocalDownloadinfo &r) { OnRetryTimer(r); }))
      context_.Ui.UpdateRow(record);
  });
}

// Example: with RetryDelay 10, a server RetryAfter of 0 gives 10, 120 gives 120, and 7200 is
// capped at 3600.
int32_t TDownloadSystem::RetryWait(const TDownloader &Downloader) const {
  // A busy server's own wait counts, within an hour, and never shortens the configured one.
  constexpr int64_t kLongestServerWait = 3600;
  const int32_t configured = ReadSetting(context_.Settings, setting::RetryDelay);
  return static_cast<int32_t>(
      std::max<int64_t>(configured, std::min(Downloader.RetryAfter, kLongestServerWait)));
}

// The error status already saved by OnDownloadError stays on the record. Only the queue place and
// the window are given up.
void TDownloadSystem::GiveUp(TDownloader &Downloader) {
  queue_.Deactivate(Downloader);
  if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader)) {
    CloseDownloadForm(*entry);
    ReleaseIfUnused(*entry);
  }
  DownloadNextInQueue();
  // Final actions also run when the last active download ends in failure.
  if (queue_.Active().empty())
    OnAllDownloadsComplete();
}

// The countdown is lowered before it is checked. Starting from 3, the first two ticks show "(2)"
// and "(1)", and the third restarts the download.
void TDownloadSystem::OnRetryTimer(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TDownloadSystem.OnRetryTimer(Sender : TObject)", [&] {
    --record.RetryCountdown;
    TDownloader *downloader = AssociatedDownloader(&record);
    // If no downloader is left for the record, the timer is freed and nothing restarts.
    if (downloader == nullptr) {
      FreeRetryTimer(record);
      return;
    }
    const TDownloadForms *entry = DownloadFormsList.GetDownloadForms(downloader);
    IDownloadWindow *window = entry != nullptr ? entry->DownloadForm.get() : nullptr;
    if (record.RetryCountdown <= 0) {
      // The timer is freed before the restart, so the row no longer adds the countdown to the
      // status.
      FreeRetryTimer(record);
      downloader->RestartDownload();
      if (window != nullptr)
        window->ShowStatus(context_.Words.ContactingHost, GetStatusColor(record.StatusImage));
    } else if (window != nullptr) {
      window->ShowStatus(record.Status + " (" + std::to_string(record.RetryCountdown) + ")",
                         GetStatusColor(record.StatusImage));
    }
    context_.Ui.UpdateRow(record);
  });
}

} // namespace velmora
