/*
 * Drives the Properties dialog by keeping the record's TempFileName as its identity and looking
 * the record up again on each call. Open fills Fields, and Refresh, called by the timer, updates
 * only the status-dependent fields while keeping the user's edits. Apply either writes the edit at
 * once or, for a new address, stores it in pending_ and starts an asynchronous check.
 * AddressChecked, called back by that check, then applies all of the edit or none of it. check_
 * holds the running check, and its presence is what Checking() reports.
 */
#include "management/PropertiesPresenter.h"

#include "management/Downloads.h"
#include "net/SocketAddress.h"
#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "store/Category.h"
#include "store/IndependentGeneralFunctions.h"

#include <algorithm>
#include <filesystem>

namespace velmora {

TPropertiesPresenter::TPropertiesPresenter(TDownloadSystem &system, const TConstants &words,
                                           TTranslate translate, TThemeColors theme, std::string home,
                                           TAddressCheckStart checkAddress)
    : system_(system), words_(words), translate_(std::move(translate)), theme_(theme), home_(std::move(home)),
      checkAddress_(std::move(checkAddress)) {}

bool TPropertiesPresenter::UrlEditable(const TLocalDownloadinfo &record) const {
  // Needs a check function and a record that is unfinished, undamaged, without a downloader and
  // not held by another process.
  return checkAddress_ && record.StatusImage != kStatusCodeDone && !record.Damaged() &&
         system_.AssociatedDownloader(&record) == nullptr && !system_.InUseByAnotherProcess(record);
}

TLocalDownloadinfo *TPropertiesPresenter::Find() const {
  if (identity_.empty())
    return nullptr;
  // The first record with the same temporary name is taken.
  for (TLocalDownloadinfo *record : system_.AllRecords())
    if (record->TempFileName == identity_)
      return record;
  return nullptr;
}

TPropertiesFields TPropertiesPresenter::Fill(TLocalDownloadinfo &record) const {
  TPropertiesFields fields;
  fields.Caption =
      translate_("Properties") + " - " + std::filesystem::path(record.LocalFileName).filename().string();
  fields.Url = record.Url.FullUrl();
  fields.SaveTo = record.LocalFileName;
  fields.Description = record.Description;
  fields.Category = record.Category != nullptr ? record.Category->Name : std::string();
  fields.Status = record.Status;
  fields.StatusColor = GetStatusColor(record.StatusImage, theme_);
  const bool done = record.StatusImage == kStatusCodeDone;
  // An unfinished download shows the bytes present in its part files, then "of", then the expected
  // size.
  fields.Size =
      done ? BytesToPresentableString(record.FileSize, words_)
           : BytesToPresentableString(TDownloadSystem::BytesDownloaded(record.TempFileName), words_) + " " +
                 translate_("of") + " " + BytesToPresentableString(record.FileSize, words_);
  fields.SaveToEditable = !done;
  fields.UrlEditable = UrlEditable(record);
  fields.SpeedLimit = record.Extras.SpeedLimit;
  return fields;
}

void TPropertiesPresenter::Open(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TForm_Main.ShowProperties", [&] {
    // Cancelled first so that an answer still due for an earlier record cannot be applied after
    // the switch.
    CancelCheck();
    identity_ = record.TempFileName;
    Fields = Fill(record);
    ChangeEnabled = Fields.SaveToEditable;
  });
}

bool TPropertiesPresenter::Refresh() {
  return Guarded("procedure TForm_Main.Timer2Timer(Sender: TObject)", [&] {
    TLocalDownloadinfo *record = Find();
    if (record == nullptr)
      return false;
    TDownloader *downloader = system_.AssociatedDownloader(record);
    // Running and not joining: the fields freeze and only "Change..." is enabled. A change is
    // reported only on the first tick that brings this state.
    if (downloader != nullptr && !system_.IsJoining(*downloader)) {
      const bool changed = !ChangeEnabled || Fields.UrlEditable;
      ChangeEnabled = true;
      Fields.UrlEditable = false;
      return changed;
    }
    const TPropertiesFields fresh = Fill(*record);
    TPropertiesFields next = Fields;
    next.Status = fresh.Status;
    next.StatusColor = fresh.StatusColor;
    next.Size = fresh.Size;
    // An editable save path keeps what the user typed. It is overwritten only once the download is
    // done.
    if (!fresh.SaveToEditable) {
      next.SaveTo = fresh.SaveTo;
      next.SaveToEditable = false;
    }
    next.UrlEditable = fresh.UrlEditable;
    // The ChangeEnabled comparison also catches a download that has just stopped running.
    const bool changed = next.Status != Fields.Status || next.StatusColor != Fields.StatusColor ||
                         next.Size != Fields.Size || next.SaveTo != Fields.SaveTo ||
                         next.SaveToEditable != Fields.SaveToEditable ||
                         ChangeEnabled != next.SaveToEditable || next.UrlEditable != Fields.UrlEditable;
    Fields = std::move(next);
    ChangeEnabled = Fields.SaveToEditable;
    return changed;
  });
}

