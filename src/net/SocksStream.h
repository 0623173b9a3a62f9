#pragma once

#include "net/ByteStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// A SOCKS5 proxy (RFC 1928), with a user name and password (RFC 1929) when User is not empty.
struct TSocksProxy {
  std::string Host; // a name or a literal address
  std::string Port = "1080";
  std::string User, Password;
  // The proxy looks the server's name up (socks5h); else it is looked up here and the proxy gets
  // the address.
  bool RemoteDns = true;
  bool operator==(const TSocksProxy &) const = default;
};

// "socks5h://[user[:password]@]host[:port]" (the proxy looks names up) or "socks5://..." (they
// are looked up here), the user and password percent-decoded, an IPv6 host in brackets; nullopt
// for any other text.
std::optional<TSocksProxy> ParseSocksUrl(std::string_view text);

// A connection that goes through a SOCKS5 proxy when told to, and straight to the server
// otherwise. Connect opens the connection to the proxy and asks it for the server; only once the
// proxy has connected it is OnSessionConnected raised, with 0 or one of sockserr. The handshake
// runs on the event loop and reads exactly the bytes of each answer, so whatever the server sends
// first stays for the owner.
class TSocksStream final : public TByteStream {
public:
  TSocksStream(platform::EventLoop &loop, std::unique_ptr<TByteStream> inner);
  ~TSocksStream() override;

  // The proxy of the next connection; nullopt: direct. Only between connections.
  void UseProxy(std::optional<TSocksProxy> proxy) { proxy_ = std::move(proxy); }
  const std::optional<TSocksProxy> &Proxy() const { return proxy_; }
  // Why the last connection through the proxy failed, in words.
  const std::string &Failure() const { return failure_; }

  void DnsLookup(const std::string &host) override;
  void CancelDnsLookup() override;
  std::string DnsResult() const override;
  void Connect(const std::string &address, const std::string &port, const std::string &localAddr) override;
  int64_t Send(const void *data, int64_t length) override { return inner_->Send(data, length); }
  int64_t Receive(void *buffer, int64_t size) override;
  void PauseReading(bool paused) override { inner_->PauseReading(paused); }
  void Close() override;
  void Abort() override;
  int32_t LastError() const override { return lastError_ != 0 ? lastError_ : inner_->LastError(); }
  std::string PeerAddr() const override { return inner_->PeerAddr(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }

private:
  // The handshake: each state waits for one answer of the proxy.
  enum TPhase : uint8_t {
    phDirect,          // no proxy, or the tunnel is open: bytes pass through
    phProxyLookup,     // looking the proxy up
    phProxyConnect,    // connecting to the proxy
    phMethod,          // greeting sent; the chosen method is due (2 bytes)
    phAuthenticated,   // user and password sent; their verdict is due (2 bytes)
    phReplyHead,       // CONNECT sent; version, reply, reserved byte and address type are due
    phReplyNameLength, // the length of the bound name is due
    phReplyRest,       // the bound address and port of the reply are due
  };

  void SetPhase(TPhase phase, std::size_t wanted);
  void InnerLookupDone(uint16_t error);
  void InnerConnected(uint16_t error);
  void InnerDataAvailable();
  void InnerClosed(uint16_t error);
  void Answered();
  void SendGreeting();
  void SendCredentials();
  void SendRequest();
  void Tunnelled();
  void Fail(uint16_t error, const std::string &reason);
  bool Handshaking() const { return phase_ != phDirect; }

  platform::EventLoop &loop_;
  std::unique_ptr<TByteStream> inner_;
  std::optional<TSocksProxy> proxy_;
  TPhase phase_ = phDirect;
  std::string target_; // the server's name or address, as the proxy gets it
  uint16_t targetPort_ = 0;
  std::string localAddr_;
  std::string lookedUp_; // the answer of the last lookup through a proxy: the name or its address
  // The answer being read: never more than the bytes it still lacks.
  unsigned char answer_[262] = {};
  std::size_t have_ = 0;
  std::size_t wanted_ = 0;
  int32_t lastError_ = 0;
  std::string failure_;
  uint64_t lookups_ = 0;            // identifies the pending lookup answered by the proxy
  bool proxyLookupPending_ = false; // the inner stream is looking the proxy's name up
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmora
