#include "management/NginxDownloadSystem.h"
#include "management/PropertiesPresenter.h"
#include "support/LoopRunner.h"
#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

struct NoQuestions : ISaveAsQuestions {
  bool AskYesNo(const std::string &) override { return true; }
  void Warn(const std::string &text) override { warnings.push_back(text); }
  void FocusFileName() override {}
  std::vector<std::string> warnings;
};

std::string RandomContent(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}

// What nginx's bytes log holds after its first skip bytes: status, bytes sent and the Range of each
// request.
struct Served {
  int Status = 0;
  int64_t Bytes = 0;
  std::string Range;
};
std::filesystem::path BytesLog(const NginxPeer &nginx) {
  return nginx.filesFolder().parent_path().parent_path() / "bytes.log";
}
std::size_t BytesLogSize(const NginxPeer &nginx) { return ReadWholeFile(BytesLog(nginx)).size(); }
std::vector<Served> ServedSince(const NginxPeer &nginx, std::size_t skip) {
  std::istringstream lines(ReadWholeFile(BytesLog(nginx)).substr(skip));
  std::vector<Served> served;
  for (std::string line; std::getline(lines, line);) {
    Served entry;
    std::string uri;
    std::istringstream fields(line);
    fields >> uri >> entry.Status >> entry.Bytes;
    const std::size_t quote = line.find('"');
    entry.Range = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    served.push_back(entry);
  }
  return served;
}

// The Properties dialog's presenter over a download system that downloads from nginx: a paused
// download given another server's address of the same file goes on from there.
class FreshAddressNginxTest : public NginxDownloadSystemTest<> {
protected:
  FreshAddressNginxTest() {
    settings.WriteInteger("Options", "SplitParts", 4);
    presenter.OnAddressChecked = [this](bool taken, const std::string &message) {
      outcomes.emplace_back(taken, message);
    };
  }
  void SetUp() override {
    try {
      first = std::make_unique<NginxPeer>();
      second = std::make_unique<NginxPeer>("127.0.0.2");
    } catch (const std::exception &error) {
      FAIL() << error.what();
    }
  }
  // OK with a new address; the answer of the check.
  std::pair<bool, std::string> ChangeAddress(TLocalDownloadinfo &record, const std::string &url) {
    outcomes.clear();
    presenter.Open(record);
    EXPECT_TRUE(presenter.Fields.UrlEditable);
    EXPECT_FALSE(presenter.Apply(record.LocalFileName, record.Description, questions, std::nullopt, url));
    EXPECT_TRUE(presenter.Checking());
    EXPECT_TRUE(RunUntil(loop, [&] { return !outcomes.empty(); }));
    return outcomes.empty() ? std::make_pair(false, std::string("no answer")) : outcomes[0];
  }

  std::unique_ptr<NginxPeer> first, second;
  TPropertiesPresenter presenter{
      *system,
      words,
      [](std::string_view english) { return std::string(english); },
      kStandardTheme,
      dir.path().string(),
      [this](const TLocalDownloadinfo &record, const std::string &url, TAddressProbe::TDone done) {
        return std::shared_ptr<void>(system->ProbeAddress(record, url, std::move(done)));
      }};
  NoQuestions questions;
  std::vector<std::pair<bool, std::string>> outcomes;
};

TEST_F(FreshAddressNginxTest, APausedDownloadGoesOnFromAnotherServerOfTheSameFileOnly) {
  const std::string content = RandomContent(std::size_t{1024} * 1024, 61);
  WriteWholeFile(first->filesFolder() / "fresh.bin", content);
  // The same file on the other server, with the same date (so the same ETag), and another file
  // one byte longer.
  WriteWholeFile(second->filesFolder() / "fresh.bin", content);
  std::filesystem::last_write_time(second->filesFolder() / "fresh.bin",
                                   std::filesystem::last_write_time(first->filesFolder() / "fresh.bin"));
  WriteWholeFile(second->filesFolder() / "other.bin", RandomContent(content.size() + 1, 62));

  TLocalDownloadinfo &record = system->AddDownload(
      std::make_unique<TLocalDownloadinfo>(TUrl(first->url("/slow/fresh.bin")), "", records));
  // Throttled to 64 kB/s a connection: paused with about a third of the file.
  ASSERT_TRUE(RunUntil(
      loop, [&] { return TDownloadSystem::BytesDownloaded(record.TempFileName) >= int64_t{300} * 1024; },
      20000))
      << record.Status;
  system->PauseDownloads(TLDIList({&record}));
  ASSERT_TRUE(RunUntil(loop, [&] { return system->AssociatedDownloader(&record) == nullptr; }));
  for (int i = 0; i < 20; ++i)
    loop.runOnce(10);
  ASSERT_EQ(record.Status, words.Paused);
  const int64_t held = TDownloadSystem::BytesDownloaded(record.TempFileName);
  const std::string recordBefore = ReadWholeFile(record.DatFileName());
  ASSERT_EQ(record.FileSize, static_cast<int64_t>(content.size()));

  const auto refused = ChangeAddress(record, second->url("/files/other.bin"));
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("serves 1048577 bytes, the download has 1048576"), std::string::npos)
      << refused.second;
  EXPECT_EQ(ReadWholeFile(record.DatFileName()), recordBefore) << "a refused address changes nothing";
  EXPECT_EQ(TDownloadSystem::BytesDownloaded(record.TempFileName), held);
  EXPECT_EQ(record.Url.Url, first->url("/slow/fresh.bin"));

  const std::string fresh = second->url("/slow/fresh.bin?signed=2");
  const std::size_t skip = BytesLogSize(*second);
  const std::size_t skipFirst = BytesLogSize(*first);
  const auto taken = ChangeAddress(record, fresh);
  ASSERT_TRUE(taken.first) << taken.second;
  EXPECT_EQ(record.Url.Url, fresh);
  EXPECT_EQ(TDownloadSystem::BytesDownloaded(record.TempFileName), held) << "the parts stay";

  system->ResumeDownloads(TLDIList({&record}));
  ASSERT_TRUE(RunUntil(
      loop, [&] { return record.IsDone(); }, 30000))
      << record.Status;
  EXPECT_TRUE(ReadWholeFile(record.LocalFileName) == content);
  int64_t fetched = 0;
  for (const Served &served : ServedSince(*second, skip)) {
    EXPECT_EQ(served.Status, 206) << served.Range;
    EXPECT_NE(served.Range, "bytes=0-") << "the first part goes on from what it holds";
    fetched += served.Bytes;
  }
  EXPECT_TRUE(ServedSince(*first, skipFirst).empty()) << "nothing more from the old address";
  // What the parts lacked, the one byte the check asked for, and at most a second's worth per
  // connection that a part closed when its range was full.
  EXPECT_GE(fetched, static_cast<int64_t>(content.size()) - held + 1);
  EXPECT_LE(fetched, static_cast<int64_t>(content.size()) - held + 1 + int64_t{5} * 64 * 1024);
}

} // namespace
} // namespace velmora::testing
