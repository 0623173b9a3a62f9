/*
 * Runs THttpCli against ScriptedServer, which follows one Script per accepted connection (read a
 * request, send bytes, pause, stall, close or reset), and checks what the client reports.
 * HttpRecorder turns the client's events into a transcript such as "header-begin, header-end 200,
 * doc-begin, doc-end, done 0", collects the body and counts done reports, and the tests wait on
 * that count. Each test drives the loop with RunUntil, and TearDown destroys the client before
 * checking that nothing remains registered on the loop. Several tests replace the client's hooks
 * to start the next request from inside a callback.
 */
#include "net/HttpProt.h"
#include "net/HttpRecorder.h"
#include "net/NetTestHelpers.h"
#include "net/ScriptedServer.h"
#include "net/SocketErrors.h"
#include "support/LoopRunner.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace velmora::testing;

// A complete header: the lines, each ended by CR LF, and the blank line.
std::string Header(std::string lines) {
  // Adds the missing CR LF of the last line and then the blank line, so Header("A: 1") gives "A:
  // 1\r\n\r\n".
  if (!lines.ends_with("\r\n"))
    lines += "\r\n";
  return lines + "\r\n";
}

class HttpScriptedTest : public ::testing::Test {
protected:
  void TearDown() override {
    // The client goes first, so whatever it registered on the loop is gone before the loop is
    // checked.
    client.reset();
    ExpectLoopDrained(loop);
  }

  void Get(uint16_t port, const std::string &path = "/dir/file1") {
    client->URL = "http://127.0.0.1:" + std::to_string(port) + path;
    client->Accept = "*/*";
    client->Agent = "Velmora";
    client->StartGet();
  }

  // Waits for at least one done report; tests that make a second request reset recorder.done
  // first.
  bool WaitDone(uint32_t deadlineMs = 10000) {
    return RunUntil(
        loop, [&] { return recorder.done > 0; }, deadlineMs);
  }

  platform::EventLoop loop;
  // loop is declared first so it outlives the client, and the recorder is bound to the client when
  // the fixture is built.
  std::unique_ptr<THttpCli> client = std::make_unique<THttpCli>(loop);
  HttpRecorder recorder{*client};
};

// Each row: what the server does, and what the client reports.
struct ScriptedCase {
  const char *name;
  std::vector<Script> connections;
  // Events in order; PORT stands for the server's port in redirect locations.
  const char *transcript;
  std::string body;
  // StatusCode after done. Failed requests show 404 even when a 200 header came first.
  int32_t status;
};

