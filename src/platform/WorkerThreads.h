#pragma once

#include <chrono>
#include <functional>

namespace velmora::platform {

// Starts work on a thread of its own that nobody joins, and counts it until work has returned and
// its captures are gone, so the end of the program can wait for every such thread before it
// destroys what they may use (Qt, the loop, a file being written). work must hold what it uses
// (shared, not borrowed) and end soon once its owner's stop flag is set. Throws std::system_error
// when no thread can be started.
void StartWorker(std::function<void()> work);

// How long the end of a program waits for its workers: quitting is never held up much longer.
inline constexpr std::chrono::milliseconds kWorkerExitWait{1500};

// Waits until no thread started by StartWorker runs any more, at most limit; true when none does.
bool WaitForWorkers(std::chrono::milliseconds limit);

} // namespace velmora::platform
