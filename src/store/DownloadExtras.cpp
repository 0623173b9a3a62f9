/*
 * Moves a TDownloadExtras between one section of an IniFile and memory. Single texts sit under
 * fixed keys and are dropped from the file when empty. Headers and cookies sit under numbered keys
 * counted from 1; they are read up to the first missing number and rewritten whole. The speed
 * limit is kept as decimal text only when it is above 0. FirstWithLineBreak lets a caller refuse
 * values that one line of the file could not hold.
 */
#include "store/DownloadExtras.h"

#include "store/TextChecks.h"

#include <charconv>

namespace velmora {

namespace {

constexpr std::string_view kChecksum = "Checksum", kReferer = "Referer", kUserAgent = "UserAgent",
                           kHeader = "Header", kCookie = "Cookie", kETag = "ETag",
                           kLastModified = "LastModified", kSpeedLimit = "SpeedLimit";

// A limit that cannot be read, or is not above 0, is none: the download runs as it would without.
int64_t ReadLimit(const platform::IniFile &file, std::string_view section) {
  // A missing key reads as empty text, which from_chars rejects, so it gives 0. "2048" gives 2048.
  // "2048k" stops at "k", so end falls short and it gives 0. "-5" parses but is not above 0, so it
  // also gives 0.
  const std::string text = file.readString(section, kSpeedLimit, "");
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

std::vector<std::string> ReadNumbered(const platform::IniFile &file, std::string_view section,
                                      std::string_view stem) {
  std::vector<std::string> values;
  // Reading stops at the first missing number: with Header1, Header2 and Header4 stored, two
  // headers come back.
  for (int n = 1;; ++n) {
    std::optional<std::string> value = file.value(section, std::string(stem) + std::to_string(n));
    if (!value)
      return values;
    values.push_back(std::move(*value));
  }
}

void WriteNumbered(platform::IniFile &file, std::string_view section, std::string_view stem,
                   const std::vector<std::string> &values) {
  // Old numbered keys are deleted first so a shorter list leaves no tail behind: with three stored
  // headers and one new one, only Header1 remains.
  for (int n = 1; file.valueExists(section, std::string(stem) + std::to_string(n)); ++n)
    file.deleteKey(section, std::string(stem) + std::to_string(n));
  for (std::size_t i = 0; i < values.size(); ++i)
    file.writeString(section, std::string(stem) + std::to_string(i + 1), values[i]);
}

void WriteOptional(platform::IniFile &file, std::string_view section, std::string_view key,
                   const std::string &value) {
  // An empty value removes its key, so the record reads back the same as one written without that
  // value.
  if (value.empty())
    file.deleteKey(section, key);
  else
    file.writeString(section, key, value);
}

} // namespace

// The returned pointer points into this object's own members, so it stays valid only while they
// are left unchanged.
const std::string *TDownloadExtras::FirstWithLineBreak() const {
  for (const std::string *text : {&Checksum, &Referer, &UserAgent, &ETag, &LastModified})
    if (HoldsLineBreak(*text))
      return text;
  for (const std::vector<std::string> *list : {&Headers, &Cookies})
    for (const std::string &text : *list)
      if (HoldsLineBreak(text))
        return &text;
  return nullptr;
}

TDownloadExtras ReadDownloadExtras(const platform::IniFile &file, std::string_view section) {
  TDownloadExtras extras;
  extras.Checksum = file.readString(section, kChecksum, "");
  extras.Referer = file.readString(section, kReferer, "");
  extras.UserAgent = file.readString(section, kUserAgent, "");
  extras.Headers = ReadNumbered(file, section, kHeader);
  extras.Cookies = ReadNumbered(file, section, kCookie);
  extras.ETag = file.readString(section, kETag, "");
  extras.LastModified = file.readString(section, kLastModified, "");
  extras.SpeedLimit = ReadLimit(file, section);
  return extras;
}

void WriteDownloadExtras(platform::IniFile &file, std::string_view section, const TDownloadExtras &extras) {
  WriteOptional(file, section, kChecksum, extras.Checksum);
  WriteOptional(file, section, kReferer, extras.Referer);
  WriteOptional(file, section, kUserAgent, extras.UserAgent);
  WriteNumbered(file, section, kHeader, extras.Headers);
  WriteNumbered(file, section, kCookie, extras.Cookies);
  WriteOptional(file, section, kETag, extras.ETag);
  WriteOptional(file, section, kLastModified, extras.LastModified);
  // A limit of 0 or below becomes empty text, which removes the key.
  WriteOptional(file, section, kSpeedLimit, extras.SpeedLimit > 0 ? std::to_string(extras.SpeedLimit) : "");
}

} // namespace velmora
