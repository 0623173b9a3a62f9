#pragma once

#include <QObject>
#include <functional>

class QAbstractItemView;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora {

class TTreeNode;
class TViewTree;

// Both drags of the view tree: rows from the download list onto a category or "All", and a
// category node onto another category or the "Categories" root. What is accepted is the view
// tree's decision; the window acts on the drop after the drag has ended, so the tree it rebuilds
// is not the one the drag still runs in.
class TViewTreeDrops : public QObject {
public:
  struct TActions {
    std::function<TTreeNode *(QTreeWidgetItem *)> NodeOf;
    std::function<void(TTreeNode &target)> DropRows;
    std::function<void(TTreeNode &dragged, TTreeNode &target)> MoveNode;
  };

  TViewTreeDrops(QTreeWidget &tree, const QAbstractItemView &list, const TViewTree &viewTree,
                 TActions actions);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // The node the drag would land on when it is accepted there, else nullptr.
  TTreeNode *Target(QEvent *event) const;
  // The drop after the drag, by absolute indices (dragged -1: the list's selected rows).
  void Act(int dragged, int landed);

  QTreeWidget &tree_;
  const QAbstractItemView &list_;
  const TViewTree &viewTree_;
  TActions actions_;
};

} // namespace velmora