// Where the reply is cut, reset, malformed or redirected away, done carries a non-zero code and
// the status is 404, while a reply read whole keeps its own status, 500 and 401 included.
std::vector<ScriptedCase> Cases() {
  // A relative Location such as file2 is resolved against /dir/file1 to /dir/file2, and a redirect
  // whose header is cut before its blank line is still followed. A Location with another scheme
  // ends the request.
  const std::string ok = "HTTP/1.0 200 OK\r\n";
  // The flood is 1000 field lines, far past the 300 that the parser test already refuses as too
  // large.
  std::string flood = ok;
  for (int i = 0; i < 1000; ++i)
    flood += "X-Flood: " + std::to_string(i) + "\r\n";
  // 500 and 401 replies end at their header with no body events. A reply without a header reports
  // header-end 0 and gives all its text as body, and a Location on a 200 is not followed. Chunked
  // coding wins over Content-Length and ends at its zero chunk, dropping bytes after it. In the
  // split case the second chunk is 0x10 = 16 bytes, " world, again!!!", and its extension and the
  // trailer are skipped.
  return {
      {"PlainBody",
       {{ReadRequest(), Send(Header(ok + "Content-Length: 5\r\n") + "hello"), Stall()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "hello",
       200},
      {"NoLengthEndsAtClose",
       {{ReadRequest(), Send(Header(ok) + "abc"), Pause(50), Send("def"), CloseConnection()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "abcdef",
       200},
      {"BodyBeyondTheLengthIsCutOff",
       {{ReadRequest(), Send(Header(ok + "Content-Length: 3\r\n") + "abcdef"), Stall()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "abc",
       200},
      {"TruncatedBody",
       {{ReadRequest(), Send(Header(ok + "Content-Length: 100\r\n") + "part"), CloseConnection()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 10",
       "part",
       404},
      {"ResetInTheMiddle",
       {{ReadRequest(), Send(Header(ok) + "part"), Pause(50), ResetConnection()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 10054",
       "part",
       404},
      {"LengthZero",
       {{ReadRequest(), Send(Header(ok + "Content-Length: 0\r\n")), Stall()}},
       "header-begin, header-end 200, done 0",
       "",
       200},
      {"ErrorBodyIsNotRead",
       {{ReadRequest(), Send(Header("HTTP/1.0 500 Oops\r\nContent-Length: 4\r\n") + "oops"), Stall()}},
       "header-begin, header-end 500, done 0",
       "",
       500},
      {"AuthenticationDemandBodyIsNotRead",
       {{ReadRequest(),
         Send(Header("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"Files\"\r\n") + "deny"), Stall()}},
       "header-begin, header-end 401, done 0",
       "",
       401},
      {"ResponseWithoutHeader",
       {{ReadRequest(), Send("<HTML><body>x</body></HTML>\n"), CloseConnection()}},
       "header-begin, header-end 0, doc-begin, doc-end, done 0",
       "<HTML><body>x</body></HTML>\n",
       0},
      {"FloodOfHeaderLines", {{ReadRequest(), Send(flood), Stall()}}, "header-begin, done 5", "", 404},
      {"OverlongLine",
       {{ReadRequest(), Send(ok + "X-Long: " + std::string(10000, 'a')), Stall()}},
       "header-begin, done 4",
       "",
       404},
      {"MalformedStatusLine", {{ReadRequest(), Send("HTTP/1.0 OK\r\n\r\n"), Stall()}}, "done 6", "", 404},
      {"MalformedLength",
       {{ReadRequest(), Send(Header(ok + "Content-Length: 12abc\r\n")), Stall()}},
       "header-begin, done 6",
       "",
       404},
      {"OverflowingLength",
       {{ReadRequest(), Send(Header(ok + "Content-Length: 99999999999999999999\r\n")), Stall()}},
       "header-begin, done 6",
       "",
       404},
      {"ClosedInsideTheHeader",
       {{ReadRequest(), Send(ok + "Content-Length: 10\r\n"), CloseConnection()}},
       "header-begin, header-end 200, done 10",
       "",
       404},
      {"ClosedWithoutResponse", {{ReadRequest(), CloseConnection()}}, "done 10", "", 404},
      {"RelativeRedirect",
       {{ReadRequest(), Send(Header("HTTP/1.0 302 Found\r\nLocation: file2\r\n") + "moved"), Stall()},
        {ReadRequest(), Send(Header(ok) + "second"), CloseConnection()}},
       "header-begin, header-end 302, location http://127.0.0.1:PORT/dir/file2, header-begin, "
       "header-end 200, doc-begin, doc-end, done 0",
       "second",
       200},
      {"RedirectClosedBeforeItsBlankLine",
       {{ReadRequest(), Send("HTTP/1.0 301 Moved\r\nLocation: /other/file\r\n"), CloseConnection()},
        {ReadRequest(), Send(Header(ok) + "there"), CloseConnection()}},
       "header-begin, header-end 301, location http://127.0.0.1:PORT/other/file, header-begin, "
       "header-end 200, doc-begin, doc-end, done 0",
       "there",
       200},
      {"RedirectToAnotherScheme",
       {{ReadRequest(), Send(Header("HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/f\r\n")), Stall()}},
       "header-begin, done 8",
       "",
       404},
      {"ChunkedBodySplitAcrossReads",
       {{ReadRequest(), Send(Header(ok + "Transfer-Encoding: chunked") + "5\r\nhel"), Pause(50),
         Send("lo\r\n1"), Pause(50), Send("0;ext=\"x\"\r\n world, again!!!\r"), Pause(50),
         Send("\n0\r\nX-Trailer: t\r\n"), Pause(50), Send("\r\n"), Stall()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "hello world, again!!!",
       200},
      {"ChunkedWinsOverContentLength",
       {{ReadRequest(),
         Send(Header(ok + "Content-Length: 3\r\nTransfer-Encoding: chunked") + "5\r\nhello\r\n0\r\n\r\n"),
         Stall()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "hello",
       200},
      {"ChunkedEndsAtItsLastChunkNotAtTheClose",
       {{ReadRequest(),
         Send(Header(ok + "Transfer-Encoding: Chunked\r\nConnection: close") +
              "5\r\nhello\r\n0\r\n\r\nNOT BODY"),
         CloseConnection()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "hello",
       200},
      {"ChunkedTruncatedBeforeTheLastChunk",
       {{ReadRequest(), Send(Header(ok + "Transfer-Encoding: chunked") + "5\r\nhello\r\n"),
         CloseConnection()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 10",
       "hello",
       404},
      {"ChunkWithBadHex",
       {{ReadRequest(), Send(Header(ok + "Transfer-Encoding: chunked") + "5\r\nhello\r\nzz\r\nmore\r\n"),
         Stall()}},
       "header-begin, header-end 200, doc-begin, done 6",
       "hello",
       404},
      {"ChunkSizeOverflow",
       {{ReadRequest(), Send(Header(ok + "Transfer-Encoding: chunked") + "fffffffffffffffff\r\n"), Stall()}},
       "header-begin, header-end 200, done 6",
       "",
       404},
      {"OverlongChunkLine",
       {{ReadRequest(), Send(Header(ok + "Transfer-Encoding: chunked") + "5;" + std::string(5000, 'e')),
         Stall()}},
       "header-begin, header-end 200, done 4",
       "",
       404},
      {"UnsupportedTransferCoding",
       {{ReadRequest(), Send(Header(ok + "Transfer-Encoding: gzip, chunked") + "5\r\nhello\r\n0\r\n\r\n"),
         Stall()}},
       "header-begin, done 6",
       "",
       404},
      {"LocationOnASuccessIsNoRedirect",
       {{ReadRequest(), Send(Header(ok + "Location: /elsewhere\r\n") + "here"), CloseConnection()}},
       "header-begin, header-end 200, doc-begin, doc-end, done 0",
       "here",
       200},
  };
}

TEST_F(HttpScriptedTest, MisbehavingServers) {
  for (const ScriptedCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.connections);
    // A fresh client per case, with the recorder attached again, so no state from the previous
    // case carries over.
    client = std::make_unique<THttpCli>(loop);
    recorder.attach(*client);
    Get(server.port());
    ASSERT_TRUE(WaitDone());
    // One more short turn of the loop after done lets any late event show up in the transcript.
    loop.runOnce(20);
    std::string expected = c.transcript;
    // Only the first PORT is replaced; no transcript in the table holds more than one.
    if (auto at = expected.find("PORT"); at != std::string::npos)
      expected.replace(at, 4, std::to_string(server.port()));
    EXPECT_EQ(recorder.transcript(), expected);
    EXPECT_EQ(recorder.body, c.body);
    EXPECT_EQ(client->StatusCode(), c.status);
    // Every case, failed or not, must leave the client idle.
    EXPECT_EQ(client->State(), httpIdle);
  }
}

TEST_F(HttpScriptedTest, RequestTextAndRangeAcrossARedirect) {
  ScriptedServer server({{ReadRequest(), Send(Header("HTTP/1.0 302 Found\r\nLocation: /b?q=1\r\n")), Stall()},
                         {ReadRequest(),
                          Send(Header("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1004/5000\r\n"
                                      "Content-Length: 5\r\n") +
                               "12345"),
                          Stall()}});
  // The range asked for is sent again on the redirected request.
  client->ContentRangeBegin = 1000;
  // The escaped path goes out exactly as given.
  Get(server.port(), "/a%20b");
  ASSERT_TRUE(WaitDone());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /a%20b HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Velmora\r\nHost: " + host +
                             "\r\nRange: bytes=1000-\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[1], "GET /b?q=1 HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Velmora\r\nHost: " + host +
                             "\r\nRange: bytes=1000-\r\nConnection: close\r\n\r\n");
  // After the request the client has cleared ContentRangeBegin, while the reply's range, begin
  // 1000 and total 5000, stays readable.
  EXPECT_FALSE(client->ContentRangeBegin);
  EXPECT_EQ(client->ReplyContentRange().Begin, 1000);
  EXPECT_EQ(client->ReplyContentRange().Total, 5000);
  // Location holds the final address, with the relative /b?q=1 made absolute.
  EXPECT_EQ(client->Location(), "http://" + host + "/b?q=1");
  EXPECT_EQ(recorder.body, "12345");
}

TEST_F(HttpScriptedTest, AWrongRangeStartIsReportedForTheCallerToRefuse) {
  ScriptedServer server(
      {{ReadRequest(),
        Send(Header("HTTP/1.0 206 Partial\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 5") + "01234"),
        Stall()}});
  client->ContentRangeBegin = 1000;
  int64_t startSeenAtHeaderEnd = -2;
  // The hook sees the begin the server sent, 0, rather than the 1000 asked for. The client neither
  // corrects nor rejects it, and the status stays 206.
  client->OnHeaderEnd = [&](THttpCli &c) { startSeenAtHeaderEnd = c.ReplyContentRange().Begin; };
  Get(server.port());
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(startSeenAtHeaderEnd, 0);
  EXPECT_EQ(client->StatusCode(), 206);
}

TEST_F(HttpScriptedTest, NoStateLeaksIntoTheNextRequest) {
  ScriptedServer server({{ReadRequest(),
                          Send(Header("HTTP/1.0 206 Partial\r\nContent-Range: bytes "
                                      "0-1/10\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
                                      "Accept-Ranges: bytes\r\n") +
                               "ab"),
                          CloseConnection()},
                         {ReadRequest(), Send(Header("HTTP/1.0 200 OK\r\n") + "x"), CloseConnection()}});
  // The first request asks for a closed range that ends at 1.
  client->ContentRangeEnd = 1;
  Get(server.port());
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(client->AuthenticateValues().size(), 1u);
  // Resetting the count makes WaitDone wait for the second request.
  recorder.done = 0;
  client->ContentRangeBegin = 5; // only the start: no end may be left over from the reply
  Get(server.port());
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(server.requests().size(), 2u);
  // The second request sends only a start, so the end of 1 from the first request is gone.
  EXPECT_NE(server.requests()[1].find("Range: bytes=5-\r\n"), std::string::npos) << server.requests()[1];
  // The authentication values, Accept-Ranges and the reply range from the first reply are all
  // cleared.
  EXPECT_TRUE(client->AuthenticateValues().empty());
  EXPECT_EQ(client->AcceptRanges(), "");
  EXPECT_EQ(client->ReplyContentRange().Begin, -1);
}

TEST_F(HttpScriptedTest, CredentialsStayWithTheirServer) {
  ScriptedServer other({{ReadRequest(), Send(Header("HTTP/1.0 200 OK") + "x"), CloseConnection()}});
  // The redirect points to another server and carries its own user and password in the address.
  ScriptedServer first({{ReadRequest(),
                         Send(Header("HTTP/1.0 302 Found\r\nLocation: http://u2:p2@127.0.0.1:" +
                                     std::to_string(other.port()) + "/x")),
                         Stall()}});
  client->Username = "user";
  client->Password = "secret";
  Get(first.port());
  ASSERT_TRUE(WaitDone());
  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_NE(first.requests()[0].find("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos);
  // Neither the first credentials nor those in the Location reach the other server, and the
  // reported Location has no user part.
  EXPECT_EQ(other.requests()[0].find("Authorization"), std::string::npos) << other.requests()[0];
  EXPECT_EQ(client->Location(), "http://127.0.0.1:" + std::to_string(other.port()) + "/x");
}

TEST_F(HttpScriptedTest, RedirectsEndAfterTen) {
  // Eleven connections, each redirecting back to the same path.
  std::vector<Script> loop11;
  for (int i = 0; i < 11; ++i)
    loop11.push_back({ReadRequest(), Send(Header("HTTP/1.0 302 Found\r\nLocation: /dir/file1")), Stall()});
  ScriptedServer server(loop11);
  Get(server.port());
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(client->ErrorCode(), httperr::TooManyRedirects);
  // The first request and ten redirects are read, and the eleventh reply's redirect is not
  // followed; done is reported only once.
  EXPECT_EQ(server.requests().size(), 11u);
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "done 7"), 1);
}

TEST_F(HttpScriptedTest, StallsEndOnlyByAbort) {
  struct Case {
    Script script;
    const char *transcript;
  } cases[] = {
      {{ReadRequest(), Stall()}, "done 3"},
      {{ReadRequest(), Send(Header("HTTP/1.0 200 OK")), Stall()}, "header-begin, header-end 200, done 3"},
      {{ReadRequest(), Send("HTTP/1.0 200 OK\r\n"), Stall()}, "header-begin, header-end 404, done 3"},
      {{ReadRequest(), Send(Header("HTTP/1.0 200 OK") + "some"), Stall()},
       "header-begin, header-end 200, doc-begin, doc-end, done 3"},
  };
  // Whatever stage the stall hits, the abort ends in done 3 with the same reason, and a header cut
  // before its blank line is reported as header-end 404.
  for (const Case &c : cases) {
    ScriptedServer server({c.script});
    client = std::make_unique<THttpCli>(loop);
    recorder.attach(*client);
    Get(server.port());
    // Nothing more comes from the stalled server, so RunUntil must time out after 300 ms with no
    // done report.
    EXPECT_FALSE(RunUntil(
        loop, [&] { return recorder.done > 0; }, 300));
    // Abort puts the client in httpIdle before it returns.
    client->Abort();
    EXPECT_EQ(client->State(), httpIdle);
    EXPECT_EQ(recorder.done, 0); // reported from the loop, never inside Abort
    ASSERT_TRUE(WaitDone());
    loop.runOnce(20);
    EXPECT_EQ(recorder.transcript(), c.transcript);
    EXPECT_EQ(client->ReasonPhrase(), "Connection aborted on request");
  }
}

TEST_F(HttpScriptedTest, FailuresBeforeAResponse) {
  // The .invalid domain never resolves, so the failure comes from the lookup.
  client->URL = "http://nonexistent.invalid/";
  client->StartGet();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(client->ErrorCode(), 11001);
  EXPECT_EQ(client->StatusCode(), 404);
  EXPECT_EQ(client->ReasonPhrase(), "can't resolve hostname to IP address");

  recorder.done = 0;
  client->URL = "http://127.0.0.1:1/";
  client->StartGet();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(client->ErrorCode(), socketerr::ConnectionRefused);
  EXPECT_EQ(client->ReasonPhrase(), "Connection refused (Error #10061)");

  recorder.done = 0;
  // A CR LF in the URL is refused as an invalid request.
  client->URL = "http://127.0.0.1/a\r\nX-Injected: 1";
  client->StartGet();
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(client->ErrorCode(), httperr::InvalidRequest);
}

TEST_F(HttpScriptedTest, BusyAbortIdleAndAbortDuringLookup) {
  // An abort with nothing running reports nothing, even after a turn of the loop.
  client->Abort(); // idle: nothing to report
  loop.runOnce(20);
  EXPECT_EQ(recorder.done, 0);
  client->URL = "http://localhost:1/";
  client->StartGet();
  // StartGet returns while the host name lookup is still running.
  EXPECT_EQ(client->State(), httpResolving);
  try {
    // A second StartGet while busy throws EHttpException with number 1 instead of starting.
    client->StartGet();
    FAIL() << "second request while busy";
  } catch (const EHttpException &error) {
    EXPECT_STREQ(error.what(), "HTTP component is busy");
    EXPECT_EQ(error.ErrorNumber, 1);
  }
  client->Abort();
  ASSERT_TRUE(WaitDone());
  // The result is ignored: the always-false predicate only runs the loop for 200 ms, so a second
  // report would show in the transcript.
  RunUntil(
      loop, [] { return false; }, 200);
  EXPECT_EQ(recorder.transcript(), "done 3");
}

TEST_F(HttpScriptedTest, NextRequestMayStartInsideRequestDone) {
  ScriptedServer server({{ReadRequest(), Send(Header("HTTP/1.0 200 OK") + "one"), CloseConnection()},
                         {ReadRequest(), Send(Header("HTTP/1.0 200 OK") + "two"), CloseConnection()}});
  int finished = 0;
  // Replacing OnRequestDone takes over the counting. The first report starts the same URL again
  // from inside the callback, the second script answers it, and the body gathers both replies.
  client->OnRequestDone = [&](THttpCli &c, THttpRequest, uint16_t) {
    if (++finished == 1)
      c.StartGet();
  };
  Get(server.port());
  ASSERT_TRUE(RunUntil(loop, [&] { return finished == 2; }));
  EXPECT_EQ(client->ErrorCode(), 0) << client->ReasonPhrase();
  EXPECT_EQ(recorder.body, "onetwo");
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// Two requests in a row with keep-alive: which connection the second one goes out on follows from
// the scripts (each script is one connection; a request sent to the wrong one is never answered).
TEST_F(HttpScriptedTest, KeptConnectionsServeTheNextRequestOnlyAfterAWholeReply) {
  const auto ok = [](const std::string &fields, const std::string &body) {
    return Header("HTTP/1.1 200 OK\r\n" + fields) + body;
  };
  const std::string one = ok("Content-Length: 3", "one"), two = ok("Content-Length: 3", "two");
  struct Case {
    const char *name;
    std::vector<Script> connections;
    bool reused;       // the second request went out on the first connection
    bool abortFirst;   // the first request is aborted at its first body bytes
    std::size_t asked; // requests the server read
  };
  // Only a reply read to its end, by length or by its last chunk, leaves the connection for reuse.
  // Connection: close, Proxy-Connection: close, an HTTP/1.0 reply, bytes after the body and a
  // server close send the second request on a new connection. When the server closes right after
  // reading the second request, the client sends it again on a new connection, so three requests
  // are read.
  const std::vector<Case> cases = {
      {"ReplyReadToItsEnd", {{ReadRequest(), Send(one), ReadRequest(), Send(two), Stall()}}, true, false, 2},
      {"ChunkedToItsLastChunk",
       {{ReadRequest(), Send(ok("Transfer-Encoding: chunked", "3\r\none\r\n0\r\n\r\n")), ReadRequest(),
         Send(two), Stall()}},
       true,
       false,
       2},
      {"ConnectionClose",
       {{ReadRequest(), Send(ok("Content-Length: 3\r\nConnection: close", "one")), Stall()},
        {ReadRequest(), Send(two), Stall()}},
       false,
       false,
       2},
      {"ProxyConnectionClose",
       {{ReadRequest(), Send(ok("Content-Length: 3\r\nProxy-Connection: close", "one")), Stall()},
        {ReadRequest(), Send(two), Stall()}},
       false,
       false,
       2},
      {"Http10Reply",
       {{ReadRequest(), Send(Header("HTTP/1.0 200 OK\r\nContent-Length: 3") + "one"), Stall()},
        {ReadRequest(), Send(two), Stall()}},
       false,
       false,
       2},
      {"BytesAfterTheBody",
       {{ReadRequest(), Send(one + "junk"), Stall()}, {ReadRequest(), Send(two), Stall()}},
       false,
       false,
       2},
      {"ServerClosedTheIdleConnection",
       {{ReadRequest(), Send(one), CloseConnection()}, {ReadRequest(), Send(two), Stall()}},
       false,
       false,
       2},
      {"ServerClosedAsTheRequestWentOut",
       {{ReadRequest(), Send(one), ReadRequest(), CloseConnection()}, {ReadRequest(), Send(two), Stall()}},
       false,
       false,
       3},
      {"ReplyCutBeforeItsEnd",
       {{ReadRequest(), Send(Header("HTTP/1.1 200 OK\r\nContent-Length: 6") + "one"), Stall()},
        {ReadRequest(), Send(two), Stall()}},
       false,
       true,
       2},
  };
  for (const Case &c : cases) {
    client = std::make_unique<THttpCli>(loop);
    recorder.attach(*client);
    // KeepAlive is set on each fresh client before its first request, so that request goes out
    // without Connection: close.
    client->KeepAlive = true;
    ScriptedServer server(c.connections);
    bool reused = false;
    client->OnDocData = [&](THttpCli &sender, const char *data, std::size_t length) {
      recorder.body.append(data, length);
      // Aborting at the first data of the first request leaves "one" of a six-byte reply, which
      // must not be reused.
      if (c.abortFirst && recorder.done == 0)
        sender.Abort();
    };
    // The second request starts from inside the first done report; reused is read only at the
    // second.
    client->OnRequestDone = [&](THttpCli &sender, THttpRequest, uint16_t) {
      if (++recorder.done == 1)
        sender.StartGet();
      else
        reused = sender.ReusedConnection();
    };
    Get(server.port());
    ASSERT_TRUE(RunUntil(
        loop, [&] { return recorder.done == 2; }, 10000))
        << c.name;
    EXPECT_EQ(client->ErrorCode(), 0) << c.name << ": " << client->ReasonPhrase();
    EXPECT_EQ(recorder.body, "onetwo") << c.name;
    EXPECT_EQ(reused, c.reused) << c.name;
    ASSERT_EQ(server.requests().size(), c.asked) << c.name;
    EXPECT_EQ(server.requests()[0].find("Connection: close"), std::string::npos) << c.name;
    // The client is destroyed and the loop turned once before the next case; the case's server
    // ends with this iteration.
    client.reset();
    loop.runOnce(0);
  }
}

} // namespace
} // namespace velmora
