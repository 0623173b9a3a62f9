#pragma once

#include "net/HttpProt.h"
#include "net/SocksStream.h"
#include "platform/Environment.h"
#include "store/Registry.h"

#include <optional>

namespace velmora {

// Gives the client the HTTP proxy of the settings ("UseHTTPProxy", whose default is whether the
// system names one; "HTTPProxyAddress", else the system's; port, user and password), or none,
// and the SOCKS5 proxy (the command line's, else the settings'), which carries every connection.
// Turning a proxy off takes effect for a client that used it before, too.
void ApplyHttpProxySettings(THttpCli &client, const TSettingsStore &settings,
                            const platform::Environment &environment,
                            const std::optional<TSocksProxy> &commandLineSocks = std::nullopt);

} // namespace velmora
