#include "engine/HttpPartFixture.h"
#include "engine/PartDownloaderFactory.h"
#include "engine/PartFile.h"
#include "net/ScriptedServer.h"
#include "platform/Tick.h"
#include "support/ExpectReports.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace velmora {
namespace {

using namespace velmora::testing;

constexpr int64_t kSize = 10000;

std::string Header(const std::string &lines) { return lines + "\r\n"; }

std::string Ok(const std::string &fields = "") { return "HTTP/1.0 200 OK\r\n" + fields; }

std::string Partial(int64_t first, int64_t total, bool withLength = true) {
  std::string lines = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                      std::to_string(total - 1) + "/" + std::to_string(total) + "\r\n";
  if (withLength)
    lines += "Content-Length: " + std::to_string(total - first) + "\r\n";
  return lines;
}

std::string Length(int64_t length) { return "Content-Length: " + std::to_string(length) + "\r\n"; }

// data in chunked transfer coding, in chunks of the given size, with the last chunk.
std::string Chunked(const std::string &data, std::size_t chunk) {
  std::string body;
  char size[32];
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::string piece = data.substr(at, chunk);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    body += size + piece + "\r\n";
  }
  return body + "0\r\n\r\n";
}

const std::string kChunked = "Transfer-Encoding: chunked\r\n";

struct PartCase {
  const char *name;
  int64_t start, end;
  std::string onDisk;     // the part file before the start; none when empty and !createFile
  int64_t remoteSize = 0; // what the part downloader already knows of the file
  bool authTried = false;
  std::vector<Script> connections;
  std::string transcript;
  std::string afterwards;                // the part file at the end
  std::vector<std::string> requestLines; // expected in every request sent
};

void PrintTo(const PartCase &c, std::ostream *out) { *out << c.name; }

class HttpPartScriptedTest : public HttpPartFixture, public ::testing::WithParamInterface<PartCase> {};

TEST_P(HttpPartScriptedTest, Transfer) {
  const PartCase &c = GetParam();
  ScriptedServer server(c.connections);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Make(base + "/d/f.zip", c.start, c.end);
  if (!c.onDisk.empty())
    WriteWholeFile(part->PartFileName, c.onDisk);
  part->RemoteSize = c.remoteSize;
  part->AuthTried = c.authTried;
  part->Get();
  ASSERT_TRUE(RunToEnd()) << Transcript();
  loop.runOnce(20); // nothing more may be reported after the end
  EXPECT_EQ(Transcript(), c.transcript);
  EXPECT_EQ(ReadWholeFile(part->PartFileName), c.afterwards);
  EXPECT_EQ(part->Received, static_cast<int64_t>(c.afterwards.size()));
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), c.connections.size());
  for (const std::string &request : requests) {
    for (const std::string &line : c.requestLines)
      EXPECT_NE(request.find(line + "\r\n"), std::string::npos) << line << " in\n" << request;
  }
}

