#include "app/VelmoraGetRunner.h"
#include "support/FtpPeer.h"
#include "support/PeerServers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace velmora::testing;

// velmora-get through dante as its SOCKS5 proxy.
class VelmoraGetSocksTest : public VelmoraGetRunner {};

// The TCP connections nginx has served requests on so far.
std::size_t ConnectionsServed(const NginxPeer &nginx) {
  std::istringstream log(ReadWholeFile(nginx.filesFolder().parent_path().parent_path() / "connections.log"));
  std::set<std::string> connections;
  for (std::string line; std::getline(log, line);)
    connections.insert(line.substr(0, line.find(' ')));
  return connections.size();
}

TEST_F(VelmoraGetSocksTest, EightHttpPartsGoThroughTheProxyWithAndWithoutAUser) {
  NginxPeer nginx;
  const std::string content = RandomBytes(3 * 1024 * 1024 + 11, 41);
  WriteWholeFile(nginx.filesFolder() / "socks.bin", content);
  const DantePeer open;
  const DantePeer guarded(true);
  const struct {
    const char *name;
    std::string proxy;
    std::string url;
    const DantePeer *dante;
  } cases[] = {
      // The proxy looks "localhost" up.
      {"socks5h, no user", open.url(),
       "http://localhost:" + std::to_string(nginx.port()) + "/rate1m/socks.bin", &open},
      {"socks5, no user", open.url("", false), nginx.url("/rate1m/socks.bin"), &open},
      {"socks5h, user and password", guarded.url(std::string(DantePeer::kUser) + ":socks%20pass"),
       nginx.url("/rate1m/socks.bin"), &guarded},
  };
  int number = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = out.file("socks" + std::to_string(++number) + ".bin");
    const int before = c.dante->connections();
    const std::size_t servedBefore = ConnectionsServed(nginx);
    std::string errors;
    ASSERT_EQ(Run({"-n", "8", "--proxy", c.proxy, "-o", saved, c.url}, errors), 0) << errors;
    EXPECT_TRUE(ReadWholeFile(saved) == content) << "the file differs";
    // Every connection nginx served was one the proxy made (a part may end before its request
    // did), and the parts ran side by side: kept connections serve later parts and re-split
    // ranges, so how many depends on timing, but never one alone.
    const std::size_t served = ConnectionsServed(nginx) - servedBefore;
    EXPECT_LE(served, static_cast<std::size_t>(c.dante->connections() - before));
    EXPECT_GE(served, 2U);
  }
}

// Killed in the middle, the same command through the proxy goes on from the part files.
TEST_F(VelmoraGetSocksTest, AKilledDownloadResumesThroughTheProxy) {
  NginxPeer nginx;
  const std::string content = RandomBytes(1024 * 1024 + 1, 44);
  WriteWholeFile(nginx.filesFolder() / "killed.bin", content);
  const DantePeer open;
  // 64 KiB/s a connection: 2 s for each of the 8 parts, so the kill comes in the middle.
  const std::vector<std::string> command = {"-n", "8", "--proxy", open.url(), nginx.url("/slow/killed.bin")};
  KillAfter(command, std::chrono::milliseconds(700));
  std::string errors;
  ASSERT_EQ(Run(command, errors), 0) << errors;
  EXPECT_TRUE(ReadWholeFile(out.path() / "killed.bin") == content);
}

TEST_F(VelmoraGetSocksTest, AWrongPasswordGivesTheProxysStatusWord) {
  NginxPeer nginx;
  WriteWholeFile(nginx.filesFolder() / "no.bin", RandomBytes(64 * 1024, 42));
  WriteWholeFile(nginx.filesFolder() / "SHA256SUMS", std::string(64, '0') + "  no.bin\n");
  const DantePeer guarded(true);
  const std::string wrong = guarded.url(std::string(DantePeer::kUser) + ":wrong");
  std::string errors;
  EXPECT_EQ(Run({"--proxy", wrong, "-o", out.file("no.bin"), nginx.url("/files/no.bin")}, errors), 1);
  EXPECT_NE(errors.find("Proxy refused the connection"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(out.file("no.bin")));
  // The checksum list is fetched through the proxy too.
  EXPECT_EQ(Run({"--proxy", wrong, "--checksum-url", nginx.url("/files/SHA256SUMS"), "-o", out.file("no.bin"),
                 nginx.url("/files/no.bin")},
                errors),
            2);
  EXPECT_NE(errors.find("refused the user name and password"), std::string::npos) << errors;
  EXPECT_EQ(nginx.accessLog(), "");
}

// The control connection and every passive data connection go through the proxy.
TEST_F(VelmoraGetSocksTest, AnFtpDownloadGoesThroughTheProxy) {
  VsftpdPeer vsftpd;
  const std::string content = RandomBytes(2 * 1024 * 1024 + 5, 43);
  WriteWholeFile(vsftpd.root() / "ftp.bin", content);
  const DantePeer guarded(true);
  std::string errors;
  ASSERT_EQ(Run({"-n", "4", "--proxy", guarded.url(std::string(DantePeer::kUser) + ":socks%20pass"),
                 vsftpd.url("/ftp.bin")},
                errors),
            0)
      << errors;
  EXPECT_TRUE(ReadWholeFile(out.path() / "ftp.bin") == content);
  EXPECT_GE(guarded.connections(), 2) << "a control and a data connection at least";
  // No way round the proxy: without it nothing is fetched.
  std::filesystem::remove(out.path() / "ftp.bin");
  EXPECT_EQ(Run({"-n", "4", "--proxy", "socks5h://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                 vsftpd.url("/ftp.bin")}),
            1);
  EXPECT_FALSE(std::filesystem::exists(out.path() / "ftp.bin"));
}

} // namespace
} // namespace velmora
