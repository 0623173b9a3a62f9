#include "app/SmallFetch.h"

#include "engine/HttpProxySettings.h"
#include "engine/RequestExtras.h"
#include "store/Registry.h"
#include "store/SettingDefinitions.h"

namespace velmora {

TSmallFetch FetchSmallFile(const THttpPartContext &context, const TDownloadExtras &extras,
                           const std::string &url, std::size_t maxBytes) {
  TSmallFetch result;
  THttpCli client(context.Loop, context.Streams);
  client.URL = url;
  client.Accept = "*/*";
  ApplyRequestExtras(client, &extras);
  // Through the download's own proxies: a list beside the file is reached as the file is.
  ApplyHttpProxySettings(client, context.Settings, context.Environment, context.Socks);
  client.Tls.Verify =
      context.VerifyCertificates.value_or(ReadSetting(context.Settings, setting::HTTPSVerifyCertificates));
  client.Tls.CaFile = context.CaCertificateFile;
  bool done = false;
  client.OnDocData = [&](THttpCli &sender, const char *data, std::size_t length) {
    if (result.Body.size() + length > maxBytes) {
      result.Error = url + " is larger than a checksum list can be";
      sender.Abort();
      return;
    }
    result.Body.append(data, length);
  };
  client.OnRequestDone = [&](THttpCli &sender, THttpRequest, uint16_t error) {
    if (result.Error.empty() && error != 0)
      result.Error =
          url + ": " + (sender.ReasonPhrase().empty() ? "the request failed" : sender.ReasonPhrase());
    else if (result.Error.empty() && (sender.StatusCode() < 200 || sender.StatusCode() > 299))
      result.Error = url + ": " + std::to_string(sender.StatusCode()) + " " + sender.ReasonPhrase();
    done = true;
    context.Loop.stop();
  };
  // The client has no limit of its own: a server that goes quiet is left after the time-out setting.
  platform::LoopTimer limit(context.Loop);
  const int32_t limitMs = ReadSetting(context.Settings, setting::TimeOutTime);
  limit.start(limitMs > 0 ? static_cast<uint32_t>(limitMs) : 30000U, false, [&] {
    result.Error = url + ": Timeout";
    client.Abort();
  });
  client.StartGet();
  // Bounded by the client: every step of a request ends with OnRequestDone.
  while (!done)
    context.Loop.run();
  if (!result.Error.empty())
    result.Body.clear();
  return result;
}

} // namespace velmora