std::vector<PartCase> Cases() {
  const std::string all = RemoteBytes(0, kSize);
  return {
      {"WholeFileFromTheStart",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok(Length(kSize) + "Accept-Ranges: bytes\r\n")) + all), Stall()}},
       "connected, resume-known yes, size-known 10000, downloading, done",
       all,
       {"GET /d/f.zip HTTP/1.1", "Accept: */*", "User-Agent: Velmora", "Range: bytes=0-"}},
      {"ResumedFromThePartFile",
       5000,
       0,
       RemoteBytes(5000, 1200),
       kSize,
       false,
       {{ReadRequest(), Send(Header(Partial(6200, kSize)) + RemoteBytes(6200, 3800)), Stall()}},
       "connected, resume-known yes, downloading, done",
       RemoteBytes(5000, 5000),
       {"Range: bytes=6200-"}},
      {"PartWithAnEndStopsWhenFull",
       0,
       99,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Partial(0, kSize)) + all), Stall()}},
       "connected, resume-known yes, size-known 10000, range-complete, done",
       RemoteBytes(0, 100),
       {"Range: bytes=0-99"}},
      {"WholeRangeAlreadyOnDisk",
       0,
       99,
       RemoteBytes(0, 100),
       kSize,
       false,
       {},
       "done",
       RemoteBytes(0, 100),
       {}},
      {"NoRangesAtAnOffset",
       5000,
       9999,
       "",
       kSize,
       false,
       {{ReadRequest(), Send(Header(Ok(Length(kSize))) + all), Stall()}},
       "connected, error Resume is not supported",
       "",
       {"Range: bytes=5000-9999"}},
      {"NoRangesForTheFirstPartFetchesItAgain",
       0,
       0,
       std::string(300, '#'),
       0,
       false,
       {{ReadRequest(), Send(Header(Ok(Length(kSize) + "Accept-Ranges: bytes\r\n")) + all), Stall()}},
       "connected, resume-known no, size-known 10000, downloading, done",
       all,
       {"Range: bytes=300-"}},
      {"PartialContentAtTheWrongOffset",
       0,
       0,
       RemoteBytes(0, 300),
       kSize,
       false,
       {{ReadRequest(), Send(Header(Partial(0, kSize)) + all), Stall()}},
       "connected, error Resume is not supported",
       RemoteBytes(0, 300),
       {"Range: bytes=300-"}},
      {"CutShortWithContentLength",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok(Length(kSize))) + RemoteBytes(0, 4000)), CloseConnection()}},
       "connected, resume-known no, size-known 10000, downloading, error Lost connection to server",
       RemoteBytes(0, 4000),
       {}},
      {"CutShortWithoutLengthButWithATotal",
       5000,
       0,
       "",
       kSize,
       false,
       {{ReadRequest(), Send(Header(Partial(5000, kSize, false)) + RemoteBytes(5000, 2000)),
         CloseConnection()}},
       "connected, resume-known yes, downloading, error Lost connection to server",
       RemoteBytes(5000, 2000),
       {}},
      {"CutShortOfTheKnownSizeWithoutAnyLength",
       0,
       0,
       "",
       kSize,
       false,
       {{ReadRequest(), Send(Header(Ok()) + RemoteBytes(0, 2000)), CloseConnection()}},
       "connected, resume-known no, downloading, error Lost connection to server",
       RemoteBytes(0, 2000),
       {}},
      {"UnknownLengthEndsWithACleanClose",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok()) + RemoteBytes(0, 3000)), CloseConnection()}},
       "connected, resume-known no, size-known -1, downloading, done",
       RemoteBytes(0, 3000),
       {}},
      {"UnknownLengthCutByAReset",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok()) + RemoteBytes(0, 3000)), Pause(100), ResetConnection()}},
       "connected, resume-known no, size-known -1, downloading, error Lost connection to server",
       RemoteBytes(0, 3000),
       {}},
      {"EmptyRemoteFile",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok(Length(0)))), Stall()}},
       "connected, resume-known no, size-known 0, done",
       "",
       {}},
      {"MirrorWithAnotherFile",
       0,
       0,
       "",
       kSize,
       false,
       {{ReadRequest(), Send(Header(Partial(0, 2 * kSize)) + RemoteBytes(0, 2 * kSize)), Stall()}},
       "connected, resume-known yes, error Filesize mismatch",
       "",
       {}},
      {"RedirectBeforeTheData",
       0,
       0,
       RemoteBytes(0, 300),
       kSize,
       false,
       {{ReadRequest(),
         Send(Header("HTTP/1.0 302 Found\r\nLocation: /elsewhere/f.zip\r\n") + "<html>moved</html>"),
         CloseConnection()},
        {ReadRequest(), Send(Header(Partial(300, kSize)) + RemoteBytes(300, kSize - 300)), Stall()}},
       "connected, connected, resume-known yes, downloading, done",
       all,
       {"Range: bytes=300-"}},
      {"AuthenticationDemand",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(),
         Send(
             Header("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Files\"\r\n" + Length(12)) +
             "go away now!"),
         Stall()}},
       "connected, auth-required Files",
       "",
       {}},
      {"AuthenticationDemandAfterCredentials",
       0,
       0,
       "",
       0,
       true,
       {{ReadRequest(),
         Send(Header("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Files\"\r\n")), Stall()}},
       "connected, error Couldn't login",
       "",
       {}},
      {"NotFound",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header("HTTP/1.0 404 Nope\r\n" + Length(9)) + "not here!"), Stall()}},
       "connected, error File not found",
       "",
       {}},
      {"OtherStatusShowsTheReason",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header("HTTP/1.0 503 Service Unavailable\r\n")), Stall()}},
       "connected, error Service Unavailable",
       "",
       {}},
      {"ChunkedPartialContentWithConnectionClose",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(),
         Send(Header(Partial(0, kSize, false) + kChunked + "Connection: close\r\n") + Chunked(all, 1000)),
         CloseConnection()}},
       "connected, resume-known yes, size-known 10000, downloading, done",
       all,
       {}},
      {"ChunkedWinsOverAContentLength",
       5000,
       0,
       RemoteBytes(5000, 1200),
       kSize,
       false,
       {{ReadRequest(), Send(Header(Partial(6200, kSize) + kChunked) + Chunked(RemoteBytes(6200, 3800), 999)),
         Stall()}},
       "connected, resume-known yes, downloading, done",
       RemoteBytes(5000, 5000),
       {"Range: bytes=6200-"}},
      {"ChunkedWholeFileWithoutALength",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok(kChunked)) + Chunked(RemoteBytes(0, 3000), 64)), Stall()}},
       "connected, resume-known no, size-known -1, downloading, done",
       RemoteBytes(0, 3000),
       {}},
      {"MalformedChunkKeepsOnlyTheGoodChunks",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(),
         Send(Header(Partial(0, kSize, false) + kChunked) + "7d0\r\n" + RemoteBytes(0, 2000) + "\r\nxyz\r\n" +
              RemoteBytes(2000, 100)),
         Stall()}},
       "connected, resume-known yes, size-known 10000, downloading, error Malformed chunk size",
       RemoteBytes(0, 2000),
       {}},
      {"ChunkedCutOffBeforeTheLastChunk",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok(kChunked)) + "7d0\r\n" + RemoteBytes(0, 2000) + "\r\n"),
         CloseConnection()}},
       "connected, resume-known no, size-known -1, downloading, error Lost connection to server",
       RemoteBytes(0, 2000),
       {}},
      {"MalformedStatusLineSaysSo",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send("HTTP/1.0 OK\r\n\r\n"), Stall()}},
       "connected, error Malformed HTTP status line",
       "",
       {}},
      {"MalformedLengthSaysSo",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header(Ok("Content-Length: 12abc\r\n"))), Stall()}},
       "connected, error Malformed HTTP Content-Length",
       "",
       {}},
      {"RefusedRedirectSaysSo",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), Send(Header("HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/f\r\n")), Stall()}},
       "connected, error Invalid redirect location",
       "",
       {}},
      {"ClosedWithoutAResponse",
       0,
       0,
       "",
       0,
       false,
       {{ReadRequest(), CloseConnection()}},
       "connected, error Couldn't connect to host",
       "",
       {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpPartScriptedTest, ::testing::ValuesIn(Cases()),
                         [](const auto &row) { return std::string(row.param.name); });

// A 206 for first..last of the file, with only those bytes.
std::string ShortPartial(int64_t first, int64_t last, const std::string &framing = "length") {
  const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                           "-" + std::to_string(last) + "/" + std::to_string(kSize) + "\r\n";
  const std::string data = RemoteBytes(first, last - first + 1);
  if (framing == "chunked")
    return Header(head + kChunked) + Chunked(data, 777);
  if (framing == "close")
    return Header(head) + data;
  return Header(head + Length(last - first + 1)) + data;
}

TEST_F(HttpPartFixture, ShortPartialRepliesAreProgressAndThePartAsksOnFromWhereItStands) {
  // Every way a reply can say its body is whole: its length, its last chunk, every byte of its range.
  ScriptedServer server({{ReadRequest(), Send(ShortPartial(0, 2499)), CloseConnection()},
                         {ReadRequest(), Send(ShortPartial(2500, 4999, "chunked")), CloseConnection()},
                         {ReadRequest(), Send(ShortPartial(5000, 7499, "close")), CloseConnection()},
                         {ReadRequest(), Send(ShortPartial(7500, 9999)), Stall()}});
  Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, kSize - 1);
  part->Get();
  ASSERT_TRUE(RunToEnd()) << Transcript();
  EXPECT_EQ(Transcript(),
            "connected, resume-known yes, size-known 10000, downloading, resume-known yes, "
            "downloading, resume-known yes, downloading, resume-known yes, range-complete, done");
  EXPECT_TRUE(ReadWholeFile(part->PartFileName) == RemoteBytes(0, kSize));
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(requests[i].find("Range: bytes=" + std::to_string(i * 2500) + "-9999\r\n"), std::string::npos)
        << requests[i];
}

