#include "engine/ServerConnections.h"

#include "shell/ReportError.h"

namespace velmora {

TServerConnections::~TServerConnections() { alive_.reset(); }

bool TServerConnections::TryOpen(const std::string &server) {
  int32_t &open = open_[server];
  if (limit_ > 0 && open >= limit_)
    return false;
  ++open;
  return true;
}

void TServerConnections::Close(const std::string &server) {
  const auto found = open_.find(server);
  if (found == open_.end() || found->second <= 0)
    return;
  if (--found->second == 0 && waiting_.find(server) == waiting_.end())
    open_.erase(found);
  if (waiting_.find(server) == waiting_.end())
    return;
  loop_.post([this, server, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired())
      Dispatch(server);
  });
}

void TServerConnections::Wait(const std::string &server, std::function<void()> retry) {
  waiting_[server].push_back(std::move(retry));
  if (limit_ <= 0 || Open(server) < limit_) // the limit went up, or a connection closed meanwhile
    loop_.post([this, server, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired())
        Dispatch(server);
    });
}

int32_t TServerConnections::Open(const std::string &server) const {
  const auto found = open_.find(server);
  return found == open_.end() ? 0 : found->second;
}

// Waiters that no longer want a connection take none, so the walk goes on to the next one until
// the server is at its limit again.
void TServerConnections::Dispatch(const std::string &server) {
  auto found = waiting_.find(server);
  while (found != waiting_.end() && !found->second.empty() && (limit_ <= 0 || Open(server) < limit_)) {
    std::function<void()> retry = std::move(found->second.front());
    found->second.pop_front();
    GuardedVoid("procedure TServerConnections.Dispatch", [&] { retry(); });
    found = waiting_.find(server);
  }
  if (found != waiting_.end() && found->second.empty())
    waiting_.erase(found);
}

} // namespace velmora
