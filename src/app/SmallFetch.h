#pragma once

#include "engine/HttpPartDownloader.h"
#include "store/DownloadExtras.h"

#include <cstddef>
#include <string>

namespace velmora {

struct TSmallFetch {
  std::string Body;
  std::string Error; // why there is no body; empty on success
};

// The body of a small http(s) file (a checksum list), with the download's headers and cookies and
// the run's way of judging certificates. Runs the loop until the answer is in, so it is called
// only before the download starts, never from a loop callback. Bodies above maxBytes are refused.
TSmallFetch FetchSmallFile(const THttpPartContext &context, const TDownloadExtras &extras,
                           const std::string &url, std::size_t maxBytes = std::size_t{1} << 20);

} // namespace velmora