TEST_F(HttpPartFixture, PartialRepliesThatBringNothingEndInAnError) {
  const std::string empty = Header(Partial(0, kSize, false) + Length(0));
  std::vector<Script> connections(THTTPPartDownloader::kMaxFruitlessReplies + 1,
                                  Script{ReadRequest(), Send(empty), Stall()});
  ScriptedServer server(connections);
  Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, kSize - 1);
  part->Get();
  ASSERT_TRUE(RunToEnd()) << Transcript();
  loop.runOnce(50);
  EXPECT_EQ(Transcript(),
            "connected, resume-known yes, size-known 10000, resume-known yes, resume-known yes, "
            "resume-known yes, error Lost connection to server");
  EXPECT_EQ(server.requests().size(), connections.size());
  EXPECT_EQ(part->ErrorState, fmeConnectionLost);
}

TEST_F(HttpPartFixture, AFullDiskSaysSo) {
  SmallDisk disk(dir.path(), 64 * 1024);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const int64_t size = 1024 * 1024;
  ScriptedServer server({{ReadRequest(), Send(Header(Partial(0, size)) + RemoteBytes(0, size)), Stall()}});
  Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, 0);
  part->Get();
  ASSERT_TRUE(RunToEnd()) << Transcript();
  EXPECT_EQ(transcript.back(), "error Couldn't write " + part->PartFileName + ": No space left on device");
  EXPECT_EQ(part->ErrorState, fmeConnectionLost);
  // What is on disk is what was counted, and it is the remote bytes.
  const std::string kept = ReadWholeFile(part->PartFileName);
  EXPECT_EQ(static_cast<int64_t>(kept.size()), part->Received);
  EXPECT_TRUE(kept == RemoteBytes(0, part->Received));
}

