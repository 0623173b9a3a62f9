/*
 * Turns the text typed into Add URL into an address to download, or into nothing.
 */
#include "management/AddUrlAddress.h"

#include "shell/DownloadableUrl.h"

#include <algorithm>
#include <cctype>

namespace velmora {

std::optional<std::string> AddUrlAddress(const std::string &typed) {
  const auto first = typed.find_first_not_of(" \t");
  // Text that is empty or only blanks gives nothing.
  if (first == std::string::npos)
    return std::nullopt;
  std::string text = typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
  if (text.find("://") == std::string::npos) {
    // "mailto:x" names a protocol of its own; "host:8080/f" only a port.
    const auto colon = text.find(':');
    const bool scheme =
        colon != std::string::npos && colon > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }) &&
        (colon + 1 == text.size() || !std::isdigit(static_cast<unsigned char>(text[colon + 1])));
    if (scheme)
      return std::nullopt;
    text = "http://" + text;
  }
  if (!IsDownloadableUrl(TUrl(text)))
    return std::nullopt;
  return text;
}

} // namespace velmora
