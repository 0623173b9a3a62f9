#pragma once

#include "platform/EventLoop.h"
#include "shell/Constants.h"
#include "unzip/Unzip.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

// What the user is told of an extraction that did not succeed: its error and how many files came
// out before it; empty for a success.
std::string ExtractionFailureText(const TExtractReport &report, const TTranslate &translate);

// Unpacks a zip archive on a thread of its own, so the loop never waits for a big archive (every
// download would run into its time-out meanwhile). Progress and the outcome come back through the
// loop's post; destroying the worker (or Cancel) stops the extraction at its next input block and
// no callback of it runs any more. One extraction runs at a time in the whole process.
class TExtractionWorker {
public:
  using TProgress = std::function<void(int percent)>;

  explicit TExtractionWorker(platform::EventLoop &loop);
  ~TExtractionWorker();
  TExtractionWorker(const TExtractionWorker &) = delete;
  TExtractionWorker &operator=(const TExtractionWorker &) = delete;

  // Whether an extraction of any worker is running now: a second one gets the busy message.
  static bool Busy();
  bool Running() const { return running_; }

  // Every entry into folder (made with its parents). False, with nothing started, while another
  // extraction is running or no thread can be started.
  bool Extract(const std::string &archive, const std::string &folder, TProgress progress,
               std::function<void(TExtractReport)> done);
  // Into a fresh private folder, naming the setup program found there.
  bool ExtractForInstall(const std::string &archive, TProgress progress,
                         std::function<void(TInstallExtraction)> done);
  // The user's Cancel: the partial file goes and the outcome says "Stopped by the user".
  void Cancel();

private:
  struct TChannel;
  struct TOutcome {
    TInstallExtraction Install; // Install.Report is the outcome of a plain extraction too
    bool ForInstall = false;
  };
  // Claims the process-wide slot and runs work on a thread of its own.
  bool Start(std::function<TOutcome(const TExtractOptions &)> work, TProgress progress);
  void Finish(TOutcome outcome);

  platform::EventLoop &loop_;
  std::shared_ptr<TChannel> channel_;
  bool running_ = false;
  TProgress progress_;
  std::function<void(TExtractReport)> reportDone_;
  std::function<void(TInstallExtraction)> installDone_;
};

} // namespace velmora
