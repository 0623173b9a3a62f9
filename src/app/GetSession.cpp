/*
 * Runs one download to its end on the session's own event loop and turns the outcome into an exit
 * code. Run checks the address, then finds or creates the record; with -o it may take over an
 * unfinished download from another address. It then locks the record, applies the command line's
 * extras and starts a TDownloader whose callbacks are set by Attach. When all parts are done,
 * OnAllPartsDone starts TCombineParts, whose result reaches OnFilesCombined and then the optional
 * zip extraction. Errors, interrupts and that result all end in Finish, which stops the loop so
 * Run can return the stored code.
 */
#include "app/GetSession.h"

#include "app/SmallFetch.h"
#include "engine/AddressProbe.h"
#include "engine/Cookies.h"
#include "engine/FileChecksum.h"
#include "management/FileNames.h"
#include "platform/Environment.h"
#include "platform/FileContents.h"
#include "platform/Tick.h"
#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "store/GeneralFunctions.h"
#include "store/IndependentGeneralFunctions.h"
#include "store/RecordSettings.h"
#include "store/SettingDefinitions.h"
#include "unzip/Unzip.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace velmora {

namespace {

constexpr uint32_t kProgressInterval = 250;
constexpr uint32_t kTimeOutCheckInterval = 1000;
// That is 16 << 20 = 16777216 bytes, the size limit passed when reading a --load-cookies file.
constexpr uint64_t kMaxCookiesFile = uint64_t{16} << 20;

} // namespace

TGetSession::TGetSession(TAppEnvironment &app, const TGetOptions &options)
    : app_(app), options_(options), engine_(app, options), progressTimer_(loop_), timeOutTimer_(loop_),
      signals_(loop_, [this] { Interrupt(); }) {
  // Decides whether progress is redrawn on one line or printed as plain lines.
  terminal_ = isatty(STDERR_FILENO) != 0;
}

TGetSession::~TGetSession() {
  // The combiner and downloader are released before the lock, so the part files stay locked while
  // anything that uses them exists.
  combine_.reset();
  downloader_.reset();
  lock_.reset();
  progressTimer_.stop();
  timeOutTimer_.stop();
  // Part downloaders released at the end still wait in the loop.
  loop_.runOnce(0);
}

// With -o this is that path made absolute; otherwise it is the file name taken from the URL, in
// the -d folder or the current one.
std::string TGetSession::TargetFileName() const {
  if (!options_.OutputFile.empty())
    return std::filesystem::absolute(options_.OutputFile).string();
  const std::string folder = options_.Folder.empty() ? "." : options_.Folder;
  return std::filesystem::absolute(std::filesystem::path(folder) / FileNameFromUrl(TUrl(options_.Url)))
      .string();
}

void TGetSession::Save() {
  if (const platform::FileResult saved = record_->SaveDatFile(); !saved)
    std::fprintf(stderr, "velmora-get: %s\n", saved.error.c_str());
}

