#include "net/TcpStream.h"
#include "net/NetTestHelpers.h"
#include "net/SocketErrors.h"
#include "platform/Tick.h"
#include "support/LoopRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {
namespace {

using namespace velmora::testing;

// A listening socket of the test, closed at the end.
struct Listener {
  int fd = -1;
  ~Listener() {
    if (fd >= 0)
      close(fd);
  }
};

// Listens on address:port (port 0: any); the port, or nothing when the address cannot be had.
std::optional<uint16_t> ListenOn(Listener &listener, const char *address, uint16_t port, int backlog) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool ipv6 = std::string_view(address).find(':') != std::string_view::npos;
  if (ipv6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in6.sin6_addr);
    std::memcpy(&storage, &in6, sizeof in6);
    length = sizeof in6;
  } else {
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    inet_pton(AF_INET, address, &in4.sin_addr);
    std::memcpy(&storage, &in4, sizeof in4);
    length = sizeof in4;
  }
  listener.fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ipv6) {
    const int only = 1;
    setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  if (bind(listener.fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
      listen(listener.fd, backlog) != 0)
    return std::nullopt;
  getsockname(listener.fd, reinterpret_cast<sockaddr *>(&storage), &length);
  return ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

// Connections that fill a listener's queue: while they stay unaccepted, the system drops the
// handshakes of further ones, so those hang as towards a host whose route is dead.
struct QueueFiller {
  std::vector<int> fds;
  ~QueueFiller() {
    for (int fd : fds)
      close(fd);
  }
  void fill(uint16_t port) {
    for (int i = 0; i < 3; ++i) {
      const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
      fds.push_back(fd);
    }
  }
};

TDnsAnswer Answer(std::vector<std::string> addresses) { return {0, std::move(addresses)}; }

// A name whose first address (IPv6) never answers and whose second (127.0.0.1) does: the second
// family gets its turn after the head start, long before any time-out.
TEST(TcpStream, ANameWithADeadFirstAddressConnectsThroughTheNextFamilyAtOnce) {
  Listener dead, live;
  const std::optional<uint16_t> port = ListenOn(dead, "::1", 0, 0);
  if (!port)
    GTEST_SKIP() << "this machine has no IPv6 loopback (::1), so no IPv6 address can be made to hang";
  ASSERT_TRUE(ListenOn(live, "127.0.0.1", *port, 8)) << "port " << *port << " is taken on 127.0.0.1";
  QueueFiller filler;
  filler.fill(*port);

  platform::EventLoop loop;
  {
    TTcpStream stream(loop, [](const std::string &) { return Answer({"::1", "127.0.0.1"}); });
    int lookups = 0;
    std::optional<uint16_t> connected;
    stream.OnDnsLookupDone = [&](uint16_t error) {
      ++lookups;
      EXPECT_EQ(error, 0);
    };
    stream.OnSessionConnected = [&](uint16_t error) { connected = error; };
    stream.DnsLookup("dual.test");
    ASSERT_TRUE(RunUntil(loop, [&] { return lookups == 1; }));
    EXPECT_EQ(stream.DnsResult(), "::1");
    const uint64_t start = platform::MonotonicMilliseconds();
    stream.Connect(stream.DnsResult(), std::to_string(*port), "0.0.0.0");
    ASSERT_TRUE(RunUntil(
        loop, [&] { return connected.has_value(); }, 5000));
    const uint64_t took = platform::MonotonicMilliseconds() - start;
    EXPECT_EQ(*connected, 0);
    EXPECT_GE(took, TTcpStream::kNextAttemptMs - 10) << "the first family has its head start";
    EXPECT_LT(took, 500U);
    // It is the IPv4 listener's connection.
    const int accepted = accept(live.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    if (accepted >= 0)
      close(accepted);
    stream.Close();
  }
  ExpectLoopDrained(loop);
}

// Addresses that refuse at once are passed over without waiting; when every one refuses, the
// caller hears of it once.
TEST(TcpStream, RefusingAddressesArePassedOverAndTheLastRefusalIsReported) {
  Listener live;
  const std::optional<uint16_t> port = ListenOn(live, "127.0.0.1", 0, 8);
  ASSERT_TRUE(port);
  const uint16_t closed = ClosedPort();
  platform::EventLoop loop;
  {
    TTcpStream stream(loop, [](const std::string &) {
      return Answer({"127.0.0.2", "127.0.0.3", "127.0.0.1"});
    });
    int lookups = 0;
    std::vector<uint16_t> connects;
    stream.OnDnsLookupDone = [&](uint16_t) { ++lookups; };
    stream.OnSessionConnected = [&](uint16_t error) { connects.push_back(error); };
    stream.DnsLookup("many.test");
    ASSERT_TRUE(RunUntil(loop, [&] { return lookups == 1; }));
    const uint64_t start = platform::MonotonicMilliseconds();
    stream.Connect(stream.DnsResult(), std::to_string(*port), "0.0.0.0");
    ASSERT_TRUE(RunUntil(
        loop, [&] { return !connects.empty(); }, 5000));
    EXPECT_EQ(connects, std::vector<uint16_t>{0});
    EXPECT_LT(platform::MonotonicMilliseconds() - start, 200U) << "refusals do not wait for the head start";
    stream.Close();

    connects.clear();
    stream.Connect(stream.DnsResult(), std::to_string(closed), "0.0.0.0");
    ASSERT_TRUE(RunUntil(
        loop, [&] { return !connects.empty(); }, 5000));
    loop.runOnce(50);
    EXPECT_EQ(connects, std::vector<uint16_t>{socketerr::ConnectionRefused});
  }
  ExpectLoopDrained(loop);
}

} // namespace
} // namespace velmora
