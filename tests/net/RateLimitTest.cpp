/*
 * Tests TRateLimit, a byte budget that gathers tokens from an injected millisecond clock. A rate
 * of 0 or less means no limit. Reads wait for a whole unit, tokens are capped at a burst, and
 * spending past the tokens leaves a debt that delays the next unit.
 */
#include "net/RateLimit.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

TEST(RateLimitTest, TokensGatherAtTheRateUpToATenthOfASecond) {
  uint64_t now = 1000;
  // At 100000 bytes per second, a unit of 5000 bytes takes 50 ms, and the burst of 10000 is 100 ms
  // of rate.
  TRateLimit limit(100000, [&] { return now; }); // unit 5000 bytes, burst 10000
  EXPECT_EQ(limit.Available(), 0) << "a new bucket starts empty";
  EXPECT_EQ(limit.WaitMilliseconds(), 50u);
  // After 49 ms, 4900 bytes' worth has gathered, which is below one unit, so nothing is available
  // yet.
  now += 49;
  EXPECT_EQ(limit.Available(), 0) << "less than one read unit";
  now += 1;
  EXPECT_EQ(limit.Available(), 5000);
  now += 10000;
  EXPECT_EQ(limit.Available(), 10000) << "a long pause buys no more than the burst";
  limit.Consume(25000); // a block larger than the tokens leaves a debt
  EXPECT_EQ(limit.Available(), 0);
  EXPECT_EQ(limit.WaitMilliseconds(), 200u) << "15000 owed plus a unit of 5000 at 100000 per second";
}

TEST(RateLimitTest, NoLimitAndChangesOfTheRate) {
  uint64_t now = 0;
  // A rate of 0 turns limiting off: Available reports the largest int64_t and there is never a
  // wait.
  TRateLimit limit(0, [&] { return now; });
  EXPECT_EQ(limit.Available(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(limit.WaitMilliseconds(), 0u);
  limit.Consume(1 << 30);
  EXPECT_EQ(limit.Available(), std::numeric_limits<int64_t>::max()) << "nothing is counted without a limit";
  limit.SetRate(1000); // slow: the smallest read unit, 512 bytes
  // At 1000 bytes per second, 512 bytes take 512 ms, so 511 ms still gives nothing.
  now += 511;
  EXPECT_EQ(limit.Available(), 0);
  now += 1;
  EXPECT_EQ(limit.Available(), 512);
  // A negative rate turns limiting off as well.
  limit.SetRate(-1);
  EXPECT_FALSE(limit.Limited());
}

} // namespace
} // namespace velmora
