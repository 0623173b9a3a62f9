/*
 * Runs velmora-get against local nginx peers to check checksums, request headers and cookies, the
 * refusal of bad options before any request, and IPv6 addresses. Sha256Of gets reference digests
 * from the system's sha256sum, and RecordFile finds the record left in the home folder. ExtrasLog
 * reads a log that nginx writes beside its files folder, one line per request with path, cookies,
 * referer, user agent and test header. Exit codes seen here are 0 for success, 2 for input refused
 * up front and 3 for a checksum mismatch.
 */
#include "app/VelmoraGetRunner.h"
#include "support/PeerServers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {
namespace {

using testing::NginxPeer;
using testing::RandomBytes;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// sha256 of the test's own bytes, from the system's sha256sum as an independent oracle.
std::string Sha256Of(const std::filesystem::path &file) {
  // The path is passed to the shell inside single quotes.
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return {};
  char line[256] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  // sha256sum prints the 64 hex digits first and then the name. A pipe that fails to open, or no
  // output, gives an empty string, which the first checksum test catches by checking for 64
  // characters.
  return read ? std::string(line).substr(0, 64) : std::string();
}

// The one record file of the run's partial-downloads folder.
std::filesystem::path RecordFile(const std::filesystem::path &home) {
  // Returns the first .dat found in directory order, or an empty path if there is none.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home))
    if (entry.path().extension() == ".dat")
      return entry.path();
  return {};
}

class VelmoraGetReachTest : public testing::VelmoraGetRunner {
protected:
  std::string ExtrasLog() const {
    // Two levels up from the files folder is where nginx writes extras.log.
    return ReadWholeFile(nginx.filesFolder().parent_path().parent_path() / "extras.log");
  }
  NginxPeer nginx;
};

TEST_F(VelmoraGetReachTest, ChecksumGivenOnTheCommandLine) {
  const std::string content = RandomBytes(900 * 1024 + 3, 31);
  WriteWholeFile(nginx.filesFolder() / "sum.bin", content);
  const std::string right = Sha256Of(nginx.filesFolder() / "sum.bin");
  ASSERT_EQ(right.size(), 64U);
  const std::string url = nginx.url("/files/sum.bin");

  // The expected digest is given as SHA256=<hex>; the lowercase sha256= below is accepted as well.
  ASSERT_EQ(Run({"-n", "4", "--checksum", "SHA256=" + right, url}), 0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "sum.bin") == content);

  std::filesystem::remove(out.path() / "sum.bin");
  const std::string wrong = std::string(64, 'a');
  std::string errors;
  // 64 a's form a well-formed digest that does not match, so the download runs in full and ends
  // with exit 3.
  EXPECT_EQ(
      Run({"-n", "4", "-o", (out.path() / "bad.bin").string(), "--checksum", "sha256=" + wrong, url}, errors),
      3);
  // The file stays for the user to look at; both values are shown, and the record says so.
  EXPECT_TRUE(ReadWholeFile(out.path() / "bad.bin") == content);
  EXPECT_NE(errors.find("Checksum mismatch"), std::string::npos) << errors;
  EXPECT_NE(errors.find(wrong), std::string::npos) << errors;
  EXPECT_NE(errors.find(right), std::string::npos) << errors;
  bool recorded = false;
  // Any .dat below the home that holds this status counts.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home.path()))
    recorded |= entry.path().extension() == ".dat" &&
                ReadWholeFile(entry.path()).find("Status=Checksum mismatch") != std::string::npos;
  EXPECT_TRUE(recorded) << "the record of bad.bin keeps the status";
}

TEST_F(VelmoraGetReachTest, BadChecksumsAreRefusedBeforeAnythingIsFetched) {
  WriteWholeFile(nginx.filesFolder() / "x.bin", "x");
  const std::string url = nginx.url("/files/x.bin");
  // An unknown algorithm, a short digest, non-hex digits and a missing value each exit 2, and the
  // empty access log shows nginx got no request at all.
  for (const std::string &checksum :
       std::vector<std::string>{"crc32=00000000", "sha256=abc", "sha256=" + std::string(64, 'g'), "sha256"}) {
    SCOPED_TRACE(checksum);
    EXPECT_EQ(Run({"--checksum", checksum, url}), 2);
  }
  EXPECT_EQ(nginx.accessLog(), "");
}

