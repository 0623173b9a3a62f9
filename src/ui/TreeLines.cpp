#include "ui/TreeLines.h"

#include "management/TreeLineGeometry.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTreeView>

namespace velmora {

namespace {

// The widget's style with the connecting lines drawn under the expanders. Most desktop styles
// draw expanders only, so the lines are ours.
class TTreeLinesStyle : public QProxyStyle {
public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    if (element == PE_IndicatorBranch && option != nullptr && painter != nullptr) {
      const QRect &area = option->rect;
      const TBranchCell cell{area.x(),
                             area.y(),
                             area.width(),
                             area.height(),
                             option->state.testFlag(State_Item),
                             option->state.testFlag(State_Sibling),
                             option->state.testFlag(State_Children)};
      const QBrush dots(option->palette.color(QPalette::Dark), Qt::Dense4Pattern);
      for (const TLineRect &line : BranchLines(cell))
        painter->fillRect(line.Left, line.Top, line.Width, line.Height, dots);
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

} // namespace

void ShowTreeLines(QTreeView &tree, bool visible) {
  auto *lines = dynamic_cast<TTreeLinesStyle *>(tree.style());
  if (visible && lines == nullptr) {
    // Over a fresh instance of the application's style (a proxy owns its base); the tree owns it.
    lines = new TTreeLinesStyle();
    lines->setParent(&tree);
    tree.setStyle(lines);
  } else if (!visible && lines != nullptr) {
    tree.setStyle(nullptr);
    lines->deleteLater();
  }
  tree.viewport()->update();
}

} // namespace velmora
