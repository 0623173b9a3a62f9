/*
 * Wraps an inner byte stream and, when a SOCKS5 proxy is set, runs the proxy handshake before the
 * owner sees a connection. Connect looks up the proxy's name and connects to it, then sends the
 * greeting, optional credentials and CONNECT. Each step waits in a phase for an answer of known
 * length read into answer_. Tunnelled or Fail ends the handshake with one OnSessionConnected;
 * until then inner events are consumed here, and afterwards everything passes straight through.
 */
#include "net/SocksStream.h"

#include "net/SocketAddress.h"
#include "net/SocketErrors.h"
#include "net/SocksErrors.h"
#include "net/WSocketException.h"
#include "shell/Url.h"

#include <cstring>
#include <netinet/in.h>

namespace velmora {

namespace {

constexpr unsigned char kVersion = 5;
constexpr unsigned char kNoAuthentication = 0;
constexpr unsigned char kUserPassword = 2;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr unsigned char kUserPasswordVersion = 1;
constexpr unsigned char kConnect = 1;
constexpr unsigned char kIpv4 = 1;
constexpr unsigned char kDomainName = 3;
constexpr unsigned char kIpv6 = 4;
constexpr std::size_t kMaxField = 255; // user, password and names carry a one-byte length

// The proxy's reason for a refused CONNECT (RFC 1928, 6).
std::string ReplyText(unsigned char reply) {
  switch (reply) {
  case 1:
    return "general SOCKS server failure";
  case 2:
    return "connection not allowed by ruleset";
  case 3:
    return "network unreachable";
  case 4:
    return "host unreachable";
  case 5:
    return "connection refused";
  case 6:
    return "TTL expired";
  case 7:
    return "command not supported";
  case 8:
    return "address type not supported";
  default:
    return "reply " + std::to_string(reply);
  }
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::optional<TSocksProxy> ParseSocksUrl(std::string_view text) {
  TSocksProxy proxy;
  if (text.starts_with("socks5h://"))
    text.remove_prefix(10);
  else if (text.starts_with("socks5://")) {
    text.remove_prefix(9);
    proxy.RemoteDns = false;
  } else
    return std::nullopt;
  if (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  // The last '@' splits off the user info, so an unencoded '@' in the password still parses; the
  // user ends at the first ':', and without one the password is empty.
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = text.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    proxy.User = PercentDecoded(userInfo.substr(0, colon));
    proxy.Password =
        colon == std::string_view::npos ? std::string() : PercentDecoded(userInfo.substr(colon + 1));
    text.remove_prefix(at + 1);
  }
  std::string_view port;
  // A bracketed IPv6 host may only be followed by ":port" or nothing.
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    proxy.Host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':'))
      return std::nullopt;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = text.find(':');
    proxy.Host = std::string(text.substr(0, colon));
    port = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  }
  if (!port.empty()) {
    // At most five digits keeps stoi in range; 0 and values over 65535 are rejected, and a missing
    // port keeps 1080.
    if (!AllDigits(port) || std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0)
      return std::nullopt;
    proxy.Port = std::string(port);
  }
  // An empty host, or one holding a path, query, fragment, '@' or space, is refused.
  if (proxy.Host.empty() || proxy.Host.find_first_of("/?#@ ") != std::string::npos)
    return std::nullopt;
  return proxy;
}

TSocksStream::TSocksStream(platform::EventLoop &loop, std::unique_ptr<TByteStream> inner)
    : loop_(loop), inner_(std::move(inner)) {
  // Every inner event is routed through this stream; data reaches the owner directly only while no
  // handshake runs.
  inner_->OnDnsLookupDone = [this](uint16_t error) { InnerLookupDone(error); };
  inner_->OnSessionConnected = [this](uint16_t error) { InnerConnected(error); };
  inner_->OnDataAvailable = [this](uint16_t error) {
    if (!Handshaking()) {
      if (OnDataAvailable)
        OnDataAvailable(error);
      return;
    }
    InnerDataAvailable();
  };
  inner_->OnSessionClosed = [this](uint16_t error) { InnerClosed(error); };
}