TEST_F(HttpPartFixture, ConnectionRefused) {
  uint16_t port;
  {
    ScriptedServer closed({});
    port = closed.port();
  }
  Make("http://127.0.0.1:" + std::to_string(port) + "/f", 0, 0);
  part->Get();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Transcript(), "error Couldn't connect to host");
  EXPECT_EQ(part->ErrorState, fmeCouldntConnect);
}

// A stalled server gives no sign of life: the part stays in its waiting state, its last activity
// does not move, and the downloader's time-out ends it.
TEST_F(HttpPartFixture, StallsEndByTimeOut) {
  struct Case {
    const char *name;
    Script script;
    std::string before, after;
  };
  const Case cases[] = {
      {"after connecting", {ReadRequest(), Stall()}, "connected", "connected, error Timeout"},
      {"after the header",
       {ReadRequest(), Send(Header(Ok(Length(kSize)))), Stall()},
       "connected, resume-known no, size-known 10000",
       "connected, resume-known no, size-known 10000, error Timeout"},
      {"after some data",
       {ReadRequest(), Send(Header(Ok(Length(kSize))) + RemoteBytes(0, 500)), Stall()},
       "connected, resume-known no, size-known 10000, downloading",
       "connected, resume-known no, size-known 10000, downloading, error Timeout"},
  };
  for (const Case &c : cases) {
    transcript.clear();
    ends = 0;
    ScriptedServer server({c.script});
    Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, 0);
    part->Get();
    const std::size_t wanted =
        static_cast<std::size_t>(std::count(c.before.begin(), c.before.end(), ',') + 1);
    ASSERT_TRUE(RunUntil(loop, [&] { return transcript.size() >= wanted; }))
        << c.name << ": " << Transcript();
    const uint32_t lastSign = part->LastActivityTick;
    RunUntil(
        loop, [] { return false; }, 120);
    EXPECT_EQ(Transcript(), c.before) << c.name;
    EXPECT_EQ(part->LastActivityTick, lastSign) << c.name;
    EXPECT_GE(platform::TicksSince(lastSign), 100u) << c.name;
    part->TimeOut();
    ASSERT_TRUE(RunToEnd()) << c.name;
    EXPECT_EQ(Transcript(), c.after) << c.name;
    EXPECT_EQ(part->ErrorState, fmeConnectionLost) << c.name;
    part.reset();
    loop.runOnce(0);
  }
}

