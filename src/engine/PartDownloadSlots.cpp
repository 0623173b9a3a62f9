/*
 * Manages the byte-range slots of one download, each holding at most one part downloader made by
 * the context's factory. A slot starts its part downloader on a mirror, becomes its OnChange
 * handler, turns each reported state into slot fields and a status, and forwards the change
 * through its own OnChange. A part downloader leaves a slot only through Release, which detaches
 * it and hands it to the event loop, so it can be dropped while its own event is still running.
 * TPartDownloadSlots keeps the slots in order and moves deleted ones to removed_ instead of
 * destroying them.
 */
#include "engine/PartDownloadSlots.h"

#include "engine/PartFile.h"
#include "engine/PartLayout.h"
#include "platform/Tick.h"
#include "shell/ReportError.h"

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

// Detach comes before releaseLater so no later event of the part downloader reaches a slot that no
// longer holds it.
void Release(platform::EventLoop &loop, std::unique_ptr<TPartDownloader> part) {
  if (!part)
    return;
  part->Detach();
  loop.releaseLater(std::move(part));
}

} // namespace

TPartDownloadSlot::TPartDownloadSlot(const TPartDownloadContext &context)
    : Status(context.Words.Idle), context_(context) {}

void TPartDownloadSlot::SetStatus(TStatusState state) {
  StatusState = state;
  Status = context_.Words.Word(state);
}

void TPartDownloadSlot::SetStatus(const std::string &text) {
  StatusState = context_.Words.StateOf(text);
  Status = text;
}

TPartDownloadSlot::~TPartDownloadSlot() { Release(context_.Loop, std::move(PartDownloader_)); }

uint64_t TPartDownloadSlot::Now() const {
  // A set Clock replaces the platform's monotonic milliseconds for start times and rates.
  return context_.Clock ? context_.Clock() : platform::MonotonicMilliseconds();
}

void TPartDownloadSlot::SetPartDownloaderStartByte(int64_t Startb) {
  // A running part downloader keeps its own start; the new one is used only by the next part
  // downloader the slot creates.
  if (!PartDownloader_)
    StartByte = Startb;
}

void TPartDownloadSlot::SetPartDownloaderEndByte(int64_t Endb) {
  EndByte = Endb;
  if (PartDownloader_)
    PartDownloader_->EndByte = Endb;
}

void TPartDownloadSlot::Attach(TPartDownloader &part) {
  // The handler captures this. TakePartDownloader clears it and Release detaches the part
  // downloader, so the handler does not outlive the slot's hold on it.
  part.OnChange = [this](TPartDownloader &Part, TPartDownloaderState State) {
    OnPartdownloaderChange(Part, State);
  };
}

void TPartDownloadSlot::Start(TFileMirror *Mirror_) {
  GuardedVoid("procedure TPartDownloadslot.Start(Mirror : TFileMirror)", [&] {
    if (Mirror_)
      Mirror = Mirror_;
    // With no mirror given and none kept, nothing starts and no state is reported.
    if (!Mirror)
      return;
    const std::string address = Mirror->Url.FullUrlWithQuery();
    // A part downloader only ever speaks one protocol; another mirror's protocol needs a new one.
    if (PartDownloader_ && PartDownloader_->Protocol() != Mirror->Url.Protocol)
      ReleasePartDownloader();
    if (!PartDownloader_) {
      // The factory gives nullptr for a protocol it cannot serve; the slot then stays without a
      // part downloader.
      PartDownloader_ = context_.Factory.CreatePartDownloader(address, PartFileName, StartByte, EndByte);
      if (!PartDownloader_)
        return;
      // The part downloader's naming rule decides the file name, and the slot keeps it so a later
      // part downloader or Abort uses the same file.
      PartFileName = PartDownloader_->PartFileName;
      PartDownloader_->Extras = context_.Extras;
      PartDownloader_->Limit = context_.Limit;
    } else {
      PartDownloader_->Url = TUrl(address, context_.Words.Unknown);
      PartDownloader_->PartFileName = PartFileName;
      PartDownloader_->StartByte = StartByte;
      PartDownloader_->EndByte = EndByte;
    }
    TPartDownloader &part = *PartDownloader_;
    // What the part downloader learns of the file is checked against what the download knows.
    if (FileSize > 0)
      part.RemoteSize = FileSize;
    part.AuthTried = AuthTried;
    // Validators are sent only when this mirror's address equals the download's own address.
    part.SendValidators = Mirror->Url.Url == context_.OwnAddress;
    part.State = pdsConnecting;
    // Attach comes before Get, since Get may report a state at once.
    Attach(part);
    SetStatus(TStatusState::ContactingHost);
    part.Get();
    // After Get, Received already counts the bytes the part file held, so BytesAtStart lets
    // pdsDone measure only this run.
    TransferCountCache = part.Received;
    BytesAtStart = part.Received;
    AverageRate = 0;
    StartTime = Now();
  });
}

