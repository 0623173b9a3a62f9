#pragma once

#include <cstdint>
#include <functional>

namespace velmora {

// A token bucket of bytes per second, shared by the connections it limits (the parts of one
// download, or every download). Readers ask how much they may read now, take that much, and wait
// on the loop, with their read watch stopped, until the bucket has refilled: nothing sleeps or
// spins. Bytes taken beyond the tokens become a debt that later reads pay back.
class TRateLimit {
public:
  using TClock = std::function<uint64_t()>; // milliseconds; the monotonic clock when empty

  explicit TRateLimit(int64_t bytesPerSecond = 0, TClock clock = {});

  // 0 or less: no limit.
  void SetRate(int64_t bytesPerSecond);
  int64_t Rate() const { return rate_; }
  bool Limited() const { return rate_ > 0; }
  // Bytes that may be read now: 0 until at least one read unit has gathered, so that a slow limit
  // still reads in blocks; INT64_MAX without a limit.
  int64_t Available();
  void Consume(int64_t bytes);
  // Milliseconds until Available is above 0 again; 0 when it is already.
  uint32_t WaitMilliseconds();

private:
  uint64_t Now() const;
  void Refill();

  TClock clock_;
  int64_t rate_ = 0;
  double tokens_ = 0;
  double capacity_ = 0;
  int64_t unit_ = 0;
  uint64_t refilledAt_ = 0;
};

} // namespace velmora
