#include "engine/RequestExtras.h"

#include "engine/Cookies.h"

#include <ctime>

namespace velmora {

void ApplyRequestExtras(THttpCli &client, const TDownloadExtras *extras) {
  client.Agent = extras != nullptr && !extras->UserAgent.empty() ? extras->UserAgent : "Velmora";
  client.Reference = extras != nullptr ? extras->Referer : std::string();
  client.ExtraHeaders = extras != nullptr ? extras->Headers : std::vector<std::string>();
  client.CookieFor = nullptr;
  if (extras != nullptr && !extras->Cookies.empty())
    client.CookieFor = [cookies = extras->Cookies](const TUrl &target) {
      return CookieHeaderFor(cookies, target, static_cast<int64_t>(std::time(nullptr)));
    };
}

} // namespace velmora