void TGetSession::Say(const std::string &line) {
  if (options_.Quiet)
    return;
  // On a terminal "\r\033[K" returns to the start of the line and erases it, so the message
  // replaces the progress line instead of following it.
  if (terminal_)
    std::fprintf(stderr, "\r\033[K%s\n", line.c_str());
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

void TGetSession::ShowProgress() {
  if (!downloader_ || options_.Quiet)
    return;
  const TConstants &words = app_.Words;
  const int64_t count = downloader_->TransferCount();
  const int64_t size = record_->FileSize;
  if (!terminal_) {
    // Without a terminal a line per change of the status is enough.
    if (record_->Status != lastStatus_) {
      lastStatus_ = record_->Status;
      std::fprintf(stderr, "%s\n", lastStatus_.c_str());
    }
    return;
  }
  // Counts only slots whose part downloader is downloading at this moment.
  int running = 0;
  for (int32_t i = 0; i < downloader_->Slots.NumberOfSlots(); ++i) {
    const TPartDownloader *part = downloader_->Slots.GetSlot(i)->PartDownloader();
    running += part != nullptr && part->State == pdsDownloading ? 1 : 0;
  }
  // Uses whole-number division, so 512 of 2048 bytes shows 25%; with no known size (0 or less) the
  // percent and the "of" part are left out.
  const std::string percent = size > 0 ? std::to_string(count * 100 / size) + "%" : "";
  const std::string sizeText = size > 0 ? " of " + BytesToPresentableString(size, words) : "";
  std::fprintf(stderr, "\r\033[K%s %s %s%s  %s kB/s  %s left  %d parts", record_->Status.c_str(),
               percent.c_str(), BytesToPresentableString(count, words).c_str(), sizeText.c_str(),
               downloader_->TransferRate().c_str(), downloader_->TimeLeft().c_str(), running);
}

void TGetSession::Attach(TDownloader &downloader) {
  downloader.OnAllPartsDone = [this](TDownloader &) { OnAllPartsDone(); };
  downloader.OnDownloadError = [this](TDownloader &) { OnDownloadError(); };
  // Once the file size request is done, the server's name for the file may replace the local one,
  // and the record is saved with it.
  downloader.OnFileSizeRequestDone = [this](TDownloader &) {
    TakeServerFileName();
    Save();
  };
  downloader.OnFileChanged = [this](TDownloader &) {
    // Said even when quiet: the bytes fetched before are lost, and the user should know why.
    std::fprintf(stderr, "%svelmora-get: %s\n", terminal_ ? "\r\033[K" : "",
                 app_.Words.FileChangedOnServer.c_str());
  };
  // Mirror ping times and per-host speeds go into the engine's statistics.
  downloader.OnPingedMirror = [this](TDownloader &, TFileMirror &mirror, int32_t) {
    engine_.Statistics.AddPing(mirror.Url.ServerName(), mirror.PingTime);
  };
  downloader.OnServerStat = [this](const std::string &host, int64_t rate) {
    engine_.Statistics.AddSpeed(host, rate);
  };
  downloader.OnAuthenticationRequired = [](TDownloader &, TPartDownloadSlot &slot) {
    // Nobody can be asked here: the part gives up as if the user had cancelled.
    slot.SetErrorState(fmeLoginFailed);
  };
}

void TGetSession::TakeServerFileName() {
  // Skipped with -o, where the user named the file, and when the server gave no name.
  if (!options_.OutputFile.empty() || downloader_->ServerFileName.empty())
    return;
  const std::filesystem::path current(record_->LocalFileName);
  const std::string name = SafeServerFileName(downloader_->ServerFileName, current.filename().string());
  if (name == current.filename().string())
    return;
  // Another file of that name in the folder is not the user's to lose because a server named it.
  record_->LocalFileName = GetUniqueFileName((current.parent_path() / name).string(), nullptr);
  Say("Saving as " + record_->LocalFileName);
}

bool TGetSession::Lock(const TLocalDownloadinfo &record) {
  // Another process on the same record would write into the same part files.
  TRecordLock::TAttempt locked = TRecordLock::TryLock(record.TempFileName);
  if (locked.Outcome != TRecordLock::rlLocked) {
    // An rlInUse outcome prints the translated text; any other failure prints the lock's own
    // error.
    std::fprintf(stderr, "velmora-get: %s\n",
                 locked.Outcome == TRecordLock::rlInUse ? app_.Words.InUseByAnotherProcess.c_str()
                                                        : locked.Error.c_str());
    return false;
  }
  lock_ = std::move(locked.Lock);
  return true;
}

// Only reached with -o, when an earlier record for the same target has another address. The
// earlier record is locked first, then probed at the new address. FreshAddressRefusal weighs its
// size and extras against the probe's answer, and only an empty refusal moves the record to the
// new address and makes it record_.
int TGetSession::TakeOverWithFreshAddress(std::unique_ptr<TLocalDownloadinfo> earlier) {
  if (!Lock(*earlier))
    return geFailed;
  const TUrl url(options_.Url);
  TAddressFacts facts;
  bool answered = false;
  const auto probe =
      StartRecordProbe(loop_, engine_.Factory, *earlier, url.Url,
                       static_cast<uint32_t>(ReadSetting(*app_.Settings, setting::TimeOutTime)),
                       [&](const TAddressFacts &given) {
                         facts = given;
                         answered = true;
                         loop_.stop();
                       });
  // Bounded by the probe's own time limit.
  while (!answered)
    loop_.run();
  if (const std::string refusal = FreshAddressRefusal(earlier->FileSize, earlier->Extras, facts);
      !refusal.empty()) {
    std::fprintf(stderr, "velmora-get: %s does not take over %s: %s\n", url.Url.c_str(),
                 earlier->LocalFileName.c_str(), refusal.c_str());
    // The lock is dropped on refusal, because record_ stays unset and the earlier record is
    // released when this returns.
    lock_.reset();
    return geFailed;
  }
  Say("Going on with " + earlier->LocalFileName + " from " + url.Url + " (was " + earlier->Url.Url + ")");
  TakeFreshAddress(*earlier, url.Url, facts);
  record_ = std::move(earlier);
  return geOk;
}

void TGetSession::OnAllPartsDone() {
  // Progress updates and time-out checks stop before joining, as no part is downloading any more.
  downloader_->StopUpdates();
  timeOutTimer_.stop();
  record_->SetStatus(app_.Words.CombiningFiles);
  record_->StatusImage = kStatusCodeDone;
  TCombineParts::THandlers handlers;
  handlers.OnStatus = [this](const std::string &status) { record_->SetStatus(status); };
  handlers.OnMessage = [](const std::string &message) {
    std::fprintf(stderr, "velmora-get: %s\n", message.c_str());
  };
  handlers.OnFilesCombined = [this](const TCombineOutcome &outcome) { OnFilesCombined(outcome); };
  handlers.Translate = app_.Translator->AsFunction();
  // While combine_ is set, Interrupt leaves the run alone, so the join always completes.
  combine_ =
      std::make_unique<TCombineParts>(loop_, *app_.Settings,
                                      TCombineParts::TRecord{record_->LocalFileName, record_->TempFileName,
                                                             record_->FileSize, record_->Extras.Checksum},
                                      std::move(handlers));
}

void TGetSession::OnFilesCombined(const TCombineOutcome &outcome) {
  // There are three outcomes: parts not combined gives geFailed, a checksum mismatch gives
  // geChecksumMismatch, and success gives geOk unless the extraction then fails.
  if (!outcome.Combined) {
    // The part files stay, so the same command can join them again.
    record_->SetStatus(outcome.Message.empty() ? app_.Words.CouldntConnectToHost : outcome.Message);
    record_->StatusImage = kStatusCodeError;
    Save();
    Finish(geFailed);
    return;
  }
  if (outcome.ChecksumMismatch) {
    record_->SetStatus(TStatusState::ChecksumMismatch);
    record_->StatusImage = kStatusCodeError;
    Save();
    // The mismatch is printed even when quiet, after the record has been saved with its error
    // status.
    std::fprintf(stderr, "%svelmora-get: %s\n", terminal_ ? "\r\033[K" : "",
                 ChecksumMismatchText(app_.Words.ChecksumMismatch, record_->LocalFileName, outcome).c_str());
    Finish(geChecksumMismatch);
    return;
  }
  record_->SetStatus(app_.Words.Done);
  record_->StatusImage = kStatusCodeDone;
  Save();
  Say(app_.Words.Done + ": " + record_->LocalFileName);
  Finish(Extract() ? geOk : geFailed);
}

// Returns false, before the download starts, when the cookies file or the checksum list cannot be
// read or the list has no usable line; Run then exits with geUsage.
bool TGetSession::TakeExtras(TLocalDownloadinfo &record) {
  // What the command line gives replaces what the record kept; what it leaves out stays, so a rerun
  // of a shorter command still sends and checks what the first one asked for.
  TDownloadExtras &extras = record.Extras;
  if (!options_.Headers.empty())
    extras.Headers = options_.Headers;
  if (!options_.Referer.empty())
    extras.Referer = options_.Referer;
  if (!options_.UserAgent.empty())
    extras.UserAgent = options_.UserAgent;
  if (!options_.CookiesFile.empty()) {
    std::string text;
    if (const platform::FileResult read =
            platform::ReadFileContents(options_.CookiesFile, text, kMaxCookiesFile);
        !read) {
      std::fprintf(stderr, "velmora-get: %s\n", read.error.c_str());
      return false;
    }
    TCookiesFile cookies = ReadCookiesFile(text);
    for (const std::string &warning : cookies.Warnings)
      std::fprintf(stderr, "velmora-get: %s: %s\n", options_.CookiesFile.c_str(), warning.c_str());
    extras.Cookies = std::move(cookies.Lines);
  }
  if (!options_.Checksum.empty())
    extras.Checksum = options_.Checksum;
  if (!options_.ChecksumUrl.empty()) {
    // The listing fetch receives the extras after the header, referer, user-agent and cookie
    // updates above.
    const TSmallFetch listing = FetchSmallFile(engine_.Http, extras, options_.ChecksumUrl);
    if (!listing.Error.empty()) {
      std::fprintf(stderr, "velmora-get: cannot read the checksum list %s\n", listing.Error.c_str());
      return false;
    }
    // The line is looked up by the local file's name, and the listing's own file name is passed
    // along with it.
    const TChecksumParse found =
        FindListedChecksum(listing.Body, TUrl(options_.ChecksumUrl).FileName,
                           std::filesystem::path(record.LocalFileName).filename().string());
    if (!found.Checksum) {
      std::fprintf(stderr, "velmora-get: %s\n", found.Error.c_str());
      return false;
    }
    extras.Checksum = found.Checksum->Text();
  }
  return true;
}

bool TGetSession::Extract() {
  // No --extract folder counts as success; otherwise the exit status follows the extraction
  // report.
  if (options_.ExtractFolder.empty())
    return true;
  const TExtractReport report = ExtractArchive(record_->LocalFileName, options_.ExtractFolder);
  if (!report.Succeeded()) {
    std::fprintf(stderr, "velmora-get: %s\n", report.ErrorText().c_str());
    return false;
  }
  Say(std::to_string(report.Extracted) + " entries extracted into " + options_.ExtractFolder);
  return true;
}

void TGetSession::OnDownloadError() {
  // The record is saved first, so what the downloader left in it is kept for a rerun.
  Save();
  std::string said = downloader_->ErrorText;
  // The server's retry delay is mentioned only when it is positive.
  if (downloader_->RetryAfter > 0)
    said += " (the server asks to retry in " + std::to_string(downloader_->RetryAfter) + " s)";
  std::fprintf(stderr, "%s%s\n", terminal_ ? "\r\033[K" : "", said.c_str());
  Finish(geFailed);
}

void TGetSession::Interrupt() {
  // Returning without Finish keeps the loop running until OnFilesCombined ends the run.
  if (combine_) {
    // Joining is quick and leaves nothing half done; it is allowed to finish.
    return;
  }
  if (downloader_)
    downloader_->Pause();
  // The Paused status is saved after the parts pause, so a rerun of the same command resumes from
  // the part files.
  record_->SetStatus(app_.Words.Paused);
  record_->StatusImage = kStatusCodePaused;
  Save();
  Say(app_.Words.Paused + ": run the same command again to resume");
  Finish(geInterrupted);
}

void TGetSession::Finish(int status) {
  exit_ = status;
  progressTimer_.stop();
  timeOutTimer_.stop();
  loop_.stop();
}

int TGetSession::Run() {
  const TUrl url(options_.Url);
  // The address checks come before any folder, record or lock is touched, and both failures exit
  // with geUsage.
  if (!IsDownloadableProtocol(url.Protocol)) {
    std::fprintf(
        stderr,
        "velmora-get: cannot download %s: only http://, https:// and ftp:// addresses can be downloaded\n",
        options_.Url.c_str());
    return geUsage;
  }
  if (url.Host.empty()) {
    std::fprintf(stderr, "velmora-get: cannot download %s: the address names no host\n",
                 options_.Url.c_str());
    return geUsage;
  }
  const std::string target = TargetFileName();
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (!options_.OutputFile.empty()) {
    // With -o, an unfinished download of the same target from another address is taken over;
    // --refresh-url requires such a download and fails without one.
    if (auto earlier = engine_.FindRecordFromElsewhere(options_.Url, target)) {
      if (const int status = TakeOverWithFreshAddress(std::move(earlier)); status != geOk)
        return status;
    } else if (options_.RefreshOnly) {
      std::fprintf(stderr, "velmora-get: no paused or failed download saves to %s\n", target.c_str());
      return geFailed;
    }
  }
  // Without -o the server may have named the file in an earlier run: the record is found by address.
  if (!record_)
    record_ = engine_.FindOrCreateRecord(options_.Url, target, options_.OutputFile.empty());
  TLocalDownloadinfo &record = *record_;
  // An empty part file name is reported as lack of room in the partial downloads folder.
  if (record.TempFileName.empty()) {
    std::fprintf(stderr, "velmora-get: no room for part files in %s\n",
                 PartialDownloadsDirectory(*app_.Settings, app_.Paths).c_str());
    return geFailed;
  }
  // A taken-over record is already locked, so it is not locked a second time.
  if (!lock_ && !Lock(record))
    return geFailed;
  // A NumOfParts of -1 is treated as a fresh record; any other value is announced as resuming from
  // part files.
  const bool resumed = record.NumOfParts != -1;
  if (!TakeExtras(record))
    return geUsage;
  // The record is saved before the download starts, so this command's extras are kept for a rerun.
  Save();

  const TSettingsStore &settings = *app_.Settings;
  // A -n value is clamped to the SplitParts limits; without -n the stored setting is used.
  const int32_t parts = options_.Parts ? ClampSetting(setting::SplitParts, *options_.Parts)
                                       : ReadSetting(settings, setting::SplitParts);
  downloader_ = std::make_unique<TDownloader>(engine_.DownloaderContext, record, parts,
                                              ReadSetting(settings, setting::TryLocalMirrorlist), true);
  Attach(*downloader_);
  if (options_.LimitRate)
    downloader_->SetSpeedLimit(*options_.LimitRate);
  for (const std::string &mirror : options_.Mirrors)
    downloader_->AddMirror(mirror);
  if (resumed)
    Say("Resuming " + options_.Url + " from its part files");
  downloader_->StartDownload();
  if (!combine_) { // already complete: only the join was left
    progressTimer_.start(kProgressInterval, true, [this] { ShowProgress(); });
    // CheckSlotsForTimeOut runs every tick with the current tick count, but is skipped while the
    // record shows an error.
    timeOutTimer_.start(kTimeOutCheckInterval, true, [this] {
      if (record_->StatusImage != kStatusCodeError)
        downloader_->CheckSlotsForTimeOut(platform::GetTickCount());
    });
  }
  loop_.run();
  if (terminal_ && !options_.Quiet)
    std::fprintf(stderr, "\r\033[K");
  return exit_;
}

} // namespace velmora
