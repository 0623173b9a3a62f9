// How long the loop thread waits while an archive is extracted on the extraction worker: a 1 ms
// timer notes the longest gap between its ticks. Prints the extraction time and the longest gap,
// then the longest gap of the idle loop for as long, which is what the machine's load alone costs.
//   bench_extraction_stall ARCHIVE FOLDER
#include "management/ExtractionWorker.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
  using namespace velmora;
  using Clock = std::chrono::steady_clock;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_extraction_stall ARCHIVE FOLDER\n");
    return 2;
  }
  platform::EventLoop loop;
  TExtractionWorker worker(loop);
  double longestGap = 0;
  Clock::time_point lastTick = Clock::now();
  platform::LoopTimer ticker(loop);
  ticker.start(1, true, [&] {
    const Clock::time_point now = Clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTick).count());
    lastTick = now;
  });
  bool done = false;
  TExtractReport report;
  int progressCalls = 0;
  const Clock::time_point started = Clock::now();
  if (!worker.Extract(
          argv[1], argv[2], [&](int) { ++progressCalls; },
          [&](TExtractReport outcome) {
            report = std::move(outcome);
            done = true;
          }))
    return 1;
  lastTick = Clock::now();
  while (!done)
    loop.runOnce(100);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double extractionGap = longestGap;
  // The same loop as long again without an extraction: what the machine's own load costs.
  longestGap = 0;
  lastTick = Clock::now();
  const Clock::time_point idleEnd =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < idleEnd)
    loop.runOnce(100);
  std::printf("extracted %u entries in %.3f s (result %d, %d progress calls); longest loop gap %.1f ms "
              "(idle loop for as long: %.1f ms)\n",
              report.Extracted, seconds, report.Result, progressCalls, extractionGap, longestGap);
  return report.Succeeded() ? 0 : 1;
}
