#pragma once

#include "shell/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One line of a cookies.txt file (the tab-separated format browsers' exporters write): domain,
// whether subdomains get it, path, secure only, expiry (seconds since 1970, 0 for a session
// cookie), name, value. A "#HttpOnly_" before the domain marks an HttpOnly cookie.
struct TCookie {
  std::string Domain; // lower case, without a leading "."
  bool IncludeSubdomains = false;
  std::string Path = "/";
  bool Secure = false;
  int64_t Expires = 0;
  std::string Name, Value;
};

std::optional<TCookie> ParseCookieLine(std::string_view line);

struct TCookiesFile {
  std::vector<std::string> Lines;    // the cookie lines, as they stand
  std::vector<std::string> Warnings; // "line N: why" for each broken line, which is skipped
};

// The cookie lines of a cookies.txt file's text; comments and blank lines are passed over.
TCookiesFile ReadCookiesFile(std::string_view text);

// The value of a Cookie header for a request to url at the moment now (seconds since 1970): the
// cookies whose domain and path match, that have not expired, and, when secure, only over https;
// empty when none.
std::string CookieHeaderFor(const std::vector<std::string> &lines, const TUrl &url, int64_t now);

} // namespace velmora
