#include "integration/LinkIntake.h"

#include "shell/DownloadableUrl.h"
#include "shell/Url.h"

#include <algorithm>

namespace velmora {

namespace {

// The section is written by the Save As choice only; a damaged count must not make us read forever.
constexpr int32_t kMaxIgnoredLinks = 10000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string TrimLinkText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

bool IsDownloadableFileLink(std::string_view text) {
  // Copied and dragged addresses have their blanks encoded: a text with blanks or line breaks inside
  // is prose or a list, never one address.
  if (text.empty() || text.size() > kMaxLinkText ||
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
    return false;
  const TUrl url(text);
  return IsDownloadableUrl(url) && !url.FileName.empty();
}

bool IsIgnoredLink(std::string_view url, const TSettingsStore &settings) {
  const int32_t count = std::clamp(settings.ReadInteger("IgnoreLinks", "count", 0), 0, kMaxIgnoredLinks);
  for (int32_t i = 1; i <= count; ++i)
    if (settings.ReadString("IgnoreLinks", std::to_string(i), "") == url)
      return true;
  return false;
}

} // namespace velmora
