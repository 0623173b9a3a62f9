/*
 * Fits an HTTP client to a download's stored extras and compares the validators kept with a
 * download against those of a reply.
 */
#include "engine/RequestExtras.h"

#include "engine/Cookies.h"

#include <ctime>

namespace velmora {

void ApplyRequestExtras(THttpCli &client, const TDownloadExtras *extras) {
  client.Agent = extras != nullptr && !extras->UserAgent.empty() ? extras->UserAgent : "Velmora";
  client.Reference = extras != nullptr ? extras->Referer : std::string();
  client.ExtraHeaders = extras != nullptr ? extras->Headers : std::vector<std::string>();
  // Cleared first so no earlier cookie callback stays on the client when these extras have none.
  client.CookieFor = nullptr;
  if (extras != nullptr && !extras->Cookies.empty())
    client.CookieFor = [cookies = extras->Cookies](const TUrl &target) {
      return CookieHeaderFor(cookies, target, static_cast<int64_t>(std::time(nullptr)));
    };
}

std::string IfRangeValidator(const TDownloadExtras &extras) {
  if (!extras.ETag.empty() && !extras.ETag.starts_with("W/"))
    return extras.ETag;
  return extras.LastModified;
}

bool ValidatorsDiffer(const TDownloadExtras &kept, const std::string &eTag, const std::string &lastModified) {
  // Drops a "W/" prefix so the weak and strong forms of one tag compare equal.
  const auto opaque = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  if (!kept.ETag.empty() && !eTag.empty())
    return opaque(kept.ETag) != opaque(eTag);
  if (!kept.LastModified.empty() && !lastModified.empty())
    return kept.LastModified != lastModified;
  return false;
}

} // namespace velmora
