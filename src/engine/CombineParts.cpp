/*
 * Joins a download's part files into the final file on a worker thread, hashes it against an
 * expected checksum when there is one, and reports progress and the outcome back on the loop
 * thread. The Shared block ties the two together. The worker posts tasks to the loop, and those
 * tasks reach the owner only while it lives. The destructor cancels the work and joins the thread.
 * After a successful join with no checksum mismatch, a virus scanner is started when the setting
 * asks for it.
 */
#include "engine/CombineParts.h"

#include "engine/FileChecksum.h"
#include "platform/CommandArguments.h"
#include "platform/Process.h"
#include "shell/ReportError.h"
#include "store/SettingDefinitions.h"

#include <atomic>
#include <stdexcept>

namespace velmora {

// What the worker and the loop thread share; it outlives whichever of them ends last.
struct TCombineParts::Shared {
  explicit Shared(platform::EventLoop &eventLoop) : loop(eventLoop) {}
  platform::EventLoop &loop;
  std::atomic<bool> cancelled{false};
  TCombineParts *owner = nullptr; // read and cleared on the loop thread only
  TCombineTexts texts;            // fixed before the worker starts
};

std::vector<std::string> VirusCheckCommand(const std::string &AntivirusExecutablePath,
                                           const std::string &AntivirusExecutableParameters,
                                           const std::string &LocalFileName) {
  std::vector<std::string> command{AntivirusExecutablePath};
  // The parameters are split like a command line and placed between the program and the file: path
  // "/usr/bin/scan", parameters "-q --no-log" and file "a.iso" give {"/usr/bin/scan", "-q",
  // "--no-log", "a.iso"}.
  for (std::string &parameter : platform::SplitCommandArguments(AntivirusExecutableParameters))
    command.push_back(std::move(parameter));
  command.push_back(LocalFileName);
  return command;
}

TCombineParts::TCombineParts(platform::EventLoop &loop, const TSettingsStore &settings, TRecord record,
                             THandlers handlers)
    : LocalFileName(std::move(record.LocalFileName)), TempFileName(std::move(record.TempFileName)),
      RemoteFileSize(record.RemoteFileSize), Checksum(std::move(record.Checksum)), settings_(settings),
      handlers_(std::move(handlers)), shared_(std::make_shared<Shared>(loop)) {
  // The owner and the texts are set before the thread starts, so the worker can read the texts
  // without a lock.
  shared_->owner = this;
  shared_->texts = TranslatedTexts(handlers_.Translate);
  // The thread keeps its own copy of the shared pointer, so the block lives on even after this
  // object is gone.
  worker_ = std::thread(&TCombineParts::Execute, shared_,
                        TPartJoinJob{LocalFileName, TempFileName, RemoteFileSize}, Checksum);
}

TCombineParts::~TCombineParts() {
  // The owner is cleared first, so tasks already posted but not yet run find no owner and do
  // nothing.
  shared_->owner = nullptr;
  shared_->cancelled = true;
  // Bounded: the worker stops before its next block.
  worker_.join();
}

TCombineTexts TCombineParts::TranslatedTexts(const TTranslate &translate) {
  TCombineTexts texts;
  if (!translate)
    return texts;
  // All five texts are translated in place; without a translator the built-in texts stay.
  for (std::string *text : {&texts.CombiningFiles, &texts.CouldntOpen, &texts.CouldntRead,
                            &texts.CouldntWrite, &texts.FilesizeMismatch})
    *text = translate(*text);
  return texts;
}

namespace {

// Hashes the joined file when a checksum is expected; the joined file stays in place either way.
void CheckJoinedFile(const TPartJoinJob &job, const std::string &checksum, const std::atomic<bool> &cancelled,
                     TCombineOutcome &outcome) {
  // A failed join or an empty checksum leaves the outcome as it is.
  if (!outcome.Combined || checksum.empty())
    return;
  outcome.ExpectedChecksum = checksum;
  const TChecksumParse expected = ParseChecksum(checksum);
  // A checksum that cannot be parsed counts as a mismatch, with the parse error as the message.
  if (!expected.Checksum) {
    outcome.ChecksumMismatch = true;
    outcome.Message = expected.Error;
    return;
  }
  const TFileHash hash = HashFile(job.LocalFileName, expected.Checksum->Algorithm, cancelled);
  // When hashing fails, the hex is empty, so the actual checksum stays empty and the outcome is a
  // mismatch with the hash error as its message.
  outcome.ActualChecksum =
      hash.Hex.empty() ? std::string() : TChecksum{expected.Checksum->Algorithm, hash.Hex}.Text();
  outcome.ChecksumMismatch = hash.Hex != expected.Checksum->Hex;
  outcome.Message = hash.Error;
}

} // namespace

std::string ChecksumMismatchText(std::string_view word, const std::string &localFileName,
                                 const TCombineOutcome &outcome) {
  // When no actual checksum was computed, the "actual" line shows the error message instead.
  return std::string(word) + ": " + localFileName + "\n  expected " + outcome.ExpectedChecksum +
         "\n  actual   " + (outcome.ActualChecksum.empty() ? outcome.Message : outcome.ActualChecksum);
}

void TCombineParts::Execute(const std::shared_ptr<Shared> &shared, const TPartJoinJob &job,
                            const std::string &checksum) {
  // Each progress step is posted as its own task holding a copy of shared, so it stays valid even
  // if the owner is gone when it runs.
  const auto onPercent = [&shared](int percent) {
    shared->loop.post([shared, percent] {
      if (shared->owner != nullptr)
        shared->owner->UpdateInfo(percent);
    });
  };
  // This is the outcome used when Guarded catches a failure inside the join or the check.
  const TCombineOutcome failed{false, shared->texts.CouldntWrite + " " + job.LocalFileName};
  TCombineOutcome outcome = Guarded(
      "procedure TCombineParts.Execute",
      [&] {
        TCombineOutcome joined = JoinParts(job, shared->texts, onPercent, shared->cancelled);
        CheckJoinedFile(job, checksum, shared->cancelled, joined);
        return joined;
      },
      failed);
  // The outcome is moved into the task and delivered only if the owner still exists on the loop
  // thread.
  shared->loop.post([shared, outcome = std::move(outcome)] {
    if (shared->owner != nullptr)
      shared->owner->OnTerminateProc(outcome);
  });
}

void TCombineParts::UpdateInfo(int percent) {
  GuardedVoid("procedure TCombineParts.UpdateInfo", [&] {
    if (handlers_.OnStatus)
      handlers_.OnStatus(shared_->texts.CombiningFiles + " (" + std::to_string(percent) + "%)");
  });
}

void TCombineParts::OnTerminateProc(const TCombineOutcome &outcome) {
  GuardedVoid("procedure TCombineParts.OnTerminateProc(Sender: TObject)", [&] {
    if (!outcome.Combined && handlers_.OnMessage)
      handlers_.OnMessage(outcome.Message);
    // Only a joined file is worth checking; a failed join leaves nothing new to scan.
    if (outcome.Combined && !outcome.ChecksumMismatch && ReadSetting(settings_, setting::VirusChecking))
      StartVirusCheck();
    // The handler may release this object; nothing of it is touched after the call.
    const auto onFilesCombined = handlers_.OnFilesCombined;
    if (onFilesCombined)
      onFilesCombined(outcome);
  });
}

void TCombineParts::StartVirusCheck() const {
  const auto started = platform::StartProgram(
      VirusCheckCommand(ReadSetting(settings_, setting::AntivirusExecutablePath),
                        ReadSetting(settings_, setting::AntivirusExecutableParameters), LocalFileName));
  // As with any program started for the user, one that is missing gives no message.
  if (!started)
    ReportError("procedure RunFile(ShellFile: string);", started.error);
}

} // namespace velmora
