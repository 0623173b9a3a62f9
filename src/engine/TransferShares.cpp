/*
 * Builds the rate limits a part reads under and keeps a part's claim on one connection per server
 * through TServerConnections, which calls back a waiting claim when room frees.
 */
#include "engine/TransferShares.h"

#include "store/SettingDefinitions.h"

#include <algorithm>
#include <cctype>

namespace velmora {

TRateLimits PartLimits(const std::shared_ptr<TRateLimit> &own, const TTransferShares &shares,
                       const TSettingsStore &settings) {
  TRateLimits limits;
  if (own)
    limits.push_back(own);
  if (shares.GlobalLimit) {
    // The shared limit is set from SpeedLimit at every call, so a changed setting applies to the
    // next part.
    shares.GlobalLimit->SetRate(ReadSetting(settings, setting::SpeedLimit));
    limits.push_back(shares.GlobalLimit);
  }
  return limits;
}

TServerClaim::~TServerClaim() {
  // Expired before Release so a retry still queued does nothing.
  alive_.reset();
  Release();
}

bool TServerClaim::Take(const TTransferShares &shares, const TSettingsStore &settings, const TUrl &address,
                        std::function<void()> retry) {
  if (!shares.Servers || !server_.empty())
    return true;
  std::string server = address.Host;
  std::transform(server.begin(), server.end(), server.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  // The key is the lowercase host with its port: "Example.org" on 443 becomes "example.org:443".
  server += ":" + std::to_string(address.Port);
  TServerConnections &servers = *shares.Servers;
  servers.SetLimit(ReadSetting(settings, setting::MaxConnectionsPerServer));
  if (servers.TryOpen(server)) {
    waiting_ = false;
    server_ = std::move(server);
    servers_ = shares.Servers;
    return true;
  }
  waiting_ = true;
  servers.Wait(server, [this, alive = std::weak_ptr<int>(alive_), wait = ++waits_, retry = std::move(retry)] {
    // A newer Take or a Release in the meantime makes this callback a no-op.
    if (alive.expired() || !waiting_ || wait != waits_)
      return;
    waiting_ = false;
    retry();
  });
  return false;
}

void TServerClaim::Release() {
  waiting_ = false;
  if (server_.empty())
    return;
  if (servers_)
    servers_->Close(server_);
  server_.clear();
  servers_.reset();
}

} // namespace velmora
