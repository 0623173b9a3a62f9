/*
 * Splits download addresses into TUrl's fields, rebuilds canonical addresses and request paths
 * from them, resolves redirect locations and decodes percent escapes. The constructor runs
 * ParseUrl under GuardedVoid: ParseUrl checks for control characters and finds the scheme, then
 * ParseAfterScheme fills user, host, port, directory, file name and query. MarkUnknown resets the
 * parsed location fields whenever an address cannot be read. FullUrl normalises Dir in place
 * before building its text, so ResolveLocation works on its own copy of the base and reads Dir
 * only after calling FullUrl.
 */
#include "shell/Url.h"

#include "shell/ReportError.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr int32_t kHttpPort = 80;
constexpr int32_t kHttpsPort = 443;
constexpr int32_t kFtpPort = 21;
constexpr int32_t kHighestPort = 65535;

bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsControlCharacter);
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A port is decimal digits naming 0..65535; anything else is 0, the "no usable port" value, so a
// port can never be truncated into a different one when it reaches the socket.
int32_t ParsePort(std::string_view text) {
  // At most five digits are accepted, so stoi always fits. "08080" gives 8080; "99999" exceeds
  // 65535 and gives 0, as do "", "+80" and "80a".
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      }))
    return 0;
  const int32_t value = std::stoi(std::string(text));
  return value <= kHighestPort ? value : 0;
}

// The extension starts after the last "." that follows any "\" or ":".
std::string ExtensionOf(std::string_view fileName) {
  // For "dir\a.b\c" the last match is the backslash, so there is no extension; for "a.tar.gz" the
  // extension is "gz".
  const size_t last = fileName.find_last_of(".\\:");
  if (last == std::string_view::npos || fileName[last] != '.')
    return {};
  return std::string(fileName.substr(last + 1));
}

std::string PercentEncodeUnsafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only blanks and bytes from 0x80 up are escaped, and "%" and other ASCII pass through, so an
    // already-encoded path is not encoded twice. A UTF-8 "é" becomes "%C3%A9".
    if (byte == ' ' || byte >= 0x80) {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string WithSlashes(const std::string &dir) {
  std::string slashed;
  slashed.reserve(dir.size() + 2);
  // An empty text becomes "/", "a" becomes "/a/", and "/a/" stays as it is.
  if (dir.empty() || dir.front() != '/')
    slashed += '/';
  slashed += dir;
  if (slashed.back() != '/')
    slashed += '/';
  return slashed;
}

bool IsSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool HasScheme(std::string_view location) {
  const size_t separator = location.find(kSchemeSeparator);
  return separator != std::string_view::npos && separator > 0 &&
         std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(separator),
                     IsSchemeCharacter);
}

// Resolves "." and ".." segments of an absolute path; whatever follows "?" or "#" is kept as it is.
std::string RemoveDotSegments(std::string_view target) {
  const size_t pathEnd = std::min(target.find_first_of("?#"), target.size());
  const std::string_view path = target.substr(0, pathEnd);
  std::vector<std::string_view> segments;
  // Scanning starts at 1 because both callers pass a path beginning with "/": a location starting
  // with it, or a normalised Dir plus a relative location.
  size_t start = 1;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    // A final ".." leaves an empty segment, so "/a/b/.." gives "/a/" with its trailing slash kept.
    // A ".." at the root just disappears, so "/../x" gives "/x".
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
      if (last)
        segments.emplace_back();
    } else if (segment == ".") {
      if (last)
        segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const std::string_view segment : segments) {
    resolved += '/';
    resolved += segment;
  }
  // No segments left means the root.
  if (resolved.empty())
    resolved.push_back('/');
  resolved += target.substr(pathEnd);
  return resolved;
}

std::string_view Trimmed(std::string_view text) {
  // Trims only spaces and tabs; text that is all blanks gives an empty view.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

} // namespace

