/*
 * Drives one download: it owns the mirror list, the slots that each fetch one byte range into a
 * part file, and the record whose status and layout it keeps. The first slot makes the size
 * request. Once both the size and resume support are known, the layout splits into up to NumParts
 * slots, or it is rebuilt from part files left on disk. Every slot reports through SlotChange,
 * which moves failing slots to other mirrors, hands finished connections to idle or newly cut
 * parts, merges unstarted neighbours, and starts over when the file changed on the server.
 * FinishIfComplete hands the download to OnAllPartsDone at most once.
 */
#include "engine/Downloader.h"

#include "engine/PartFile.h"
#include "engine/PartLayout.h"
#include "platform/Tick.h"
#include "shell/ReportError.h"
#include "store/SettingDefinitions.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Number of samples the speed meter keeps.
constexpr int32_t kSpeedSamples = 200;
// Period for UpdateTimer; each tick takes a speed sample and fires OnUpdate.
constexpr uint32_t kUpdateInterval = 100;
// Passed to the ping system as its count limit when it is created.
constexpr int32_t kMaxSimPings = 8;

} // namespace

// All slots share one rate limit made from the record's SpeedLimit. requestedParts_ keeps the part
// count that was asked for, and NumParts returns to it when the download starts again from zero.
TDownloader::TDownloader(const TDownloaderContext &context, TLocalDownloadinfo &Info_, int32_t NumberOfParts,
                         bool UseLocalMirrorList_, bool StartNow_)
    : context_(context), slotContext_{context.Words, context.Factory,
                                      context.Loop,  context.Clock,
                                      &Info_.Extras, std::make_shared<TRateLimit>(Info_.Extras.SpeedLimit),
                                      Info_.Url.Url},
      Info(Info_), Slots(slotContext_), ResumeText(context.Words.Unknown), StartNow(StartNow_),
      Speed(kSpeedSamples, context.Clock, context.DecimalSeparator), NumParts(NumberOfParts),
      UseLocalMirrorList(UseLocalMirrorList_), UpdateTimer(context.Loop), requestedParts_(NumberOfParts) {
  GuardedVoid("constructor TDownloader.Create", [&] {
    SetRecordStatus(context_.Words.ContactingHost, kStatusCodeConnecting);
    TFileMirror *own = MirrorList.Add(std::make_unique<TFileMirror>(Info.Url.Url));
    if (context_.Mirrors.PingSystems != nullptr) {
      PingSystem = context_.Mirrors.PingSystems->CreatePingSystem(
          kMaxSimPings, [this](TFileMirror &mirror) { PingedMirror(mirror); });
      PingSystem->AddMirror(*own);
    }

    // This is the slot that makes the size request. Its end byte of 0 stays until a layout sets
    // the real end.
    TPartDownloadSlot &first = Slots.NewSlot();
    first.StartByte = 0;
    first.EndByte = 0;
    first.OnChange = [this](TPartDownloadSlot &slot, TPartDownloaderState state) { SlotChange(slot, state); };
    first.PartFileName = PartFileName(Info.TempFileName, 0);
    first.SetMirror(own);
    if (UseLocalMirrorList)
      LookUpLocalMirrors(first);

    // Without part files there is nothing to rebuild: the download starts again with the size
    // request, which the layout then follows.
    if (Info.NumOfParts != -1 && ListPartFiles(Info.TempFileName).empty())
      Info.NumOfParts = -1;
    // Parts found complete here are handed on by StartDownload: nobody listens to the events yet.
    if (Info.NumOfParts == -1)
      first.Start();
    else
      LayOutParts();
  });
}

// Waiting slots are dropped from the site list first. Then the ping system, whose callback
// captures this, is destroyed, and then the timer is stopped.
TDownloader::~TDownloader() {
  ForgetWaitingSlots();
  // Reports of pings and parts still under way must find nothing of this download.
  PingSystem.reset();
  UpdateTimer.stop();
}

void TDownloader::ForgetWaitingSlots() {
  if (context_.Sites != nullptr)
    context_.Sites->RemoveWaitingSlotsOf(*this);
}

