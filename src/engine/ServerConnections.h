#pragma once

#include "platform/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace velmora {

// The connections open at once to each server, across every download of the process, held to a
// limit so that several downloads from one host do not open a multiple of it. A part that finds
// its server at the limit waits for a connection to it to close.
class TServerConnections {
public:
  explicit TServerConnections(platform::EventLoop &loop) : loop_(loop) {}
  ~TServerConnections();
  TServerConnections(const TServerConnections &) = delete;
  TServerConnections &operator=(const TServerConnections &) = delete;

  // 0 or less: no limit.
  void SetLimit(int32_t perServer) { limit_ = perServer; }
  // Counts a new connection to server; false (nothing counted) when it has its limit open.
  bool TryOpen(const std::string &server);
  // A connection counted by TryOpen has closed: the first waiters for the server are called.
  void Close(const std::string &server);
  // retry runs from the loop, in the order of the waits, once server may take another connection;
  // it calls TryOpen itself, or does nothing when it no longer wants one.
  void Wait(const std::string &server, std::function<void()> retry);
  int32_t Open(const std::string &server) const;

private:
  void Dispatch(const std::string &server);

  platform::EventLoop &loop_;
  int32_t limit_ = 0;
  std::map<std::string, int32_t> open_;
  std::map<std::string, std::deque<std::function<void()>>> waiting_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmora
