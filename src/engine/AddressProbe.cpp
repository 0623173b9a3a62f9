/*
 * Checks whether another address can take over a record's download. A probe starts a part
 * downloader at the record's last byte, turns the first header event or failure into facts, and
 * always removes its scratch file. FreshAddressRefusal compares those facts with the record, and
 * TakeFreshAddress points the record at the new address. Finish clears done_ as it calls it, so
 * later events, the timer or a second Finish never call it again.
 */
#include "engine/AddressProbe.h"

#include "engine/PartFile.h"

#include <algorithm>
#include <utility>

namespace velmora {

TAddressProbe::TAddressProbe(platform::EventLoop &loop, IPartDownloaderFactory &factory,
                             const TDownloadExtras *extras, std::string scratchFile, uint32_t timeoutMs)
    : loop_(loop), factory_(factory),
      extras_(extras != nullptr ? std::optional<TDownloadExtras>(*extras) : std::nullopt),
      scratchFile_(std::move(scratchFile)), timeoutMs_(timeoutMs), limit_(loop) {}

TAddressProbe::~TAddressProbe() {
  // Cleared first, so nothing done during destruction can reach the caller's callback.
  done_ = nullptr;
  if (part_) {
    part_->Detach();
    loop_.releaseLater(std::move(part_));
    DeletePartFile(scratchFile_);
  }
}

void TAddressProbe::Start(const std::string &url, int64_t fromByte, TDone done) {
  done_ = std::move(done);
  // A scratch file left by an earlier probe is removed before the part downloader can create it
  // again.
  DeletePartFile(scratchFile_);
  part_ = factory_.CreatePartDownloader(url, scratchFile_, fromByte, 0);
  if (!part_) {
    // The failure is posted, so done still comes from the loop and never from inside Start; the
    // weak_ptr makes the task do nothing if the probe was destroyed before it ran.
    loop_.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired())
        Finish({"only http://, https:// and ftp:// addresses can be downloaded"});
    });
    return;
  }
  part_->Extras = extras_ ? &*extras_ : nullptr;
  part_->OnChange = [this](TPartDownloader &part, TPartDownloaderState state) { Changed(part, state); };
  // Ends the probe with "Timeout" if no answer comes in time; Finish stops the timer.
  limit_.start(timeoutMs_, false, [this] { Finish({"Timeout"}); });
  part_->Get();
}

void TAddressProbe::Changed(TPartDownloader &part, TPartDownloaderState state) {
  switch (state) {
  // A known size is enough: Finish releases the part at once, so the transfer stops before the
  // body arrives.
  case pdsFileSizeKnown:
  case pdsDone: {
    TAddressFacts facts;
    facts.Size = part.RemoteSize;
    facts.ETag = part.ReplyETag;
    facts.LastModified = part.ReplyLastModified;
    Finish(facts);
    break;
  }
  case pdsError:
  case pdsAuthRequired:
  case pdsAborted:
  case pdsPaused:
    Finish({part.ErrorText.empty() ? std::string("no answer") : part.ErrorText});
    break;
  // Other states are steps on the way, and the probe keeps waiting.
  default:
    break;
  }
}

void TAddressProbe::Finish(const TAddressFacts &facts) {
  limit_.stop();
  if (part_) {
    // Inside the part's own event: it is released through the loop.
    part_->Detach();
    loop_.releaseLater(std::move(part_));
  }
  DeletePartFile(scratchFile_);
  if (TDone done = std::exchange(done_, nullptr))
    done(facts);
}

std::unique_ptr<TAddressProbe> StartRecordProbe(platform::EventLoop &loop, IPartDownloaderFactory &factory,
                                                const TLocalDownloadinfo &record, const std::string &url,
                                                uint32_t timeoutMs, TAddressProbe::TDone done) {
  auto probe = std::make_unique<TAddressProbe>(loop, factory, &record.Extras, record.TempFileName + ".probe",
                                               timeoutMs);
  // A record of 1000 bytes asks from byte 999; an empty record or one of unknown size (-1) asks
  // from byte 0.
  probe->Start(url, std::max<int64_t>(record.FileSize - 1, 0), std::move(done));
  return probe;
}

std::string FreshAddressRefusal(int64_t recordSize, const TDownloadExtras &recordExtras,
                                const TAddressFacts &facts, const TTranslate &translate) {
  // Through the translator, a fragment at a time.
  const auto tr = [&](std::string_view english) {
    return translate ? translate(english) : std::string(english);
  };
  if (!facts.Error.empty())
    return tr("the new address gives no answer:") + " " + tr(facts.Error);
  if (recordSize <= 0)
    return tr("the download does not know its size, so another address cannot be checked against it");
  const std::string has = ", " + tr("the download has") + " ";
  // A size of -1 is reported as "a file of unknown size".
  if (facts.Size != recordSize)
    return tr("the new address serves") + " " +
           (facts.Size < 0 ? tr("a file of unknown size") : std::to_string(facts.Size) + " " + tr("bytes")) +
           has + std::to_string(recordSize);
  const bool eTags = !recordExtras.ETag.empty() && !facts.ETag.empty();
  const bool dates = !recordExtras.LastModified.empty() && !facts.LastModified.empty();
  const bool eTagsAgree = eTags && recordExtras.ETag == facts.ETag;
  const bool datesAgree = dates && recordExtras.LastModified == facts.LastModified;
  // Example: both ETags known but different while the dates agree means accepted; both ETags
  // different and no date pair known means refused, with the ETags shown. With no known pair on
  // either side, the size alone decides.
  if ((eTags || dates) && !eTagsAgree && !datesAgree)
    return tr("the new address serves another version of the file") + " (" +
           (eTags ? "ETag " + facts.ETag + has + recordExtras.ETag
                  : tr("dated") + " " + facts.LastModified + has + recordExtras.LastModified) +
           ")";
  return {};
}

void TakeFreshAddress(TLocalDownloadinfo &record, const std::string &url, const TAddressFacts &facts) {
  record.Url = TUrl(url);
  // Both validators are replaced even when the new address gave none, so an empty value clears the
  // old one.
  record.Extras.ETag = facts.ETag;
  record.Extras.LastModified = facts.LastModified;
}

} // namespace velmora
