#include "app/VelmoraGetRunner.h"
#include "net/ScriptedServer.h"
#include "platform/SettingsDatabase.h"
#include "store/Registry.h"
#include "support/FtpPeer.h"
#include "support/NetworkNamespace.h"
#include "support/PeerServers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using testing::EnteredNamespace;
using testing::LighttpdPeer;
using testing::NetworkNamespace;
using testing::NginxPeer;
using testing::PyftpdlibOptions;
using testing::PyftpdlibPeer;
using testing::RandomBytes;
using testing::ReadWholeFile;
using testing::VsftpdPeer;
using testing::WriteWholeFile;

// Lines of a server's access log that hold text.
int CountLines(const std::string &log, const std::string &text) {
  int count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos)
      ++count;
  return count;
}

// A server logs a request when it notices its end, which may come a moment after ours: waits,
// within a bound, until count(log) reaches at least wanted.
template <class Count> int AwaitCount(const Count &count, int wanted) {
  for (int i = 0; i < 300 && count() < wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count();
}

// The most requests nginx was serving at one moment, from its log of "$msec $request_time $uri".
// A request ends in the log when nginx notices the closed connection, which may be a little after
// the client closed it and opened the next: each end is taken grace seconds earlier.
int MostRequestsAtOnce(const std::string &log, double grace) {
  std::vector<std::pair<double, int>> events;
  std::istringstream lines(log);
  double end = 0, duration = 0;
  std::string uri;
  while (lines >> end >> duration >> uri) {
    events.emplace_back(end - duration, 1);
    events.emplace_back(std::max(end - duration, end - grace), -1);
  }
  std::sort(events.begin(), events.end()); // at the same moment an end comes before a start
  int open = 0, most = 0;
  for (const auto &[moment, change] : events)
    most = std::max(most, open += change);
  return most;
}

std::filesystem::path NginxFolder(const NginxPeer &nginx) {
  return nginx.filesFolder().parent_path().parent_path();
}

// What a limited run may take beyond its transfer: starting the program and joining and flushing
// the file, on a machine shared with builds. The limiter's precision is measured in bench/.
constexpr double kStartAndJoin = 2.0;

class VelmoraGetTransfersTest : public testing::VelmoraGetRunner {
protected:
  void WriteSetting(const std::string &name, int32_t value) {
    auto opened = platform::SettingsDatabase::Open((home.path() / "settings.db").string());
    TSettingsStore(*opened.database).WriteInteger("Options", name, value);
  }

  // Runs velmora-get, which must succeed in about `transfer` seconds: within 5 % of them, plus at
  // most its start and join.
  void RunTaking(const std::vector<std::string> &arguments, double transfer) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(arguments), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(seconds, transfer * 0.95);
    EXPECT_LT(seconds, transfer * 1.05 + kStartAndJoin);
  }

  // Part files of the download left in the partial-downloads folder.
  int PartFilesOnDisk() const {
    int count = 0;
    const std::filesystem::path folder = home.path() / "Partial Downloads";
    if (!std::filesystem::exists(folder))
      return 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension.size() > 1 && std::all_of(extension.begin() + 1, extension.end(), ::isdigit))
        ++count;
    }
    return count;
  }
};

TEST_F(VelmoraGetTransfersTest, EightPartsFromLighttpdAreEightRangesByteExact) {
  LighttpdPeer lighttpd;
  const std::string content = RandomBytes(4 * 1024 * 1024 + 123, 21);
  WriteWholeFile(lighttpd.filesFolder() / "mirror.iso", content);
  ASSERT_EQ(Run({"-n", "8", lighttpd.url("/files/mirror.iso")}), 0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "mirror.iso") == content);
  // Parts that end before their neighbour has begun take its range over, so a request or two may
  // be saved; a server that ignored Range would answer one request with 200.
  EXPECT_GE(AwaitCount([&] { return CountLines(lighttpd.accessLog(), "\" 206 "); }, 8), 6)
      << lighttpd.accessLog();
  EXPECT_EQ(CountLines(lighttpd.accessLog(), "\" 200 "), 0) << lighttpd.accessLog();
}

