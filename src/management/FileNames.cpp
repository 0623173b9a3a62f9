/*
 * Turns names taken from addresses and servers into single file names. CleanFileName replaces '/',
 * drops control bytes and cuts overlong names, and both SafeServerFileName and FileNameFromUrl
 * finish through it. WithTrailingSlash normalises folders for joining with such names.
 */
#include "management/FileNames.h"

#include "store/IndependentGeneralFunctions.h"

namespace velmora {

namespace {

// An extension longer than this, counted with its dot, is cut with the rest of the name instead of
// being kept.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first bytes of text, at most limit of them, ending before a UTF-8 character that would be cut.
std::string_view HeadAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return text;
  std::size_t end = limit;
  // Steps back while the byte at end continues a UTF-8 character, so the cut falls before that
  // character's lead byte.
  while (end > 0 && IsContinuationByte(static_cast<unsigned char>(text[end])))
    --end;
  return text.substr(0, end);
}

} // namespace

std::string CleanFileName(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (const char c : name) {
    if (c == '/')
      cleaned += '_';
    else if (!IsControl(static_cast<unsigned char>(c)))
      cleaned += c;
  }
  // Checked after cleaning, so a name made only of control bytes also gets the default name.
  if (cleaned.empty() || cleaned == "." || cleaned == "..")
    return std::string(kDefaultDownloadName);
  if (cleaned.size() <= kMaxDerivedNameBytes)
    return cleaned;
  const std::size_t dot = cleaned.rfind('.');
  const std::string_view extension =
      dot != std::string::npos && dot > 0 && cleaned.size() - dot <= kMaxKeptExtensionBytes
          ? std::string_view(cleaned).substr(dot)
          : std::string_view();
  const std::string_view stem = std::string_view(cleaned).substr(0, cleaned.size() - extension.size());
  return std::string(HeadAtCharacter(stem, kMaxDerivedNameBytes - extension.size())) + std::string(extension);
}

std::string SafeServerFileName(std::string_view name, std::string_view fallback) {
  // Both separators count, so "a\\b/c.txt" keeps "c.txt".
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  std::string kept;
  kept.reserve(name.size());
  for (const char c : name)
    if (!IsControl(static_cast<unsigned char>(c)) && !(kept.empty() && (c == '.' || c == '-' || c == ' ')))
      kept += c;
  // Trailing blanks go too; a name left empty takes the fallback instead of the default name.
  while (!kept.empty() && kept.back() == ' ')
    kept.pop_back();
  return kept.empty() ? std::string(fallback) : CleanFileName(kept);
}

std::string FileNameFromUrl(const TUrl &url) { return CleanFileName(DecodeSpaces(url.FileName)); }

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty())
    return folder;
  // Collapses repeated trailing slashes: "/a//" becomes "/a/", while "/" stays as it is.
  while (folder.size() > 1 && folder.ends_with('/'))
    folder.pop_back();
  if (!folder.ends_with('/'))
    folder += '/';
  return folder;
}

} // namespace velmora
