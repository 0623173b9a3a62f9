/*
 * Picks the SOCKS proxy for the run: the command line's wins, else one built from the stored
 * settings.
 */
#include "engine/SocksProxySettings.h"

#include "store/SettingDefinitions.h"

namespace velmora {

std::optional<TSocksProxy> SocksProxyOf(const TSettingsStore &settings,
                                        const std::optional<TSocksProxy> &commandLine) {
  if (commandLine)
    return commandLine;
  if (!ReadSetting(settings, setting::UseSOCKSProxy))
    return std::nullopt;
  TSocksProxy proxy;
  proxy.Host = ReadSetting(settings, setting::SOCKSProxyAddress);
  // With the proxy switched on but no address set, there is no proxy, whatever the other fields
  // hold.
  if (proxy.Host.empty())
    return std::nullopt;
  proxy.Port = std::to_string(ReadSetting(settings, setting::SOCKSProxyPort));
  proxy.User = ReadSetting(settings, setting::SOCKSProxyUser);
  proxy.Password = ReadSetting(settings, setting::SOCKSProxyPass);
  proxy.RemoteDns = ReadSetting(settings, setting::SOCKSProxyRemoteDNS);
  return proxy;
}

} // namespace velmora