// One mirror at 1 MiB/s a connection, another at 10 MiB/s: the connections whose parts end first
// take over the back halves of the slow ranges, and never more connections are open than parts.
TEST_F(VelmoraGetTransfersTest, FinishedConnectionsTakeOverHalvesOfTheSlowestRange) {
  // Inside a namespace where no echo is answered both mirrors stay unmeasured, so the parts spread
  // over both however the pings and the split interleave.
  NetworkNamespace space;
  ASSERT_TRUE(space.created()) << space.error();
  ASSERT_TRUE(space.setSysctl("net/ipv4/icmp_echo_ignore_all", "1"));
  EnteredNamespace inside(space);
  ASSERT_TRUE(inside.entered()) << inside.error();
  NginxPeer nginx;
  const std::string content = RandomBytes(24 * 1024 * 1024 + 4321, 22);
  WriteWholeFile(nginx.filesFolder() / "split.bin", content);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"-n", "4", "-m", nginx.url("/rate10m/split.bin"), nginx.url("/rate1m/split.bin")}), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(ReadWholeFile(out.path() / "split.bin") == content);
  const auto requests = [&] { return CountLines(nginx.accessLog(), "split.bin"); };
  EXPECT_GT(AwaitCount(requests, 6), 5) << "the size request, three parts and at least two re-splits\n"
                                        << nginx.accessLog();
  EXPECT_LE(MostRequestsAtOnce(ReadWholeFile(NginxFolder(nginx) / "timed.log"), 0.1), 4)
      << ReadWholeFile(NginxFolder(nginx) / "timed.log");
  // A part whose reply ended with its range leaves its connection open for the next range.
  const std::string connections = ReadWholeFile(NginxFolder(nginx) / "connections.log");
  std::set<std::string> distinct;
  std::istringstream lines(connections);
  for (std::string connection, uri; lines >> connection >> uri;)
    distinct.insert(connection);
  EXPECT_LT(distinct.size(), static_cast<std::size_t>(requests())) << connections;
  // Without re-splitting a quarter of the file takes 6 s on each slow connection.
  EXPECT_LT(seconds, 5.5);
}

// A crash at any moment of the re-splitting leaves part files that the next run puts together.
TEST_F(VelmoraGetTransfersTest, KilledWhileRangesAreSplitTheRerunIsByteExact) {
  NetworkNamespace space;
  ASSERT_TRUE(space.created()) << space.error();
  ASSERT_TRUE(space.setSysctl("net/ipv4/icmp_echo_ignore_all", "1"));
  EnteredNamespace inside(space);
  ASSERT_TRUE(inside.entered()) << inside.error();
  NginxPeer nginx;
  const std::string content = RandomBytes(48 * 1024 * 1024 + 77, 23);
  WriteWholeFile(nginx.filesFolder() / "kill.bin", content);
  const std::vector<std::string> arguments{"-n", "4", "-m", nginx.url("/rate10m/kill.bin"),
                                           nginx.url("/rate1m/kill.bin")};
  int killed = 0, mostPartFiles = 0;
  // The first kill comes after the fast parts have ended and split the slow ones; the others
  // at earlier moments of the reruns.
  for (const int milliseconds : {1900, 400, 600, 800, 1000}) {
    const pid_t pid = Spawn(arguments);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    kill(pid, SIGKILL);
    const int status = Wait(pid);
    ASSERT_TRUE(status == -SIGKILL || status == 0) << status;
    if (status == 0)
      break; // what was left took less than this run: the result is checked all the same
    ++killed;
    mostPartFiles = std::max(mostPartFiles, PartFilesOnDisk());
  }
  EXPECT_GE(killed, 2);
  EXPECT_GT(mostPartFiles, 4) << "a kill came after a range was split";
  if (killed == 5) {
    ASSERT_EQ(Run(arguments), 0);
  }
  EXPECT_TRUE(ReadWholeFile(out.path() / "kill.bin") == content);
}

// The parts a download was laid out in before re-splitting existed, eight fixed ranges, resume.
TEST_F(VelmoraGetTransfersTest, EightFixedPartsOfAnEarlierRunResumeByteExact) {
  NginxPeer nginx;
  const std::string content = RandomBytes(8 * 256 * 1024 + 5, 24);
  WriteWholeFile(nginx.filesFolder() / "old.bin", content);
  const std::vector<std::string> arguments{"-n", "8", nginx.url("/slow/old.bin")};
  KillAfter(arguments, std::chrono::milliseconds(1500));
  ASSERT_EQ(PartFilesOnDisk(), 8) << "no part can have ended at 64 KiB/s";
  ASSERT_EQ(Run(arguments), 0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "old.bin") == content);
}

