// A window that drags the link given as its argument, as a browser would, when the left button is
// pressed on it. It ends two seconds after the drop: 0 when a target took the link, 1 otherwise.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

namespace {

class DragSource : public QLabel {
public:
  explicit DragSource(QString link) : QLabel(link), link_(std::move(link)) {
    setWindowTitle(QStringLiteral("drag source"));
    setFixedSize(240, 80);
  }

protected:
  void mousePressEvent(QMouseEvent *event) override {
    if (event->button() != Qt::LeftButton)
      return;
    auto *link = new QMimeData;
    link->setUrls({QUrl(link_)});
    link->setText(link_);
    auto *drag = new QDrag(this);
    drag->setMimeData(link);
    const Qt::DropAction action = drag->exec(Qt::LinkAction | Qt::CopyAction);
    // The target reads the data after the drop: we answer it a while longer.
    QTimer::singleShot(2000, [action] { QCoreApplication::exit(action == Qt::IgnoreAction ? 1 : 0); });
  }

private:
  QString link_;
};

} // namespace

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  if (argc < 2)
    return 2;
  DragSource source(QString::fromLocal8Bit(argv[1]));
  source.move(100, 100);
  source.show();
  return QApplication::exec();
}
