#pragma once

#include "platform/IniFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What a download sends and checks beyond its address, kept in its record file under optional
// keys: a record without them behaves as before, and an older build ignores them.
struct TDownloadExtras {
  std::string Checksum;             // "sha256=hex": the joined file must hash to it
  std::string Referer, UserAgent;   // empty: none, and the program's own agent
  std::vector<std::string> Headers; // "Name: value", sent with every request
  std::vector<std::string> Cookies; // lines of a cookies.txt file
  std::string ETag, LastModified;   // the validators of the first reply
  int64_t SpeedLimit = 0;           // the download's own limit in bytes per second; 0: none

  // Cookies and headers may carry a session: the record file is then readable by its owner only.
  bool HoldsSecrets() const { return !Cookies.empty() || !Headers.empty(); }
  // The first text that holds CR, LF or NUL, which no header and no record line may carry.
  const std::string *FirstWithLineBreak() const;

  friend bool operator==(const TDownloadExtras &, const TDownloadExtras &) = default;
};

TDownloadExtras ReadDownloadExtras(const platform::IniFile &file, std::string_view section);
// Writes every key that has a value and removes those that have none.
void WriteDownloadExtras(platform::IniFile &file, std::string_view section, const TDownloadExtras &extras);

} // namespace velmora
