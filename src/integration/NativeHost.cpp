/*
 * Serves the browser's helper: ReadNativeMessage and WriteNativeMessage frame messages on
 * descriptors, and AnswerNativeMessage turns one JSON request into one JSON answer. A download
 * request is checked, given its referrer and cookie lines, and passed to
 * INativeHostServices::HandOver. A config request reports the services' settings. HandOverExtras
 * unpacks what such a hand-over carried on the receiving side, and each refusal becomes an error
 * answer.
 */
#include "integration/NativeHost.h"

#include "shell/DownloadableUrl.h"
#include "shell/ReportError.h"
#include "shell/Url.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

// Addresses and referrers longer than this are no links a page shows.
constexpr std::size_t kMaxLinkBytes = std::size_t{8} * 1024;
// Caps the cookie lines kept, both when a request becomes lines and when a hand-over is unpacked.
constexpr std::size_t kMaxCookies = 200;

// Reads exactly size bytes; the count read when the stream ended first, -1 on an error.
ssize_t ReadFully(int fd, char *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    // End of stream: returns the shorter count, which the caller tells apart from a full read.
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const char *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes counts as failure too, so the loop cannot spin without progress.
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ErrorAnswer(std::string_view text) {
  return "{\"type\":\"error\",\"error\":" + JsonQuote(text) + "}";
}

bool HasControl(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return true;
  return false;
}

bool IsWebAddress(const std::string &text) {
  const TUrl url(text);
  return (url.Protocol == "http" || url.Protocol == "https") && !url.Host.empty();
}

std::string JsonList(const std::vector<std::string> &texts) {
  std::string list = "[";
  for (const std::string &text : texts)
    list += (list.size() > 1 ? "," : "") + JsonQuote(text);
  return list + "]";
}

std::string ConfigAnswer(const TNativeHostConfig &config) {
  std::vector<std::string> taken;
  for (const char *scheme : {"http", "https", "ftp"})
    if (IsDownloadableProtocol(scheme))
      taken.emplace_back(scheme);
  return std::string("{\"type\":\"config\",\"enabled\":") + (config.Enabled ? "true" : "false") +
         ",\"extensions\":" + JsonQuote(config.Extensions) +
         ",\"ignoreLinks\":" + JsonList(config.IgnoreLinks) + ",\"schemes\":" + JsonList(taken) +
         ",\"menuTitle\":" + JsonQuote(config.MenuTitle) + "}";
}

std::string DownloadAnswer(const TJsonValue &request, INativeHostServices &services) {
  const std::string *url = request.StringMember("url");
  if (url == nullptr)
    return ErrorAnswer("the message names no url");
  // Checks run in order: a url member, then its form, then the master switch, so a malformed
  // address is refused even when integration is off.
  if (url->size() > kMaxLinkBytes || HasControl(*url) || !IsDownloadableUrl(TUrl(*url)))
    return ErrorAnswer("Velmora does not download this address");
  if (!services.Config().Enabled)
    return ErrorAnswer("browser integration is switched off");
  platform::InstanceMessage message;
  message.Argument = *url;
  // A referrer that is too long, holds a control character or is no http(s) address with a host is
  // dropped silently; the download still goes on.
  if (const std::string *referrer = request.StringMember("referrer");
      referrer != nullptr && referrer->size() <= kMaxLinkBytes && !HasControl(*referrer) &&
      IsWebAddress(*referrer))
    message.Referer = *referrer;
  if (const TJsonValue *cookies = request.Member("cookies"))
    for (const std::string &line : CookieLines(*cookies))
      message.Cookies += line + "\n";
  // A non-empty reply from HandOver is its reason and goes to the browser as the error text.
  if (const std::string refused = services.HandOver(message); !refused.empty())
    return ErrorAnswer(refused);
  return "{\"type\":\"download\",\"ok\":true}";
}

std::string CookieText(const TJsonValue &cookie, std::string_view name) {
  const std::string *text = cookie.StringMember(name);
  return text != nullptr ? *text : std::string();
}

bool CookieFlag(const TJsonValue &cookie, std::string_view name) {
  const TJsonValue *flag = cookie.Member(name);
  return flag != nullptr && flag->Kind == TJsonValue::TKind::Bool && flag->Bool;
}

} // namespace

TNativeRead ReadNativeMessage(int fd, std::string &message) {
  unsigned char length[4];
  const ssize_t got = ReadFully(fd, reinterpret_cast<char *>(length), sizeof length);
  if (got == 0)
    return TNativeRead::End;
  if (got < 0)
    return TNativeRead::Failed;
  // Fewer than four bytes of length, but more than none, means the stream ended inside a frame.
  if (got < static_cast<ssize_t>(sizeof length))
    return TNativeRead::Truncated;
  uint32_t size = 0;
  // Copies the four bytes as they are, so the length is read in the machine's byte order as the
  // framing requires.
  std::memcpy(&size, length, sizeof size);
  // A length of 70000 exceeds 65536 and is refused before any of the body is read.
  if (size > kNativeMessageLimit)
    return TNativeRead::Oversized;
  message.assign(size, '\0');
  const ssize_t body = ReadFully(fd, message.data(), size);
  if (body < 0)
    return TNativeRead::Failed;
  return static_cast<std::size_t>(body) == size ? TNativeRead::Message : TNativeRead::Truncated;
}

