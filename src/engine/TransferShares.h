#pragma once

#include "engine/ServerConnections.h"
#include "net/ReadThrottle.h"
#include "shell/Url.h"
#include "store/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora {

// What the parts of every download share, whatever their protocol: the connections open to each
// server, held to the setting MaxConnectionsPerServer, and everyone's speed limit, which follows
// the setting SpeedLimit.
struct TTransferShares {
  std::shared_ptr<TServerConnections> Servers{}; // none: no limit
  std::shared_ptr<TRateLimit> GlobalLimit = std::make_shared<TRateLimit>();
};

// The limits a part reads under: its download's own (none: unlimited) and everyone's, set to the
// rate the settings give now.
TRateLimits PartLimits(const std::shared_ptr<TRateLimit> &own, const TTransferShares &shares,
                       const TSettingsStore &settings);

// A part's count of one connection to the server of its address, from the start of a transfer to
// its end. A part that finds the server at its limit waits, in turn, until one closes.
class TServerClaim {
public:
  TServerClaim() = default;
  ~TServerClaim();
  TServerClaim(const TServerClaim &) = delete;
  TServerClaim &operator=(const TServerClaim &) = delete;

  // true when the connection is counted (or held already, or nothing is counted); false when the
  // part waits: retry then runs from the loop once the server has room, and is to ask again.
  bool Take(const TTransferShares &shares, const TSettingsStore &settings, const TUrl &address,
            std::function<void()> retry);
  // Gives the count back, or gives up the wait.
  void Release();
  bool Waiting() const { return waiting_; }

private:
  std::shared_ptr<TServerConnections> servers_; // where server_ is counted
  std::string server_;                          // host:port whose connection is held; empty none
  bool waiting_ = false;
  uint64_t waits_ = 0; // identifies the current wait
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmora
