/*
 * Builds the text of outgoing HTTP requests: a GET from a field set and a proxy CONNECT. Both
 * builders first reject any value holding CR, LF or NUL. They then append header lines that each
 * end in CR LF and close with the empty line. Base64Encode supplies the Basic credential values.
 */
#include "net/HttpRequest.h"

namespace velmora {

namespace {

// The view is built with an explicit length of three, since a plain literal would stop at its NUL
// and CR, LF would be the only characters searched.
bool SafeInALine(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos;
}

} // namespace

std::string Base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  // Four output characters per started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  result.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Packs three bytes into 24 bits, high byte first, and emits four 6-bit indexes; the condition
  // leaves one or two trailing bytes to the tail.
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
    result += kAlphabet[group >> 18 & 63];
    result += kAlphabet[group >> 12 & 63];
    result += kAlphabet[group >> 6 & 63];
    result += kAlphabet[group & 63];
  }
  // The trailing bytes fill the group's top with zeros below, and '=' pads each missing byte: "Ma"
  // gives 0x4D6100, indexes 19, 22, 4, so "TWE=".
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                           (two ? static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 : 0);
    result += kAlphabet[group >> 18 & 63];
    result += kAlphabet[group >> 12 & 63];
    result += two ? kAlphabet[group >> 6 & 63] : '=';
    result += '=';
  }
  return result;
}

std::optional<std::string> BuildGetRequest(const THttpRequestFields &fields) {
  // Every free-text field and extra header is checked before anything is built, so one bad value
  // yields nullopt and never a partial request.
  for (std::string_view value :
       {std::string_view(fields.Path), std::string_view(fields.Host), std::string_view(fields.From),
        std::string_view(fields.Accept), std::string_view(fields.Referer), std::string_view(fields.Agent),
        std::string_view(fields.Cookie), std::string_view(fields.IfRange)})
    if (!SafeInALine(value))
      return std::nullopt;
  for (const std::string &header : fields.ExtraHeaders)
    if (!SafeInALine(header))
      return std::nullopt;
  std::string text = "GET " + (fields.Path.empty() ? std::string("/") : fields.Path) + " HTTP/1.1\r\n";
  // A header is written only when its value is not empty.
  auto line = [&text](std::string_view name, std::string_view value) {
    if (!value.empty())
      text.append(name).append(": ").append(value).append("\r\n");
  };
  line("From", fields.From);
  line("Accept", fields.Accept);
  line("Referer", fields.Referer);
  line("User-Agent", fields.Agent);
  // Host is written even when empty, unlike the optional lines.
  text += "Host: " + fields.Host + "\r\n";
  if (fields.NoCache)
    text += "Pragma: no-cache\r\n";
  // The base64 of user:password holds no CR, LF or NUL, so these lines cannot break the head.
  if (!fields.Username.empty())
    line("Authorization", "Basic " + Base64Encode(fields.Username + ":" + fields.Password));
  if (!fields.ProxyUsername.empty())
    line("Proxy-Authorization", "Basic " + Base64Encode(fields.ProxyUsername + ":" + fields.ProxyPassword));
  line("Cookie", fields.Cookie);
  // Either bound alone gives an open range: Begin 100 alone sends "bytes=100-", End 500 alone
  // "bytes=-500", both "bytes=100-500".
  if (fields.RangeBegin || fields.RangeEnd)
    text += "Range: bytes=" + (fields.RangeBegin ? std::to_string(*fields.RangeBegin) : std::string()) + "-" +
            (fields.RangeEnd ? std::to_string(*fields.RangeEnd) : std::string()) + "\r\n";
  // If-Range is only sent together with a Range.
  if (fields.RangeBegin || fields.RangeEnd)
    line("If-Range", fields.IfRange);
  if (!fields.KeepAlive)
    text += "Connection: close\r\n";
  for (const std::string &header : fields.ExtraHeaders)
    text += header + "\r\n";
  text += "\r\n";
  return text;
}

std::optional<std::string> BuildConnectRequest(const std::string &authority, const std::string &agent,
                                               const std::string &proxyUsername,
                                               const std::string &proxyPassword) {
  for (std::string_view value : {authority, agent, proxyUsername, proxyPassword})
    if (!SafeInALine(value))
      return std::nullopt;
  // The authority is both the request target and the Host value.
  std::string text = "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority + "\r\n";
  if (!agent.empty())
    text += "User-Agent: " + agent + "\r\n";
  if (!proxyUsername.empty())
    text += "Proxy-Authorization: Basic " + Base64Encode(proxyUsername + ":" + proxyPassword) + "\r\n";
  return text + "\r\n";
}

} // namespace velmora
