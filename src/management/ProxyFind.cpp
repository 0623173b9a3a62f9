#include "management/ProxyFind.h"

#include "store/TextChecks.h"

namespace velmora {

std::optional<TProxyAddress> FindProxy(std::string_view systemText, std::string_view protocol) {
  const std::string lower = LowerAscii(systemText);
  const std::string key = std::string(protocol) + "=";
  std::string_view entry;
  const auto at = lower.find(key);
  if (at != std::string::npos) {
    entry = systemText.substr(at + key.size());
    entry = entry.substr(0, entry.find(';'));
  } else if (lower.find('=') == std::string::npos) {
    entry = systemText;
  }
  // A bracketed IPv6 address keeps its colons; the port follows the bracket.
  const auto colon = entry.rfind(':');
  const bool bracketed = !entry.empty() && entry.front() == '[';
  const auto split =
      bracketed
          ? (colon != std::string_view::npos && colon > entry.find(']') ? colon : std::string_view::npos)
          : entry.find(':');
  TProxyAddress proxy;
  // A host without a port is an address, not a port.
  proxy.Address = std::string(entry.substr(0, split));
  if (split != std::string_view::npos)
    proxy.Port = std::string(entry.substr(split + 1));
  if (proxy.Address.empty() && proxy.Port.empty())
    return std::nullopt;
  return proxy;
}

} // namespace velmora
