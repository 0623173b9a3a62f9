#pragma once

#include <vector>

namespace velmora {

// One level of a tree row's indentation: the row's own level (Item) or the level of an ancestor.
struct TBranchCell {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Item = false;     // the row's own level, where its line turns towards its caption
  bool Sibling = false;  // a later sibling follows at this level, so the line goes on down
  bool Children = false; // the row has children: the lines stop at its expander
};

// A line one pixel wide or high.
struct TLineRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  friend bool operator==(const TLineRect &, const TLineRect &) = default;
};

// The expander drawn over the middle of a row that has children, lines kept off it.
inline constexpr int kTreeExpanderSize = 9;

// The connecting lines of one cell, in the classic layout: a vertical line through the middle down
// to the next sibling, and from the row's own level a horizontal line to its caption.
std::vector<TLineRect> BranchLines(const TBranchCell &cell);

} // namespace velmora