// An https part whose server does not speak TLS: a stalled handshake is a part that never
// connected, ended by the time-out; a plain http reply is no handshake, and nothing of it is written.
TEST_F(HttpPartFixture, HttpsWithoutATlsServer) {
  {
    ScriptedServer silent({{Stall()}});
    Make("https://127.0.0.1:" + std::to_string(silent.port()) + "/f", 0, 0);
    part->Get();
    RunUntil(
        loop, [] { return false; }, 120);
    EXPECT_EQ(Transcript(), "");
    part->TimeOut();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Transcript(), "error Timeout");
    part.reset();
    loop.runOnce(0);
  }
  transcript.clear();
  ends = 0;
  const ExpectReports expected; // the refused handshake is reported with the library's reason
  ScriptedServer plain({{Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"), Drain()}});
  Make("https://127.0.0.1:" + std::to_string(plain.port()) + "/f", 0, 0);
  part->Get();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Transcript(), "error Couldn't connect to host");
  EXPECT_EQ(part->Protocol(), "https");
  EXPECT_EQ(ReadWholeFile(PartFile()), "");
}

TEST_F(HttpPartFixture, RangeMovedFurtherWhileFull) {
  ScriptedServer server({{ReadRequest(), Send(Header(Partial(0, kSize)) + RemoteBytes(0, kSize)), Stall()}});
  Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, 99);
  onChange = [](TPartDownloader &changed, TPartDownloaderState state) {
    if (state == pdsRangeComplete && changed.EndByte == 99) {
      changed.EndByte = 4999; // a finished part takes over its idle neighbour's range
      changed.State = pdsDownloading;
    }
  };
  part->Get();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Transcript(),
            "connected, resume-known yes, size-known 10000, range-complete, range-complete, done");
  EXPECT_EQ(ReadWholeFile(part->PartFileName), RemoteBytes(0, 5000));
}

TEST_F(HttpPartFixture, AbortDeletesAndPauseKeepsThePartFile) {
  for (const bool abort : {true, false}) {
    transcript.clear();
    ends = 0;
    ScriptedServer server({{ReadRequest(), Send(Header(Ok(Length(kSize))) + RemoteBytes(0, 1000)), Stall()}});
    Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, 0);
    part->Get();
    ASSERT_TRUE(RunUntil(loop, [&] { return !transcript.empty() && transcript.back() == "downloading"; }));
    if (abort)
      part->Abort();
    else
      part->Pause();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(transcript.back(), abort ? "aborted" : "paused");
    EXPECT_EQ(PartFileSize(part->PartFileName), abort ? std::nullopt : std::optional<int64_t>(1000));
    part.reset();
    loop.runOnce(0);
  }
}

TEST_F(HttpPartFixture, AbortAndPauseWithoutARequestReportAtOnce) {
  Make("http://127.0.0.1:1/f", 0, 0);
  WriteWholeFile(part->PartFileName, "partial");
  part->Pause();
  EXPECT_EQ(Transcript(), "paused");
  part->Abort();
  EXPECT_EQ(Transcript(), "paused, aborted");
  EXPECT_FALSE(PartFileSize(part->PartFileName).has_value());
}

TEST_F(HttpPartFixture, ReleasedFromInsideItsOwnEvent) {
  ScriptedServer server({{ReadRequest(), Send(Header(Ok(Length(kSize))) + RemoteBytes(0, kSize)), Stall()}});
  Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, 0);
  onChange = [&](TPartDownloader &, TPartDownloaderState state) {
    if (state == pdsDownloading) {
      part->Detach();
      loop.releaseLater(std::move(part));
    }
  };
  part->Get();
  ASSERT_TRUE(RunUntil(loop, [&] { return part == nullptr; }));
  RunUntil(
      loop, [] { return false; }, 50);
  EXPECT_EQ(transcript.back(), "downloading") << "nothing is reported after the release";
}

TEST_F(HttpPartFixture, RestartedAfterAnEndAsksAgainFromTheFile) {
  ScriptedServer server(
      {{ReadRequest(), Send(Header(Ok(Length(kSize))) + RemoteBytes(0, 4000)), CloseConnection()},
       {ReadRequest(), Send(Header(Partial(4000, kSize)) + RemoteBytes(4000, 6000)), Stall()}});
  Make("http://127.0.0.1:" + std::to_string(server.port()) + "/f", 0, 0);
  part->Get();
  ASSERT_TRUE(RunToEnd());
  part->Get();
  ASSERT_TRUE(RunToEnd(2));
  EXPECT_EQ(transcript.back(), "done") << Transcript();
  EXPECT_EQ(ReadWholeFile(part->PartFileName), RemoteBytes(0, kSize));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].find("Range: bytes=4000-\r\n"), std::string::npos);
}