// Each mirror found moves into MirrorList, ordered by the statistics when there are any. The one
// with the download's own URL also becomes the first slot's mirror, and pinging starts only once
// all are in the list.
void TDownloader::LookUpLocalMirrors(TPartDownloadSlot &first) {
  if (context_.Mirrors.LocalMirrorList == nullptr)
    return;
  TMirrorList found = context_.Mirrors.LocalMirrorList->GetMirrors(Info.Url.Url);
  if (context_.Mirrors.Statistics != nullptr)
    context_.Mirrors.Statistics->OrderMirrors(found);
  std::vector<TFileMirror *> added;
  while (found.Count() > 0) {
    TFileMirror *mirror = MirrorList.Add(found.Extract(0));
    if (mirror->Url.Url == Info.Url.Url)
      first.SetMirror(mirror);
    added.push_back(mirror);
  }
  if (PingSystem)
    for (TFileMirror *mirror : added)
      PingSystem->AddMirror(*mirror);
}

void TDownloader::AddMirror(const std::string &url) {
  GuardedVoid("procedure TDownloader.AddMirror(Url : string)", [&] {
    // A URL that is already listed is ignored, so it is not added or pinged a second time.
    if (MirrorList.GetMirror(url) != nullptr)
      return;
    TFileMirror *mirror = MirrorList.Add(std::make_unique<TFileMirror>(url));
    if (PingSystem)
      PingSystem->AddMirror(*mirror);
  });
}

void TDownloader::SetRecordStatus(const std::string &status, TStatusCode image) {
  Info.SetStatus(status);
  Info.StatusImage = image;
}

void TDownloader::Fail(const std::string &text) {
  ErrorText = text;
  SetRecordStatus(text, kStatusCodeError);
  if (OnDownloadError)
    OnDownloadError(*this);
}

void TDownloader::SaveLayout() {
  // The slot count is stored as the part count, so a later start rebuilds the same layout from the
  // part files. A failed save is only reported.
  Info.NumOfParts = Slots.NumberOfSlots();
  const platform::FileResult saved = Info.SaveDatFile();
  if (!saved)
    ReportError("procedure TDownloader.SaveLayout", saved.error);
}

void TDownloader::StartDownload() {
  GuardedVoid("procedure TDownloader.StartDownload", [&] {
    // A download whose parts are all on disk goes straight to the join, without the timer or
    // OnStartDownload.
    if (AllPartsDone() && !Info.LocalFileName.empty()) {
      FinishIfComplete();
      return;
    }
    if (MirrorList.GetMirror(Info.Url.Url) == nullptr)
      MirrorList.Add(std::make_unique<TFileMirror>(Info.Url.Url));
    UpdateTimer.start(kUpdateInterval, true, [this] { OnUpdateTimer(); });
    if (OnStartDownload)
      OnStartDownload(*this);
  });
}

void TDownloader::OnUpdateTimer() {
  GuardedVoid("procedure TDownloader.OnUpdateTimer(Sender : TObject)", [&] {
    // Sampled from the sum over all slots, so finished parts still count.
    Speed.Update(TransferCount());
    if (OnUpdate)
      OnUpdate(*this);
  });
}

void TDownloader::Abort() {
  GuardedVoid("procedure TDownloader.Abort", [&] {
    // The flag is set before the slots stop, so the OnSlotDone reports this causes skip the server
    // statistics and the resplit; Pause does the same with Paused.
    Aborted = true;
    ForgetWaitingSlots();
    Slots.AbortAll();
    if (OnAbort)
      OnAbort(*this);
  });
}

void TDownloader::Pause() {
  GuardedVoid("procedure TDownloader.Pause", [&] {
    Paused = true;
    ForgetWaitingSlots();
    Slots.PauseAll();
    if (OnPause)
      OnPause(*this);
  });
}

void TDownloader::RestartDownload() {
  GuardedVoid("procedure TDownloader.RestartDownload", [&] {
    ++RestartCount;
    RetryAfter = 0;
    SetRecordStatus(context_.Words.ContactingHost, kStatusCodeConnecting);
    for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i) {
      TPartDownloadSlot *slot = Slots.GetSlot(i);
      // Finished slots are left alone. The others start again and may ask for credentials once
      // more, because AuthTried is cleared.
      if (slot->StatusState == TStatusState::Done)
        continue;
      slot->AuthTried = false;
      slot->Start();
    }
  });
}

