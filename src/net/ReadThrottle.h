#pragma once

#include "net/RateLimit.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

using TRateLimits = std::vector<std::shared_ptr<TRateLimit>>;

// A connection read under speed limits (the download's own, everyone's): each read takes no more
// than every bucket allows, and when one is empty the reader stops its read watch and waits on a
// loop timer until the buckets have refilled, so nothing sleeps or spins. HTTP bodies and FTP data
// connections read through it alike.
class TReadThrottle {
public:
  // Stops (true) or resumes (false) watching the connection for arriving data.
  using TPause = std::function<void(bool Paused)>;

  // limits belongs to the owner, which may change it between reads.
  TReadThrottle(platform::EventLoop &loop, const TRateLimits &limits) : limits_(limits), timer_(loop) {}

  // Bytes that may be read now, at most block; 0: Hold first.
  int64_t Allowed(int64_t block) const;
  // Takes what was read from every bucket.
  void Consume(int64_t bytes) const;
  // Stops reading by pause(true) until the buckets have tokens again, then pause(false) and resume.
  void Hold(TPause pause, std::function<void()> resume);
  // Ends a hold at once (the transfer ended or the connection changes): reading is watched again.
  void Release();
  bool Holding() const { return holding_; }

private:
  const TRateLimits &limits_;
  platform::LoopTimer timer_;
  TPause pause_;
  bool holding_ = false;
};

} // namespace velmora
