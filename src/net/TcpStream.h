#pragma once

#include "net/AsyncResolver.h"
#include "net/ByteStream.h"
#include "net/WSocket.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A plain TCP connection. A host name it looked up itself may have several addresses: Connect to
// the address DnsResult gave tries them all, in the resolver's order with the families taking
// turns, starting the next attempt when one fails or after kNextAttemptMs without an answer, and
// keeps the first that connects (RFC 8305 in spirit: a dead IPv6 route costs 250 ms, not a
// time-out).
class TTcpStream final : public TByteStream {
public:
  static constexpr uint32_t kNextAttemptMs = 250;

  explicit TTcpStream(platform::EventLoop &loop, THostResolver resolver = {});
  ~TTcpStream() override;

  void DnsLookup(const std::string &host) override;
  void CancelDnsLookup() override { lookup_->CancelDnsLookup(); }
  std::string DnsResult() const override { return lookup_->DnsResult(); }
  void Connect(const std::string &address, const std::string &port, const std::string &localAddr) override;
  int64_t Send(const void *data, int64_t length) override { return socket_->Send(data, length); }
  int64_t Receive(void *buffer, int64_t size) override { return socket_->Receive(buffer, size); }
  void PauseReading(bool paused) override { socket_->PauseReading(paused); }
  void Close() override;
  void Abort() override;
  int32_t LastError() const override { return socket_->LastError(); }
  std::string PeerAddr() const override { return socket_->PeerAddr(); }
  std::string LocalAddr() const override { return socket_->GetSockName().Addr; }

private:
  std::unique_ptr<TWSocket> NewSocket();
  // The socket becomes the connection: its events are ours from now on.
  void Adopt(std::unique_ptr<TWSocket> socket);
  // Starts the next address; the error of the last one when none is left to try and none runs.
  std::optional<uint16_t> StartNextAttempt();
  void AttemptConnected(TWSocket *attempt, uint16_t error);
  void DropAttempts();
  void Release(std::unique_ptr<TWSocket> socket);
  static void Forward(const TNotify &event, uint16_t error) {
    if (event)
      event(error);
  }

  platform::EventLoop &loop_;
  THostResolver resolver_;
  std::unique_ptr<TWSocket> lookup_; // only looks hosts up
  std::unique_ptr<TWSocket> socket_; // the connection, or the last attempt
  // A connection being raced over the addresses of a lookup.
  std::vector<std::string> candidates_;
  std::size_t next_ = 0;
  std::vector<std::unique_ptr<TWSocket>> attempts_;
  std::string port_, localAddr_;
  platform::LoopTimer nextTimer_;
};

} // namespace velmora
