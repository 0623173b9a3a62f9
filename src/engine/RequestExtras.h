#pragma once

#include "net/HttpProt.h"
#include "store/DownloadExtras.h"

namespace velmora {

// Sets the client's agent, Referer, extra headers and cookies from the download's extras (the
// program's own agent and nothing else without them). Cookies are chosen at every hop for the
// address of that hop, at the moment of the request.
void ApplyRequestExtras(THttpCli &client, const TDownloadExtras *extras);

} // namespace velmora
