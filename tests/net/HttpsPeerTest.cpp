/*
 * Tests an HTTP client against a TLS nginx and a squid proxy, which are started once for the suite
 * and shared, and against scripted servers that end their replies in chosen ways. Suite setup
 * writes a 3 MiB pattern file that each download is compared with. If startup throws, the message
 * is kept and every test then fails in SetUp. Each test drives the client on one event loop
 * through Get, which starts a GET and runs the loop until the recorder reports the request done.
 * The tests cover certificate checks, credentials, redirects, the proxy tunnel, session
 * resumption, kept connections and broken TLS endings.
 */
#include "net/HttpProt.h"
#include "net/HttpRecorder.h"
#include "net/NetTestHelpers.h"
#include "net/ScriptedServer.h"
#include "net/TlsErrors.h"
#include "support/LoopRunner.h"
#include "support/PeerServers.h"
#include "support/TlsPeers.h"
#include "support/TlsScriptedServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

using namespace velmora::testing;

class HttpsPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // If squid's constructor throws after nginx is built, nginx stays set and squid stays null;
    // the suite still fails, through startError.
    try {
      nginx = new NginxTlsPeer();
      squid = new SquidPeer();
      WriteWholeFile(nginx->filesFolder() / "data.bin", Data());
    } catch (const std::exception &error) {
      startError = error.what();
    }
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so teardown is fine after a failed start.
    delete squid;
    delete nginx;
  }
  // A missing or broken peer fails every test that needs it.
  void SetUp() override {
    if (!startError.empty())
      FAIL() << startError;
    // Every test starts out trusting the peer's CA, so the trusted server passes unless a test
    // changes Tls.
    client->Tls.CaFile = nginx->caFile().string();
  }
  void TearDown() override {
    // The client runs on loop, so it is destroyed before the loop is checked for leftover work.
    client.reset();
    ExpectLoopDrained(loop);
  }
  static const std::string &Data() {
    // 3 << 20 is 3145728 bytes, built on first use and kept for the whole run.
    static const std::string data = PatternBytes(3 << 20);
    return data;
  }
  void Get(const std::string &url) {
    recorder.attach(*client);
    client->URL = url;
    client->StartGet();
    // An ASSERT here returns only from Get, not from the calling test, which then goes on to check
    // whatever the recorder holds.
    ASSERT_TRUE(RunUntil(
        loop, [&] { return recorder.done > 0; }, 20000))
        << url;
  }

  static NginxTlsPeer *nginx;
  static SquidPeer *squid;
  static std::string startError;
  platform::EventLoop loop;
  // Members start in declaration order: loop, then the client built on it, then the recorder bound
  // to that client.
  std::unique_ptr<THttpCli> client = std::make_unique<THttpCli>(loop);
  HttpRecorder recorder{*client};
};

NginxTlsPeer *HttpsPeerTest::nginx = nullptr;
SquidPeer *HttpsPeerTest::squid = nullptr;
std::string HttpsPeerTest::startError;