TUrl::TUrl(std::string_view url, std::string_view unknownProtocol)
    : Url(url), Protocol(unknownProtocol), unknownProtocol_(unknownProtocol) {
  // When GuardedVoid reports failure, Protocol falls back to the unknown word, so callers that
  // test Protocol skip the address.
  const bool parsed = GuardedVoid("constructor TURL.Create(Url : String)", [&] {
    ParseUrl(url);
    // Anonymous credentials are filled in only for ftp addresses that named no user.
    if (User.empty() && Protocol == "ftp") {
      User = "anonymous";
      Password = kAnonymousFtpPassword;
    }
  });
  if (!parsed)
    Protocol = unknownProtocol_;
}

void TUrl::ParseUrl(std::string_view url) {
  // A control character could end a request or command line early and smuggle in another one.
  if (HasControlCharacters(url)) {
    MarkUnknown();
    return;
  }
  std::string text(url);
  const bool hasScheme = text.find(kSchemeSeparator) != std::string::npos;
  if (!hasScheme && text.starts_with("ftp"))
    text.insert(0, "ftp://");
  else if (!hasScheme && text.starts_with("www"))
    text.insert(0, "http://");

  const size_t separator = text.find(kSchemeSeparator);
  if (separator == std::string::npos) {
    MarkUnknown();
    return;
  }
  Protocol = LowerCase(std::string_view(text).substr(0, separator));
  ParseAfterScheme(text.substr(separator + kSchemeSeparator.size()));
}

void TUrl::ParseAfterScheme(std::string rest) {
  // https addresses are http ones on a TLS connection: the same rules for queries and fragments.
  const bool http = Protocol == "http" || Protocol == "https";
  // The fragment belongs to the browser; it is never part of the resource asked for.
  if (http)
    rest.resize(std::min(rest.find('#'), rest.size()));

  // User information stands before the host: an "@" in the path or query is not one.
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  // The last "@" before the first "/", "?" or "#" ends the user information, so "a@b@host" gives
  // User "a@b". The first ":" then splits user from password, so "u:p:q" gives password "p:q".
  const size_t at = std::string_view(rest).substr(0, authorityEnd).rfind('@');
  if (at != std::string::npos) {
    const std::string_view userInfo = std::string_view(rest).substr(0, at);
    const size_t colon = userInfo.find(':');
    User = userInfo.substr(0, colon);
    if (colon != std::string_view::npos)
      Password = userInfo.substr(colon + 1);
    // The user information and its "@" are removed so that host parsing starts at the host.
    rest.erase(0, at + 1);
  }

  const size_t hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view hostPart = std::string_view(rest).substr(0, hostEnd);
  std::string_view portText;
  bool hasPort = false;
  // A bracketed IPv6 literal: "[::1]:8080" gives Host "::1" and port 8080, while "[::1]x" or "[]"
  // make the address unknown.
  if (hostPart.starts_with('[')) {
    const size_t close = hostPart.find(']');
    const std::string_view afterBracket =
        close == std::string_view::npos ? std::string_view() : hostPart.substr(close + 1);
    // A literal address holds no bracket of its own and is never empty: "[[1]" would print back as
    // a host and port that no longer parse.
    const bool literalIsSound = close != std::string_view::npos && close > 1 &&
                                hostPart.substr(1, close - 1).find('[') == std::string_view::npos;
    if (!literalIsSound || !(afterBracket.empty() || afterBracket.starts_with(':'))) {
      MarkUnknown();
      return;
    }
    Host = hostPart.substr(1, close - 1);
    hasPort = !afterBracket.empty();
    if (hasPort)
      portText = afterBracket.substr(1);
  } else {
    // Without brackets the first ":" begins the port, so "h:" gives an empty port text and Port 0.
    const size_t colon = hostPart.find(':');
    Host = hostPart.substr(0, colon);
    hasPort = colon != std::string_view::npos;
    if (hasPort)
      portText = hostPart.substr(colon + 1);
  }
  // An explicit port always wins. Otherwise the scheme's default applies, and any other scheme
  // keeps Port 0.
  if (hasPort)
    Port = ParsePort(portText);
  else if (http)
    Port = Protocol == "https" ? kHttpsPort : kHttpPort;
  else if (Protocol == "ftp")
    Port = kFtpPort;

  // The path starts at the first "/", "?" or "#" after the host and gets a leading "/" when it
  // lacks one, so "h?x" yields Dir "/".
  std::string path = rest.substr(hostEnd);
  if (!path.starts_with('/'))
    path.insert(path.begin(), '/');
  const size_t lastSlash = path.rfind('/');
  // Everything up to and including the last "/" is Dir, so "/a/b.zip" splits into Dir "/a/" and
  // FileName "b.zip".
  Dir = path.substr(0, lastSlash + 1);
  FileName = path.substr(lastSlash + 1);
  Extension = ExtensionOf(FileName);
  if (http) {
    // Only http splits the query off, so "b.zip?x=1" becomes FileName "b.zip" and Query "?x=1";
    // ftp keeps any "?" in FileName.
    const size_t question = FileName.find('?');
    if (question != std::string::npos) {
      Query = FileName.substr(question);
      FileName.resize(question);
    }
  }
}

