/*
 * Destroys the owner of background work while that work is still running, and checks the cleanup:
 * the worker thread ends, no completion callback reaches the event loop, and partial output or the
 * result is dropped. TearDown waits for all worker threads with platform::WaitForWorkers, runs the
 * loop once to deliver anything still posted, and expects nothing to remain registered on it, so
 * each test must leave nothing behind.
 */
#include "management/BackgroundTask.h"
#include "management/ExtractionWorker.h"
#include "platform/WorkerThreads.h"
#include "support/ChildProcess.h"
#include "support/LoopRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owners that go while their worker is busy, as they do when the program ends: the worker stops,
// what it was writing goes, no callback runs, and the end of the program does not wait long.
class WorkerShutdownTest : public ::testing::Test {
protected:
  void TearDown() override {
    EXPECT_TRUE(platform::WaitForWorkers(10s));
    loop.runOnce(0);
    EXPECT_EQ(loop.registeredCount(), 0u);
  }

  TempDir dir;
  platform::EventLoop loop;
};

TEST_F(WorkerShutdownTest, AnExtractionWhoseOwnerGoesStopsAndRemovesItsPartialFile) {
  // 48 MiB that do not compress, stored: one entry that takes many blocks to write.
  std::string contents(48 << 20, '\0');
  // Xorshift steps fill the buffer with pseudo-random bytes.
  uint64_t state = 88172645463325252ULL;
  for (char &byte : contents) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  fs::create_directories(dir.path() / "src");
  WriteWholeFile(dir.path() / "src/big.bin", contents);
  const std::string archive = (dir.path() / "big.zip").string();
  // zip -0 stores without compressing and -j drops the folder, so the archive holds one entry
  // named big.bin; the child's output goes to /dev/null.
  const pid_t zip =
      SpawnChild({"/usr/bin/zip", "-q", "-0", "-j", archive, (dir.path() / "src/big.bin").string()}, nullptr,
                 {"", "/dev/null", "/dev/null"});
  ASSERT_EQ(WaitForChild(zip, std::chrono::seconds(60)), 0);

  const fs::path folder = dir.path() / "out";
  auto worker = std::make_unique<TExtractionWorker>(loop);
  bool progressed = false, finished = false;
  ASSERT_TRUE(worker->Extract(
      archive, folder.string(), [&](int) { progressed = true; },
      [&](const TExtractReport &) { finished = true; }));
  // Waiting for the first progress report puts the extraction in the middle of writing when its
  // owner is destroyed.
  ASSERT_TRUE(RunUntil(loop, [&] { return progressed; }));
  worker.reset();
  ASSERT_TRUE(platform::WaitForWorkers(10s)) << "the extraction stops at its next block";
  // One turn of the loop delivers any callback the stopped worker had posted; finished must still
  // be false afterwards.
  loop.runOnce(0);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(TExtractionWorker::Busy());
  // Only folders may remain under out: the partly written big.bin must have been deleted.
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

TEST_F(WorkerShutdownTest, ABackgroundTaskThatGoesStopsItsWorkAndDropsTheResult) {
  auto task = std::make_unique<TBackgroundTask>(loop);
  // Atomic because the worker thread sets it while the test thread polls it.
  std::atomic<bool> started{false};
  bool done = false;
  auto result = std::make_shared<int>(1);
  const std::weak_ptr<int> watched = result;
  task->Run<std::shared_ptr<int>>(
      [&started, result = std::move(result)](const std::atomic<bool> &stopping) {
        started = true;
        // The work checks stopping every 10 ms for up to 10 s, so the 2 s wait below passes only
        // if the stop request is honoured.
        for (int i = 0; i < 1000 && !stopping; ++i)
          std::this_thread::sleep_for(10ms);
        return result;
      },
      [&done](const std::shared_ptr<int> &) { done = true; });
  ASSERT_TRUE(RunUntil(loop, [&] { return started.load(); }));
  task.reset();
  EXPECT_TRUE(platform::WaitForWorkers(2s)) << "stopping ends the work";
  loop.runOnce(0);
  EXPECT_FALSE(done);
  EXPECT_TRUE(watched.expired()) << "the result went with the worker";
}

} // namespace
} // namespace velmora::testing
