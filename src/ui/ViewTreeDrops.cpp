/*
 * Filters drag events on the view tree's viewport. During a drag it asks the view tree whether the
 * node under the pointer takes the dragged list rows or tree node. On a drop it records absolute
 * indices and queues Act, which looks the nodes up again and acts only if the view tree still
 * accepts the drop.
 */
#include "ui/ViewTreeDrops.h"

#include "management/ViewTree.h"

#include <QDropEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTreeWidget>

namespace velmora {

TViewTreeDrops::TViewTreeDrops(QTreeWidget &tree, const QAbstractItemView &list, const TViewTree &viewTree,
                               TActions actions)
    : QObject(&tree), tree_(tree), list_(list), viewTree_(viewTree), actions_(std::move(actions)) {
  tree_.setDragEnabled(true);
  tree_.setAcceptDrops(true);
  tree_.setDragDropMode(QAbstractItemView::DragDrop);
  // The filter goes on the viewport because an item view's drag events arrive there.
  tree_.viewport()->installEventFilter(this);
}

TTreeNode *TViewTreeDrops::Target(QEvent *event) const {
  auto *drop = static_cast<QDropEvent *>(event);
  TTreeNode *target = actions_.NodeOf(tree_.itemAt(drop->position().toPoint()));
  // The drag's source decides the kind of drop; a drag from anywhere else has no target.
  if (drop->source() == &list_)
    return viewTree_.AcceptsRowDrop(target) ? target : nullptr;
  if (drop->source() == &tree_)
    return viewTree_.AcceptsNodeDrop(actions_.NodeOf(tree_.currentItem()), target) ? target : nullptr;
  return nullptr;
}

bool TViewTreeDrops::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto *drag = static_cast<QDragMoveEvent *>(event);
    // Copy, never move: a moved drop would let the item view remove the dragged rows itself.
    drag->setDropAction(Qt::CopyAction);
    if (Target(event) != nullptr)
      drag->accept();
    else
      drag->ignore();
    // Handled here in every case, so the tree widget's own drop handling never runs.
    return true;
  }
  case QEvent::Drop: {
    auto *drop = static_cast<QDropEvent *>(event);
    TTreeNode *target = Target(event);
    drop->setDropAction(Qt::CopyAction);
    if (target == nullptr) {
      drop->ignore();
      return true;
    }
    drop->accept();
    // Indices, not nodes: the tree may change before the queued call runs.
    const int dragged =
        drop->source() == &tree_ ? viewTree_.AbsoluteIndex(actions_.NodeOf(tree_.currentItem())) : -1;
    const int landed = viewTree_.AbsoluteIndex(target);
    QMetaObject::invokeMethod(
        this,
        [self = QPointer(this), dragged, landed] {
          // The QPointer skips the call when this filter was destroyed with its tree before the
          // queued call ran.
          if (self != nullptr)
            self->Act(dragged, landed);
        },
        Qt::QueuedConnection);
    return true;
  }
  default:
    return QObject::eventFilter(watched, event);
  }
}

void TViewTreeDrops::Act(int dragged, int landed) {
  // Indices are looked up again and checked again, because the tree may have changed since the
  // drop.
  TTreeNode *target = landed < 0 ? nullptr : viewTree_.NodeAt(static_cast<std::size_t>(landed));
  if (dragged < 0) {
    if (viewTree_.AcceptsRowDrop(target))
      actions_.DropRows(*target);
    return;
  }
  TTreeNode *node = viewTree_.NodeAt(static_cast<std::size_t>(dragged));
  if (viewTree_.AcceptsNodeDrop(node, target))
    actions_.MoveNode(*node, *target);
}

} // namespace velmora