TSocksStream::~TSocksStream() {
  // alive_ goes first, so any posted lookup answer sees it expired and does nothing.
  alive_.reset();
  inner_.reset();
}

void TSocksStream::DnsLookup(const std::string &host) {
  ++lookups_;
  if (!proxy_ || !proxy_->RemoteDns) {
    inner_->DnsLookup(host);
    return;
  }
  // The proxy looks the name up: the name itself is the answer, given from the loop as a lookup is.
  lookedUp_ = host;
  // The answer runs later from the loop, and only if this stream lives and no lookup, cancel,
  // close or abort has come since.
  loop_.post([this, alive = std::weak_ptr<int>(alive_), lookup = lookups_] {
    if (!alive.expired() && lookup == lookups_ && OnDnsLookupDone)
      OnDnsLookupDone(0);
  });
}

void TSocksStream::CancelDnsLookup() {
  ++lookups_;
  inner_->CancelDnsLookup();
}

// Kept apart: the lookup of the proxy's own name replaces the inner stream's answer.
std::string TSocksStream::DnsResult() const { return proxy_ ? lookedUp_ : inner_->DnsResult(); }

// The inner stream answers two kinds of lookup: the owner's, passed on with its result kept in
// lookedUp_, and the proxy's own name, started by Connect.
void TSocksStream::InnerLookupDone(uint16_t error) {
  if (proxyLookupPending_) {
    // The answer for the proxy's name belongs to us alone, even when the connection ended first.
    proxyLookupPending_ = false;
    // Close or Abort has moved the phase on, so the proxy's address is dropped.
    if (phase_ != phProxyLookup)
      return;
  } else {
    lookedUp_ = error == 0 ? inner_->DnsResult() : std::string();
    if (OnDnsLookupDone)
      OnDnsLookupDone(error);
    return;
  }
  if (error != 0)
    return Fail(error, "can't resolve the proxy " + proxy_->Host + ": " + WSocketErrorDesc(error));
  SetPhase(phProxyConnect, 0);
  try {
    // A thrown socket error becomes a failed connection, with InvalidArgument when it carries no
    // code.
    inner_->Connect(inner_->DnsResult(), proxy_->Port, localAddr_);
  } catch (const ESocketException &refusal) {
    Fail(static_cast<uint16_t>(refusal.ErrorCode != 0 ? refusal.ErrorCode : socketerr::InvalidArgument),
         refusal.what());
  }
}

void TSocksStream::Connect(const std::string &address, const std::string &port,
                           const std::string &localAddr) {
  lastError_ = 0;
  failure_.clear();
  if (!proxy_) {
    SetPhase(phDirect, 0);
    inner_->Connect(address, port, localAddr);
    return;
  }
  target_ = address;
  try {
    // The port is resolved first, so a bad port throws to the caller at once, with LastError set,
    // before any proxy traffic.
    targetPort_ = WSocketResolvePort(port, "tcp");
  } catch (const ESocketException &error) {
    lastError_ = error.ErrorCode;
    throw;
  }
  localAddr_ = localAddr;
  SetPhase(phProxyLookup, 0);
  // Marks the next inner lookup answer as the proxy's, not the owner's.
  proxyLookupPending_ = true;
  inner_->DnsLookup(proxy_->Host);
}

void TSocksStream::SetPhase(TPhase phase, std::size_t wanted) {
  phase_ = phase;
  have_ = 0;
  wanted_ = wanted;
}

void TSocksStream::InnerConnected(uint16_t error) {
  // Without a proxy, or after the handshake, the connect result belongs to the owner.
  if (phase_ != phProxyConnect) {
    if (OnSessionConnected)
      OnSessionConnected(error);
    return;
  }
  if (error != 0)
    return Fail(error, "can't connect to the proxy " + proxy_->Host + ": " + WSocketErrorDesc(error));
  SendGreeting();
}

