#pragma once

#include "platform/InstanceChannel.h"
#include "shell/Json.h"
#include "store/DownloadExtras.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Browsers talk to their helper in messages: a 4-byte length in the machine's byte order, then
// that many bytes of UTF-8 JSON. We take at most 64 KiB in either direction.
inline constexpr std::size_t kNativeMessageLimit = std::size_t{64} * 1024;

enum class TNativeRead { Message, End, Truncated, Oversized, Failed };

// Reads one message from a blocking descriptor. An oversized length is refused without reading
// its body (the stream cannot be followed after it, so the caller ends).
TNativeRead ReadNativeMessage(int fd, std::string &message);
// The framed message; false when the text exceeds the limit or the descriptor failed.
bool WriteNativeMessage(int fd, std::string_view json);

// What the browser's side needs to know to offer links: sent in answer to {"type":"config"}.
struct TNativeHostConfig {
  bool Enabled = true;
  std::string Extensions;
  std::vector<std::string> IgnoreLinks;
  std::string MenuTitle; // the translated "Download with Velmora"
};

// The helper's reach into the rest of the system, a fake in the tests.
class INativeHostServices {
public:
  virtual ~INativeHostServices() = default;
  virtual TNativeHostConfig Config() = 0;
  // Hands the link to the running copy, starting one when none runs. Empty on success, else why.
  virtual std::string HandOver(const platform::InstanceMessage &message) = 0;
};

// The answer (JSON) to one message: {"type":"download","url":...[,"referrer":...][,"cookies":[...]]}
// hands an address of a scheme we take over; {"type":"config"} tells the settings. Anything else
// gets {"type":"error","error":...}; nothing is ever written but such answers.
std::string AnswerNativeMessage(std::string_view message, INativeHostServices &services);

// The cookies.txt lines of the browser's cookie objects (name, value, domain, path, secure,
// hostOnly, expirationDate); a cookie with a tab, a line break or a control character is left out.
std::vector<std::string> CookieLines(const TJsonValue &cookies);

// What a hand-over carries beside the address, as the download's extras: a referrer that is a web
// address, and the cookie lines without line breaks or NULs.
TDownloadExtras HandOverExtras(const platform::InstanceMessage &message);

} // namespace velmora
