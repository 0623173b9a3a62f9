/*
 * Handles the end of a download. When every part has arrived, the download's window is closed, the
 * record is marked as combining, and a TCombineParts job joins the part files; its handlers send
 * status text, messages and the final outcome back here. OnFilesCombined releases the join, takes
 * the downloader out of the active queue and sorts the outcome into a failed join, a checksum
 * mismatch or a success, which CompleteDownload finishes. Each path saves the record and refreshes
 * its row. Once no download is left active, OnAllDownloadsComplete runs the final actions.
 */
#include "management/Downloads.h"

#include "shell/ReportError.h"
#include "store/Category.h"
#include "store/SettingDefinitions.h"

#include <filesystem>
#include <system_error>

namespace velmora {

void TDownloadSystem::OnAllPartsDone(TDownloader &Downloader) {
  GuardedVoid("procedure TDownloadSystem.OnAllPartsDone(Downloader : TDownloader)", [&] {
    TLocalDownloadinfo &record = Downloader.Info;
    Downloader.StopUpdates();
    TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    if (entry != nullptr)
      CloseDownloadForm(*entry);
    // A join starts only when the record has a target file name, a forms entry exists and that
    // entry has no join running. Otherwise the record is only saved and its row refreshed.
    if (!record.LocalFileName.empty() && entry != nullptr && !entry->Joining) {
      SetStatus(record, context_.Words.CombiningFiles, kStatusCodeDone);
      StartJoining(*entry);
    }
    SaveRecord(record, "procedure TDownloadSystem.OnAllPartsDone(Downloader : TDownloader)");
    context_.Ui.UpdateRow(record);
    // The next queued download is started now, not after the join finishes.
    DownloadNextInQueue();
  });
}

void TDownloadSystem::StartJoining(TDownloadForms &entry) {
  TDownloader *downloader = entry.Downloader.get();
  TLocalDownloadinfo &record = downloader->Info;
  TCombineParts::THandlers handlers;
  // An unchanged status text returns early, so repeated reports from the join cause no row
  // refresh.
  handlers.OnStatus = [this, &record](const std::string &status) {
    if (record.Status == status)
      return;
    record.SetStatus(status);
    context_.Ui.UpdateRow(record);
  };
  handlers.OnMessage = [this](const std::string &message) { context_.Ui.ShowMessage(message); };
  handlers.OnFilesCombined = [this, downloader](const TCombineOutcome &outcome) {
    OnFilesCombined(*downloader, outcome);
  };
  handlers.Translate = context_.Records.Translate;
  // The entry owns both this join and the downloader whose pointer the handlers capture. Its
  // destructor resets Joining before Downloader.
  entry.Joining =
      std::make_unique<TCombineParts>(context_.Loop, context_.Settings,
                                      TCombineParts::TRecord{record.LocalFileName, record.TempFileName,
                                                             record.FileSize, record.Extras.Checksum},
                                      std::move(handlers));
}

void TDownloadSystem::OnFilesCombined(TDownloader &Downloader, const TCombineOutcome &outcome) {
  GuardedVoid("procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader)", [&] {
    TLocalDownloadinfo &record = Downloader.Info;
    TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader);
    // The join is handed to the loop for later release instead of being destroyed here, because
    // this runs inside the join's own OnFilesCombined handler. Moving it out also leaves
    // entry->Joining empty, which OnAllPartsDone checks before starting a join.
    if (entry != nullptr)
      context_.Loop.releaseLater(std::move(entry->Joining));
    queue_.Deactivate(Downloader);
    if (!outcome.Combined) {
      // The part files are all still there: the record stays unfinished and can be joined again.
      Downloader.ErrorText = outcome.Message;
      SetStatus(record, outcome.Message, kStatusCodeError);
      SaveRecord(record, "procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader)");
      context_.Ui.UpdateRow(record);
      if (entry != nullptr)
        ReleaseIfUnused(*entry);
    } else if (outcome.ChecksumMismatch) {
      // Not the file that was asked for: it stays under its name for the user to look at, but it
      // is no success (no extraction, no program run, no completion dialog).
      Downloader.ErrorText =
          ChecksumMismatchText(context_.Words.ChecksumMismatch, record.LocalFileName, outcome);
      // The state is set directly rather than through SetStatus with a text, and the error image
      // marks the row like a failure.
      record.SetStatus(TStatusState::ChecksumMismatch);
      record.StatusImage = kStatusCodeError;
      SaveRecord(record, "procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader)");
      context_.Ui.UpdateRow(record);
      context_.Ui.ShowMessage(Downloader.ErrorText);
      if (entry != nullptr)
        ReleaseIfUnused(*entry);
    } else {
      CompleteDownload(Downloader);
    }
    // This check follows every outcome, since this downloader was deactivated above.
    if (queue_.Active().empty())
      OnAllDownloadsComplete();
  });
}

void TDownloadSystem::CompleteDownload(TDownloader &Downloader) {
  TLocalDownloadinfo &record = Downloader.Info;
  // A size of -1 is filled in from the joined file on disk. If reading it fails, the size stays
  // -1.
  if (record.FileSize == -1) {
    std::error_code error;
    const auto size = std::filesystem::file_size(record.LocalFileName, error);
    if (!error)
      record.FileSize = static_cast<int64_t>(size);
  }
  SetStatus(record, context_.Words.Done, kStatusCodeDone);
  context_.Ui.UpdateRow(record);
  if (TDownloadForms *entry = DownloadFormsList.GetDownloadForms(&Downloader)) {
    // The completion window is created at most once per entry.
    if (!entry->CompleteForm) {
      entry->CompleteForm = context_.Ui.CreateCompleteWindow(Downloader);
      // A record's category decides whether the window is shown; only records with no category
      // fall back to the global setting.
      const bool show = record.Category != nullptr
                            ? record.Category->ShowCompleteDialog
                            : ReadSetting(context_.Settings, setting::ShowCompletedDialog);
      if (show && entry->CompleteForm)
        entry->CompleteForm->Show();
    }
    ReleaseIfUnused(*entry);
  }
  // A removed record is deleted from the list rather than saved.
  if (ReadSetting(context_.Settings, setting::RemoveSuccessfulDownloadFromList))
    RemoveFromStringGrid(Downloader);
  else
    SaveRecord(record, "procedure TDownloadSystem.OnFilesCombined(Downloader : TDownloader)");
}

void TDownloadSystem::OnAllDownloadsComplete() {
  // Whether a shutdown is wanted and whether any download is active are passed as callbacks, so
  // they are read when the final actions run, not now. HangUp is passed as the current value.
  finalActions_.Run({.HangUp = HangUpAfterDownloading,
                     .ShutdownWanted = [this] { return ShutdownAfterDownloading; },
                     .AnyActive = [this] { return !queue_.Active().empty(); },
                     .Done =
                         [this] {
                           if (OnFinalActionsDone)
                             OnFinalActionsDone();
                         }});
}

} // namespace velmora