TEST_F(HttpPartFixture, ProxyFromTheSettingsOrTheSystem) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> environment;
    bool settingsUseProxy;
    bool viaProxy;
  };
  const Case cases[] = {
      {"settings name the proxy", {}, true, true},
      {"system proxy when the settings were never touched", {{"http_proxy", "PROXY"}}, false, true},
      {"proxy turned off", {{"http_proxy", "PROXY"}}, false, false},
  };
  for (const Case &c : cases) {
    transcript.clear();
    ends = 0;
    ScriptedServer proxy({{ReadRequest(), Send(Header(Ok(Length(3))) + "abc"), Stall()}});
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    database->removeSection("Options");
    environment.clear();
    for (const auto &[name, value] : c.environment)
      environment[name] = value == "PROXY" ? "http://" + proxyAddress + "/" : value;
    if (c.settingsUseProxy) {
      settings.WriteBool("Options", "UseHTTPProxy", true);
      settings.WriteString("Options", "HTTPProxyAddress", "127.0.0.1");
      settings.WriteString("Options", "HTTPProxyPort", std::to_string(proxy.port()));
      settings.WriteString("Options", "HTTPProxyUser", "pu");
      settings.WriteString("Options", "HTTPProxyPass", "pp");
    } else if (!c.viaProxy) {
      settings.WriteBool("Options", "UseHTTPProxy", false);
    }
    // The address names the proxy itself, so a direct request reaches the same scripted server.
    Make("http://" + proxyAddress + "/d/f.zip", 0, 0);
    part->Get();
    ASSERT_TRUE(RunToEnd()) << c.name;
    EXPECT_EQ(transcript.back(), "done") << c.name;
    ASSERT_EQ(proxy.requests().size(), 1u) << c.name;
    const std::string request = proxy.requests()[0];
    const std::string absolute = "GET http://" + proxyAddress + "/d/f.zip HTTP/1.1\r\n";
    EXPECT_EQ(request.find(absolute) != std::string::npos, c.viaProxy) << c.name << "\n" << request;
    EXPECT_EQ(request.find("Proxy-Authorization: Basic cHU6cHA=\r\n") != std::string::npos,
              c.settingsUseProxy)
        << c.name;
    part.reset();
    loop.runOnce(0);
  }
}

TEST_F(HttpPartFixture, CredentialsComeFromTheSiteAndTheAddress) {
  class Site : public ISiteCredentials {
  public:
    void SetCredentials(const TUrl &, const std::string &Realm, const std::string &User,
                        const std::string &) override {
      set.push_back(Realm + ":" + User);
    }
    std::string GetUser(const TUrl &, const std::string &) override { return "siteuser"; }
    std::string GetPassword(const TUrl &, const std::string &) override { return "sitepass"; }
    std::vector<std::string> set;
  } site;
  THttpPartContext siteContext{loop, settings, context.Environment, site, words};
  ScriptedServer server({{ReadRequest(), Send(Header(Ok(Length(1))) + "x"), Stall()}});
  part = std::make_unique<THTTPPartDownloader>(
      siteContext, "http://127.0.0.1:" + std::to_string(server.port()) + "/f", dir.file("T"), 0, 0);
  Record(*part);
  part->Realm = "Files";
  part->Get();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(site.set.empty()) << "an address without a user stores nothing";
  EXPECT_EQ(part->Url.User, "siteuser");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("Authorization: Basic c2l0ZXVzZXI6c2l0ZXBhc3M=\r\n"), std::string::npos)
      << server.requests()[0];
}

TEST(HttpPartDownloader, CreatedByProtocolWithItsFileName) {
  platform::EventLoop loop;
  auto database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings(*database);
  TUrlCredentials credentials;
  TConstants words;
  THttpPartContext context{loop, settings, [](const std::string &) { return std::optional<std::string>(); },
                           credentials, words};
  struct Case {
    std::string fileName;
    std::string expected;
  };
  const Case cases[] = {{"/home/u/.local/share/velmora/Partial Downloads/AB12",
                         "/home/u/.local/share/velmora/Partial Downloads/AB12.5000"},
                        {"/p/AB12.0", "/p/AB12.0"},
                        {"AB12", "AB12.5000"}};
  for (const Case &c : cases)
    EXPECT_EQ(THTTPPartDownloader(context, "http://h/f", c.fileName, 5000, 0).PartFileName, c.expected);
  TPartDownloaderFactory factory(context);
  const auto made = factory.CreatePartDownloader("http://h:80/f", "AB12", 0, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Protocol(), "http");
  EXPECT_EQ(factory.CreatePartDownloader("gopher://h/f", "AB12", 0, 0), nullptr);
  THTTPPartDownloader fresh(context, "http://h/f", "AB12", 5000, 0);
  EXPECT_EQ(fresh.ResumeText, "Unknown");
  EXPECT_EQ(fresh.ResumeSupported, rsUnknown);
  EXPECT_EQ(fresh.ErrorState, fmeNone);
  EXPECT_EQ(fresh.RemoteSize, 0);
}

} // namespace
} // namespace velmora
