#include "net/TcpStream.h"

#include "net/SocketErrors.h"

#include <algorithm>

namespace velmora {

namespace {

// The addresses in the resolver's order, but with the families taking turns from the first one's,
// so a family that does not work delays the other by one attempt only.
std::vector<std::string> TakingTurns(const std::vector<std::string> &addresses) {
  std::vector<std::string> first, second;
  const bool firstIsIpv6 = addresses.front().find(':') != std::string::npos;
  for (const std::string &address : addresses)
    ((address.find(':') != std::string::npos) == firstIsIpv6 ? first : second).push_back(address);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size())
      order.push_back(first[i]);
    if (i < second.size())
      order.push_back(second[i]);
  }
  return order;
}

} // namespace

TTcpStream::TTcpStream(platform::EventLoop &loop, THostResolver resolver)
    : loop_(loop), resolver_(std::move(resolver)), lookup_(NewSocket()), socket_(NewSocket()),
      nextTimer_(loop) {
  lookup_->Resolver = resolver_;
  lookup_->OnDnsLookupDone = [this](TWSocket &, uint16_t error) { Forward(OnDnsLookupDone, error); };
}

TTcpStream::~TTcpStream() {
  nextTimer_.stop();
  attempts_.clear();
}

std::unique_ptr<TWSocket> TTcpStream::NewSocket() { return std::make_unique<TWSocket>(loop_); }

void TTcpStream::DnsLookup(const std::string &host) { lookup_->DnsLookup(host); }

void TTcpStream::Connect(const std::string &address, const std::string &port, const std::string &localAddr) {
  DropAttempts();
  const std::vector<std::string> &found = lookup_->DnsResultList();
  candidates_ = address == lookup_->DnsResult() && found.size() > 1 ? TakingTurns(found)
                                                                    : std::vector<std::string>{address};
  port_ = port;
  localAddr_ = localAddr;
  // The first attempt is made inside the call, so a refusal to start is thrown to the caller.
  if (const std::optional<uint16_t> refused = StartNextAttempt())
    throw ESocketException("connect: " + address + " cannot be reached", *refused);
}

std::optional<uint16_t> TTcpStream::StartNextAttempt() {
  nextTimer_.stop();
  while (next_ < candidates_.size()) {
    const std::string &address = candidates_[next_++];
    std::unique_ptr<TWSocket> attempt = NewSocket();
    TWSocket *self = attempt.get();
    attempt->OnSessionConnected = [this, self](TWSocket &, uint16_t error) { AttemptConnected(self, error); };
    try {
      attempt->SetAddr(address);
      attempt->SetPort(port_);
      attempt->SetProto("tcp");
      attempt->SetLocalAddr(localAddr_);
      attempt->Connect();
    } catch (const ESocketException &refusal) {
      // An address that cannot even be tried: the next one is, and only the last one's refusal
      // is the caller's.
      const auto error =
          static_cast<uint16_t>(refusal.ErrorCode != 0 ? refusal.ErrorCode : socketerr::InvalidArgument);
      Release(std::move(attempt));
      if (next_ < candidates_.size() || !attempts_.empty())
        continue;
      return error;
    }
    attempts_.push_back(std::move(attempt));
    if (next_ < candidates_.size())
      nextTimer_.start(kNextAttemptMs, false, [this] {
        if (const std::optional<uint16_t> refused = StartNextAttempt())
          Forward(OnSessionConnected, *refused);
      });
    return std::nullopt;
  }
  return std::nullopt;
}

void TTcpStream::AttemptConnected(TWSocket *attempt, uint16_t error) {
  const auto found =
      std::find_if(attempts_.begin(), attempts_.end(),
                   [attempt](const std::unique_ptr<TWSocket> &each) { return each.get() == attempt; });
  if (found == attempts_.end())
    return;
  std::unique_ptr<TWSocket> socket = std::move(*found);
  attempts_.erase(found);
  if (error != 0 && (!attempts_.empty() || next_ < candidates_.size())) {
    Release(std::move(socket)); // it closes itself after this event
    if (attempts_.empty())
      if (const std::optional<uint16_t> refused = StartNextAttempt())
        Forward(OnSessionConnected, *refused);
    return;
  }
  DropAttempts();
  Adopt(std::move(socket));
  Forward(OnSessionConnected, error);
}

void TTcpStream::Adopt(std::unique_ptr<TWSocket> socket) {
  Release(std::move(socket_));
  socket_ = std::move(socket);
  // Its connect handler is running now and stays: it finds no attempt of ours any more.
  socket_->OnDataAvailable = [this](TWSocket &, uint16_t error) { Forward(OnDataAvailable, error); };
  socket_->OnSessionClosed = [this](TWSocket &, uint16_t error) { Forward(OnSessionClosed, error); };
}

void TTcpStream::Release(std::unique_ptr<TWSocket> socket) {
  if (!socket)
    return;
  // The connect handler may be the one running; it finds no attempt of ours and does nothing.
  socket->OnDataAvailable = nullptr;
  socket->OnSessionClosed = nullptr;
  socket->Abort();
  // It may be inside its own event.
  loop_.releaseLater(std::move(socket));
}

void TTcpStream::DropAttempts() {
  nextTimer_.stop();
  for (std::unique_ptr<TWSocket> &attempt : attempts_)
    Release(std::move(attempt));
  attempts_.clear();
  candidates_.clear();
  next_ = 0;
}

void TTcpStream::Close() {
  DropAttempts();
  socket_->Close();
}

void TTcpStream::Abort() {
  lookup_->Abort();
  DropAttempts();
  socket_->Abort();
}

std::unique_ptr<TByteStream> MakeTcpStream(platform::EventLoop &loop) {
  return std::make_unique<TTcpStream>(loop);
}

} // namespace velmora
