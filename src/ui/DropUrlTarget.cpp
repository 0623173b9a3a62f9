/*
 * Pulls a link's address out of drag data and makes widgets accept such drags. UrlFromMimeData
 * tries the formats in a fixed order, each only while the earlier ones gave nothing, reads at most
 * 64 KiB of each, and empties any result longer than kMaxLinkText. TDropURLTarget is a QObject
 * child and event filter of its widget. It accepts enter and move events from outside the program
 * whose formats could carry a link, and at the drop reads the address and passes it to its
 * callback.
 */
#include "ui/DropUrlTarget.h"

#include "integration/DroppedLink.h"
#include "integration/LinkIntake.h"
#include "shell/DownloadableUrl.h"

#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

namespace velmora {

namespace {

const QString kMozUrl = QStringLiteral("text/x-moz-url");
const QString kNetscapeUrl = QStringLiteral("_NETSCAPE_URL");
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");

// Only this much of a drag's data is looked at: a link is short, a dragged document is not one.
constexpr qsizetype kMaxDragData = qsizetype{64} * 1024;

std::string FirstLine(const QString &text) {
  // The first CR or LF ends the line, so CRLF, LF and bare CR data all give the same first line.
  const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
  return (end < 0 ? text : text.left(end)).trimmed().toStdString();
}

QByteArray Bounded(const QMimeData &data, const QString &format) {
  return data.data(format).left(kMaxDragData);
}

std::string FromMozUrl(const QByteArray &bytes) {
  // The bytes are read as UTF-16 code units in the machine's byte order; an odd trailing byte is
  // dropped, so 7 bytes give 3 units.
  const auto *units = reinterpret_cast<const char16_t *>(bytes.constData());
  QString text = QString::fromUtf16(units, bytes.size() / 2);
  // A leading byte order mark would otherwise become part of the address.
  if (text.startsWith(QChar(0xFEFF)))
    text.remove(0, 1);
  return FirstLine(text);
}

// The entries of a uri-list, without its comments and blank lines.
QStringList UriListEntries(const QByteArray &bytes) {
  QStringList entries;
  for (const QByteArray &line : bytes.split('\n')) {
    // Trimming also removes the CR that CRLF line ends leave behind after the split on LF.
    const QByteArray entry = line.trimmed();
    if (!entry.isEmpty() && !entry.startsWith('#'))
      entries.push_back(QString::fromUtf8(entry));
  }
  return entries;
}

std::string FirstRemoteUri(const QStringList &entries) {
  for (const QString &entry : entries)
    if (IsDownloadableProtocol(QUrl(entry).scheme().toLower().toStdString()))
      return entry.toStdString();
  return {};
}

std::string FromFirstLocalFile(const QStringList &entries) {
  for (const QString &entry : entries) {
    const QUrl url(entry);
    // Only the first local file is looked at; whatever UrlFromShortcutFile returns for it, empty
    // included, is the result.
    if (url.isLocalFile())
      return UrlFromShortcutFile(url.toLocalFile().toStdString());
  }
  return {};
}

bool MayCarryLink(const QMimeData &data) {
  return data.hasFormat(kMozUrl) || data.hasFormat(kNetscapeUrl) || data.hasFormat(kUriList) ||
         data.hasFormat(kPlainText);
}

} // namespace

std::string UrlFromMimeData(const QMimeData &data) {
  std::string url;
  if (data.hasFormat(kMozUrl))
    url = FromMozUrl(Bounded(data, kMozUrl));
  if (url.empty() && data.hasFormat(kNetscapeUrl))
    url = FirstLine(QString::fromUtf8(Bounded(data, kNetscapeUrl)));
  // The list is parsed once and serves both the remote-address step and the local-file step at the
  // end.
  const QStringList entries =
      data.hasFormat(kUriList) ? UriListEntries(Bounded(data, kUriList)) : QStringList();
  if (url.empty())
    url = FirstRemoteUri(entries);
  if (url.empty() && data.hasFormat(kPlainText)) {
    const QByteArray text = data.data(kPlainText);
    // Plain text longer than kMaxLinkText is skipped as a whole rather than cut, so a dragged
    // paragraph never becomes an address.
    if (text.size() <= static_cast<qsizetype>(kMaxLinkText))
      url = TrimLinkText(QString::fromUtf8(text).toStdString());
  }
  if (url.empty())
    url = FromFirstLocalFile(entries);
  // This final check also covers the bounded formats, where a 64 KiB read can still exceed
  // kMaxLinkText.
  return url.size() > kMaxLinkText ? std::string() : url;
}

TDropURLTarget::TDropURLTarget(QWidget &widget, std::function<void(const std::string &url)> onDrop)
    : QObject(&widget), onDrop_(std::move(onDrop)) {
  widget.setAcceptDrops(true);
  widget.installEventFilter(this);
}

bool TDropURLTarget::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto *drag = static_cast<QDragMoveEvent *>(event);
    // Rows and nodes dragged inside the program are no links.
    if (drag->source() != nullptr || drag->mimeData() == nullptr || !MayCarryLink(*drag->mimeData()))
      return false;
    // Offering LinkAction tells the drag source that nothing is moved or copied away from it.
    drag->setDropAction(Qt::LinkAction);
    // Accepting on both enter and move keeps the cursor showing the drop as allowed while the drag
    // crosses the widget.
    drag->accept();
    return true;
  }
  case QEvent::Drop: {
    auto *drop = static_cast<QDropEvent *>(event);
    // The data is read only here, at the drop, not while the drag is moving.
    if (drop->source() != nullptr || drop->mimeData() == nullptr)
      return false;
    const std::string url = UrlFromMimeData(*drop->mimeData());
    drop->setDropAction(Qt::LinkAction);
    drop->accept();
    // The callback runs even for an empty address, so the receiver decides what a drop without a
    // link means.
    onDrop_(url);
    return true;
  }
  default:
    return QObject::eventFilter(watched, event);
  }
}

} // namespace velmora
