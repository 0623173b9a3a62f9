/*
 * Fills a THttpCli's proxy fields from the Options section of the settings store, and uses the
 * environment's system proxy for the default of "UseHTTPProxy" and for an empty address. The SOCKS
 * proxy is set first in every case. The HTTP proxy fields are then cleared or filled.
 */
#include "engine/HttpProxySettings.h"

#include "engine/SocksProxySettings.h"

#include <algorithm>
#include <string_view>

namespace velmora {

namespace {

constexpr std::string_view kOptions = "Options";

// The system's HTTP proxy as host:port, from "host:port" or "http=host:port;ftp=host:port".
std::string SystemHttpProxy(const platform::Environment &environment) {
  std::string settings = ReadProxySettings(environment);
  // A value without '=' is taken as the plain host:port form and returned whole, even when it is
  // empty.
  if (settings.find('=') == std::string::npos)
    return settings;
  std::string_view rest(settings);
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(';'));
    if (entry.starts_with("http="))
      return std::string(entry.substr(5));
    // Drops the entry and its ';'. The min stops the last entry, which has no ';', from removing
    // past the end: "ftp=a:21;http=b:80" gives "b:80" on the second pass.
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
  }
  return {};
}

} // namespace

void ApplyHttpProxySettings(THttpCli &client, const TSettingsStore &settings,
                            const platform::Environment &environment,
                            const std::optional<TSocksProxy> &commandLineSocks) {
  client.Socks = SocksProxyOf(settings, commandLineSocks);
  // Turning the proxy off clears the address, user and password so an earlier setting stops
  // applying; ProxyPort is left as it was.
  if (!settings.ReadBool(kOptions, "UseHTTPProxy", UseProxySettings(environment))) {
    client.Proxy.clear();
    client.ProxyUsername.clear();
    client.ProxyPassword.clear();
    return;
  }
  std::string address = settings.ReadString(kOptions, "HTTPProxyAddress", "");
  if (address.empty())
    address = SystemHttpProxy(environment);
  client.Proxy = address;
  const std::string port = settings.ReadString(kOptions, "HTTPProxyPort", "");
  // An empty port setting gives "80".
  client.ProxyPort = port.empty() ? "80" : port;
  client.ProxyUsername = settings.ReadString(kOptions, "HTTPProxyUser", "");
  client.ProxyPassword = settings.ReadString(kOptions, "HTTPProxyPass", "");
}

} // namespace velmora
