#include "app/VelmoraGetRunner.h"
#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using testing::NginxPeer;
using testing::RandomBytes;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// One request as nginx logged it.
struct Served {
  std::string Uri;
  int Status = 0;
  int64_t Bytes = 0;
  std::string Range, IfRange;
};

class VelmoraGetValidatorsTest : public testing::VelmoraGetRunner {
protected:
  std::filesystem::path BytesLog() const {
    return nginx.filesFolder().parent_path().parent_path() / "bytes.log";
  }
  // The requests logged after the first skip bytes of the log.
  std::vector<Served> ServedSince(std::size_t skip) const {
    std::istringstream lines(ReadWholeFile(BytesLog()).substr(skip));
    std::vector<Served> served;
    for (std::string line; std::getline(lines, line);) {
      Served entry;
      std::istringstream fields(line);
      fields >> entry.Uri >> entry.Status >> entry.Bytes;
      const std::size_t firstQuote = line.find('"');
      const std::size_t rangeEnd = line.find('"', firstQuote + 1);
      entry.Range = line.substr(firstQuote + 1, rangeEnd - firstQuote - 1);
      const std::size_t ifRangeBegin = line.find('"', rangeEnd + 1);
      entry.IfRange = line.substr(ifRangeBegin + 1, line.size() - ifRangeBegin - 2);
      served.push_back(entry);
    }
    return served;
  }
  std::size_t LogSize() const { return ReadWholeFile(BytesLog()).size(); }

  NginxPeer nginx;
};

// The file is replaced on the server between a crash and the rerun: the rerun notices (If-Range
// brings the whole new file), drops the old parts and ends with the new file, never a mix.
TEST_F(VelmoraGetValidatorsTest, AReplacedFileIsFetchedAgainFromTheStart) {
  const std::filesystem::path file = nginx.filesFolder() / "v.bin";
  const std::string before = RandomBytes(1024 * 1024, 51);
  WriteWholeFile(file, before);
  const std::string url = nginx.url("/slow/v.bin");
  KillAfter({"-n", "4", url}, std::chrono::milliseconds(1500));

  // Same size, other bytes, a later date (so another ETag): only the validators can tell.
  const std::string after = RandomBytes(before.size(), 52);
  const auto modified = std::filesystem::last_write_time(file);
  WriteWholeFile(file, after);
  std::filesystem::last_write_time(file, modified + std::chrono::seconds(100));
  const std::size_t skip = LogSize();
  std::string errors;
  ASSERT_EQ(Run({"-n", "4", url}, errors), 0) << errors;
  EXPECT_TRUE(ReadWholeFile(out.path() / "v.bin") == after);
  EXPECT_NE(errors.find("The file changed on the server"), std::string::npos) << errors;
  bool conditional = false, whole = false;
  for (const Served &served : ServedSince(skip)) {
    conditional |= served.IfRange != "-" && !served.IfRange.empty();
    whole |= served.Status == 200;
  }
  EXPECT_TRUE(conditional) << "the rerun's range requests carry If-Range";
  EXPECT_TRUE(whole) << "the server answered one with the whole new file";
}

// The one record file of the run, and the bytes its part files hold.
std::filesystem::path RecordFile(const std::filesystem::path &home) {
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home))
    if (entry.path().extension() == ".dat")
      return entry.path();
  return {};
}

int64_t PartBytes(const std::filesystem::path &record) {
  const std::string prefix = record.stem().string() + ".";
  int64_t bytes = 0;
  for (const auto &entry : std::filesystem::directory_iterator(record.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.path().extension() != ".dat")
      bytes += static_cast<int64_t>(entry.file_size());
  }
  return bytes;
}

