/*
 * Draws the tray progress gauge and the information window, and connects the tray icon's clicks
 * and menu to its download item. Show wraps each new state in a TGaugeIconEngine, which paints
 * through PaintTrayGauge at whatever size is asked for. A click toggles a TTrayInfoWindow, held
 * through a QPointer that turns null once the window deletes itself on close. That window's timer
 * re-reads the item's info, closes the window when the info is gone or the pointer has strayed,
 * and otherwise repaints it through PaintTrayInfo. The menu is rebuilt before each opening.
 */
#include "ui/TrayProgressIcons.h"

#include "shell/ReportError.h"
#include "store/WindowGeometry.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIconEngine>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

namespace velmora {

namespace {

// Period of the info window's refresh timer in milliseconds, so the item's info is re-read ten
// times a second.
constexpr int kInfoInterval = 100;
// Left and top inset of the info window's text. It is also taken off the text width together with
// 14, so the text stops short of the right edge.
constexpr int kMargin = 12;

// TBarRect's Right and Bottom are exclusive, but QRect's two-point form takes inclusive corners,
// hence the minus one. For example, Left 2 and Right 10 give x 2 and width 8.
QRect ToQRect(const TBarRect &r) { return {QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)}; }

// Resolved against the application palette at each paint, so a palette change shows at the next
// repaint.
QColor Color(TColor color) { return ToQColor(color, QApplication::palette()); }

// Paints the gauge at whatever size the tray asks for, so it is sharp in every tray.
class TGaugeIconEngine : public QIconEngine {
public:
  // Keeps its own state, and clone copies it, so every copy of the QIcon paints the same gauge.
  explicit TGaugeIconEngine(TTrayIconState state) : state_(std::move(state)) {}
  void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override {
    painter->drawImage(rect.topLeft(), PaintTrayGauge(state_, rect.width(), rect.height()));
  }
  QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override {
    // Renders the gauge afresh at each requested size rather than scaling one bitmap.
    return QPixmap::fromImage(PaintTrayGauge(state_, size.width(), size.height()));
  }
  QIconEngine *clone() const override { return new TGaugeIconEngine(state_); }

private:
  TTrayIconState state_;
};

// The pointer's place, where the desktop tells it.
std::optional<QPoint> CursorPosition() {
  // Any platform whose name starts with "wayland" is treated as having no pointer position, which
  // turns off the info window's distance test.
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
    return std::nullopt;
  return QCursor::pos();
}

} // namespace

QImage PaintTrayGauge(const TTrayIconState &state, int width, int height) {
  // Never smaller than 1x1, so the image is valid even for zero or negative sizes. The transparent
  // fill leaves every unpainted pixel showing the tray.
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Under 4 pixels in either direction the image stays empty; a 3x16 request gives a blank 3x16
  // image.
  if (width < 4 || height < 4)
    return image;
  const TTrayGauge gauge = ComputeTrayGauge(width, height, state.TransferCount, state.FileSize);
  QPainter painter(&image);
  const QRect frame = ToQRect(gauge.Frame);
  painter.fillRect(frame, Color(state.FrameColor));
  painter.setPen(Qt::black);
  // Shrunk by one because a one-pixel outline drawn on a QRect covers one pixel more than the
  // rect, which would spill past the filled frame.
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  if (gauge.Bar)
    painter.fillRect(ToQRect(*gauge.Bar), Color(kTrayGaugeBarColor));
  return image;
}

TTrayInfoWindow::TTrayInfoWindow(TTrayIconListItem &item, const TTranslator &translator, TThemeColors theme,
                                 std::optional<QPoint> clickedAt)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), item_(item),
      translator_(translator), theme_(theme), clickedAt_(clickedAt) {
  // The window is frameless, stays on top and deletes itself on close, and the tray icon's
  // QPointer sees that deletion as null.
  GuardedVoid("procedure TTrayIconListItem.ShowInfoForm", [&] {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Form_TrayInfo"));
    setFixedSize(kTrayInfoWidth, kTrayInfoHeight);
    setFocusPolicy(Qt::StrongFocus);
    // Centred on the primary screen; with no screen it stays where Qt put it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
      move(screen->geometry().center() - rect().center());
    // Read once here, so the first paint before the first tick already has content.
    info_ = item_.Info();
    if (info_)
      setWindowTitle(QString::fromStdString(info_->FileName));
    connect(&timer_, &QTimer::timeout, this, [this] { OnInfoFormTimer(); });
    timer_.start(kInfoInterval);
  });
}

