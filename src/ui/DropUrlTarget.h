#pragma once

#include <QObject>
#include <functional>
#include <string>

class QMimeData;
class QWidget;

namespace velmora {

// The address a drag carries, trying in order: a browser's link (text/x-moz-url in UTF-16, or
// _NETSCAPE_URL; its first line), the first http(s) or ftp address of text/uri-list, plain text,
// and last the first local file of text/uri-list when it is an Internet shortcut or a desktop link.
// Empty when none gives one.
std::string UrlFromMimeData(const QMimeData &data);

// The drop target of the drop box and of the main window: it takes drags that may carry a link and
// reads their data only at the drop, then hands the address over (empty when there was none).
class TDropURLTarget : public QObject {
public:
  TDropURLTarget(QWidget &widget, std::function<void(const std::string &url)> onDrop);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  std::function<void(const std::string &url)> onDrop_;
};

} // namespace velmora