TEST_F(VelmoraGetReachTest, ChecksumListServedBesideTheFile) {
  const std::string content = RandomBytes(300 * 1024, 32);
  WriteWholeFile(nginx.filesFolder() / "image.iso", content);
  const std::string sum = Sha256Of(nginx.filesFolder() / "image.iso");
  // The list has a line for another file before the right one, and the right one uses sha256sum's
  // " *" binary-mode marker, so the lookup must match by file name.
  WriteWholeFile(nginx.filesFolder() / "SHA256SUMS",
                 std::string(64, '0') + "  other.iso\n" + sum + " *image.iso\n");
  ASSERT_EQ(Run({"-n", "2", "--checksum-url", nginx.url("/files/SHA256SUMS"), nginx.url("/files/image.iso")}),
            0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "image.iso") == content);

  // A list that does not name the file: nothing is downloaded.
  WriteWholeFile(nginx.filesFolder() / "unlisted.iso", content);
  std::string errors;
  // The list is fetched, but with no line for unlisted.iso the run stops with exit 2 and writes no
  // file.
  EXPECT_EQ(Run({"--checksum-url", nginx.url("/files/SHA256SUMS"), nginx.url("/files/unlisted.iso")}, errors),
            2);
  EXPECT_NE(errors.find("does not name unlisted.iso"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(out.path() / "unlisted.iso"));
}

// The expected value is in the record: the rerun of a killed download without the option still checks.
TEST_F(VelmoraGetReachTest, AResumedDownloadStillChecks) {
  const std::string content = RandomBytes(1024 * 1024, 33);
  WriteWholeFile(nginx.filesFolder() / "resume.bin", content);
  const std::string url = nginx.url("/slow/resume.bin");
  // Killed at 900 ms, the run leaves the wrong expected digest in its record. The rerun gives no
  // --checksum, yet still exits 3 with the complete content on disk.
  KillAfter({"-n", "4", "--checksum", "sha256=" + std::string(64, 'b'), url}, std::chrono::milliseconds(900));
  EXPECT_EQ(Run({"-n", "4", url}), 3);
  EXPECT_TRUE(ReadWholeFile(out.path() / "resume.bin") == content);
}

TEST_F(VelmoraGetReachTest, HeadersAndCookiesGoWithEveryRequestAndAfterARestart) {
  const std::string content = RandomBytes(1024 * 1024, 34);
  WriteWholeFile(nginx.filesFolder() / "c.bin", content);
  const std::filesystem::path cookies = out.path() / "cookies.txt";
  // Only session and keep are expected in requests. The secure-only cookie over http, the other
  // domain's cookie, the expired one and the broken line must all be left out, while the
  // #HttpOnly_ line with its /slow path still applies.
  WriteWholeFile(cookies, "# Netscape HTTP Cookie File\n"
                          "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n"
                          "#HttpOnly_127.0.0.1\tFALSE\t/slow\tFALSE\t4102444800\tkeep\tyes\n"
                          "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\tnever-over-http\n"
                          "example.com\tTRUE\t/\tFALSE\t0\tother\tnever-here\n"
                          "127.0.0.1\tFALSE\t/\tFALSE\t1\texpired\tgone\n"
                          "this line is broken\n");
  const std::string url = nginx.url("/slow/c.bin");
  const std::vector<std::string> options{"-n",
                                         "4",
                                         "--load-cookies",
                                         cookies.string(),
                                         "--referer",
                                         "http://127.0.0.1/page",
                                         "--user-agent",
                                         "Tester/1.0",
                                         "--header",
                                         "X-Velmora-Test: 42",
                                         url};
  // Killed after 1200 ms, so a record exists and the second run resumes from it.
  KillAfter(options, std::chrono::milliseconds(1200));
  const std::filesystem::path record = RecordFile(home.path());
  ASSERT_FALSE(record.empty());
  struct stat status {};
  ASSERT_EQ(stat(record.c_str(), &status), 0);
  // Only the owner may read or write the record.
  EXPECT_EQ(status.st_mode & 0777, 0600U) << "the record holds cookies";

  // Lines logged before this point belong to the killed run and are checked too.
  const std::size_t before = ExtrasLog().size();
  std::string errors;
  ASSERT_EQ(Run({"-n", "4", url}, errors), 0) << errors;
  EXPECT_TRUE(ReadWholeFile(out.path() / "c.bin") == content);
  const std::string log = ExtrasLog();
  ASSERT_GT(log.size(), before);
  std::size_t lines = 0;
  // Splits the log on newlines; a trailing newline leaves no empty last line, because at then
  // equals the size. Every line from either run must carry the same path, cookies, referer, agent
  // and header value.
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    ++lines;
    EXPECT_EQ(line, "/slow/c.bin|session=abc; keep=yes|http://127.0.0.1/page|Tester/1.0|42");
  }
  EXPECT_GE(lines, 4U) << "the size request and the parts of both runs";
}