void TSocksStream::SendGreeting() {
  const bool credentials = !proxy_->User.empty();
  // RFC 1929 lengths are single bytes; this check lets SendCredentials cast them without loss.
  if (credentials && (proxy_->User.size() > kMaxField || proxy_->Password.size() > kMaxField))
    return Fail(sockserr::Unusable, "The proxy's user name and password may have at most 255 bytes each");
  // The greeting is 5, 1, 0 (one method: none), or with credentials 5, 2, 0, 2; the answer is
  // version and chosen method, 2 bytes.
  std::string greeting{static_cast<char>(kVersion), 1, static_cast<char>(kNoAuthentication)};
  if (credentials) {
    greeting[1] = 2;
    greeting += static_cast<char>(kUserPassword);
  }
  SetPhase(phMethod, 2);
  inner_->Send(greeting.data(), static_cast<int64_t>(greeting.size()));
}

void TSocksStream::SendCredentials() {
  // Version 1, user length, user, password length, password; an empty password is sent as length
  // 0.
  std::string message{static_cast<char>(kUserPasswordVersion)};
  message += static_cast<char>(proxy_->User.size());
  message += proxy_->User;
  message += static_cast<char>(proxy_->Password.size());
  message += proxy_->Password;
  SetPhase(phAuthenticated, 2);
  inner_->Send(message.data(), static_cast<int64_t>(message.size()));
}

void TSocksStream::SendRequest() {
  std::string request{static_cast<char>(kVersion), static_cast<char>(kConnect), 0};
  // A literal address goes as 4 or 16 raw bytes; any other text goes as a name led by its length
  // byte.
  if (const std::optional<TSocketAddress> literal = TSocketAddress::FromLiteral(target_, 0)) {
    if (literal->Family() == AF_INET6) {
      sockaddr_in6 address{};
      std::memcpy(&address, &literal->Storage, sizeof address);
      request += static_cast<char>(kIpv6);
      request.append(reinterpret_cast<const char *>(&address.sin6_addr), sizeof address.sin6_addr);
    } else {
      sockaddr_in address{};
      std::memcpy(&address, &literal->Storage, sizeof address);
      request += static_cast<char>(kIpv4);
      request.append(reinterpret_cast<const char *>(&address.sin_addr), sizeof address.sin_addr);
    }
  } else {
    if (target_.empty() || target_.size() > kMaxField)
      return Fail(sockserr::Unusable,
                  "The server's name is too long for the proxy: " + target_.substr(0, 64));
    request += static_cast<char>(kDomainName);
    request += static_cast<char>(target_.size());
    request += target_;
  }
  // The port goes in network order: 8080 (0x1F90) is sent as 0x1F, 0x90.
  request += static_cast<char>(targetPort_ >> 8);
  request += static_cast<char>(targetPort_ & 0xFF);
  SetPhase(phReplyHead, 4);
  inner_->Send(request.data(), static_cast<int64_t>(request.size()));
}

void TSocksStream::InnerDataAvailable() {
  if (phase_ == phProxyLookup || phase_ == phProxyConnect)
    return;
  // Asks only for the bytes this answer still lacks, so nothing past it leaves the socket; a short
  // read waits for the next event.
  const int64_t got = inner_->Receive(answer_ + have_, static_cast<int64_t>(wanted_ - have_));
  if (got <= 0)
    return; // a close comes as its own event
  have_ += static_cast<std::size_t>(got);
  if (have_ == wanted_)
    Answered();
}

