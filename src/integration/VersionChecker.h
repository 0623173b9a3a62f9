#pragma once

#include "management/ShellLifecycle.h"
#include "net/ByteStream.h"
#include "net/HttpProt.h"
#include "platform/Environment.h"
#include "platform/EventLoop.h"
#include "shell/Constants.h"
#include "store/Registry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The first line of the version file, cut at "#": the version, the address of the new version and
// what is new. Only a first field that is a decimal number (digits, at most one point) makes one.
struct TVersionAnnouncement {
  std::string Version;
  double Number = 0;
  std::string Url;
  std::string News; // control characters removed
};
std::optional<TVersionAnnouncement> ParseVersionFile(std::string_view body);

// Whether version (a decimal number) is newer than ours; 1.410 equals 1.41.
bool IsNewerVersion(double version, std::string_view ours = VELMORA_VERSION);

// Days since 1899-12-30 of a calendar day, in 64 bits.
int64_t DayNumber(std::chrono::year_month_day day);

// What the check shows and does; the window implements it.
class IVersionCheckUi {
public:
  virtual ~IVersionCheckUi() = default;
  // A Yes/No question that returns at once (no nested loop: downloads go on while it is open) and
  // answers later, true only for Yes. The text is plain, never markup.
  virtual void AskNewVersion(const std::string &question, std::function<void(bool)> answer) = 0;
  virtual void ShowStatus(const std::string &text) = 0;
  virtual void AddDownload(const std::string &url) = 0;
  virtual void OpenInBrowser(const std::string &url) = 0;
};

struct TVersionCheckerContext {
  platform::EventLoop &Loop;
  TSettingsStore &Settings;
  platform::Environment Environment; // the system proxy, the default of the proxy settings
  TTranslate Translate;
  IVersionCheckUi &Ui;
  TByteStreamFactory Streams = MakeTcpStream;
};

// Asks the product's site whether a newer version exists: fetches the version file at the hidden
// setting "VersionCheckURL" (at most 4 KiB of it) on the loop and, when it announces a newer
// version, asks whether to fetch it. A failed fetch, a reply other than 2xx or a first field that
// is no number leave no trace.
class TVersionChecker {
public:
  static constexpr std::size_t kMaxBodyBytes = 4096;

  explicit TVersionChecker(TVersionCheckerContext context);
  ~TVersionChecker();
  TVersionChecker(const TVersionChecker &) = delete;
  TVersionChecker &operator=(const TVersionChecker &) = delete;

  // Starts the fetch and returns at once; a check already running goes on instead.
  void CheckNewVersions();
  // The start-up check: when "CheckForUpdates" is on and the day is due, starts it and stores
  // today. Returns whether it started.
  bool CheckAtStartup(int64_t today);
  bool Running() const { return client_ != nullptr; }

private:
  void GetPageRequestDone(THttpCli &sender, uint16_t error);
  void Announce(const TVersionAnnouncement &announcement);
  void TakeAnswer(const TVersionAnnouncement &announcement, bool yes);

  TVersionCheckerContext context_;
  std::unique_ptr<THttpCli> client_;
  std::unique_ptr<platform::LoopTimer> limit_;
  std::string body_;
  bool bodyCut_ = false; // a 2xx body reached the limit and the request was stopped there
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmora
