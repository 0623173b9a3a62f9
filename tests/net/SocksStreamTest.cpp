/*
 * Tests the SOCKS5 path of THttpCli. ParseSocksUrl turns proxy URLs into TSocksProxy values, and
 * scripted proxies play each answer a proxy might give while the client fetches a page through
 * them. Each scripted case runs its own event loop, with the client and the ScriptedServer in an
 * inner block so both are gone before the loop is checked for leftover registrations. Success is
 * judged by the body read through the tunnel and by the bytes the proxy received. Failure is
 * judged by the error code and a fragment of the reason phrase.
 */
#include "net/SocksStream.h"
#include "net/HttpProt.h"
#include "net/HttpRecorder.h"
#include "net/NetTestHelpers.h"
#include "net/ScriptedServer.h"
#include "net/SocksErrors.h"
#include "support/LoopRunner.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace velmora::testing;

TEST(SocksUrl, IsReadOrRefused) {
  struct Case {
    const char *text;
    bool valid;
    // The expected fields, in order: host, port, user, password, and a flag that socks5h sets and
    // socks5 clears.
    TSocksProxy proxy;
  };
  // The port defaults to 1080. The user part splits at its first colon and is percent-decoded, so
  // "u:p%20w:x" gives user "u" and password "p w:x". IPv6 brackets are dropped. Other schemes, a
  // missing host, port 0, 65536 or a port with junk, an unclosed bracket and a path are refused.
  const Case cases[] = {
      {"socks5h://127.0.0.1:1080", true, {"127.0.0.1", "1080", "", "", true}},
      {"socks5://proxy.example", true, {"proxy.example", "1080", "", "", false}},
      {"socks5h://u:p%20w:x@h:9050/", true, {"h", "9050", "u", "p w:x", true}},
      {"socks5h://user@[::1]:1081", true, {"::1", "1081", "user", "", true}},
      {"socks4://h:1080", false, {}},
      {"socks5h://", false, {}},
      {"socks5h://h:0", false, {}},
      {"socks5h://h:65536", false, {}},
      {"socks5h://h:80x", false, {}},
      {"socks5h://[::1", false, {}},
      {"socks5h://h/path", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TSocksProxy> proxy = ParseSocksUrl(c.text);
    // ASSERT rather than EXPECT, so that an empty result is never dereferenced below.
    ASSERT_EQ(proxy.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*proxy, c.proxy);
    }
  }
}

