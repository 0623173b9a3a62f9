#pragma once

#include "net/HttpProt.h"
#include "platform/Environment.h"
#include "store/Registry.h"

namespace velmora {

// Gives the client the HTTP proxy of the settings ("UseHTTPProxy", whose default is whether the
// system names one; "HTTPProxyAddress", else the system's; port, user and password), or none.
// Turning the proxy off takes effect for a client that used it before, too.
void ApplyHttpProxySettings(THttpCli &client, const TSettingsStore &settings,
                            const platform::Environment &environment);

} // namespace velmora