// FTP parts read under the same buckets as HTTP parts.
TEST_F(VelmoraGetTransfersTest, LimitRateHoldsTheDownloadToItsRate) {
  NginxPeer nginx;
  VsftpdPeer vsftpd;
  const struct {
    const char *name;
    std::filesystem::path folder;
    std::string url;
    int mebibytes;
  } cases[] = {{"http", nginx.filesFolder(), nginx.url("/files/limited.bin"), 16},
               {"ftp", vsftpd.root(), vsftpd.url("/limited.bin"), 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = RandomBytes(c.mebibytes * 1024 * 1024, 25);
    WriteWholeFile(c.folder / "limited.bin", content);
    std::filesystem::remove(out.path() / "limited.bin");
    RunTaking({"-n", "4", "--limit-rate", "4M", c.url}, c.mebibytes / 4.0);
    EXPECT_TRUE(ReadWholeFile(out.path() / "limited.bin") == content);
  }
}

// Two downloads at once under the global limit share it: together they take as long as their
// sum at that rate, over HTTP both, or one over FTP.
TEST_F(VelmoraGetTransfersTest, TwoDownloadsShareTheGlobalLimit) {
  NginxPeer nginx;
  VsftpdPeer vsftpd;
  WriteSetting("SpeedLimit", 4 * 1024 * 1024);
  const struct {
    const char *name;
    std::filesystem::path firstFolder;
    std::string firstUrl;
  } cases[] = {{"http and http", nginx.filesFolder(), nginx.url("/files/first.bin")},
               {"ftp and http", vsftpd.root(), vsftpd.url("/first.bin")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = RandomBytes(6 * 1024 * 1024, 26), second = RandomBytes(6 * 1024 * 1024, 27);
    WriteWholeFile(c.firstFolder / "first.bin", first);
    WriteWholeFile(nginx.filesFolder() / "second.bin", second);
    std::filesystem::remove(out.path() / "first.bin");
    std::filesystem::remove(out.path() / "second.bin");
    RunTaking({"-j", "2", "-n", "2", c.firstUrl, nginx.url("/files/second.bin")}, 3.0);
    EXPECT_TRUE(ReadWholeFile(out.path() / "first.bin") == first);
    EXPECT_TRUE(ReadWholeFile(out.path() / "second.bin") == second);
  }
}

// Two FTP downloads of four parts from one server keep to its limit of connections together.
TEST_F(VelmoraGetTransfersTest, FtpDownloadsFromOneServerShareItsConnectionLimit) {
  PyftpdlibOptions options;
  options.throttle = 256 * 1024; // every part takes about a second
  options.countTransfers = true;
  PyftpdlibPeer ftp(options);
  const std::string first = RandomBytes(1024 * 1024, 34), second = RandomBytes(1024 * 1024 + 9, 35);
  WriteWholeFile(ftp.root() / "one.bin", first);
  WriteWholeFile(ftp.root() / "two.bin", second);
  WriteSetting("MaxConnectionsPerServer", 3);
  ASSERT_EQ(Run({"-j", "2", "-n", "4", ftp.url("/one.bin"), ftp.url("/two.bin")}), 0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "one.bin") == first);
  EXPECT_TRUE(ReadWholeFile(out.path() / "two.bin") == second);
  EXPECT_EQ(ftp.mostTransfers(), 3);
}

// Two downloads of eight parts from one server open no more than its limit of eight connections.
TEST_F(VelmoraGetTransfersTest, TwoDownloadsFromOneServerShareItsConnectionLimit) {
  NginxPeer nginx;
  // At 64 KiB/s a connection every part takes about a second, so nginx's log shows how many ran at once.
  const std::string first = RandomBytes(1024 * 1024, 29), second = RandomBytes(1024 * 1024 + 9, 30);
  WriteWholeFile(nginx.filesFolder() / "one.bin", first);
  WriteWholeFile(nginx.filesFolder() / "two.bin", second);
  ASSERT_EQ(Run({"-j", "2", "-n", "8", nginx.url("/slow/one.bin"), nginx.url("/slow/two.bin")}), 0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "one.bin") == first);
  EXPECT_TRUE(ReadWholeFile(out.path() / "two.bin") == second);
  const auto requests = [&] { return CountLines(nginx.accessLog(), ".bin"); };
  EXPECT_GE(AwaitCount(requests, 2), 2) << nginx.accessLog();
  const std::string timed = ReadWholeFile(NginxFolder(nginx) / "timed.log");
  EXPECT_LE(MostRequestsAtOnce(timed, 0.1), 8) << timed;
  EXPECT_GE(MostRequestsAtOnce(timed, 0.1), 6) << "both downloads ran at once\n" << timed;
}

// A busy server's Retry-After sets the wait before the retry, but never below the configured one.
TEST_F(VelmoraGetTransfersTest, RetryAfterOfABusyServerSetsTheWait) {
  struct Case {
    std::string retryAfter;
    int32_t configured;
    std::string said;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"2", 1, "retrying in 2 s", 2.0},
      {"0", 1, "retrying in 1 s", 1.0},
  };
  for (const Case &c : cases) {
    WriteSetting("RetryDelay", c.configured);
    const std::string body = RandomBytes(30000, 28);
    testing::ScriptedServer server(
        {{testing::ReadRequest(),
          testing::Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + c.retryAfter +
                        "\r\nContent-Length: 0\r\n\r\n"),
          testing::CloseConnection()},
         {testing::ReadRequest(),
          testing::Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body),
          testing::CloseConnection()}},
        30000);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/busy.bin";
    std::string errors;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Run({"-j", "1", url}, errors), 0) << c.retryAfter << "\n" << errors;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(ReadWholeFile(out.path() / "busy.bin") == body) << c.retryAfter;
    EXPECT_NE(errors.find(c.said), std::string::npos) << c.retryAfter << "\n" << errors;
    EXPECT_GE(seconds, c.seconds) << c.retryAfter;
    EXPECT_LT(seconds, c.seconds + 1.5) << c.retryAfter;
    std::filesystem::remove(out.path() / "busy.bin");
  }
}

} // namespace
} // namespace velmora
