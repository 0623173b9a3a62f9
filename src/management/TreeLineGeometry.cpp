#include "management/TreeLineGeometry.h"

namespace velmora {

std::vector<TLineRect> BranchLines(const TBranchCell &cell) {
  std::vector<TLineRect> lines;
  if (cell.Width <= 0 || cell.Height <= 0)
    return lines;
  const int middleX = cell.Left + cell.Width / 2;
  const int middleY = cell.Top + cell.Height / 2;
  // The expander covers the middle pixel and this many on each side.
  const int before = cell.Children ? kTreeExpanderSize / 2 : 0;
  const int after = cell.Children ? kTreeExpanderSize / 2 + 1 : 0;
  const int right = cell.Left + cell.Width;
  const int bottom = cell.Top + cell.Height;
  const auto add = [&lines](TLineRect line) {
    if (line.Width > 0 && line.Height > 0)
      lines.push_back(line);
  };
  if (cell.Item || cell.Sibling) // down from the row above
    add({middleX, cell.Top, 1, middleY - before - cell.Top});
  if (cell.Sibling) // on to the next sibling
    add({middleX, middleY + after, 1, bottom - middleY - after});
  if (cell.Item) // across to the caption
    add({middleX + after, middleY, right - middleX - after, 1});
  return lines;
}

} // namespace velmora
