#pragma once

#include "management/SaveAsValidation.h"
#include "shell/Constants.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class TDownloadSystem;
class TLocalDownloadinfo;

// What the Properties dialog shows of a download.
struct TPropertiesFields {
  std::string Caption, Url, SaveTo, Description, Category, Status, Size;
  TColor StatusColor = 0;
  bool SaveToEditable = false; // and "Change..." enabled
  int64_t SpeedLimit = 0;      // the download's own, bytes per second; 0: none
};

// The decisions of the Properties dialog. It keeps the record's identity (its base name in the
// partial-downloads folder), never a pointer, and finds the record in the download system's list
// each time: a record that left the list while the dialog is open is never touched.
class TPropertiesPresenter {
public:
  TPropertiesPresenter(TDownloadSystem &system, const TConstants &words, TTranslate translate,
                       TThemeColors theme, std::string home);

  void Open(TLocalDownloadinfo &record);
  // The 50 ms refresh while the dialog is shown; false when nothing changed. While the download
  // runs only "Change..." is enabled and the fields stay as they are.
  bool Refresh();
  // OK: applies the fields to the record when it is still listed. A changed save path must pass
  // the Save As checks first; a download that is joining its parts is not changed at all. False
  // keeps the dialog open. A speed limit (bytes per second, 0 none; nullopt: as it is) is kept in
  // the record and holds a running download at once, beside the global limit.
  bool Apply(const std::string &saveTo, const std::string &description, ISaveAsQuestions &questions,
             std::optional<int64_t> speedLimit = std::nullopt);

  TPropertiesFields Fields;
  bool ChangeEnabled = false;

private:
  TLocalDownloadinfo *Find() const;
  TPropertiesFields Fill(TLocalDownloadinfo &record) const;

  TDownloadSystem &system_;
  const TConstants &words_;
  TTranslate translate_;
  TThemeColors theme_;
  std::string home_;
  std::string identity_;
};

} // namespace velmora
