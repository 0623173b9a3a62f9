#include "app/VelmoraGetRunner.h"
#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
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

// An unchanged file resumes: the rerun's requests are conditional, all answered with 206, and
// together bring less than the file.
TEST_F(VelmoraGetValidatorsTest, AnUnchangedFileResumes) {
  const std::string content = RandomBytes(1024 * 1024, 53);
  WriteWholeFile(nginx.filesFolder() / "same.bin", content);
  const std::string url = nginx.url("/slow/same.bin");
  KillAfter({"-n", "4", url}, std::chrono::milliseconds(1500));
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

} // namespace
} // namespace velmora