// A SOCKS5 proxy played by a script: what it answers, what the client then reports, and the
// bytes the client sent it (greeting, credentials, request; then the HTTP request in the tunnel).
TEST(SocksScripted, AnswersOfTheProxy) {
  const std::string noAuth("\x05\x00", 2);
  // Success reply with an IPv4 bound address, shared by most tunnelling cases.
  const std::string reply4("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);
  const std::string reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  const std::string greeting("\x05\x01\x00", 3);
  // The request the client must send for localhost at the URL's default port, by name because the
  // proxy setting below leaves resolving to the proxy.
  const std::string connectLocalhost =
      std::string("\x05\x01\x00\x03\x09", 5) + "localhost" + std::string("\x00\x50", 2);
  struct Case {
    const char *name;
    std::string answers;
    std::string user, password;
    uint16_t error;
    const char *reason; // part of the reason phrase, for a failure
    // The expected start of the bytes the proxy received; it is only checked for successful cases.
    std::string sentPrefix;
  };
  const Case cases[] = {
      {"tunnel, bound address as IPv4", noAuth + reply4 + reply, "", "", 0, "", greeting + connectLocalhost},
      {"tunnel, bound address as a name",
       noAuth + std::string("\x05\x00\x00\x03\x04host\x00\x50", 11) + reply, "", "", 0, "",
       greeting + connectLocalhost},
      {"tunnel, bound address as IPv6",
       noAuth + std::string("\x05\x00\x00\x04", 4) + std::string(18, '\0') + reply, "", "", 0, "",
       greeting + connectLocalhost},
      {"user and password accepted", std::string("\x05\x02\x01\x00", 4) + reply4 + reply, "me", "pw", 0, "",
       std::string("\x05\x02\x00\x02\x01\x02me\x02pw", 11) + connectLocalhost},
      {"user and password refused", std::string("\x05\x02\x01\x01", 4), "me", "bad", sockserr::Refused,
       "refused the user name and password", ""},
      {"no acceptable method", std::string("\x05\xff", 2), "", "", sockserr::Refused, "wants a user name",
       ""},
      {"connection refused by the proxy", noAuth + std::string("\x05\x05\x00\x01", 4) + std::string(6, '\0'),
       "", "", sockserr::Refused, "connection refused", ""},
      {"not allowed by its rules", noAuth + std::string("\x05\x02\x00\x01", 4) + std::string(6, '\0'), "", "",
       sockserr::Refused, "not allowed by ruleset", ""},
      {"an HTTP server, not a proxy", "HTTP/1.0 400 Bad Request\r\n\r\n", "", "", sockserr::Failed,
       "does not speak SOCKS5", ""},
      {"a method that was not offered", std::string("\x05\x02", 2), "", "", sockserr::Failed, "not offered",
       ""},
      {"a broken reply", noAuth + std::string("\x04\x00\x00\x01", 4), "", "", sockserr::Failed,
       "reply is not SOCKS5", ""},
      {"an unknown address type", noAuth + std::string("\x05\x00\x00\x09", 4), "", "", sockserr::Failed,
       "unknown address type", ""},
      {"a close in the middle of the reply", noAuth + std::string("\x05\x00", 2), "", "", sockserr::Failed,
       "closed the connection", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform::EventLoop loop;
    {
      // Successful scripts drain the tunnelled request so it can be inspected afterwards; failing
      // ones only pause after their answers.
      ScriptedServer proxy({{Send(c.answers), c.error == 0 ? Drain() : Pause(100)}});
      THttpCli client(loop);
      HttpRecorder recorder(client);
      client.URL = "http://localhost/x";
      client.Socks = TSocksProxy{"127.0.0.1", std::to_string(proxy.port()), c.user, c.password, true};
      client.StartGet();
      ASSERT_TRUE(RunUntil(loop, [&] { return recorder.done > 0; }));
      EXPECT_EQ(client.ErrorCode(), c.error);
      if (c.error == 0) {
        EXPECT_EQ(recorder.body, "hello");
        // Abort ends the tunnel, so the proxy's connection finishes and drained() then holds
        // everything the client sent.
        client.Abort();
        ASSERT_TRUE(RunUntil(loop, [&] { return proxy.finishedConnections() == 1; }));
        const std::string sent = proxy.drained();
        EXPECT_EQ(sent.substr(0, c.sentPrefix.size()), c.sentPrefix);
        // After the SOCKS exchange, the HTTP request for the URL's path must appear inside the
        // tunnel.
        EXPECT_NE(sent.find("GET /x HTTP/1.1\r\n"), std::string::npos) << sent;
      } else {
        EXPECT_NE(client.ReasonPhrase().find(c.reason), std::string::npos) << client.ReasonPhrase();
        EXPECT_EQ(recorder.body, "");
      }
    }
    ExpectLoopDrained(loop);
  }
}

// socks5://: the name is looked up here and the proxy gets the address.
TEST(SocksScripted, ALocallyResolvedNameReachesTheProxyAsAnAddress) {
  platform::EventLoop loop;
  {
    const std::string reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The method choice and the connect reply arrive as one piece, before the client has even sent
    // its request.
    ScriptedServer proxy(
        {{Send(std::string("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 12) + reply), Drain()}});
    THttpCli client(loop);
    HttpRecorder recorder(client);
    client.URL = "http://127.0.0.1:8080/y";
    // With the flag false the client resolves names itself, and the proxy host here is given by
    // name.
    client.Socks = TSocksProxy{"localhost", std::to_string(proxy.port()), "", "", false};
    client.StartGet();
    ASSERT_TRUE(RunUntil(loop, [&] { return recorder.done > 0; }));
    EXPECT_EQ(client.ErrorCode(), 0);
    client.Abort();
    ASSERT_TRUE(RunUntil(loop, [&] { return proxy.finishedConnections() == 1; }));
    EXPECT_EQ(proxy.drained().substr(3, 10), std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90", 10));
  }
  ExpectLoopDrained(loop);
}

} // namespace
} // namespace velmora