void TPartDownloadSlot::Pause() {
  GuardedVoid("procedure TPartDownloadSlot.Pause", [&] {
    if (PartDownloader_)
      PartDownloader_->Pause();
  });
}

void TPartDownloadSlot::Abort() {
  GuardedVoid("procedure TPartDownloadSlot.Abort", [&] {
    if (PartDownloader_)
      PartDownloader_->Abort();
    else if (!PartFileName.empty())
      DeletePartFile(PartFileName);
  });
}

void TPartDownloadSlot::SetErrorState(TFileMirrorError ErrorState) {
  GuardedVoid("procedure TPartDownloadSlot.SetErrorState(ErrorState : TFileMirrorError)", [&] {
    if (Mirror)
      Mirror->ErrorState = ErrorState;
    if (!PartDownloader_)
      return;
    TPartDownloader &part = *PartDownloader_;
    part.ErrorText = context_.Words.CouldntLogin;
    part.State = pdsError;
    part.ErrorState = ErrorState;
    part.AuthTried = true;
    // The error goes through the same handler as a reported one, so the mirror, the status and
    // OnChange are updated in the same way.
    OnPartdownloaderChange(part, pdsError);
  });
}

void TPartDownloadSlot::OnPartdownloaderChange(TPartDownloader &Part, TPartDownloaderState State) {
  GuardedVoid("procedure TPartDownloadSlot.OnPartdownloaderChange(Part : TPartDownloader;State : "
              "TPartDownloaderState)",
              [&] {
                switch (State) {
                case pdsConnecting:
                  SetStatus(TStatusState::ContactingHost);
                  break;
                case pdsConnected:
                  SetStatus(TStatusState::GettingFileInfo);
                  break;
                case pdsAuthRequired:
                  Realm = Part.Realm;
                  break;
                case pdsFileSizeKnown:
                  FileSize = Part.RemoteSize;
                  // FileSize 1000 with no end known gives EndByte 999.
                  if (EndByte == 0 && FileSize > 0)
                    EndByte = FileSize - 1; // the running part downloader keeps its own end
                  break;
                case pdsDownloading:
                  SetStatus(TStatusState::Downloading);
                  break;
                case pdsDone: {
                  // With a known end the count is the whole range: StartByte 0 and EndByte 999
                  // give 1000 bytes.
                  TransferCountCache = EndByte > 0 ? PartLength() : Part.Received;
                  // Whole seconds, truncated: a run shorter than one second gives a rate of 0.
                  const int64_t seconds = static_cast<int64_t>((Now() - StartTime) / 1000);
                  AverageRate =
                      seconds > 0 ? DivideRoundHalfEven(TransferCountCache - BytesAtStart, seconds) : 0;
                  SetStatus(TStatusState::Done);
                  break;
                }
                case pdsError:
                  HadError = true;
                  if (Mirror)
                    Mirror->ErrorState = Part.ErrorState;
                  SetStatus(Part.ErrorText);
                  Part.AuthTried = false;
                  break;
                default:
                  break;
                }
                // Forwards the part's current State, not the reported one.
                if (OnChange)
                  OnChange(*this, Part.State);
              });
}

bool TPartDownloadSlot::ResizePartFile() {
  return Guarded("procedure TPartDownloadSlot.ResizePartFile", [&] {
    // Without a part downloader or a known end, the file is left alone and the result is false.
    if (!PartDownloader_ || PartDownloader_->EndByte <= 0)
      return false;
    const TPartDownloader &part = *PartDownloader_;
    // The expected length is inclusive: StartByte 1000 and EndByte 1999 give 1000 bytes.
    switch (FitPartFile(part.PartFileName, part.EndByte - part.StartByte + 1)) {
    case TPartFileFit::pffExact:
    case TPartFileFit::pffCut:
      return true;
    case TPartFileFit::pffTooShort:
      throw std::runtime_error(part.PartFileName + " is shorter than its range");
    case TPartFileFit::pffMissing:
      throw std::runtime_error(part.PartFileName + " is missing");
    case TPartFileFit::pffFailed:
      throw std::runtime_error(part.PartFileName + " could not be cut");
    }
    return false;
  });
}