// An unchanged file resumes: the rerun's requests are conditional, all answered with 206, and
// together bring less than the file.
TEST_F(VelmoraGetValidatorsTest, AnUnchangedFileResumes) {
  const std::string content = RandomBytes(1024 * 1024, 53);
  WriteWholeFile(nginx.filesFolder() / "same.bin", content);
  const std::string url = nginx.url("/slow/same.bin");
  // Killed once its record holds the file's ETag and its parts hold bytes, however slowly it starts.
  const pid_t first = Spawn({"-n", "4", url});
  for (int i = 0; i < 400; ++i) {
    try {
      const std::filesystem::path record = RecordFile(home.path());
      if (!record.empty() && ReadWholeFile(record).find("ETag=") != std::string::npos &&
          PartBytes(record) > 0)
        break;
    } catch (const std::filesystem::filesystem_error &) {
      // a file the running download replaced while it was listed
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(first, SIGKILL);
  ASSERT_EQ(Wait(first), -SIGKILL);
  const std::size_t skip = LogSize();
  ASSERT_EQ(Run({"-n", "4", url}), 0);
  EXPECT_TRUE(ReadWholeFile(out.path() / "same.bin") == content);
  int64_t bytes = 0;
  const std::vector<Served> served = ServedSince(skip);
  ASSERT_FALSE(served.empty());
  for (const Served &entry : served) {
    EXPECT_EQ(entry.Status, 206) << entry.Range;
    // nginx writes the quotes of the strong ETag as \x22.
    EXPECT_TRUE(entry.IfRange.starts_with("\\x22")) << "the strong ETag: " << entry.IfRange;
    bytes += entry.Bytes;
  }
  EXPECT_LT(bytes, static_cast<int64_t>(content.size()));
}

// A paused download goes on from another address of the same file without fetching again what it
// holds; an address with a file of another size is refused and changes nothing.
TEST_F(VelmoraGetValidatorsTest, AFreshAddressOfTheSameFileTakesOverThePausedDownload) {
  const std::string content = RandomBytes(1024 * 1024, 54);
  WriteWholeFile(nginx.filesFolder() / "fresh.bin", content);
  WriteWholeFile(nginx.filesFolder() / "other.bin", RandomBytes(content.size() + 1, 55));
  const std::string target = (out.path() / "fresh.bin").string();
  const pid_t pid = Spawn({"-n", "4", "-o", target, nginx.url("/slow/fresh.bin")});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(pid, SIGINT);
  ASSERT_EQ(Wait(pid), 130);
  const std::filesystem::path record = RecordFile(home.path());
  ASSERT_FALSE(record.empty());
  const std::string recordBefore = ReadWholeFile(record);
  const int64_t held = PartBytes(record);
  ASSERT_GT(held, 0);

  std::string errors;
  EXPECT_EQ(Run({"-o", target, nginx.url("/files/other.bin")}, errors), 1);
  EXPECT_NE(errors.find("1048577 bytes, the download has 1048576"), std::string::npos) << errors;
  EXPECT_EQ(ReadWholeFile(record), recordBefore) << "a refused address changes nothing";
  EXPECT_EQ(PartBytes(record), held);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(Run({"--refresh-url", (out.path() / "none.bin").string(), nginx.url("/files/fresh.bin")}), 1);

  // The same file at another address (the query makes it one); throttled, so what nginx counts is
  // what the parts took, not what it could push into the socket before a part closed it.
  const std::string fresh = nginx.url("/slow/fresh.bin?signed=2");
  const std::size_t skip = LogSize();
  ASSERT_EQ(Run({"-n", "4", "-o", target, fresh}), 0);
  EXPECT_TRUE(ReadWholeFile(target) == content);
  int64_t fetched = 0;
  for (const Served &served : ServedSince(skip)) {
    EXPECT_EQ(served.Status, 206) << served.Range;
    EXPECT_NE(served.Range, "bytes=0-") << "the first part goes on from what it holds";
    fetched += served.Bytes;
  }
  // What the parts lacked, the one byte the new address was asked for to show its size, and at most
  // a second's worth per connection that a part closed when its range was full.
  EXPECT_GE(fetched, static_cast<int64_t>(content.size()) - held + 1);
  EXPECT_LE(fetched, static_cast<int64_t>(content.size()) - held + 1 + 5 * 64 * 1024);
}

} // namespace
} // namespace velmora
