/*
 * Reads cookies.txt text into cookie lines and builds a Cookie header value from them.
 * ReadCookiesFile keeps each line that ParseCookieLine accepts, with only a trailing carriage
 * return removed, and writes a warning for each line it rejects. CookieHeaderFor parses the kept
 * lines again on every call and filters them by domain, path, scheme and expiry.
 */
#include "engine/Cookies.h"

#include "store/TextChecks.h"

#include <charconv>

namespace velmora {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Empty fields are kept, and a line with no tab gives one field. So "a\t\tb" gives three fields,
// and a stray or missing tab changes the count that ParseCookieLine checks.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos)
      return fields;
    line.remove_prefix(tab + 1);
  }
}

// Accepts "true" or "false" in any ASCII case; anything else, empty included, is no flag and fails
// the line.
std::optional<bool> Flag(std::string_view text) {
  const std::string lower = LowerAscii(text);
  if (lower == "true")
    return true;
  if (lower == "false")
    return false;
  return std::nullopt;
}

// An address has no subdomains: "0.0.1" must not reach 127.0.0.1.
bool IsAddressLiteral(const std::string &host) {
  return host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
}

// Besides an exact match, a subdomain match needs the flag and a dot just before the cookie
// domain. With domain "example.org", "a.example.org" matches, but "badexample.org" does not,
// because its character there is 'd'.
bool DomainMatches(const TCookie &cookie, const std::string &host) {
  if (host == cookie.Domain)
    return true;
  return cookie.IncludeSubdomains && !IsAddressLiteral(host) && host.size() > cookie.Domain.size() &&
         host.ends_with(cookie.Domain) && host[host.size() - cookie.Domain.size() - 1] == '.';
}

// A cookie's path matches the request path itself and every path below it.
bool PathMatches(const std::string &cookiePath, const std::string &requestPath) {
  // With cookie path "/docs", the paths "/docs" and "/docs/a" match but "/docsx" does not. A
  // cookie path that ends in "/" matches every path it is a prefix of.
  if (!requestPath.starts_with(cookiePath))
    return false;
  return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
         requestPath[cookiePath.size()] == '/';
}

std::string_view TrimCr(std::string_view line) {
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  return line;
}

} // namespace

// Needs exactly seven fields with a non-empty domain and name. One leading dot is dropped and the
// domain is lower-cased, so ".Example.org" becomes "example.org"; the value may be empty.
std::optional<TCookie> ParseCookieLine(std::string_view line) {
  line = TrimCr(line);
  if (line.starts_with(kHttpOnlyPrefix))
    line.remove_prefix(kHttpOnlyPrefix.size());
  const std::vector<std::string_view> fields = SplitTabs(line);
  if (fields.size() != 7 || fields[0].empty() || fields[5].empty())
    return std::nullopt;
  TCookie cookie;
  std::string_view domain = fields[0];
  if (domain.starts_with('.'))
    domain.remove_prefix(1);
  cookie.Domain = LowerAscii(domain);
  const std::optional<bool> subdomains = Flag(fields[1]), secure = Flag(fields[3]);
  if (!subdomains || !secure || cookie.Domain.empty() || !fields[2].starts_with('/'))
    return std::nullopt;
  cookie.IncludeSubdomains = *subdomains;
  cookie.Secure = *secure;
  cookie.Path = std::string(fields[2]);
  // The expiry must be a non-negative decimal number that fills the whole field. A sign, a space,
  // trailing text or a number too large for int64_t rejects the line.
  const auto [end, error] =
      std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), cookie.Expires);
  if (error != std::errc() || end != fields[4].data() + fields[4].size() || cookie.Expires < 0)
    return std::nullopt;
  cookie.Name = std::string(fields[5]);
  cookie.Value = std::string(fields[6]);
  // A name or value with ";" or a control character would change the header it goes into.
  for (const std::string *text : {&cookie.Name, &cookie.Value})
    if (HoldsControlCharacter(*text) || text->find(';') != std::string::npos)
      return std::nullopt;
  return cookie;
}

TCookiesFile ReadCookiesFile(std::string_view text) {
  TCookiesFile file;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimCr(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counts every line, comments and blank lines included, so a warning names the line as it
    // stands in the file.
    ++number;
    // "#HttpOnly_" lines start with '#' but are cookies, so they are not treated as comments.
    const bool comment = line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix);
    if (comment || line.find_first_not_of(" \t") == std::string_view::npos)
      continue;
    if (ParseCookieLine(line))
      file.Lines.emplace_back(line);
    else
      file.Warnings.push_back("line " + std::to_string(number) + " is no cookie and is skipped");
  }
  return file;
}

std::string CookieHeaderFor(const std::vector<std::string> &lines, const TUrl &url, int64_t now) {
  const std::string host = LowerAscii(url.Host);
  // An empty directory gets a leading "/" so that the request path can still match a cookie path.
  const std::string path = url.Dir.empty() ? "/" + url.FileName : url.Dir + url.FileName;
  std::string header;
  for (const std::string &line : lines) {
    const std::optional<TCookie> cookie = ParseCookieLine(line);
    if (!cookie || !DomainMatches(*cookie, host) || !PathMatches(cookie->Path, path))
      continue;
    // An expiry of 0 marks a session cookie, which is always sent. Any other cookie that expires
    // at or before now is left out.
    if ((cookie->Secure && url.Protocol != "https") || (cookie->Expires != 0 && cookie->Expires <= now))
      continue;
    if (!header.empty())
      header += "; ";
    header += cookie->Name + "=" + cookie->Value;
  }
  return header;
}

} // namespace velmora
