#include "platform/WorkerThreads.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::platform {

namespace {

struct TRunning {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

// Never destroyed: a worker that outlives the wait still finds it while the process ends.
TRunning &Running() {
  static auto *running = new TRunning;
  return *running;
}

} // namespace

void StartWorker(std::function<void()> work) {
  TRunning &running = Running();
  {
    const std::lock_guard<std::mutex> lock(running.mutex);
    ++running.count;
  }
  try {
    std::thread([work = std::move(work)]() mutable {
      // The captures go before the count drops: they may hold a document or a file of the owner.
      std::exchange(work, nullptr)();
      TRunning &state = Running();
      const std::lock_guard<std::mutex> lock(state.mutex);
      --state.count;
      state.ended.notify_all();
    }).detach();
  } catch (...) {
    const std::lock_guard<std::mutex> lock(running.mutex);
    --running.count;
    throw;
  }
}

bool WaitForWorkers(std::chrono::milliseconds limit) {
  TRunning &running = Running();
  std::unique_lock<std::mutex> lock(running.mutex);
  return running.ended.wait_for(lock, limit, [&running] { return running.count == 0; });
}

} // namespace velmora::platform