bool TTrayInfoWindow::OnInfoFormTimer() {
  return Guarded("procedure TTrayIconListItem.OnInfoFormTimer(Sender: TObject)", [&] {
    // The pointer is sampled only when a click position exists. Each axis is tested on its own:
    // clicked at (100,100), a move to (100 + slack + 1, 100) closes the window.
    const std::optional<QPoint> cursor = clickedAt_ ? CursorPosition() : std::nullopt;
    info_ = item_.Info();
    if (!info_ || (cursor && (std::abs(cursor->x() - clickedAt_->x()) > kTrayInfoCursorSlack ||
                              std::abs(cursor->y() - clickedAt_->y()) > kTrayInfoCursorSlack))) {
      // The timer is stopped before close, so no tick runs against a window being deleted.
      timer_.stop();
      close();
      return false;
    }
    update();
    // Raised on each tick to stay above windows opened since.
    raise();
    return true;
  });
}

void PaintTrayInfo(QPainter &painter, const QFont &font, const TTrayInfo *info, const TThemeColors &theme,
                   const TTranslator &translator) {
  // Background and double frame come first, so null info still gives a framed, empty window.
  painter.fillRect(QRect(0, 0, kTrayInfoWidth, kTrayInfoHeight), Qt::white);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, kTrayInfoWidth - 1, kTrayInfoHeight - 1);
  painter.drawRect(1, 1, kTrayInfoWidth - 3, kTrayInfoHeight - 3);
  if (info == nullptr)
    return;
  // The text area runs from kMargin to 14 pixels short of the right edge.
  const int textWidth = kTrayInfoWidth - 14 - kMargin;
  QFont bold = font;
  bold.setBold(true);
  // Shortens text to textWidth, measuring each candidate with the metrics of the font it will be
  // drawn in.
  const auto fit = [&](const std::string &text, const QFont &f) {
    const QFontMetrics metrics(f);
    return QString::fromStdString(MakeTextFit(text, textWidth, [&](const std::string &s) {
      return metrics.horizontalAdvance(QString::fromStdString(s));
    }));
  };
  painter.setFont(bold);
  painter.setPen(QColor(0x00, 0x00, 0x80));
  painter.drawText(QRect(kMargin, kMargin, textWidth, 18), Qt::AlignLeft | Qt::AlignTop,
                   fit(info->FileName, bold));
  const TProgressBars &bars = info->Bars;
  // Both frames are filled and outlined before any bar, so the bars paint over the white.
  for (const TBarRect &frame : {bars.UpperFrame, bars.LowerFrame}) {
    painter.fillRect(ToQRect(frame), Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(ToQRect(frame).adjusted(0, 0, -1, -1));
  }
  // The upper bar and each segment are drawn only when non-empty (Right > Left).
  if (bars.UpperBar.Right > bars.UpperBar.Left)
    painter.fillRect(ToQRect(bars.UpperBar), Color(theme.Done));
  for (const TBarRect &segment : bars.Segments)
    if (segment.Right > segment.Left)
      painter.fillRect(ToQRect(segment), Color(theme.Downloading));
  painter.setFont(font);
  painter.setPen(Qt::black);
  // Label, value and unit are translated separately and joined with spaces.
  const std::string rate =
      translator.Translate("Transfer Rate:") + " " + info->TransferRate + " " + translator.Translate("kB/s");
  const std::string left = translator.Translate("Time Left:") + " " + info->TimeLeft;
  painter.drawText(QRect(kMargin, 90, textWidth, 18), Qt::AlignLeft | Qt::AlignTop, fit(rate, font));
  painter.drawText(QRect(kMargin, 110, textWidth, 18), Qt::AlignLeft | Qt::AlignTop, fit(left, font));
}

