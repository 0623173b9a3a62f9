#pragma once

#include "engine/AddressProbe.h"
#include "management/SaveAsValidation.h"
#include "shell/Constants.h"

#include <cstdint>
#include <functional>
#include <memory>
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
  bool UrlEditable = false;    // a paused or failed download may go on from another address
  int64_t SpeedLimit = 0;      // the download's own, bytes per second; 0: none
};

// Starts asking a new address what it serves, as the record's own downloads would (a TAddressProbe
// in the program, a script in tests). done runs once, later, from the loop, unless the returned
// handle is released first.
using TAddressCheckStart = std::function<std::shared_ptr<void>(
    const TLocalDownloadinfo &record, const std::string &url, TAddressProbe::TDone done)>;

// The decisions of the Properties dialog. It keeps the record's identity (its base name in the
// partial-downloads folder), never a pointer, and finds the record in the download system's list
// each time: a record that left the list while the dialog is open is never touched.
class TPropertiesPresenter {
public:
  TPropertiesPresenter(TDownloadSystem &system, const TConstants &words, TTranslate translate,
                       TThemeColors theme, std::string home, TAddressCheckStart checkAddress = nullptr);

  void Open(TLocalDownloadinfo &record);
  // The 50 ms refresh while the dialog is shown; false when nothing changed. While the download
  // runs only "Change..." is enabled and the fields stay as they are.
  bool Refresh();
  // OK: applies the fields to the record when it is still listed. A changed save path must pass
  // the Save As checks first; a download that is joining its parts is not changed at all. False
  // keeps the dialog open. A speed limit (bytes per second, 0 none; nullopt: as it is) is kept in
  // the record and holds a running download at once, beside the global limit.
  //
  // A new address (url, when it differs) of a paused or failed download is asked first what it
  // serves: Apply returns false at once with Checking() set, and once the answer is in, every field
  // is applied together, the record pointing at the new address with its part files kept, or
  // nothing is, and OnAddressChecked says which. A running or finished download keeps its address.
  bool Apply(const std::string &saveTo, const std::string &description, ISaveAsQuestions &questions,
             std::optional<int64_t> speedLimit = std::nullopt, const std::string &url = {});
  bool Checking() const { return check_ != nullptr; }
  // Stops asking; nothing changes (Cancel, or the dialog closed).
  void CancelCheck();
  // The end of a check: taken (the dialog closes), or the message that says why not.
  std::function<void(bool taken, const std::string &message)> OnAddressChecked;

  TPropertiesFields Fields;
  bool ChangeEnabled = false;

private:
  // What OK changes, kept while the new address is asked.
  struct TEdit {
    std::string Path, Description, Url;
    std::optional<int64_t> SpeedLimit;
  };
  TLocalDownloadinfo *Find() const;
  TPropertiesFields Fill(TLocalDownloadinfo &record) const;
  bool UrlEditable(const TLocalDownloadinfo &record) const;
  void ApplyEdit(TLocalDownloadinfo &record, const TEdit &edit);
  void AddressChecked(const TAddressFacts &facts);

  TDownloadSystem &system_;
  const TConstants &words_;
  TTranslate translate_;
  TThemeColors theme_;
  std::string home_;
  std::string identity_;
  TAddressCheckStart checkAddress_;
  std::shared_ptr<void> check_;    // the check under way
  std::shared_ptr<void> finished_; // the last one, which answered from inside itself: kept a while
  TEdit pending_;
};

} // namespace velmora
