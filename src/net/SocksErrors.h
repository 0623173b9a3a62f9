#pragma once

#include <cstdint>

namespace velmora {

// Error numbers of a connection through a SOCKS5 proxy, as its events report them; above the
// socket and TLS error numbers, so every layer can tell them apart.
namespace sockserr {
inline constexpr uint16_t Refused = 12101;  // the proxy said no: to our credentials or to the server
inline constexpr uint16_t Failed = 12102;   // no SOCKS5 answer, a broken one, or a close in the middle
inline constexpr uint16_t Unusable = 12103; // what we were given cannot be sent (a name too long)

inline bool IsSocksError(uint32_t error) { return error >= Refused && error <= Unusable; }
} // namespace sockserr

} // namespace velmora