void TTrayInfoWindow::paintEvent(QPaintEvent *) {
  GuardedVoid("procedure TTrayIconListItem.OnInfoFormTimer(Sender: TObject)", [&] {
    QPainter painter(this);
    // Passes nullptr when the last refresh found no info, which draws only the frame.
    PaintTrayInfo(painter, font(), info_ ? &*info_ : nullptr, theme_, translator_);
  });
}

void TTrayInfoWindow::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape)
    close();
  else
    QWidget::keyPressEvent(event);
}

TTrayProgressIcon::TTrayProgressIcon(TTrayIconListItem &item, const TTranslator &translator,
                                     const TSettingsStore &settings)
    : item_(item), translator_(translator), settings_(settings) {
  GuardedVoid("constructor TTrayIconListItem.Create(Downloader: TDownloader)", [&] {
    menu_.setObjectName(QStringLiteral("PopupMenu_TrayProgress"));
    connect(&menu_, &QMenu::aboutToShow, this, [this] { RebuildMenu(); });
    // The menu is filled and attached before the click handler is connected.
    RebuildMenu(); // some trays only look at the menu when it is set
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Trays report clicks, not presses: a click opens the window a press held open before.
      if (reason == QSystemTrayIcon::Trigger)
        ToggleInfoForm();
      else if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::MiddleClick)
        item_.ToggleDownloadWindow();
    });
  });
}

TTrayProgressIcon::~TTrayProgressIcon() {
  GuardedVoid("destructor TTrayIconListItem.Destroy", [&] {
    // Deletes the info window if it is still open; once it has closed itself the QPointer is null.
    if (info_)
      delete info_.data();
    icon_.hide();
  });
}

void TTrayProgressIcon::Show(const TTrayIconState &state) {
  // An equal state on a visible icon is skipped. A change, or a hidden icon, gets a fresh engine.
  if (state == shown_ && icon_.isVisible())
    return;
  shown_ = state;
  // QIcon takes ownership of the engine it is given.
  icon_.setIcon(QIcon(new TGaugeIconEngine(state)));
  icon_.setToolTip(QString::fromStdString(state.ToolTip));
  if (!icon_.isVisible())
    icon_.show();
}

void TTrayProgressIcon::ToggleInfoForm() {
  GuardedVoid("procedure TTrayIconListItem.ShowInfoForm", [&] {
    // A non-null pointer means the window is open. Closing it deletes it and nulls the pointer, so
    // the next click opens a new one.
    if (info_) {
      info_->close();
      return;
    }
    // Theme colours are read from the settings at each opening, and the pointer position at the
    // click.
    info_ = new TTrayInfoWindow(item_, translator_, LoadThemeColors(settings_), CursorPosition());
    info_->show();
    info_->raise();
    info_->activateWindow();
  });
}

void TTrayProgressIcon::RebuildMenu() {
  // clear deletes the actions the menu created, and with them their connections.
  menu_.clear();
  const auto add = [this](const char *caption, QStyle::StandardPixmap image,
                          void (TTrayIconListItem::*command)()) {
    QAction *action = menu_.addAction(QString::fromStdString(translator_.Translate(caption)));
    // SP_CustomBase marks an entry without an icon.
    if (image != QStyle::SP_CustomBase)
      action->setIcon(QApplication::style()->standardIcon(image));
    // Resolved at the click: a download that ended meanwhile is left alone.
    connect(action, &QAction::triggered, this, [this, command] { (item_.*command)(); });
  };
  add("Show/Hide Download Window", QStyle::SP_CustomBase, &TTrayIconListItem::ToggleDownloadWindow);
  menu_.addSeparator();
  add("Pause", QStyle::SP_MediaPause, &TTrayIconListItem::Pause);
  add("Schedule", QStyle::SP_FileDialogDetailedView, &TTrayIconListItem::Schedule);
  add("Abort", QStyle::SP_BrowserStop, &TTrayIconListItem::Abort);
}

} // namespace velmora