void TDownloader::CheckSlotsForTimeOut(uint32_t CurrentTick) {
  GuardedVoid("procedure TDownloader.CheckSlotsForTimeOut(CurrentTick : Cardinal)", [&] {
    const int32_t timeOut = ReadSetting(context_.Settings, setting::TimeOutTime);
    const int32_t mirrorTimeOut = ReadSetting(context_.Settings, setting::MirrorTimeOutTime);
    // A time-out may change the list of slots, so walk a copy.
    std::vector<TPartDownloadSlot *> slots;
    slots.reserve(static_cast<size_t>(std::max(Slots.NumberOfSlots(), 0)));
    for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i)
      slots.push_back(Slots.GetSlot(i));
    for (TPartDownloadSlot *slot : slots) {
      TPartDownloader *part = slot->PartDownloader();
      // Slots without a transfer, and those waiting for the server, are never timed out.
      if (part == nullptr || part->WaitingForServer())
        continue;
      const uint32_t limit =
          TimeOutLimit(part->State, Slots.NumberOfSlots() == 1, static_cast<uint32_t>(timeOut),
                       static_cast<uint32_t>(mirrorTimeOut));
      const uint32_t elapsed = platform::TicksBetween(part->LastActivityTick, CurrentTick);
      // An elapsed time of 0 or a limit of 0 never times out a slot; only going strictly past the
      // limit does.
      if (elapsed != 0 && limit > 0 && elapsed > limit)
        part->TimeOut();
    }
  });
}

std::string TDownloader::TimeLeft() const {
  // With no known size (0 or -1) no estimate is made.
  if (Info.FileSize > 0)
    return Speed.TimeLeft(Info.FileSize - TransferCount());
  return "N/A";
}

int64_t TDownloader::TransferCount() const {
  int64_t total = 0;
  for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i)
    total += Slots.GetSlot(i)->TransferCount();
  return total;
}

bool TDownloader::AllPartsDone() const {
  // unsizedPartDone_ lets a download of unknown length count as done once its single part ended
  // well.
  return Guarded("function TDownloader.AllPartsDone : boolean",
                 [&] { return velmora::AllPartsDone(Info.TempFileName, Info.FileSize, unsizedPartDone_); });
}

void TDownloader::FinishIfComplete() {
  // Runs at most once, because handedToJoin_ blocks repeats. Without a local file name it waits
  // for a later call.
  if (handedToJoin_ || Info.LocalFileName.empty() || !AllPartsDone())
    return;
  // Parts that finished in the same moment have every byte on disk but have not reported yet:
  // they end here, so that nothing touches a part file while the parts are joined.
  for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i)
    Slots.GetSlot(i)->ReleasePartDownloader();
  handedToJoin_ = true;
  Info.StatusImage = kStatusCodeDone;
  if (OnAllPartsDone)
    OnAllPartsDone(*this);
}

void TDownloader::CreateParts() {
  GuardedVoid("procedure TDownloader.CreateParts", [&] {
    if (AllPartsDone() && !Info.LocalFileName.empty()) {
      FinishIfComplete();
      return;
    }
    LayOutParts();
  });
}

void TDownloader::LayOutParts() {
  // A fresh layout is made when none was saved or the part files are gone; otherwise the parts on
  // disk are read back.
  if (Info.NumOfParts == -1 || ListPartFiles(Info.TempFileName).empty())
    FreshLayout();
  else
    RebuildLayout();
}