void TSocksStream::Answered() {
  switch (phase_) {
  case phMethod:
    if (answer_[0] != kVersion)
      return Fail(sockserr::Failed, "The proxy does not speak SOCKS5");
    if (answer_[1] == kNoAcceptableMethod)
      return Fail(sockserr::Refused, proxy_->User.empty() ? "The proxy wants a user name and password"
                                                          : "The proxy accepts none of our ways to log on");
    // Credentials are sent only when they were offered; a method that was not offered ends in
    // Failed.
    if (answer_[1] == kUserPassword && !proxy_->User.empty())
      return SendCredentials();
    if (answer_[1] == kNoAuthentication)
      return SendRequest();
    return Fail(sockserr::Failed, "The proxy chose a way to log on that was not offered");
  case phAuthenticated:
    if (answer_[0] != kUserPasswordVersion)
      return Fail(sockserr::Failed, "The proxy's answer to the user name and password is not SOCKS5");
    if (answer_[1] != 0)
      return Fail(sockserr::Refused, "The proxy refused the user name and password");
    return SendRequest();
  case phReplyHead: {
    if (answer_[0] != kVersion || answer_[2] != 0)
      return Fail(sockserr::Failed, "The proxy's reply is not SOCKS5");
    if (answer_[1] != 0)
      return Fail(sockserr::Refused, "The proxy refused the connection: " + ReplyText(answer_[1]));
    // Bytes still due: IPv4 4 + 2 = 6, IPv6 16 + 2 = 18, and for a name first its single length
    // byte.
    const unsigned char type = answer_[3];
    if (type != kIpv4 && type != kIpv6 && type != kDomainName)
      return Fail(sockserr::Failed, "The proxy's reply names an unknown address type");
    // The bound address and port follow; a name is led by its length.
    SetPhase(type == kDomainName ? phReplyNameLength : phReplyRest, type == kIpv4   ? 6
                                                                    : type == kIpv6 ? 18
                                                                                    : 1);
    return;
  }
  case phReplyNameLength:
    // The name plus two port bytes: length 11 wants 13 more, and at most 255 + 2 = 257 fits
    // answer_.
    SetPhase(phReplyRest, std::size_t{answer_[0]} + 2);
    return;
  case phReplyRest:
    return Tunnelled();
  default:
    return;
  }
}

void TSocksStream::Tunnelled() {
  // What the server sends at once (an FTP greeting) may wait behind the reply already: the
  // socket reports it again, now to the owner.
  SetPhase(phDirect, 0);
  if (OnSessionConnected)
    OnSessionConnected(0);
}

int64_t TSocksStream::Receive(void *buffer, int64_t size) {
  // The owner reads nothing during the handshake: -1 with WouldBlock, so handshake bytes never
  // reach it.
  if (Handshaking()) {
    lastError_ = socketerr::WouldBlock;
    return -1;
  }
  return inner_->Receive(buffer, size);
}

void TSocksStream::InnerClosed(uint16_t error) {
  // A close while the handshake runs past the proxy connection becomes a Failed connection; other
  // closes go to the owner.
  if (Handshaking() && phase_ != phProxyLookup && phase_ != phProxyConnect)
    return Fail(sockserr::Failed, "The proxy closed the connection before it was set up" +
                                      (error != 0 ? ": " + WSocketErrorDesc(error) : std::string()));
  if (OnSessionClosed)
    OnSessionClosed(error);
}

void TSocksStream::Fail(uint16_t error, const std::string &reason) {
  // Back to phDirect first, so the events that follow pass to the owner.
  SetPhase(phDirect, 0);
  lastError_ = error;
  failure_ = reason;
  // OnSessionConnected may destroy this stream; the weak copy tells whether inner_ may still be
  // touched.
  const std::weak_ptr<int> alive = alive_;
  if (OnSessionConnected)
    OnSessionConnected(error);
  // Nothing may go over a connection whose set-up failed; the owner hears of the close.
  if (!alive.expired())
    inner_->Abort();
}

void TSocksStream::Close() {
  // Outdates a posted name answer and cancels a pending proxy lookup; a late inner answer is
  // dropped by the phase check.
  ++lookups_;
  SetPhase(phDirect, 0);
  if (proxyLookupPending_)
    inner_->CancelDnsLookup();
  inner_->Close();
}

void TSocksStream::Abort() {
  // As Close, but a pending proxy lookup keeps running, and its answer is dropped by the phase
  // check.
  ++lookups_;
  SetPhase(phDirect, 0);
  inner_->Abort();
}

} // namespace velmora
