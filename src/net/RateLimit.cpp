#include "net/RateLimit.h"

#include "platform/Tick.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

// A read unit of a twentieth of a second keeps every connection under a slow limit alive (its
// time-out sees data often) and a fast one from reading in crumbs.
constexpr int64_t kSmallestUnit = 512;
constexpr int64_t kLargestUnit = int64_t{16} * 1024;
constexpr int64_t kUnitsPerSecond = 20;
// The bucket holds at most a tenth of a second: a pause does not buy a burst above the limit.
constexpr int64_t kBurstPerSecond = 10;

} // namespace

TRateLimit::TRateLimit(int64_t bytesPerSecond, TClock clock) : clock_(std::move(clock)) {
  SetRate(bytesPerSecond);
}

uint64_t TRateLimit::Now() const { return clock_ ? clock_() : platform::MonotonicMilliseconds(); }

void TRateLimit::SetRate(int64_t bytesPerSecond) {
  const int64_t rate = std::max<int64_t>(bytesPerSecond, 0);
  if (rate == rate_)
    return;
  rate_ = rate;
  unit_ = std::clamp(rate / kUnitsPerSecond, kSmallestUnit, kLargestUnit);
  capacity_ = static_cast<double>(std::max(rate / kBurstPerSecond, unit_));
  tokens_ = std::min(tokens_, 0.0);
  refilledAt_ = Now();
}

void TRateLimit::Refill() {
  const uint64_t now = Now();
  if (now <= refilledAt_)
    return;
  tokens_ += static_cast<double>(rate_) * static_cast<double>(now - refilledAt_) / 1000.0;
  tokens_ = std::min(tokens_, capacity_);
  refilledAt_ = now;
}

int64_t TRateLimit::Available() {
  if (rate_ <= 0)
    return std::numeric_limits<int64_t>::max();
  Refill();
  return tokens_ >= static_cast<double>(unit_) ? static_cast<int64_t>(tokens_) : 0;
}

void TRateLimit::Consume(int64_t bytes) {
  if (rate_ > 0 && bytes > 0)
    tokens_ -= static_cast<double>(bytes);
}

uint32_t TRateLimit::WaitMilliseconds() {
  if (Available() > 0)
    return 0;
  const double missing = static_cast<double>(unit_) - tokens_;
  const double milliseconds = std::ceil(missing * 1000.0 / static_cast<double>(rate_));
  return static_cast<uint32_t>(std::clamp(milliseconds, 1.0, 60000.0));
}

} // namespace velmora