void TDownloader::FreshLayout() {
  TPartDownloadSlot &first = *Slots.GetSlot(0);
  TFreshLayoutInput input;
  input.TempFileName = Info.TempFileName;
  input.FileSize = Info.FileSize;
  // Bytes the size request already fetched are passed on, so the plan's first part accounts for
  // them.
  input.AlreadyFetched = first.TransferCount();
  input.NumParts = NumParts;
  input.SmallestSplitSize = ReadSetting(context_.Settings, setting::SmallestSplitSize);
  const std::vector<TPartPlan> plan = velmora::FreshLayout(input);
  if (plan.empty())
    return;
  // The first slot keeps its transfer and only gets a new end. Each later plan entry becomes a new
  // slot.
  first.SetPartDownloaderEndByte(plan.front().EndByte);
  std::vector<TPartDownloadSlot *> added;
  for (std::size_t i = 1; i < plan.size(); ++i) {
    TPartDownloadSlot &slot = Slots.NewSlot();
    slot.OnChange = [this](TPartDownloadSlot &s, TPartDownloaderState state) { SlotChange(s, state); };
    slot.StartByte = plan[i].StartByte;
    slot.EndByte = plan[i].EndByte;
    slot.PartFileName = plan[i].PartFileName;
    slot.FileSize = Info.FileSize;
    // A part file that cannot be created is only reported; the slot is still added and started.
    if (!CreatePartFile(slot.PartFileName))
      ReportError("Couldn't open part file.");
    // Chosen while the earlier slots hold theirs, so the parts spread over the mirrors.
    slot.SetMirror(ChooseMirror());
    added.push_back(&slot);
  }
  for (TPartDownloadSlot *slot : added)
    slot->Start();
}

void TDownloader::RebuildLayout() {
  const std::vector<TPartPlan> plan =
      velmora::RebuildLayout(Info.TempFileName, ListPartFiles(Info.TempFileName), Info.FileSize);
  // NumParts takes the count found on disk, which may differ from the one asked for.
  NumParts = static_cast<int32_t>(plan.size());
  TPartDownloadSlot &first = *Slots.GetSlot(0);
  first.SetPartDownloaderEndByte(plan.front().EndByte);
  // TransferCountCache carries the bytes already in each part file, so progress counts them before
  // any transfer.
  first.TransferCountCache = plan.front().TransferCountCache;
  first.FileSize = Info.FileSize;
  for (std::size_t j = 1; j < plan.size(); ++j) {
    TPartDownloadSlot &slot = Slots.NewSlot();
    slot.OnChange = [this](TPartDownloadSlot &s, TPartDownloaderState state) { SlotChange(s, state); };
    slot.StartByte = plan[j].StartByte;
    slot.EndByte = plan[j].EndByte;
    slot.PartFileName = plan[j].PartFileName;
    slot.TransferCountCache = plan[j].TransferCountCache;
    slot.FileSize = Info.FileSize;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    TPartDownloadSlot &slot = *Slots.GetSlot(static_cast<int32_t>(i));
    // Complete parts get no mirror and are marked done without a connection; only the other parts
    // start.
    if (plan[i].Complete) {
      slot.SetMirror(nullptr);
      slot.SetStatus(TStatusState::Done);
      continue;
    }
    slot.SetMirror(ChooseMirror());
    slot.Start();
  }
}

TFileMirror *TDownloader::ChooseMirror() const {
  return Guarded("function TDownloader.ChooseMirror : TFileMirror", [&]() -> TFileMirror * {
    std::vector<TFileMirror *> candidates;
    for (const auto &mirror : MirrorList.Items())
      if (mirror->ErrorState == fmeNone)
        candidates.push_back(mirror.get());
    // A score is (slots already on the mirror + 1) × ping time. With scores 100, 30 and 40, the
    // walk passes the first (100 > 30) and returns the second (30 <= 40).
    const auto score = [&](const TFileMirror *mirror) {
      return (int64_t{Slots.NumberOfSlotsUsingFileMirror(mirror)} + 1) * int64_t{mirror->PingTime};
    };
    // The first candidate that is not worse than its successor: a walk, not a search for the best.
    for (std::size_t j = 0; j < candidates.size(); ++j)
      if (j + 1 == candidates.size() || score(candidates[j]) <= score(candidates[j + 1]))
        return candidates[j];
    // With no mirror free of errors the result is null, which callers treat as having nowhere to
    // go.
    return nullptr;
  });
}

TPartDownloadSlot *TDownloader::GetNextIdleSlot() const {
  for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i) {
    TPartDownloadSlot *slot = Slots.GetSlot(i);
    // Only a slot whose downloader was parked in pdsIdle counts; a slot without a downloader does
    // not.
    if (slot->PartDownloader() != nullptr && slot->PartDownloader()->State == pdsIdle)
      return slot;
  }
  return nullptr;
}

