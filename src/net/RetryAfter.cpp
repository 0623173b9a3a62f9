/*
 * Turns a Retry-After value into a wait in seconds. A plain non-negative integer is taken as is.
 * Otherwise the fixed-width HTTP date is parsed to seconds since 1970 and measured from now.
 */
#include "net/RetryAfter.h"

#include "net/SocketAddress.h"

#include <array>
#include <charconv>
#include <string>

namespace velmora {

namespace {

// The whole text must be digits: from_chars stops at the first non-digit, so "12s" fails the end
// check, and a leading '-' is caught by value < 0.
std::optional<int64_t> Number(std::string_view digits) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0)
    return std::nullopt;
  return value;
}

// The preferred form of an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT", as seconds since 1970.
std::optional<int64_t> HttpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Only the separators and the " GMT" suffix are checked by position; the numeric fields and
  // month are validated below.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" || text[7] != ' ' ||
      text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':')
    return std::nullopt;
  const auto day = Number(text.substr(5, 2));
  const auto year = Number(text.substr(12, 4));
  const auto hour = Number(text.substr(17, 2));
  const auto minute = Number(text.substr(20, 2));
  const auto second = Number(text.substr(23, 2));
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (text.substr(8, 3) == kMonths[i])
      month = static_cast<int>(i);
  if (!day || !year || !hour || !minute || !second || month < 0 || *day < 1 || *day > 31 || *hour > 23 ||
      *minute > 59 || *second > 60 || *year < 1970)
    return std::nullopt;
  // Days since 1970 of the civil date (the proleptic Gregorian calendar), without the time zone.
  const int64_t y = *year - (month < 2 ? 1 : 0);
  // This is days-from-civil with years starting in March, so a leap day falls at a year's end. For
  // "Sun, 06 Nov 1994 08:49:37 GMT": y 1994, era 4, dayOfYear 250, days 9075, result 784111777.
  const int64_t era = y / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t m = month + 1;
  const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + *day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const int64_t days = era * 146097 + dayOfEra - 719468;
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

} // namespace

std::optional<int64_t> RetryAfterSeconds(std::string_view value, std::time_t now) {
  const std::string trimmed = TrimBlanks(value);
  // A number of seconds is tried first; a date already past yields 0.
  if (const auto seconds = Number(trimmed))
    return seconds;
  if (const auto date = HttpDate(trimmed))
    return *date > now ? *date - static_cast<int64_t>(now) : 0;
  return std::nullopt;
}

} // namespace velmora
