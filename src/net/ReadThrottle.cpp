/*
 * Applies every non-null bucket in the owner's list to one connection. A read is capped by the
 * smallest allowance and charged to every bucket. A hold stops reading until a loop timer fires.
 */
#include "net/ReadThrottle.h"

#include <algorithm>

namespace velmora {

int64_t TReadThrottle::Allowed(int64_t block) const {
  int64_t allowed = block;
  for (const auto &limit : limits_)
    if (limit)
      allowed = std::min(allowed, limit->Available());
  return std::max<int64_t>(allowed, 0);
}

void TReadThrottle::Consume(int64_t bytes) const {
  for (const auto &limit : limits_)
    if (limit)
      limit->Consume(bytes);
}

void TReadThrottle::Hold(TPause pause, std::function<void()> resume) {
  // The hold lasts at least 1 ms, or the longest wait any bucket asks for.
  uint32_t wait = 1;
  for (const auto &limit : limits_)
    if (limit)
      wait = std::max(wait, limit->WaitMilliseconds());
  pause_ = std::move(pause);
  holding_ = true;
  pause_(true);
  timer_.start(wait, false, [this, resume = std::move(resume)] {
    Release();
    resume();
  });
}

void TReadThrottle::Release() {
  timer_.stop();
  if (!holding_)
    return;
  holding_ = false;
  // pause_ is emptied before the call, so a Hold started inside it keeps its own callback.
  const TPause pause = std::move(pause_);
  pause_ = nullptr;
  pause(false);
}

} // namespace velmora