void TDownloader::MoveSlotToOtherMirror(TPartDownloadSlot &Slot, const std::string &failure) {
  // With a mirror to go to, the slot drops its connection and starts again there.
  if (TFileMirror *mirror = ChooseMirror()) {
    Slot.ReleasePartDownloader();
    Slot.Start(mirror);
    return;
  }
  // Without a mirror, the part is parked idle so that OnSlotDone can give it a finished
  // connection. The download fails only once every slot is idle.
  if (TPartDownloader *part = Slot.PartDownloader())
    part->State = pdsIdle;
  if (Slots.AllIdle())
    Fail(failure);
}

void TDownloader::TryToChangeSlotMirror(TPartDownloadSlot &Slot) {
  GuardedVoid("procedure TDownloader.TryToChangeSlotMirror(Slot : TPartDownloadSlot)", [&] {
    // The failed mirror is noted before the move, because moving the slot changes Slot.Mirror.
    const TFileMirror *failed = Slot.Mirror;
    // Parts moved along with it only contacted the host; the download fails with this one's text.
    const std::string failure = Slot.Status;
    MoveSlotToOtherMirror(Slot, failure);
    std::vector<TPartDownloadSlot *> others;
    for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i) {
      TPartDownloadSlot *other = Slots.GetSlot(i);
      if (other == &Slot || other->Mirror != failed)
        continue;
      // Slots on the same mirror that are done, downloading or asking for file info stay where
      // they are; the rest follow this slot.
      const TStatusState state = other->StatusState;
      if (state == TStatusState::Done || state == TStatusState::Downloading ||
          state == TStatusState::GettingFileInfo)
        continue;
      others.push_back(other);
    }
    for (TPartDownloadSlot *other : others)
      MoveSlotToOtherMirror(*other, failure);
  });
}

void TDownloader::SlotChange(TPartDownloadSlot &Slot, TPartDownloaderState State) {
  GuardedVoid("procedure TDownloader.SlotChange(Slot : TPartDownloadSlot;State : TPartDownloaderState)", [&] {
    switch (State) {
    case pdsConnecting:
      // The connecting and file-info texts never replace a status that already says downloading.
      if (Info.StatusImage != kStatusCodeDownloading)
        SetRecordStatus(context_.Words.ContactingHost, kStatusCodeConnecting);
      break;
    case pdsConnected:
      if (Info.StatusImage != kStatusCodeDownloading)
        SetRecordStatus(context_.Words.GettingFileInfo, kStatusCodeConnecting);
      break;
    case pdsAuthRequired:
      // The slot joins the site's waiting list only when the request has a handler and both the
      // site list and the slot's mirror exist.
      if (OnAuthenticationRequired) {
        if (context_.Sites != nullptr && Slot.Mirror != nullptr)
          context_.Sites->AddWaitingSlot(Slot.Mirror->Url, Slot.Realm, Slot, *this);
        OnAuthenticationRequired(*this, Slot);
      }
      break;
    case pdsFileSizeKnown:
      // A false result means the download paused, and the return skips OnSlotChange.
      if (!OnSlotFileSizeKnown(Slot))
        return;
      break;
    case pdsResumeKnown:
      if (!OnSlotResumeKnown(Slot))
        return;
      break;
    case pdsDownloading:
      // Data arriving clears the restart count.
      RestartCount = 0;
      if (Info.StatusImage != kStatusCodeDownloading)
        SetRecordStatus(context_.Words.Downloading, kStatusCodeDownloading);
      break;
    case pdsDone:
      OnSlotDone(Slot);
      break;
    case pdsRangeComplete:
      OnSlotRangeComplete(Slot);
      break;
    case pdsError:
      OnSlotError(Slot);
      break;
    case pdsPaused:
      if (Slots.AllPaused() && OnPause)
        OnPause(*this);
      break;
    default:
      break;
    }
    if (OnSlotChange)
      OnSlotChange(*this, Slot);
  });
}