// Sets Protocol to the unknown word and empties the host, path pieces and Port, so no host or path
// from a partly read address remains.
void TUrl::MarkUnknown() {
  Protocol = unknownProtocol_;
  Host.clear();
  Dir.clear();
  FileName.clear();
  Extension.clear();
  Query.clear();
  Port = 0;
}

void TUrl::NormaliseDir() { Dir = WithSlashes(Dir); }

std::string TUrl::HostForAddress() const {
  // Any ":" in Host marks an IPv6 literal, which needs brackets before a port can follow it.
  return Host.find(':') == std::string::npos ? Host : "[" + Host + "]";
}

std::string TUrl::ServerName() const {
  // https is never shortened, so host h on 443 gives "h:443", and http on 8080 gives "h:8080".
  const bool defaultPort =
      (Protocol == "http" && Port == kHttpPort) || (Protocol == "ftp" && Port == kFtpPort);
  return defaultPort ? Host : HostForAddress() + ":" + std::to_string(Port);
}

std::string TUrl::FullUrl() {
  // Dir is normalised first, which is why this method is not const.
  NormaliseDir();
  std::string full = Protocol + std::string(kSchemeSeparator);
  if (!User.empty()) {
    full += User;
    if (!Password.empty())
      full += ":" + Password;
    full += "@";
  }
  full += HostForAddress() + ":" + std::to_string(Port) + Dir + FileName;
  return full;
}

std::string TUrl::FullUrlWithQuery() { return FullUrl() + Query; }

// Normalises a copy of Dir so the method stays const. Dir "/a b/", FileName "c" and Query "?q=1"
// give "/a%20b/c?q=1".
std::string TUrl::RequestPath() const { return PercentEncodeUnsafe(WithSlashes(Dir) + FileName + Query); }

// base is taken by value because FullUrl changes its Dir.
std::string ResolveLocation(TUrl base, std::string_view location) {
  location = Trimmed(location);
  if (location.empty() || HasControlCharacters(location))
    return {};
  if (HasScheme(location))
    return std::string(location);
  if (location.starts_with("//"))
    return base.Protocol + ":" + std::string(location);

  const std::string full = base.FullUrl();
  const std::string origin = full.substr(0, full.size() - base.Dir.size() - base.FileName.size());
  if (location.starts_with('/'))
    return origin + RemoveDotSegments(location);
  if (location.starts_with('?'))
    return full + std::string(location);
  // A fragment alone names the same resource, so the result is the base with its query kept and
  // the fragment dropped.
  if (location.starts_with('#'))
    return full + base.Query;
  // A relative path joins the base's directory, so "../c" against Dir "/a/" resolves "/a/../c" to
  // "/c".
  return origin + RemoveDotSegments(base.Dir + std::string(location));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%". "a%2Fb" gives "a/b", while "%zz" and a trailing "%4" are
    // kept as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

} // namespace velmora
