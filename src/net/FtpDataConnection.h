#pragma once

#include "net/SocksStream.h"
#include "net/WSocket.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The data connection of one transfer. Passive: it connects to the port the server named, on
// the server the control connection reached, through the control connection's SOCKS5 proxy when
// it used one. Active: it listens on the control connection's
// local address and takes the first connection that comes from the control connection's peer;
// any other is closed at once, so nobody else can slip data into the file. Every socket it drops
// is closed at once and freed through the loop, since it may be inside its own event.
class TFtpDataConnection {
public:
  explicit TFtpDataConnection(platform::EventLoop &loop) : loop_(loop) {}
  ~TFtpDataConnection() { Close(); }
  TFtpDataConnection(const TFtpDataConnection &) = delete;
  TFtpDataConnection &operator=(const TFtpDataConnection &) = delete;

  // Throws ESocketException when the attempt cannot start.
  void Connect(const std::string &address, uint16_t port, const std::optional<TSocksProxy> &proxy);
  // Listens and returns the port; throws ESocketException when it cannot.
  uint16_t Listen(const std::string &localAddress, const std::string &peerAddress);

  // Listening, connecting or connected.
  bool IsOpen() const { return data_ || listener_ || passive_; }
  // The count read, 0 when the server has closed, -1 on error or when nothing waits.
  int64_t Receive(char *buffer, int64_t size);
  int32_t LastError() const { return passive_ ? passive_->LastError() : data_ ? data_->LastError() : 0; }
  // Stops (true) or resumes watching the connection for data, for a speed limit.
  void PauseReading(bool paused) {
    if (passive_)
      passive_->PauseReading(paused);
    if (data_)
      data_->PauseReading(paused);
  }
  // Ends the connection without any event.
  void Close();

  // The connection is up (Error 0) or could not be made (a socket error number).
  std::function<void(uint16_t Error)> OnEstablished;
  std::function<void()> OnDataAvailable;
  // The server closed the connection, or it broke (a socket error number).
  std::function<void(uint16_t Error)> OnClosed;
  // A connection from another address was refused.
  std::function<void(const std::string &Address)> OnRefused;

private:
  std::unique_ptr<TWSocket> NewSocket();
  void AttachData(TWSocket &socket);
  void Accept();
  void Drop(std::unique_ptr<TWSocket> &socket);

  platform::EventLoop &loop_;
  std::unique_ptr<TWSocket> data_; // an accepted connection (active mode)
  std::unique_ptr<TWSocket> listener_;
  std::unique_ptr<TSocksStream> passive_; // a connection we made (passive mode)
  std::string expectedPeer_;
};

} // namespace velmora