bool TDownloader::OnSlotFileSizeKnown(TPartDownloadSlot &Slot) {
  // A record laid out before whose part files are gone knows its size already; it splits again.
  const bool sizeWasKnown = Info.FileSize != 0;
  if (!sizeWasKnown)
    Info.FileSize = Slot.FileSize;
  // Slots other than the first only fill in a size that was still unknown.
  if (&Slot != Slots.GetSlot(0))
    return true;
  if (!sizeWasKnown)
    TakeFirstReplyFacts(Slot);
  if (!sizeWasKnown) {
    if (OnFileSizeRequestDone)
      OnFileSizeRequestDone(*this);
    // The size request ends here with a pause when resume support is already known and the
    // download should not start now. Whichever of this and OnSlotResumeKnown comes second pauses
    // or splits, since each checks the other's fact.
    if (ResumeSupported != rsUnknown && !StartNow) {
      Pause();
      return false;
    }
  } else if (!StartNow) {
    return true;
  }
  // Splitting needs resume support and fewer slots than NumParts; with NumParts 4 and one slot,
  // CreateParts lays out the rest.
  if (ResumeSupported == rsYes && Slots.NumberOfSlots() < NumParts)
    SplitAfterSizeRequest();
  return true;
}

bool TDownloader::OnSlotResumeKnown(TPartDownloadSlot &Slot) {
  // Only the first report of resume support counts.
  if (ResumeSupported != rsUnknown)
    return true;
  const TPartDownloader *part = Slot.PartDownloader();
  if (part == nullptr)
    return true;
  ResumeSupported = part->ResumeSupported;
  ResumeText = part->ResumeText;
  if (OnResume)
    OnResume(*this);
  if (Info.FileSize != 0 && !StartNow) {
    Pause();
    return false;
  }
  // Requiring Slot.FileSize > 0 keeps a file of unknown length in one part.
  if (ResumeSupported == rsYes && Slots.NumberOfSlots() < NumParts && Slot.FileSize > 0)
    SplitAfterSizeRequest();
  return true;
}

void TDownloader::TakeFirstReplyFacts(const TPartDownloadSlot &Slot) {
  const TPartDownloader *part = Slot.PartDownloader();
  if (part == nullptr)
    return;
  ServerFileName = part->ServerFileName;
  // Kept before the split, so every part asks on the condition that the file is still this one.
  if (part->SendValidators) {
    Info.Extras.ETag = part->ReplyETag;
    Info.Extras.LastModified = part->ReplyLastModified;
  }
}

void TDownloader::StartAgainFromZero() {
  // Past kMaxFileChanges, the download fails instead of starting over.
  if (++fileChanges_ > kMaxFileChanges) {
    Fail(context_.Words.FileChangedOnServer);
    return;
  }
  // Slots are visited from the last one down, so deleting a slot never shifts one not yet visited.
  // Slot 0 stays and makes the new size request.
  for (int32_t i = Slots.NumberOfSlots() - 1; i >= 0; --i) {
    TPartDownloadSlot &slot = *Slots.GetSlot(i);
    slot.ReleasePartDownloader();
    if (i == 0)
      continue;
    if (context_.Sites != nullptr)
      context_.Sites->RemoveWaitingSlot(slot);
    if (OnSlotDelete)
      OnSlotDelete(*this, slot);
    Slots.DeleteSlot(i);
  }
  // Every part file of the record is deleted, not only those that belong to the slots.
  for (const TPartFileEntry &entry : ListPartFiles(Info.TempFileName))
    DeletePartFile(entry.FileName);
  // Mirrors that reported the change may serve the new file.
  for (const auto &mirror : MirrorList.Items())
    if (mirror->ErrorState == fmeFileChanged)
      mirror->ErrorState = fmeNone;
  TPartDownloadSlot &first = *Slots.GetSlot(0);
  first.SetPartDownloaderEndByte(0);
  first.TransferCountCache = 0;
  first.FileSize = 0;
  Info.FileSize = 0;
  Info.Extras.ETag.clear();
  Info.Extras.LastModified.clear();
  NumParts = requestedParts_;
  ResumeSupported = rsUnknown;
  ResumeText = context_.Words.Unknown;
  unsizedPartDone_ = false;
  // Saved only after the part files are gone: a record without validators must never meet old bytes.
  Info.NumOfParts = -1;
  if (const platform::FileResult saved = Info.SaveDatFile(); !saved)
    ReportError("procedure TDownloader.StartAgainFromZero", saved.error);
  SetRecordStatus(context_.Words.FileChangedOnServer, kStatusCodeConnecting);
  if (OnFileChanged)
    OnFileChanged(*this);
  first.Start(ChooseMirror());
}

