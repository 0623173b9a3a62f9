#pragma once

#include "engine/PartDownloader.h"
#include "platform/EventLoop.h"
#include "shell/Constants.h"
#include "store/DownloadExtras.h"
#include "store/LocalDownloadInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// What an address says of the file it serves.
struct TAddressFacts {
  std::string Error; // why it said nothing; empty when it answered
  int64_t Size = -1; // -1: no size given
  std::string ETag{}, LastModified{};
};

// Asks an address for its file's size and validators through a part downloader of the download's
// own kind (so the proxy, credentials, certificates, headers and cookies are those of a download),
// and ends the transfer as soon as the answer's header is in. The part downloader writes nothing
// but may create scratchFile, which the probe removes. Runs on the loop: Start returns at once and
// done is called exactly once, from the loop, unless the probe is destroyed first. The extras are
// copied: the record they came from may go while the probe asks.
class TAddressProbe {
public:
  using TDone = std::function<void(const TAddressFacts &)>;

  TAddressProbe(platform::EventLoop &loop, IPartDownloaderFactory &factory, const TDownloadExtras *extras,
                std::string scratchFile, uint32_t timeoutMs);
  ~TAddressProbe();
  TAddressProbe(const TAddressProbe &) = delete;
  TAddressProbe &operator=(const TAddressProbe &) = delete;

  // Asks from fromByte on (the last byte of a file whose size is known), so the answer brings at
  // most that byte; an address that cannot resume there fails ("Resume is not supported").
  void Start(const std::string &url, int64_t fromByte, TDone done);

private:
  void Changed(TPartDownloader &part, TPartDownloaderState state);
  void Finish(const TAddressFacts &facts);

  platform::EventLoop &loop_;
  IPartDownloaderFactory &factory_;
  std::optional<TDownloadExtras> extras_;
  std::string scratchFile_;
  uint32_t timeoutMs_;
  platform::LoopTimer limit_;
  std::unique_ptr<TPartDownloader> part_;
  TDone done_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A probe of a new address for the record, started: it asks for the record's last byte, with the
// record's extras, its scratch file beside the record's part files.
std::unique_ptr<TAddressProbe> StartRecordProbe(platform::EventLoop &loop, IPartDownloaderFactory &factory,
                                                const TLocalDownloadinfo &record, const std::string &url,
                                                uint32_t timeoutMs, TAddressProbe::TDone done);

// Why the address whose facts are given cannot take over the download of record: empty when it
// can. It must serve the same size (a download without a known size cannot be checked), and where
// both sides know an ETag or a date, at least one known pair must agree. The words go through
// translate when one is given.
std::string FreshAddressRefusal(int64_t recordSize, const TDownloadExtras &recordExtras,
                                const TAddressFacts &facts, const TTranslate &translate = nullptr);

// Points the record at url, with the validators url gave (its own range requests are conditional on
// them); the part files stay, so the download goes on where it stood. The caller saves the record.
void TakeFreshAddress(TLocalDownloadinfo &record, const std::string &url, const TAddressFacts &facts);

} // namespace velmora
