#pragma once

#include "net/HttpProt.h"
#include "store/DownloadExtras.h"

namespace velmora {

// Sets the client's agent, Referer, extra headers and cookies from the download's extras (the
// program's own agent and nothing else without them). Cookies are chosen at every hop for the
// address of that hop, at the moment of the request.
void ApplyRequestExtras(THttpCli &client, const TDownloadExtras *extras);

// The If-Range value of the validators: the ETag when it is strong (a weak one may not be used for
// a range), else the date; empty when there is neither.
std::string IfRangeValidator(const TDownloadExtras &extras);

// Whether a reply's validators name another version of the file than those kept: compared by ETag
// when both have one, else by date when both have one; false when nothing can be compared.
bool ValidatorsDiffer(const TDownloadExtras &kept, const std::string &eTag, const std::string &lastModified);

} // namespace velmora
