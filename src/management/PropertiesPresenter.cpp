#include "management/PropertiesPresenter.h"

#include "management/Downloads.h"
#include "shell/ReportError.h"
#include "store/Category.h"
#include "store/IndependentGeneralFunctions.h"

#include <algorithm>
#include <filesystem>

namespace velmora {

TPropertiesPresenter::TPropertiesPresenter(TDownloadSystem &system, const TConstants &words,
                                           TTranslate translate, TThemeColors theme, std::string home)
    : system_(system), words_(words), translate_(std::move(translate)), theme_(theme),
      home_(std::move(home)) {}

TLocalDownloadinfo *TPropertiesPresenter::Find() const {
  if (identity_.empty())
    return nullptr;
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
  fields.Size =
      done ? BytesToPresentableString(record.FileSize, words_)
           : BytesToPresentableString(TDownloadSystem::BytesDownloaded(record.TempFileName), words_) + " " +
                 translate_("of") + " " + BytesToPresentableString(record.FileSize, words_);
  fields.SaveToEditable = !done;
  fields.SpeedLimit = record.Extras.SpeedLimit;
  return fields;
}

void TPropertiesPresenter::Open(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TForm_Main.ShowProperties", [&] {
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
    if (downloader != nullptr && !system_.IsJoining(*downloader)) {
      const bool changed = !ChangeEnabled;
      ChangeEnabled = true;
      return changed;
    }
    const TPropertiesFields fresh = Fill(*record);
    TPropertiesFields next = Fields;
    next.Status = fresh.Status;
    next.StatusColor = fresh.StatusColor;
    next.Size = fresh.Size;
    if (!fresh.SaveToEditable) {
      next.SaveTo = fresh.SaveTo;
      next.SaveToEditable = false;
    }
    const bool changed = next.Status != Fields.Status || next.StatusColor != Fields.StatusColor ||
                         next.Size != Fields.Size || next.SaveTo != Fields.SaveTo ||
                         next.SaveToEditable != Fields.SaveToEditable || ChangeEnabled != next.SaveToEditable;
    Fields = std::move(next);
    ChangeEnabled = Fields.SaveToEditable;
    return changed;
  });
}

bool TPropertiesPresenter::Apply(const std::string &saveTo, const std::string &description,
                                 ISaveAsQuestions &questions, std::optional<int64_t> speedLimit) {
  return Guarded(
      "procedure TForm_Main.ShowProperties",
      [&] {
        TLocalDownloadinfo *record = Find();
        if (record == nullptr)
          return true;
        if (TDownloader *downloader = system_.AssociatedDownloader(record);
            downloader != nullptr && system_.IsJoining(*downloader)) {
          questions.Warn(
              translate_("The download is joining its parts; change its properties when it is done."));
          return false;
        }
        std::string path = record->LocalFileName;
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
          if (record->StatusImage != kStatusCodeDone)
            path = verdict.Path;
        }
        record->LocalFileName = path;
        record->Description = description;
        if (speedLimit) {
          record->Extras.SpeedLimit = std::max<int64_t>(*speedLimit, 0);
          if (TDownloader *downloader = system_.AssociatedDownloader(record))
            downloader->SetSpeedLimit(record->Extras.SpeedLimit);
        }
        system_.SaveChangedRecord(*record);
        return true;
      },
      true);
}

} // namespace velmora
