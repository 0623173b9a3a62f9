/*
 * Checks that TServerConnections keeps a count of open connections for each server against the
 * limit set by SetLimit. While a server is full, Wait callbacks are queued, and each Close lets
 * the next waiter in on a later loop turn, in the order they waited. A waiter that takes nothing
 * is passed over in favour of the next one, and a limit of zero lets every open through.
 */
#include "engine/ServerConnections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(ServerConnectionsTest, AServerAtItsLimitLetsTheWaitersInOneByOneInOrder) {
  platform::EventLoop loop;
  {
    TServerConnections servers(loop);
    servers.SetLimit(2);
    EXPECT_TRUE(servers.TryOpen("a:80"));
    EXPECT_TRUE(servers.TryOpen("a:80"));
    EXPECT_FALSE(servers.TryOpen("a:80"));
    EXPECT_TRUE(servers.TryOpen("b:80")) << "each server has a limit of its own";
    std::vector<std::string> order;
    bool secondWants = true;
    for (const std::string name : {"first", "second", "third"})
      servers.Wait("a:80", [&, name] {
        if (name == "second" && !secondWants)
          return; // gave up waiting: takes nothing, the next one is asked
        order.push_back(name);
        EXPECT_TRUE(servers.TryOpen("a:80")) << name;
      });
    loop.runOnce(0);
    EXPECT_TRUE(order.empty()) << "nobody is let in while the server is at its limit";
    secondWants = false;
    // Frees one slot, and "first" takes it with TryOpen, so the count is full again and "second"
    // and "third" stay queued.
    servers.Close("a:80");
    for (int i = 0; i < 3; ++i)
      loop.runOnce(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    // This time "second" is asked, returns without opening, and the same freed slot passes on to
    // "third" within these loop turns.
    servers.Close("a:80");
    for (int i = 0; i < 3; ++i)
      loop.runOnce(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(servers.Open("a:80"), 2);
    servers.Close("a:80");
    servers.Close("a:80");
    servers.Close("a:80"); // one too many is no negative count
    EXPECT_EQ(servers.Open("a:80"), 0);
    // Zero turns the limit off, so a hundred opens on one server all succeed.
    servers.SetLimit(0);
    for (int i = 0; i < 100; ++i)
      EXPECT_TRUE(servers.TryOpen("c:80"));
  }
  // One more turn after the connections object is gone, so that its destructor must have removed
  // everything it had registered on the loop.
  loop.runOnce(0);
  EXPECT_EQ(loop.registeredCount(), 0u);
}

} // namespace
} // namespace velmora
