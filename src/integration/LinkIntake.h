#pragma once

#include "store/Registry.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// A text longer than this is no address, whatever it holds: copied documents and dragged pages are
// never parsed as one.
inline constexpr std::size_t kMaxLinkText = std::size_t{8} * 1024;

// The text without the blanks and line breaks around it (a link copied from a terminal ends in one).
std::string TrimLinkText(std::string_view text);

// Whether a text handed in from outside (a drop, the clipboard) names a file this program
// downloads: a downloadable address with a file name, at most kMaxLinkText long, without blanks or
// control characters.
bool IsDownloadableFileLink(std::string_view text);

// Whether the user chose to ignore this address in the Save As choice (section "IgnoreLinks":
// "count" and the numbered addresses).
bool IsIgnoredLink(std::string_view url, const TSettingsStore &settings);

} // namespace velmora