bool TPropertiesPresenter::Apply(const std::string &saveTo, const std::string &description,
                                 ISaveAsQuestions &questions, std::optional<int64_t> speedLimit,
                                 const std::string &url) {
  return Guarded(
      "procedure TForm_Main.ShowProperties",
      [&] {
        if (Checking())
          return false; // OK is taken once
        TLocalDownloadinfo *record = Find();
        // True closes the dialog: the record has left the list, so there is nothing to change.
        if (record == nullptr)
          return true;
        if (TDownloader *downloader = system_.AssociatedDownloader(record);
            downloader != nullptr && system_.IsJoining(*downloader)) {
          questions.Warn(
              translate_("The download is joining its parts; change its properties when it is done."));
          return false;
        }
        const std::string address = TrimBlanks(url);
        // The address is ignored unless it is non-empty after trimming, differs from the current
        // one and may be edited now.
        const bool newAddress = !address.empty() && address != record->Url.FullUrl() && UrlEditable(*record);
        if (newAddress && !IsDownloadableUrl(TUrl(address))) {
          questions.Warn(translate_("only http://, https:// and ftp:// addresses can be downloaded"));
          return false;
        }
        TEdit edit{record->LocalFileName, description, newAddress ? address : std::string(), speedLimit};
        // The Save As checks run only for an unfinished download whose path changed. The duplicate
        // test counts only other unfinished records with the same file name.
        if (record->StatusImage != kStatusCodeDone && saveTo != record->LocalFileName) {
          const TSaveAsChecks checks{
              translate_,
              [this, record](const std::string &name) {
                const TLDIList records = system_.AllRecords();
                return std::any_of(records.begin(), records.end(), [&](const TLocalDownloadinfo *other) {
                  return other != record && other->LocalFileName == name && !other->IsDone();
                });
              },
              home_};
          const TSaveAsVerdict verdict = SubmitedInfoCorrect(saveTo, checks, questions);
          if (!verdict.Correct)
            return false;
          // The Save As checks ask and may wait; the record may have gone meanwhile.
          record = Find();
          if (record == nullptr)
            return true;
          // The checked path is taken only if the download is still unfinished after the wait.
          if (record->StatusImage != kStatusCodeDone)
            edit.Path = verdict.Path;
        }
        if (edit.Url.empty()) {
          ApplyEdit(*record, edit);
          return true;
        }
        pending_ = std::move(edit);
        // Releases the handle kept from the previous answered check.
        finished_.reset();
        // Setting check_ makes Checking() true. The false below keeps the dialog open until
        // AddressChecked reports.
        check_ = checkAddress_(*record, pending_.Url,
                               [this](const TAddressFacts &facts) { AddressChecked(facts); });
        return false;
      },
      true);
}

void TPropertiesPresenter::ApplyEdit(TLocalDownloadinfo &record, const TEdit &edit) {
  record.LocalFileName = edit.Path;
  record.Description = edit.Description;
  if (edit.SpeedLimit) {
    // A negative limit is clamped, so -5 becomes 0, meaning no limit of its own. A running
    // downloader gets the new limit at once.
    record.Extras.SpeedLimit = std::max<int64_t>(*edit.SpeedLimit, 0);
    if (TDownloader *downloader = system_.AssociatedDownloader(&record))
      downloader->SetSpeedLimit(record.Extras.SpeedLimit);
  }
  system_.SaveChangedRecord(record);
}

void TPropertiesPresenter::AddressChecked(const TAddressFacts &facts) {
  GuardedVoid("procedure TForm_Main.ShowProperties", [&] {
    // Called from inside the check: it goes when the next one starts.
    finished_ = std::move(check_);
    TLocalDownloadinfo *record = Find();
    bool taken = true;
    std::string message;
    if (record == nullptr) {
      // Gone while the address was asked: nothing left to change.
    } else if (!UrlEditable(*record)) {
      taken = false;
      message = translate_("The download was started meanwhile; its address stays as it was.");
    } else if (std::string refusal = FreshAddressRefusal(record->FileSize, record->Extras, facts, translate_);
               !refusal.empty()) {
      taken = false;
      message = translate_("The new address was not taken:") + " " + refusal + ".";
    } else {
      // The record first takes the new address, then the rest of the stored edit, so all of it
      // lands together.
      TakeFreshAddress(*record, pending_.Url, facts);
      ApplyEdit(*record, pending_);
      Fields.Url = record->Url.FullUrl();
    }
    if (OnAddressChecked)
      OnAddressChecked(taken, message);
  });
}

// Per TAddressCheckStart, releasing the handle means its done callback never runs.
void TPropertiesPresenter::CancelCheck() { check_.reset(); }

} // namespace velmora
