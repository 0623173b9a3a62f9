/*
 * Extracts the file name from a Content-Disposition value and checks UTF-8.
 * ContentDispositionFileName skips the disposition type up to the first ";", then calls
 * TakeParameter repeatedly; each call consumes one name/value pair from the front of a shared
 * string_view. The extended value is percent-decoded and converted by its charset. The plain value
 * is percent-decoded only when the result is valid UTF-8.
 */
#include "net/ContentDisposition.h"

#include "shell/Url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace velmora {

namespace {

struct TParameter {
  std::string Name; // lower case
  std::string Value;
};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Reads one parameter from the front of rest and removes it (and its ";"); a quoted string ends
// at its closing quote, with "\x" standing for x, or at the end of the value when unterminated.
TParameter TakeParameter(std::string_view &rest) {
  TParameter parameter;
  // The name ends at the first "=" or ";"; a parameter without "=" keeps only its name and an
  // empty value.
  const std::size_t nameEnd = rest.find_first_of("=;");
  parameter.Name = Lower(TrimBlanks(rest.substr(0, nameEnd)));
  if (nameEnd == std::string_view::npos || rest[nameEnd] == ';') {
    rest.remove_prefix(nameEnd == std::string_view::npos ? rest.size() : nameEnd + 1);
    return parameter;
  }
  rest.remove_prefix(nameEnd + 1);
  rest = TrimBlanks(rest);
  if (!rest.empty() && rest.front() == '"') {
    // Example: "\"a\\\"b\"; x" yields a"b. A backslash in the last position is kept as itself,
    // because no character follows it.
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size())
        ++i;
      parameter.Value += rest[i];
    }
    // The min guards an unterminated quote, where i has reached rest.size().
    rest.remove_prefix(std::min(rest.size(), i + 1));
    // Anything between the closing quote and the next ";" is dropped.
    const std::size_t semicolon = rest.find(';');
    rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
    return parameter;
  }
  // An unquoted value runs to the next ";" and may hold inner blanks; only its ends are trimmed.
  const std::size_t end = rest.find(';');
  parameter.Value = std::string(TrimBlanks(rest.substr(0, end)));
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return parameter;
}

// Each byte becomes the code point of the same value, so 0xE9 becomes 0xC3 0xA9 and ASCII passes
// unchanged.
std::string Latin1ToUtf8(std::string_view text) {
  std::string utf8;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// RFC 5987: charset'language'value-chars; none for a charset we cannot read or a broken value.
std::optional<std::string> ExtendedValue(std::string_view value) {
  const std::size_t first = value.find('\'');
  // Two apostrophes are required; the language between them is ignored.
  const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos)
    return std::nullopt;
  const std::string charset = Lower(value.substr(0, first));
  const std::string decoded = PercentDecoded(value.substr(second + 1));
  if (charset == "utf-8")
    return IsValidUtf8(decoded) ? std::optional<std::string>(decoded) : std::nullopt;
  if (charset == "iso-8859-1")
    return Latin1ToUtf8(decoded);
  return std::nullopt;
}

} // namespace

// The lead byte's high bits give the sequence length and its low bits start the code point; each
// continuation byte adds six bits.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is rejected.
    if (i + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms fall below the smallest point for their length, e.g. C0 80 gives 0.
    const uint32_t smallest = length == 2 ? 0x80 : (length == 3 ? 0x800 : 0x10000);
    // Example: F4 90 80 80 assembles 0x110000, which is past the Unicode range and so rejected.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::optional<std::string> ContentDispositionFileName(std::string_view value) {
  const std::size_t typeEnd = value.find(';');
  // Without ";" there is only a disposition type and no parameters.
  if (typeEnd == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = value.substr(typeEnd + 1);
  std::optional<std::string> plain, extended;
  // Each TakeParameter call consumes at least one character, so this loop ends.
  while (!TrimBlanks(rest).empty()) {
    TParameter parameter = TakeParameter(rest);
    // The first decodable filename* is kept; a filename* that fails to decode leaves extended
    // empty, so a later filename* is tried.
    if (parameter.Name == "filename*" && !extended)
      extended = ExtendedValue(parameter.Value);
    else if (parameter.Name == "filename" && !plain)
      plain = std::move(parameter.Value);
  }
  // The extended form wins whatever the parameter order.
  if (extended)
    return extended;
  // Example: "r%C3%A9sum%C3%A9.pdf" becomes "résumé.pdf". A decoding that is not valid UTF-8 falls
  // back to the raw text.
  if (plain && plain->find('%') != std::string::npos) {
    std::string decoded = PercentDecoded(*plain);
    if (IsValidUtf8(decoded))
      return decoded;
  }
  return plain;
}

} // namespace velmora
