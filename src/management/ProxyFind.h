#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct TProxyAddress {
  std::string Address;
  std::string Port;
};

// The proxy of one protocol in the system's proxy text (ReadProxySettings): the "http=" (or
// "ftp=") entry of a list of entries, or a single host:port used for every protocol. Nothing
// when the text names none for the protocol.
std::optional<TProxyAddress> FindProxy(std::string_view systemText, std::string_view protocol);

} // namespace velmora
