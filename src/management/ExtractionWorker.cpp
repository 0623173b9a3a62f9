#include "management/ExtractionWorker.h"

#include "platform/WorkerThreads.h"
#include "shell/ReportError.h"

#include <system_error>
#include <utility>

namespace velmora {

namespace {

std::atomic<bool> extractionRunning{false};

} // namespace

std::string ExtractionFailureText(const TExtractReport &report, const TTranslate &translate) {
  if (report.Succeeded())
    return std::string();
  return translate("Extraction failed:") + " " + translate(report.ErrorText()) + "\n" +
         translate("Files extracted:") + " " + std::to_string(report.Extracted);
}

// What the loop thread and the extracting thread share; the worker may go first.
struct TExtractionWorker::TChannel {
  explicit TChannel(platform::EventLoop &eventLoop) : loop(&eventLoop) {}

  // Runs callback on the loop thread unless the worker has gone by then.
  void Post(const std::shared_ptr<TChannel> &self, std::function<void()> callback) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (loop == nullptr)
      return;
    loop->post([self, callback = std::move(callback)] {
      if (self->Open())
        callback();
    });
  }
  bool Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    return loop != nullptr;
  }
  void Cut() {
    cancel = true;
    const std::lock_guard<std::mutex> lock(mutex);
    loop = nullptr;
  }

  std::mutex mutex;
  platform::EventLoop *loop;
  std::atomic<bool> cancel{false};
};

TExtractionWorker::TExtractionWorker(platform::EventLoop &loop) : loop_(loop) {}

TExtractionWorker::~TExtractionWorker() {
  if (channel_)
    channel_->Cut();
}

bool TExtractionWorker::Busy() { return extractionRunning.load(); }

void TExtractionWorker::Cancel() {
  if (channel_)
    channel_->cancel = true;
}

bool TExtractionWorker::Start(std::function<TOutcome(const TExtractOptions &)> work, TProgress progress) {
  bool expected = false;
  if (running_ || !extractionRunning.compare_exchange_strong(expected, true))
    return false;
  if (channel_)
    channel_->Cut();
  auto channel = std::make_shared<TChannel>(loop_);
  // Callbacks posted by the thread reach this worker only while the channel is open, and it is
  // cut (on the loop thread) before the worker goes.
  try {
    platform::StartWorker([channel, self = this, work = std::move(work)] {
      TExtractOptions options;
      options.Cancel = &channel->cancel;
      int lastPercent = -1;
      options.OnProgress = [&](int percent) {
        if (percent == lastPercent)
          return;
        lastPercent = percent;
        channel->Post(channel, [self, percent] {
          if (self->progress_)
            self->progress_(percent);
        });
      };
      TOutcome outcome = work(options);
      // The extraction counts as running until its outcome is handled on the loop thread, so a
      // second one started in between is refused; a worker gone by then leaves the outcome unread.
      const std::lock_guard<std::mutex> lock(channel->mutex);
      if (channel->loop == nullptr) {
        extractionRunning = false;
        return;
      }
      channel->loop->post([channel, self, outcome = std::move(outcome)]() mutable {
        if (channel->Open())
          self->Finish(std::move(outcome));
        else
          extractionRunning = false;
      });
    });
  } catch (const std::system_error &) {
    extractionRunning = false;
    return false;
  }
  channel_ = std::move(channel);
  progress_ = std::move(progress);
  running_ = true;
  return true;
}

void TExtractionWorker::Finish(TOutcome outcome) {
  GuardedVoid("procedure TExtractionWorker.Finish", [&] {
    running_ = false;
    extractionRunning = false;
    progress_ = nullptr;
    // The callback may end the worker's owner; nothing of the worker is used after it.
    if (outcome.ForInstall) {
      auto done = std::exchange(installDone_, nullptr);
      reportDone_ = nullptr;
      if (done)
        done(std::move(outcome.Install));
    } else {
      auto done = std::exchange(reportDone_, nullptr);
      installDone_ = nullptr;
      if (done)
        done(std::move(outcome.Install.Report));
    }
  });
}

bool TExtractionWorker::Extract(const std::string &archive, const std::string &folder, TProgress progress,
                                std::function<void(TExtractReport)> done) {
  if (!Start(
          [archive, folder](const TExtractOptions &options) {
            TOutcome outcome;
            outcome.Install.Report = ExtractArchive(archive, folder, "*.*", options);
            return outcome;
          },
          std::move(progress)))
    return false;
  reportDone_ = std::move(done);
  return true;
}

bool TExtractionWorker::ExtractForInstall(const std::string &archive, TProgress progress,
                                          std::function<void(TInstallExtraction)> done) {
  if (!Start(
          [archive](const TExtractOptions &options) {
            TOutcome outcome;
            outcome.Install = velmora::ExtractForInstall(archive, options);
            outcome.ForInstall = true;
            return outcome;
          },
          std::move(progress)))
    return false;
  installDone_ = std::move(done);
  return true;
}

} // namespace velmora