TEST_F(HttpsPeerTest, TrustedServerByAddressAndByName) {
  // The same file is fetched twice: once through the peer's own URL and once through the name
  // localhost.
  for (const std::string &url : {nginx->url("/files/data.bin"),
                                 "https://localhost:" + std::to_string(nginx->port()) + "/files/data.bin"}) {
    SCOPED_TRACE(url);
    Get(url);
    EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_TRUE(recorder.body == Data());
    EXPECT_TRUE(client->Transport().Secured());
  }
  // The name goes to the server by SNI; a literal address never does. nginx logs a request when it
  // notices its end, a moment after ours.
  for (int i = 0; i < 300 && nginx->sessionLog().find(" localhost 200 ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Going by the comment above, " - " stands where no SNI name was sent, and " localhost " where
  // one was.
  EXPECT_NE(nginx->sessionLog().find(" - 200 /files/data.bin"), std::string::npos) << nginx->sessionLog();
  EXPECT_NE(nginx->sessionLog().find(" localhost 200 /files/data.bin"), std::string::npos)
      << nginx->sessionLog();
}

TEST_F(HttpsPeerTest, BasicCredentialsGoInsideTheSession) {
  // Without credentials the server answers 401. The same client then succeeds once Username and
  // Password are set.
  Get(nginx->url("/auth/data.bin"));
  EXPECT_EQ(client->StatusCode(), 401);
  client->Username = NginxPeer::kUser;
  client->Password = NginxPeer::kPassword;
  Get(nginx->url("/auth/data.bin"));
  EXPECT_EQ(client->StatusCode(), 200);
  EXPECT_TRUE(recorder.body == Data());
}

TEST_F(HttpsPeerTest, EveryBadCertificateIsRefusedWithItsReasonAndAcceptedWhenNotChecked) {
  struct Case {
    NginxTlsPeer::Server server;
    bool withCa;
    std::string reason;
  };
  // The last case is the trusted server with no CA file given, so its issuer cannot be found and
  // the reason matches the unknown-CA case.
  const Case cases[] = {
      {NginxTlsPeer::expired, true, "certificate has expired"},
      {NginxTlsPeer::otherName, true, "IP address mismatch"},
      {NginxTlsPeer::selfSigned, true, "self-signed certificate"},
      {NginxTlsPeer::unknownCa, true, "unable to get local issuer certificate"},
      {NginxTlsPeer::trusted, false, "unable to get local issuer certificate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason + " on " + std::to_string(nginx->port(c.server)));
    // Checking is on, with or without the CA. The same failure reason must appear in the
    // transport, the error code and the reason phrase.
    client->Tls = TTlsOptions{true, c.withCa ? nginx->caFile().string() : ""};
    Get(nginx->url("/files/data.bin", c.server));
    EXPECT_EQ(client->ErrorCode(), tlserr::CertificateNotTrusted);
    EXPECT_EQ(client->Transport().TlsFailure(), c.reason);
    EXPECT_EQ(client->ReasonPhrase(), c.reason);
    EXPECT_TRUE(recorder.body.empty());
    // The transcript holds only the done event with the error code, so no header or data event
    // happened before the refusal.
    EXPECT_EQ(recorder.transcript(), "done " + std::to_string(tlserr::CertificateNotTrusted));

    // With checking off, the same bad server serves the whole file.
    client->Tls = TTlsOptions{false, ""};
    Get(nginx->url("/files/data.bin", c.server));
    EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
    EXPECT_TRUE(recorder.body == Data());
  }
}

TEST_F(HttpsPeerTest, AWrongNameIsRefusedForANameToo) {
  // The other-name certificate names other.example only: localhost is not in it.
  Get("https://localhost:" + std::to_string(nginx->port(NginxTlsPeer::otherName)) + "/files/data.bin");
  EXPECT_EQ(client->ErrorCode(), tlserr::CertificateNotTrusted);
  // Reached by name rather than by address, the same certificate fails with a hostname reason
  // instead of "IP address mismatch".
  EXPECT_EQ(client->ReasonPhrase(), "hostname mismatch");
}

TEST_F(HttpsPeerTest, RedirectsLeadBetweenHttpAndHttps) {
  // Redirects are followed in both directions, and Location reports where the body finally came
  // from.
  Get(nginx->url("/to-https/data.bin", NginxTlsPeer::plain));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_EQ(client->Location(), nginx->url("/files/data.bin"));
  EXPECT_TRUE(recorder.body == Data());

  Get(nginx->url("/to-http/data.bin"));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_EQ(client->Location(), nginx->url("/files/data.bin", NginxTlsPeer::plain));
  EXPECT_TRUE(recorder.body == Data());
}

TEST_F(HttpsPeerTest, ThroughTheProxyInATunnel) {
  // The proxy is reached by address and port, and the https request goes through its tunnel, so
  // the transport is still secured.
  client->Proxy = "127.0.0.1:" + std::to_string(squid->port());
  Get(nginx->url("/files/data.bin"));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_TRUE(recorder.body == Data());
  EXPECT_TRUE(client->Transport().Secured());

  // The proxy's own refusal is the answer, not a TLS error.
  client->Proxy = "127.0.0.1:" + std::to_string(squid->authPort());
  Get(nginx->url("/files/data.bin"));
  EXPECT_EQ(client->ErrorCode(), 0);
  EXPECT_EQ(client->StatusCode(), 407);
  EXPECT_TRUE(recorder.body.empty());

  // With proxy credentials set, the auth port lets the tunnel through.
  client->ProxyUsername = SquidPeer::kUser;
  client->ProxyPassword = SquidPeer::kPassword;
  Get(nginx->url("/files/data.bin"));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_TRUE(recorder.body == Data());

  // A certificate refused inside the tunnel is still the certificate's fault.
  Get(nginx->url("/files/data.bin", NginxTlsPeer::selfSigned));
  EXPECT_EQ(client->ErrorCode(), tlserr::CertificateNotTrusted);
}

TEST_F(HttpsPeerTest, TheConnectionsAfterTheFirstResumeItsSession) {
  Get(nginx->url("/files/data.bin"));
  ASSERT_EQ(client->ErrorCode(), 0);
  // The counters belong to the process-wide context. They are snapshotted after the first full
  // handshake, so only the seven later connections are counted.
  const TTlsContext &context = TTlsContext::Process();
  const uint64_t full = context.FullHandshakes, resumed = context.ResumedHandshakes;
  std::vector<std::unique_ptr<THttpCli>> others;
  int done = 0;
  for (int i = 0; i < 7; ++i) {
    auto &other = others.emplace_back(std::make_unique<THttpCli>(loop));
    other->Tls.CaFile = nginx->caFile().string();
    other->URL = nginx->url("/files/data.bin");
    // The callback holds done by reference; it runs while the loop is driven below, while done is
    // still alive.
    other->OnRequestDone = [&](THttpCli &c, THttpRequest, uint16_t error) {
      EXPECT_EQ(error, 0) << c.ReasonPhrase();
      ++done;
    };
    other->StartGet();
  }
  ASSERT_TRUE(RunUntil(
      loop, [&] { return done == 7; }, 20000));
  EXPECT_EQ(context.FullHandshakes - full, 0u);
  EXPECT_EQ(context.ResumedHandshakes - resumed, 7u);
  for (const auto &other : others)
    EXPECT_TRUE(other->Transport().SessionReused());
  others.clear();
}

// The distinct connections a log names for one path; the log is read until it holds `requests`
// lines of it (servers write a line when they notice the end of a request, a moment after ours).
std::set<std::string> ConnectionsFor(const std::function<std::string()> &log, const std::string &path,
                                     std::size_t requests) {
  // Polls up to 500 times at 10 ms, which is 5 s. Each pass rebuilds the set from fresh log text
  // and takes the text before the first space as the connection. On timeout it returns what it
  // has, so the caller's count fails instead of hanging. For example, three lines ending in the
  // path, all starting "c7", give {c7}, of size 1.
  std::set<std::string> connections;
  for (int i = 0; i < 500; ++i) {
    connections.clear();
    std::size_t lines = 0;
    std::istringstream text(log());
    for (std::string line; std::getline(text, line);)
      if (line.ends_with(path)) {
        ++lines;
        connections.insert(line.substr(0, line.find(' ')));
      }
    if (lines >= requests)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return connections;
}

// Ranges asked one after the other go out on one kept connection: https directly, https through
// the proxy's tunnel, and plain http through the proxy; each server counts the connections.
TEST_F(HttpsPeerTest, AKeptConnectionServesTheNextRequests) {
  struct Case {
    const char *name;
    NginxTlsPeer::Server server;
    bool proxy;
  };
  const Case cases[] = {{"https", NginxTlsPeer::trusted, false},
                        {"https-tunnel", NginxTlsPeer::trusted, true},
                        {"http-proxy", NginxTlsPeer::plain, true}};
  // Request i asks for bytes i·100000 through (i+1)·100000−1; for example, i=1 gives
  // 100000–199999, expected as a 206 with that slice.
  constexpr std::size_t kRequests = 3, kRange = 100000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own file, so log lines from one case never count toward another.
    const std::string path = std::string("/files/kept-") + c.name + ".bin";
    WriteWholeFile(nginx->filesFolder() / (std::string("kept-") + c.name + ".bin"), Data());
    // A fresh client per case carries no connection over, so only requests after the first may
    // report reuse.
    client = std::make_unique<THttpCli>(loop);
    client->Tls.CaFile = nginx->caFile().string();
    client->KeepAlive = true;
    if (c.proxy)
      client->Proxy = "127.0.0.1:" + std::to_string(squid->port());
    for (std::size_t i = 0; i < kRequests; ++i) {
      client->ContentRangeBegin = static_cast<int64_t>(i * kRange);
      client->ContentRangeEnd = static_cast<int64_t>((i + 1) * kRange - 1);
      Get(nginx->url(path, c.server));
      ASSERT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
      EXPECT_EQ(client->StatusCode(), 206);
      EXPECT_TRUE(recorder.body == Data().substr(i * kRange, kRange)) << i;
      EXPECT_EQ(client->ReusedConnection(), i > 0) << i;
    }
    // Through the proxy in plain http the proxy's own connections to nginx are its business: the
    // proxy counts ours.
    const auto log = c.server == NginxTlsPeer::plain ? std::function([] { return squid->connectionLog(); })
                                                     : std::function([] { return nginx->connectionLog(); });
    EXPECT_EQ(ConnectionsFor(log, path, kRequests).size(), 1u) << log();
  }

  // A reply cut before its end leaves nothing to reuse.
  client = std::make_unique<THttpCli>(loop);
  client->Tls.CaFile = nginx->caFile().string();
  client->KeepAlive = true;
  recorder.attach(*client);
  // Aborts on the first data chunk, so the reply is cut before its end.
  client->OnDocData = [&](THttpCli &sender, const char *, std::size_t) { sender.Abort(); };
  client->URL = nginx->url("/slow/data.bin");
  client->StartGet();
  ASSERT_TRUE(RunUntil(
      loop, [&] { return recorder.done > 0; }, 20000));
  // The next request on the same client must open a new connection, yet still gets the whole file.
  Get(nginx->url("/files/data.bin"));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_FALSE(client->ReusedConnection());
  EXPECT_TRUE(recorder.body == Data());

  // The server closes the kept connection while the loop does not look: the request that finds it
  // closed goes out again on a new one.
  Get(nginx->url("/short-keepalive/data.bin"));
  ASSERT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  // Sleeping holds this thread, so the loop does not run and cannot see the server close the
  // connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Get(nginx->url("/short-keepalive/data.bin"));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_TRUE(recorder.body == Data());
  EXPECT_FALSE(client->ReusedConnection());
  // Two requests on two distinct connections show the retry went out on a new one.
  EXPECT_EQ(ConnectionsFor([] { return nginx->connectionLog(); }, "/short-keepalive/data.bin", 2).size(), 2u);
}

TEST_F(HttpsPeerTest, BrokenEndsAndPlainHttpAreErrors) {
  const std::string body = PatternBytes(40000);
  const auto &certificates = nginx->certificates();
  struct Case {
    std::string name;
    std::string reply;
    TlsScriptedServer::Ending ending;
    uint16_t error;
  };
  // Without Content-Length, an HTTP/1.0 body ends only with the connection, so only close_notify
  // shows it is whole. cutShort promises 80000 bytes but sends 40000.
  const std::string lengthless = "HTTP/1.0 200 OK\r\n\r\n" + body;
  const std::string cutShort = "HTTP/1.0 200 OK\r\nContent-Length: 80000\r\n\r\n" + body;
  const Case cases[] = {
      {"no length, clean end", lengthless, TlsScriptedServer::closeNotify, 0},
      {"no length, no close_notify", lengthless, TlsScriptedServer::abrupt, tlserr::Truncated},
      {"short body, no close_notify", cutShort, TlsScriptedServer::abrupt, tlserr::Truncated},
      {"garbage after the reply", lengthless, TlsScriptedServer::garbage, tlserr::ProtocolError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own scripted server, which plays the one reply and then ends as the case
    // says, using the nginx peer's trusted certificate and key.
    TlsScriptedServer server(certificates.certificate("trusted"), certificates.key("trusted"), c.reply,
                             c.ending);
    Get(server.url("/file"));
    EXPECT_EQ(client->ErrorCode(), c.error) << client->ReasonPhrase();
    // In every case the 40000 bytes sent reach the recorder, even when the request ends in an
    // error.
    EXPECT_TRUE(recorder.body == body);
  }

  // A plain http server on the port: its reply is no handshake.
  ScriptedServer plain({{Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), Drain()}});
  Get("https://127.0.0.1:" + std::to_string(plain.port()) + "/file");
  EXPECT_EQ(client->ErrorCode(), tlserr::HandshakeFailed);
  // The handshake fails on the plain reply, and the reason must name the wrong version number.
  EXPECT_NE(client->ReasonPhrase().find("wrong version number"), std::string::npos) << client->ReasonPhrase();
  EXPECT_TRUE(recorder.body.empty());
}

} // namespace
} // namespace velmora
