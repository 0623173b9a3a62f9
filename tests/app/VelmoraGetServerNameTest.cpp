/*
 * Tests that a download without -o takes its file name from the server's Content-Disposition
 * header or, failing that, from the redirect target, made safe inside the download folder, and
 * that -o overrides it. Each row clears the output folder, scripts a server with an optional 302
 * connection followed by copies of the 200 reply, runs with -n 1, then checks that exactly one
 * file exists, its name and its bytes.
 */
#include "app/VelmoraGetRunner.h"
#include "net/ScriptedServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::RandomBytes;
using testing::ReadWholeFile;
using testing::Script;

// Every file the run left in the folder, by name.
std::vector<std::string> FilesIn(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  // The walk is recursive, so a name such as "../../x" or "/etc/x" that was kept as a subfolder
  // would show up as a relative path and fail the name check.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      names.push_back(std::filesystem::relative(entry.path(), folder).string());
  return names;
}

class VelmoraGetServerNameTest : public testing::VelmoraGetRunner {};

// A server names the file in its reply (or by where it redirects): the name is taken, made safe,
// and the file always lands in the download folder.
TEST_F(VelmoraGetServerNameTest, TheServersNameIsTakenAndMadeSafe) {
  const auto content = std::make_shared<const std::string>(RandomBytes(70 * 1024 + 9, 41));
  std::string longName;
  // Each round adds 9 header characters, giving 900 in the header and more than the 255-byte limit
  // checked below.
  for (int i = 0; i < 100; ++i)
    longName += "%E2%82%AC"; // 300 bytes of UTF-8 once decoded
  struct Row {
    std::string disposition; // empty: no header
    std::string redirectTo;  // empty: no redirect
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"attachment; filename=\"quoted name.iso\"", "", "quoted name.iso"},
      {"attachment; filename=unquoted.iso", "", "unquoted.iso"},
      {"attachment; filename=trailing.iso;", "", "trailing.iso"},
      {"attachment; filename*=UTF-8''%C3%BCber%20%E2%82%AC.iso", "",
       "\xC3\xBC"
       "ber \xE2\x82\xAC.iso"},
      {"attachment; filename*=UTF-8'en'tagged.iso; filename=\"not this.iso\"", "", "tagged.iso"},
      {"attachment; filename=\"per%20cent.iso\"", "", "per cent.iso"},
      {"attachment; filename=\"../../x\"", "", "x"},
      {"attachment; filename=\"/etc/x\"", "", "x"},
      {"attachment; filename=\".hidden\"", "", "hidden"},
      {"attachment; filename=\"\"", "", "get"},
      {"attachment; filename*=UTF-8''" + longName, "", ""},
      {"", "/files/v2/my%20file%C3%A4.tar.gz?token=1", "my file\xC3\xA4.tar.gz"},
      {"", "/files/%2E%2E%2Fescape.bin", "escape.bin"},
      {"", "/files/dir/", "get"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.disposition + row.redirectTo);
    // Recreating the folder keeps FilesIn to this row's file; otherwise an earlier row's file
    // would make the count 2.
    std::filesystem::remove_all(out.path());
    std::filesystem::create_directories(out.path());
    // The lambda captures a copy, so each of the four copied scripts holds its own header text
    // rather than a reference into the loop's row.
    const std::string disposition = row.disposition;
    Script serve{testing::ReadRequest(), testing::Answer([content, disposition](const std::string &) {
                   return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(content->size()) + "\r\n" +
                          (disposition.empty() ? "" : "Content-Disposition: " + disposition + "\r\n") +
                          "\r\n" + *content;
                 }),
                 testing::CloseConnection()};
    std::vector<Script> connections;
    if (!row.redirectTo.empty())
      connections.push_back({testing::ReadRequest(),
                             testing::Send("HTTP/1.0 302 Found\r\nLocation: " + row.redirectTo +
                                           "\r\nContent-Length: 0\r\n\r\n"),
                             testing::CloseConnection()});
    // There are four 200 connections after the optional redirect, so the run still gets a reply if
    // it connects more than once.
    for (int i = 0; i < 4; ++i)
      connections.push_back(serve);
    testing::ScriptedServer server(connections);
    // The path's last segment, "get", with the query dropped, is the name expected when the
    // header's filename is empty or the redirect path ends in "/".
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dl/get?id=7";
    ASSERT_EQ(Run({"-n", "1", url}), 0);
    const std::vector<std::string> files = FilesIn(out.path());
    ASSERT_EQ(files.size(), 1U);
    if (row.expected.empty()) {
      // 300 bytes of three-byte characters: cut below 255 bytes at a character boundary.
      EXPECT_LE(files[0].size(), 255U);
      // A size that is a multiple of 3, starting with a whole euro sign, shows the cut fell
      // between characters; for example, 85 euros make 255 bytes.
      EXPECT_EQ(files[0].size() % 3, 0U);
      EXPECT_EQ(files[0].substr(0, 3), "\xE2\x82\xAC");
    } else {
      EXPECT_EQ(files[0], row.expected);
    }
    // The bytes must match whatever name the file was given.
    EXPECT_TRUE(ReadWholeFile(out.path() / files[0]) == *content);
  }
}

// -o names the file: the server's name is not taken.
TEST_F(VelmoraGetServerNameTest, TheUsersNameWins) {
  const std::string content = RandomBytes(5000, 42);
  Script serve{testing::ReadRequest(),
               testing::Send("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\nContent-Disposition: attachment; "
                             "filename=server.bin\r\n\r\n" +
                             content),
               testing::CloseConnection()};
  testing::ScriptedServer server(std::vector<Script>(3, serve));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dl/get";
  ASSERT_EQ(Run({"-n", "1", "-o", (out.path() / "mine.bin").string(), url}), 0);
  // Only "mine.bin" may exist, so no "server.bin" is written next to it.
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"mine.bin"});
}

} // namespace
} // namespace velmora
