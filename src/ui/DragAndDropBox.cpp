/*
 * Builds the drop box's picture and the frameless, always-on-top window that shows it. The
 * constructor paints the picture, cuts the window down to its non-magenta pixels with
 * MaskFromPicture, makes it partly transparent, attaches a TDropURLTarget that calls
 * DropURLTarget1Drop, and moves to the stored place. A left-button press records where the pointer
 * holds the box, and each drag move goes through MoveSnapped, which snaps against the screens'
 * available areas, primary screen first. Showing restores and snaps the stored place, and hiding
 * saves it.
 */
#include "ui/DragAndDropBox.h"

#include "integration/DroppedLink.h"
#include "integration/LinkIntake.h"
#include "integration/ScreenSnap.h"
#include "shell/ReportError.h"
#include "store/WindowGeometry.h"
#include "ui/DropUrlTarget.h"
#include "ui/MessageBox.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace velmora {

namespace {

const std::string kFormName = "Form_DragAndDropBox";
constexpr int kBoxSize = 45;
constexpr QRgb kMagenta = 0xFFFF00FF;
// Half transparent where a compositor blends windows; opaque where none does.
constexpr double kOpacity = 170.0 / 255.0;

std::vector<TScreenArea> ScreenAreas() {
  std::vector<TScreenArea> areas;
  // The primary screen is moved to the front; removeAll followed by prepend keeps it in the list
  // only once.
  QList<QScreen *> screens = QGuiApplication::screens();
  if (QScreen *primary = QGuiApplication::primaryScreen()) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (const QScreen *screen : screens) {
    const QRect r = screen->availableGeometry();
    areas.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  return areas;
}

} // namespace

QImage DropBoxPicture() {
  // RGB32 has no alpha channel, so every see-through pixel comes from the window mask, never from
  // the image.
  QImage picture(kBoxSize, kBoxSize, QImage::Format_RGB32);
  picture.fill(kMagenta);
  QPainter painter(&picture);
  // No smoothing: a blended edge pixel would be neither magenta nor the basket's colour.
  painter.setRenderHint(QPainter::Antialiasing, false);
  // A round basket with a downward arrow.
  painter.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 2));
  painter.setBrush(QColor(0x3C, 0x78, 0xC8));
  // QRect(1, 1, 42, 42) with a 2-pixel pen keeps the outline inside the 45-pixel picture, so
  // magenta is left only outside the circle.
  painter.drawEllipse(QRect(1, 1, kBoxSize - 3, kBoxSize - 3));
  QPainterPath arrow;
  // The shaft runs from x 18 to 27 and the head from 11 to 34, so the tip at (22.5, 35) sits on
  // the picture's centre column.
  arrow.moveTo(18, 9);
  arrow.lineTo(27, 9);
  arrow.lineTo(27, 22);
  arrow.lineTo(34, 22);
  arrow.lineTo(22.5, 35);
  arrow.lineTo(11, 22);
  arrow.lineTo(18, 22);
  arrow.closeSubpath();
  painter.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 1));
  painter.setBrush(Qt::white);
  painter.drawPath(arrow);
  return picture;
}

QRegion MaskFromPicture(const QImage &picture) {
  // Converting first lets each scan line be read as QRgb values whatever format the caller passed
  // in.
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  QRegion region;
  for (int y = 0; y < image.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    int x = 0;
    while (x < image.width()) {
      // Setting the top byte compares only red, green and blue, so a pixel's alpha byte can never
      // stop a magenta match.
      const bool hole = (row[x] | 0xFF000000) == kMagenta;
      int end = x + 1;
      // Each run of pixels that are all holes or all non-holes is found in one pass; for example,
      // 10 non-magenta pixels between holes add a single 10 x 1 rectangle.
      while (end < image.width() && ((row[end] | 0xFF000000) == kMagenta) == hole)
        ++end;
      if (!hole)
        region += QRect(x, y, end - x, 1);
      x = end;
    }
  }
  return region;
}

// Qt::Tool gives the box no taskbar entry, and WindowStaysOnTopHint keeps it above other windows.
TForm_DragAndDropBox::TForm_DragAndDropBox(TDropBoxContext context)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      context_(std::move(context)), picture_(DropBoxPicture()) {
  GuardedVoid("procedure TForm_DragAndDropBox.FormCreate(Sender: TObject)", [&] {
    setObjectName(QString::fromStdString(kFormName));
    setWindowTitle(QStringLiteral("Velmora"));
    setFixedSize(picture_.size());
    setMask(MaskFromPicture(picture_));
    setWindowOpacity(kOpacity);
    // The target becomes a QObject child of the box, so the box owns and deletes it; no pointer to
    // it is kept.
    new TDropURLTarget(*this, [this](const std::string &url) { DropURLTarget1Drop(url); });
    const TWindowGeometry stored =
        LoadPosition(context_.Settings, kFormName, {x(), y(), width(), height()}, kBoxSize, kBoxSize);
    move(stored.Left, stored.Top);
  });
}

void TForm_DragAndDropBox::DropURLTarget1Drop(const std::string &url) {
  GuardedVoid("procedure TForm_DragAndDropBox.DropURLTarget1Drop(Sender: TObject; ShiftState: TShiftState; "
              "Point: TPoint; var Effect: Integer)",
              [&] {
                // Only text judged a download is trimmed and passed on; anything else, including
                // the empty address of a drop without a link, gets the warning.
                if (JudgeDroppedText(url) == TDropVerdict::Download)
                  context_.AddDownload(TrimLinkText(url));
                else
                  TMessageBox::Show(this, context_.Translator.AsFunction(),
                                    "The URL is not supported for downloading!", TMessageBox::TKind::Warning);
              });
}

void TForm_DragAndDropBox::MoveSnapped(QPoint wanted) {
  const TWindowPlace place = SnapToScreen({wanted.x(), wanted.y()}, width(), height(), ScreenAreas());
  move(place.Left, place.Top);
}

void TForm_DragAndDropBox::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void TForm_DragAndDropBox::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    grip_ = event->position().toPoint();
}

void TForm_DragAndDropBox::mouseMoveEvent(QMouseEvent *event) {
  if (event->buttons() & Qt::LeftButton)
    MoveSnapped(event->globalPosition().toPoint() - grip_);
}

void TForm_DragAndDropBox::contextMenuEvent(QContextMenuEvent *event) {
  // An unset TrayMenu function or a null menu opens nothing.
  if (QMenu *menu = context_.TrayMenu ? context_.TrayMenu() : nullptr)
    menu->popup(event->globalPos());
}

void TForm_DragAndDropBox::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  GuardedVoid("procedure TForm_DragAndDropBox.FormShow(Sender: TObject)", [&] {
    const TWindowGeometry stored =
        LoadPosition(context_.Settings, kFormName, {x(), y(), width(), height()}, kBoxSize, kBoxSize);
    // Snapping again pulls a stored place back onto the screens that exist now.
    MoveSnapped({stored.Left, stored.Top});
  });
}

void TForm_DragAndDropBox::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  SavePosition();
}

void TForm_DragAndDropBox::SavePosition() {
  GuardedVoid("procedure TForm_DragAndDropBox.FormClose(Sender: TObject; var Action: TCloseAction)", [&] {
    // The box is always stored as neither maximized nor minimized.
    velmora::SavePosition(context_.Settings, kFormName, {x(), y(), width(), height(), false, false});
  });
}

} // namespace velmora