void TDownloader::SplitAfterSizeRequest() {
  CreateParts();
  SaveLayout();
}

void TDownloader::OnSlotDone(TPartDownloadSlot &Slot) {
  // Reports that arrive after the hand-over to the join are ignored.
  if (handedToJoin_)
    return;
  // Server statistics come only from parts that ended on their own with a measured rate.
  if (!Aborted && !Paused && Slot.AverageRate > 0 && Slot.Mirror != nullptr && OnServerStat)
    OnServerStat(Slot.Mirror->Url.ServerName(), Slot.AverageRate);
  Slot.ResizePartFile();
  if (TPartDownloadSlot *idle = GetNextIdleSlot()) {
    // The finished connection goes on with a part that has no usable mirror of its own.
    TFileMirror *mirror = Slot.Mirror;
    idle->SetPartDownloader(Slot.TakePartDownloader());
    idle->Start(mirror);
    return;
  }
  // With no idle slot, the connection may take over part of a running range. A paused or aborted
  // download never resplits.
  if (!Aborted && !Paused && Resplit(Slot))
    return;
  // A part without an end is the whole of a file of unknown length: its transfer says it ended
  // well. Kept, since the Save As choice may still be open and the download end later.
  if (Slots.NumberOfSlots() == 1 && Slot.EndByte <= 0)
    unsizedPartDone_ = true;
  Slot.ReleasePartDownloader();
  FinishIfComplete();
}

TPartDownloadSlot *TDownloader::LargestRunningPart(const TPartDownloadSlot &finished) const {
  TPartDownloadSlot *largest = nullptr;
  int64_t mostLeft = 0;
  for (int32_t i = 0; i < Slots.NumberOfSlots(); ++i) {
    TPartDownloadSlot *slot = Slots.GetSlot(i);
    const TPartDownloader *part = slot->PartDownloader();
    // Only downloading parts with a known end can give up a range. On a tie, the earlier slot is
    // kept.
    if (slot == &finished || part == nullptr || part->State != pdsDownloading || slot->EndByte <= 0)
      continue;
    // Ends are inclusive: StartByte 1000, EndByte 1999 and 400 bytes received leave 1999 - 1400 +
    // 1 = 600.
    const int64_t left = slot->EndByte - (slot->StartByte + part->Received) + 1;
    if (left > mostLeft) {
      mostLeft = left;
      largest = slot;
    }
  }
  return largest;
}

bool TDownloader::Resplit(TPartDownloadSlot &Slot) {
  // A cut needs resume support and a known size.
  if (ResumeSupported != rsYes || Info.FileSize <= 0)
    return false;
  TPartDownloadSlot *running = LargestRunningPart(Slot);
  if (running == nullptr)
    return false;
  const TPartDownloader &part = *running->PartDownloader();
  const uint64_t now = context_.Clock ? context_.Clock() : platform::MonotonicMilliseconds();
  const uint64_t elapsed = now - running->StartTime;
  // Bytes per second since the slot started: 500000 bytes over 2000 ms give 250000.
  const int64_t rate =
      elapsed > 0 ? (part.Received - running->BytesAtStart) * 1000 / static_cast<int64_t>(elapsed) : 0;
  // ResplitPoint picks the cut from the position, the end and the rate; no value means no cut is
  // made.
  const std::optional<int64_t> cut = ResplitPoint(running->StartByte + part.Received, running->EndByte, rate);
  // The finished slot's own mirror is reused while it has no error; otherwise ChooseMirror picks
  // one.
  TFileMirror *mirror =
      Slot.Mirror != nullptr && Slot.Mirror->ErrorState == fmeNone ? Slot.Mirror : ChooseMirror();
  if (!cut || mirror == nullptr)
    return false;
  const int64_t end = running->EndByte;
  // The running part stops before the cut first, so that no byte is ever written into two files;
  // a crash after the new part file exists leaves a layout the rebuild reads as two parts.
  running->SetPartDownloaderEndByte(*cut - 1);
  // The new slot goes right after the running one, so the slots stay in byte order. Its part file
  // is named by the cut offset.
  TPartDownloadSlot &added = Slots.InsertSlot(Slots.IndexOf(running) + 1);
  added.OnChange = [this](TPartDownloadSlot &s, TPartDownloaderState state) { SlotChange(s, state); };
  added.StartByte = *cut;
  added.EndByte = end;
  added.PartFileName = PartFileName(Info.TempFileName, *cut);
  added.FileSize = Info.FileSize;
  if (!CreatePartFile(added.PartFileName))
    ReportError("Couldn't open part file.");
  ++NumParts;
  SaveLayout();
  // The finished part's connection goes on with the new range.
  added.SetPartDownloader(Slot.TakePartDownloader());
  added.Start(mirror);
  return true;
}

