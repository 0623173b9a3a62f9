/*
 * Builds the view tree from three owned top nodes and the category list's root, which stays owned
 * by the category list. Positions are absolute indices in preorder, recomputed from Nodes on every
 * call, so each lookup is linear in the tree's size.
 */
#include "management/ViewTree.h"

#include "store/Categories.h"

#include <cstddef>

namespace velmora {

// The category root is borrowed, so the category list must outlive this tree.
TViewTree::TViewTree(const TConstants &words, TCategoryList &categories)
    : words_(words), all_(std::make_unique<TTreeNode>(words.All)),
      status_(std::make_unique<TTreeNode>(words.Status)),
      history_(std::make_unique<TTreeNode>(words.History)), categoriesNode_(&categories.CategoriesNode()) {
  Rebuild();
}

void TViewTree::Rebuild() {
  // The selection is kept as an index before the children are cleared, since clearing frees nodes
  // Selected may point to; with no categories, "Paused" is index 4 before and after.
  const int selected = AbsoluteIndex(Selected);
  all_->Caption = words_.All;
  categoriesNode_->Caption = words_.Categories;
  categoriesNode_->Expanded = true;
  status_->Caption = words_.Status;
  status_->Expanded = true;
  status_->Clear();
  for (const std::string *caption : {&words_.Downloading, &words_.Paused, &words_.Scheduled, &words_.Queued})
    status_->Insert(status_->Count(), std::make_unique<TTreeNode>(*caption));
  history_->Caption = words_.History;
  history_->Expanded = true;
  history_->Clear();
  for (const std::string *caption : {&words_.Hours24, &words_.Days7, &words_.Days30})
    history_->Insert(history_->Count(), std::make_unique<TTreeNode>(*caption));
  // A missing selection (-1) maps to index 0, "All"; an index past the end gives null and also
  // falls back to "All".
  Selected = NodeAt(selected < 0 ? 0 : static_cast<std::size_t>(selected));
  if (Selected == nullptr)
    Selected = all_.get();
}

std::vector<TTreeNode *> TViewTree::Nodes() const {
  std::vector<TTreeNode *> nodes;
  for (TTreeNode *top : TopNodes()) {
    nodes.push_back(top);
    for (TTreeNode *node : top->Descendants())
      nodes.push_back(node);
  }
  return nodes;
}

TTreeNode *TViewTree::NodeAt(std::size_t absoluteIndex) const {
  const std::vector<TTreeNode *> nodes = Nodes();
  return absoluteIndex < nodes.size() ? nodes[absoluteIndex] : nullptr;
}

int TViewTree::AbsoluteIndex(const TTreeNode *node) const {
  const std::vector<TTreeNode *> nodes = Nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i] == node)
      return static_cast<int>(i);
  return -1;
}

// A null node yields null on every pass.
TTreeNode *TViewTree::GroupOf(const TTreeNode *node) const {
  for (TTreeNode *top : TopNodes())
    if (node != nullptr && top->Contains(node))
      return top;
  return nullptr;
}

bool TViewTree::IsCategoryNode(const TTreeNode *node) const {
  return node != nullptr && node != categoriesNode_ && categoriesNode_->Contains(node);
}

bool TViewTree::AcceptsRowDrop(const TTreeNode *target) const {
  if (Selected == nullptr || target == nullptr || target == Selected)
    return false;
  return target == all_.get() || IsCategoryNode(target);
}

bool TViewTree::AcceptsNodeDrop(const TTreeNode *dragged, const TTreeNode *target) const {
  // Contains covers the dragged node's whole sub-tree, itself included, so a category cannot land
  // on itself or a descendant.
  if (!IsCategoryNode(dragged) || target == nullptr || dragged->Contains(target))
    return false;
  return target == categoriesNode_ || IsCategoryNode(target);
}

} // namespace velmora