int64_t TPartDownloadSlot::TransferCount() const {
  if (!PartDownloader_)
    return TransferCountCache;
  const int64_t received = PartDownloader_->Received;
  // Received can run past the range while data still arrives. With a range of 0..999 and 1200
  // received, the count is 1000.
  return EndByte > 0 ? std::min(received, PartLength()) : received;
}

std::unique_ptr<TPartDownloader> TPartDownloadSlot::TakePartDownloader() {
  if (PartDownloader_) {
    // The count is cached before handing over so TransferCount stays right without a part
    // downloader. OnChange is cleared so events stop reaching this slot until the new holder
    // attaches.
    TransferCountCache = TransferCount();
    PartDownloader_->OnChange = nullptr;
  }
  return std::move(PartDownloader_);
}

void TPartDownloadSlot::SetPartDownloader(std::unique_ptr<TPartDownloader> part) {
  // The slot's own part downloader is released first, with its count cached.
  ReleasePartDownloader();
  PartDownloader_ = std::move(part);
  if (PartDownloader_)
    Attach(*PartDownloader_);
}

void TPartDownloadSlot::ReleasePartDownloader() {
  if (PartDownloader_)
    TransferCountCache = TransferCount();
  Release(context_.Loop, std::move(PartDownloader_));
}

TPartDownloadSlot &TPartDownloadSlots::NewSlot() {
  slots_.push_back(std::make_unique<TPartDownloadSlot>(context_));
  return *slots_.back();
}

TPartDownloadSlot &TPartDownloadSlots::InsertSlot(int32_t index) {
  // An index below 0 inserts at the front, and one past the end appends.
  const auto at = slots_.begin() + std::clamp(index, 0, NumberOfSlots());
  return **slots_.insert(at, std::make_unique<TPartDownloadSlot>(context_));
}

TPartDownloadSlot *TPartDownloadSlots::GetSlot(int32_t index) const {
  if (index < 0 || index >= NumberOfSlots())
    return nullptr;
  return slots_[static_cast<std::size_t>(index)].get();
}

int32_t TPartDownloadSlots::IndexOf(const TPartDownloadSlot *slot) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].get() == slot)
      return static_cast<int32_t>(i);
  return -1;
}

void TPartDownloadSlots::DeleteSlot(int32_t index) {
  GuardedVoid("procedure TPartDownloadSlots.DeleteSlot(Index : Integer)", [&] {
    if (index < 0 || index >= NumberOfSlots())
      throw std::out_of_range("slot index " + std::to_string(index) + " of " +
                              std::to_string(NumberOfSlots()));
    const auto at = slots_.begin() + index;
    // Kept in removed_, so references to the slot stay valid until the collection is destroyed.
    removed_.push_back(std::move(*at));
    slots_.erase(at);
  });
}

void TPartDownloadSlots::RemovePartDownloader(const TPartDownloader *PartDownloader) {
  for (const auto &slot : slots_)
    if (PartDownloader && slot->PartDownloader() == PartDownloader) {
      slot->ReleasePartDownloader();
      return;
    }
}

// A part downloader without a running request reports at once, and the handlers it reaches may
// take slots out of the list: walk a copy.
std::vector<TPartDownloadSlot *> TPartDownloadSlots::Snapshot() const {
  std::vector<TPartDownloadSlot *> slots;
  for (const auto &slot : slots_)
    slots.push_back(slot.get());
  return slots;
}

void TPartDownloadSlots::AbortAll() {
  // Deleted slots stay alive in removed_, so a snapshot pointer is still usable after a handler
  // deletes its slot.
  for (TPartDownloadSlot *slot : Snapshot())
    slot->Abort();
}

void TPartDownloadSlots::PauseAll() {
  for (TPartDownloadSlot *slot : Snapshot())
    slot->Pause();
}

bool TPartDownloadSlots::AllInState(TPartDownloaderState State) const {
  return std::all_of(slots_.begin(), slots_.end(), [&](const auto &slot) {
    // A slot without a part downloader counts as in State, and an empty list gives true.
    return !slot->PartDownloader() || slot->PartDownloader()->State == State;
  });
}

int32_t TPartDownloadSlots::NumberOfSlotsUsingFileMirror(const TFileMirror *FileMirror) const {
  // Compares pointers; a null FileMirror counts the slots that have no mirror.
  return static_cast<int32_t>(std::count_if(slots_.begin(), slots_.end(),
                                            [&](const auto &slot) { return slot->Mirror == FileMirror; }));
}

} // namespace velmora
