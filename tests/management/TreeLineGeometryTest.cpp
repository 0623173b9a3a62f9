#include "management/TreeLineGeometry.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// One level of indentation, 20 x 16 at (40, 32): its middle is x 50, y 40.
TEST(TreeLines, ConnectNodesAndStayOffTheExpander) {
  const auto at = [](bool item, bool sibling, bool children) {
    return BranchLines({40, 32, 20, 16, item, sibling, children});
  };
  const TLineRect upper{50, 32, 1, 8}, lower{50, 40, 1, 8}, across{50, 40, 10, 1};
  const struct {
    const char *Case;
    std::vector<TLineRect> Lines;
    std::vector<TLineRect> Expected;
  } cases[] = {
      {"an ancestor level a later sibling follows: straight through", at(false, true, false), {upper, lower}},
      {"an ancestor level nothing follows: empty", at(false, false, false), {}},
      {"the last child: down to its middle and across", at(true, false, false), {upper, across}},
      {"a child with a later sibling: on down too", at(true, true, false), {upper, lower, across}},
      // The expander covers x 46..54 and y 36..44.
      {"a node with children: the lines end at its expander",
       at(true, true, true),
       {{50, 32, 1, 4}, {50, 45, 1, 3}, {55, 40, 5, 1}}},
  };
  for (const auto &row : cases)
    EXPECT_EQ(row.Lines, row.Expected) << row.Case;
  EXPECT_TRUE(BranchLines({0, 0, 0, 16, true, true, true}).empty());
  // An expander taller than the row leaves no line of negative size.
  for (const TLineRect &line : BranchLines({0, 0, 20, 6, true, true, true}))
    EXPECT_TRUE(line.Width > 0 && line.Height > 0);
}

} // namespace
} // namespace velmora
