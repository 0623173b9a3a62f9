#pragma once

#include "net/SocksStream.h"
#include "store/Registry.h"

#include <optional>

namespace velmora {

// The SOCKS5 proxy every connection goes through: the command line's for the run when it names
// one, else the settings' ("UseSOCKSProxy" with its address, port, user, password and
// "SOCKSProxyRemoteDNS"); none when it is off or names no address.
std::optional<TSocksProxy> SocksProxyOf(const TSettingsStore &settings,
                                        const std::optional<TSocksProxy> &commandLine);

} // namespace velmora
