#pragma once

class QTreeView;

namespace velmora {

// Turns the dotted lines that connect a tree's nodes on or off; the style's own expanders stay.
void ShowTreeLines(QTreeView &tree, bool visible);

} // namespace velmora
