/*
 * Places a moved window on one screen: ScreenOf picks the screen, then SnapAxis clamps and snaps
 * each axis on its own within it.
 */
#include "integration/ScreenSnap.h"

#include <algorithm>

namespace velmora {

namespace {

int64_t Overlap(const TScreenArea &s, TWindowPlace at, int width, int height) {
  // Computed in int64_t so that edge sums cannot overflow int.
  const int64_t w = std::min<int64_t>(s.Left + s.Width, at.Left + width) - std::max(s.Left, at.Left);
  const int64_t h = std::min<int64_t>(s.Top + s.Height, at.Top + height) - std::max(s.Top, at.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

const TScreenArea &ScreenOf(TWindowPlace at, int width, int height, const std::vector<TScreenArea> &screens) {
  const int64_t x = int64_t{at.Left} + width / 2, y = int64_t{at.Top} + height / 2;
  for (const TScreenArea &s : screens)
    if (x >= s.Left && x < int64_t{s.Left} + s.Width && y >= s.Top && y < int64_t{s.Top} + s.Height)
      return s;
  // Ties keep the earlier screen, so with no overlap anywhere screens[0] wins.
  const TScreenArea *best = &screens.front();
  for (const TScreenArea &s : screens)
    if (Overlap(s, at, width, height) > Overlap(*best, at, width, height))
      best = &s;
  return *best;
}

// One axis: inside [low, high - size], and at an end when within the snap distance of it.
int SnapAxis(int wanted, int size, int low, int high) {
  // A window wider than the screen gets last equal to low and sits at the low edge.
  const int last = std::max(low, high - size);
  int at = std::clamp(wanted, low, last);
  // With low 0, high 1920 and size 300, last is 1620: wanted 3 becomes 0, wanted 1617 becomes
  // 1620.
  if (at - low <= kSnapDistance)
    at = low;
  else if (last - at <= kSnapDistance)
    at = last;
  return at;
}

} // namespace

TWindowPlace SnapToScreen(TWindowPlace wanted, int width, int height,
                          const std::vector<TScreenArea> &screens) {
  if (screens.empty())
    return wanted;
  const TScreenArea &s = ScreenOf(wanted, width, height, screens);
  return {SnapAxis(wanted.Left, width, s.Left, s.Left + s.Width),
          SnapAxis(wanted.Top, height, s.Top, s.Top + s.Height)};
}

} // namespace velmora
