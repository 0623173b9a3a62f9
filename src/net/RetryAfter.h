#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace velmora {

// The wait a Retry-After value asks for, in seconds from now: a number of seconds, or an HTTP date
// (a date in the past asks for no wait). Nothing for a value that is neither.
std::optional<int64_t> RetryAfterSeconds(std::string_view value, std::time_t now);

} // namespace velmora
