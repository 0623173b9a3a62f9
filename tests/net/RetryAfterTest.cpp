/*
 * Checks RetryAfterSeconds against a fixed clock. A value is either a count of seconds or an HTTP
 * date, and a date becomes the seconds left until it, counted from kNow.
 */
#include "net/RetryAfter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(RetryAfterTest, SecondsOrAnHttpDate) {
  constexpr std::time_t kNow = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
  // The first date lies 30 seconds after kNow (08:50:07 minus 08:49:37). Past dates give 0, and
  // negative, fractional, empty or malformed values give no answer.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"2", 2},
      {" 120 ", 120},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
      {"Sat, 01 Jan 2000 00:00:00 GMT", 946684800 - kNow},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0}, // in the past: no wait
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
  };
  for (const auto &[value, seconds] : cases)
    EXPECT_EQ(RetryAfterSeconds(value, kNow), seconds) << value;
}

} // namespace
} // namespace velmora