TEST_F(VelmoraGetReachTest, LineBreaksInHeadersAreRefused) {
  const std::string url = nginx.url("/files/x.bin");
  // A CR or LF in a header, referer or agent, a header without a colon and a header name with a
  // space are each refused with exit 2, before any request reaches nginx.
  for (const std::vector<std::string> &options : {std::vector<std::string>{"--header", "X-A: 1\r\nX-B: 2"},
                                                  {"--referer", "http://a/\n"},
                                                  {"--user-agent", "a\rb"},
                                                  {"--header", "no colon"},
                                                  {"--header", "Bad Name: 1"}}) {
    std::vector<std::string> arguments = options;
    arguments.push_back(url);
    EXPECT_EQ(Run(arguments), 2) << options[1];
  }
  EXPECT_EQ(nginx.accessLog(), "");
}

// Whether ::1 can be listened on here.
bool HasIpv6Loopback() {
  // Binding to ::1 on port 0, taken from the zero-initialised address, tests the loopback without
  // using a fixed port; a failed socket counts as no IPv6.
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  if (fd >= 0)
    close(fd);
  return bound;
}

class VelmoraGetIpv6Test : public testing::VelmoraGetRunner {};

// An IPv6 literal in the address and in a mirror's: both servers are reached.
TEST_F(VelmoraGetIpv6Test, PartsFromNginxOnTheIpv6LoopbackAndItsMirror) {
  if (!HasIpv6Loopback())
    GTEST_SKIP() << "this machine has no IPv6 loopback (::1) to start nginx on";
  // Two separate nginx instances on ::1, each with its own copy of the file.
  NginxPeer first("::1");
  NginxPeer mirror("::1");
  const std::string content = RandomBytes(1024 * 1024 + 9, 35);
  WriteWholeFile(first.filesFolder() / "six.bin", content);
  WriteWholeFile(mirror.filesFolder() / "six.bin", content);
  ASSERT_EQ(first.url("/slow/six.bin").rfind("http://[::1]:", 0), 0U);
  std::string errors;
  ASSERT_EQ(Run({"-n", "8", "-m", mirror.url("/slow/six.bin"), first.url("/slow/six.bin")}, errors), 0)
      << errors;
  EXPECT_TRUE(ReadWholeFile(out.path() / "six.bin") == content);
  // Both access logs must hold a GET of the file, so parts came from each server.
  EXPECT_NE(first.accessLog().find("GET /slow/six.bin"), std::string::npos);
  EXPECT_NE(mirror.accessLog().find("GET /slow/six.bin"), std::string::npos) << "the mirror served parts too";
}

} // namespace
} // namespace velmora
