#pragma once

#include "store/WindowGeometry.h"

#include <vector>

namespace velmora {

// Within this many pixels of a screen edge a moved window sticks to that edge.
inline constexpr int kSnapDistance = 5;

struct TWindowPlace {
  int Left = 0, Top = 0;
  friend bool operator==(const TWindowPlace &, const TWindowPlace &) = default;
};

// Where a small window of width x height wants to go when moved to wanted: onto the screen it is
// on (the one that holds its centre, else the one it overlaps most, else the primary one,
// screens[0]), kept wholly inside that screen, and stuck to every edge it comes within
// kSnapDistance pixels of. No screens: wanted unchanged.
TWindowPlace SnapToScreen(TWindowPlace wanted, int width, int height,
                          const std::vector<TScreenArea> &screens);

} // namespace velmora