bool WriteNativeMessage(int fd, std::string_view json) {
  if (json.size() > kNativeMessageLimit)
    return false;
  const auto size = static_cast<uint32_t>(json.size());
  char length[4];
  std::memcpy(length, &size, sizeof length);
  return WriteFully(fd, length, sizeof length) && WriteFully(fd, json.data(), json.size());
}

std::vector<std::string> CookieLines(const TJsonValue &cookies) {
  std::vector<std::string> lines;
  if (cookies.Kind != TJsonValue::TKind::Array)
    return lines;
  for (const TJsonValue &cookie : cookies.Items) {
    if (lines.size() >= kMaxCookies)
      break;
    if (cookie.Kind != TJsonValue::TKind::Object)
      continue;
    const std::string name = CookieText(cookie, "name");
    const std::string value = CookieText(cookie, "value");
    std::string domain = CookieText(cookie, "domain");
    // An empty or absent path becomes /.
    const std::string path = CookieText(cookie, "path").empty() ? "/" : CookieText(cookie, "path");
    if (name.empty() || domain.empty() || HasControl(name) || HasControl(value) || HasControl(domain) ||
        HasControl(path))
      continue;
    // A host-only cookie goes to its host alone; a domain cookie ("Domain=" set) to subdomains too.
    const bool subdomains = !CookieFlag(cookie, "hostOnly");
    // For a domain cookie, a.test becomes .a.test with TRUE in the second field; for a host-only
    // one, .a.test becomes a.test with FALSE.
    if (subdomains && domain.front() != '.')
      domain.insert(domain.begin(), '.');
    if (!subdomains && domain.front() == '.')
      domain.erase(domain.begin());
    // An absent, non-numeric, non-positive or too large expiry leaves 0; the upper bound keeps the
    // cast within int64_t, and 1700000000.9 floors to 1700000000.
    int64_t expires = 0;
    if (const TJsonValue *expiry = cookie.Member("expirationDate");
        expiry != nullptr && expiry->Kind == TJsonValue::TKind::Number && expiry->Number > 0 &&
        expiry->Number < 9.2e18)
      expires = static_cast<int64_t>(std::floor(expiry->Number));
    // A line of the cookies.txt format the downloads read.
    std::string line = domain;
    line.append("\t").append(subdomains ? "TRUE" : "FALSE").append("\t").append(path).append("\t");
    line.append(CookieFlag(cookie, "secure") ? "TRUE" : "FALSE").append("\t").append(std::to_string(expires));
    line.append("\t").append(name).append("\t").append(value);
    lines.push_back(std::move(line));
  }
  return lines;
}

TDownloadExtras HandOverExtras(const platform::InstanceMessage &message) {
  TDownloadExtras extras;
  // The referrer is checked again by DownloadAnswer's rules; one that fails leaves Referer empty.
  if (message.Referer.size() <= kMaxLinkBytes && !HasControl(message.Referer) &&
      IsWebAddress(message.Referer))
    extras.Referer = message.Referer;
  std::string_view rest(message.Cookies);
  while (!rest.empty() && extras.Cookies.size() < kMaxCookies) {
    // With no further line feed, npos is capped to the size, so the last line needs no terminator
    // and the remove_prefix below empties the rest.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + 1));
    // Skips empty lines and any holding a CR or NUL; the NUL needs the explicit length of 2.
    if (!line.empty() && line.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos)
      extras.Cookies.emplace_back(line);
  }
  return extras;
}

std::string AnswerNativeMessage(std::string_view message, INativeHostServices &services) {
  return Guarded(
      "procedure AnswerNativeMessage",
      [&] {
        // The request must be one JSON object, parsed within the message limit.
        const auto request = ReadJson(message, {kNativeMessageLimit, 8, 1024});
        if (!request || request->Kind != TJsonValue::TKind::Object)
          return ErrorAnswer("the message is no JSON object");
        const std::string *type = request->StringMember("type");
        // A type that is missing or neither download nor config gets the unknown-type error.
        if (type != nullptr && *type == "download")
          return DownloadAnswer(*request, services);
        if (type != nullptr && *type == "config")
          return ConfigAnswer(services.Config());
        return ErrorAnswer("unknown message type");
      },
      ErrorAnswer("the message could not be handled"));
}

} // namespace velmora