void TDownloader::OnSlotRangeComplete(TPartDownloadSlot &Slot) {
  const int32_t index = Slots.IndexOf(&Slot);
  TPartDownloadSlot *next = Slots.GetSlot(index + 1);
  // Merging needs a next slot that has not started: not done, not downloading, and with no bytes
  // yet.
  if (index >= 0 && next != nullptr && next->StatusState != TStatusState::Done &&
      next->StatusState != TStatusState::Downloading && next->TransferCount() == 0) {
    // The running transfer simply goes on into the neighbour's range.
    next->ReleasePartDownloader();
    DeletePartFile(next->PartFileName);
    Slot.SetPartDownloaderEndByte(next->EndByte);
    if (context_.Sites != nullptr)
      context_.Sites->RemoveWaitingSlot(*next);
    if (OnSlotDelete)
      OnSlotDelete(*this, *next);
    Slots.DeleteSlot(index + 1);
    --NumParts;
    SaveLayout();
  }
  // The part is set back to downloading whether or not it took over a range. Without a merge it
  // goes on past its own range's end.
  if (TPartDownloader *part = Slot.PartDownloader())
    part->State = pdsDownloading;
}

void TDownloader::OnSlotError(TPartDownloadSlot &Slot) {
  const TPartDownloader *part = Slot.PartDownloader();
  if (part != nullptr)
    RetryAfter = std::max(RetryAfter, part->RetryAfter);
  if (part != nullptr && part->ErrorState == fmeFileChanged) {
    StartAgainFromZero();
    return;
  }
  const TPartDownloadSlot *first = Slots.GetSlot(0);
  // A part on the first slot's host that finds resume unsupported overrides an earlier yes.
  // OnResume runs only when the result became no.
  if (part != nullptr && ResumeSupported == rsYes && part->ErrorState == fmeResumeNotSupported &&
      first != nullptr && first->Mirror != nullptr && part->Url.Host == first->Mirror->Url.Host) {
    ResumeSupported = part->ResumeSupported;
    ResumeText = part->ResumeText;
    if (ResumeSupported == rsNo && OnResume)
      OnResume(*this);
  }
  // With no known size there is no layout to move the part within, so the slot's status becomes
  // the failure.
  if (Info.FileSize == 0) {
    Fail(Slot.Status);
    return;
  }
  TryToChangeSlotMirror(Slot);
}

void TDownloader::PingedMirror(TFileMirror &mirror) {
  GuardedVoid("procedure TDownloader.OnPingedMirror(FileMirror : TFileMirror)", [&] {
    // A mirror that is no longer listed is ignored. Otherwise it goes back in at its sorted place,
    // and that index is reported.
    std::unique_ptr<TFileMirror> taken = MirrorList.Extract(&mirror);
    if (!taken)
      return;
    const int32_t index = MirrorList.InsertSorted(std::move(taken));
    if (OnPingedMirror)
      OnPingedMirror(*this, mirror, index);
  });
}

} // namespace velmora
