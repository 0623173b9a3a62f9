/*
 * Runs the data connection of one FTP transfer in either direction. Connect opens a stream to the
 * server's port, through the given SOCKS5 proxy when there is one. Listen binds an ephemeral port,
 * and Accept keeps a single incoming connection, and only when its peer address matches the one
 * Listen was given. Each socket's handlers first check that the socket is still the member that
 * owns it, so a socket that Close or Drop has let go raises no event. Every setup begins with
 * Close, so after it only one of the three sockets is held.
 */
#include "net/FtpDataConnection.h"

#include "net/SocketAddress.h"
#include "net/SocketErrors.h"

#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

namespace {

// Returns the remote address of an accepted descriptor, or an empty text when getpeername fails;
// Accept refuses an empty peer.
std::string PeerOf(int handle) {
  TSocketAddress peer;
  // getpeername reads the buffer size from Length and writes the real address length back into it.
  peer.Length = sizeof peer.Storage;
  if (getpeername(handle, peer.Get(), &peer.Length) != 0)
    return {};
  return peer.AddressText();
}

} // namespace

std::unique_ptr<TWSocket> TFtpDataConnection::NewSocket() {
  auto socket = std::make_unique<TWSocket>(loop_);
  socket->SetProto("tcp");
  return socket;
}

// The socket is freed through the loop rather than at once, because Drop may run inside that
// socket's own event handler.
void TFtpDataConnection::Drop(std::unique_ptr<TWSocket> &socket) {
  if (!socket)
    return;
  std::unique_ptr<TWSocket> released = std::move(socket);
  released->Close(); // its handlers see that it is no longer ours and stay silent
  loop_.releaseLater(std::move(released));
}

void TFtpDataConnection::Close() {
  Drop(data_);
  Drop(listener_);
  if (passive_) {
    std::unique_ptr<TSocksStream> released = std::move(passive_);
    released->Close(); // its handlers see that it is no longer ours and stay silent
    loop_.releaseLater(std::move(released));
  }
}

void TFtpDataConnection::AttachData(TWSocket &socket) {
  // Each handler captures the socket's address and forwards only while that socket is still data_,
  // so a dropped socket stays silent.
  socket.OnDataAvailable = [this, self = &socket](TWSocket &, uint16_t) {
    if (self == data_.get() && OnDataAvailable)
      OnDataAvailable();
  };
  socket.OnSessionClosed = [this, self = &socket](TWSocket &, uint16_t error) {
    if (self == data_.get() && OnClosed)
      OnClosed(error);
  };
}

void TFtpDataConnection::Connect(const std::string &address, uint16_t port,
                                 const std::optional<TSocksProxy> &proxy) {
  // Closing first ends any listener or earlier connection, so a second attempt never leaves two
  // data connections open.
  Close();
  passive_ = std::make_unique<TSocksStream>(loop_, MakeTcpStream(loop_));
  TSocksStream &stream = *passive_;
  stream.UseProxy(proxy);
  stream.OnDataAvailable = [this, self = &stream](uint16_t) {
    if (self == passive_.get() && OnDataAvailable)
      OnDataAvailable();
  };
  stream.OnSessionClosed = [this, self = &stream](uint16_t error) {
    if (self == passive_.get() && OnClosed)
      OnClosed(error);
  };
  stream.OnSessionConnected = [this, self = &stream](uint16_t error) {
    if (self == passive_.get() && OnEstablished)
      OnEstablished(error);
  };
  try {
    stream.Connect(address, std::to_string(port), "0.0.0.0");
  } catch (...) {
    // The half-built stream is dropped before the exception propagates, so IsOpen is false after a
    // failed start.
    Close();
    throw;
  }
}

uint16_t TFtpDataConnection::Listen(const std::string &localAddress, const std::string &peerAddress) {
  Close();
  listener_ = NewSocket();
  expectedPeer_ = peerAddress;
  TWSocket &socket = *listener_;
  socket.OnSessionAvailable = [this, self = &socket](TWSocket &, uint16_t) {
    if (self == listener_.get())
      Accept();
  };
  try {
    socket.SetAddr(localAddress);
    // Port 0 lets the system pick a free port; GetSockName reads back the port actually bound, for
    // the caller to announce.
    socket.SetPort("0");
    socket.Listen();
    return socket.GetSockName().Port;
  } catch (...) {
    Drop(listener_);
    throw;
  }
}

void TFtpDataConnection::Accept() {
  int handle = -1;
  try {
    handle = listener_->Accept();
  } catch (const ESocketException &) {
    // On an error the listener stays open; the same happens when the handle is negative.
    return; // the caller gave up before we took it; the listener waits for the next one
  }
  if (handle < 0)
    return;
  const std::string peer = PeerOf(handle);
  // An address that cannot be read, or any address other than the expected one, is closed and
  // reported through OnRefused, and listening goes on for the right peer.
  if (peer.empty() || peer != expectedPeer_) {
    ::close(handle);
    if (OnRefused)
      OnRefused(peer);
    return;
  }
  // Once the expected peer has connected, the listener is dropped so that no second connection is
  // taken.
  Drop(listener_);
  data_ = NewSocket();
  AttachData(*data_);
  try {
    data_->Dup(handle);
  } catch (const ESocketException &error) {
    ::close(handle); // Dup fails only before it takes the descriptor over
    Drop(data_);
    if (OnEstablished)
      OnEstablished(static_cast<uint16_t>(error.ErrorCode != 0 ? error.ErrorCode : socketerr::NotSocket));
    return;
  }
  if (OnEstablished)
    OnEstablished(0);
}

// Passive is checked first; with no socket at all, -1 means nothing can be read.
int64_t TFtpDataConnection::Receive(char *buffer, int64_t size) {
  if (passive_)
    return passive_->Receive(buffer, size);
  return data_ ? data_->Receive(buffer, size) : -1;
}

} // namespace velmora
