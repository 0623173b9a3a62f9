/*
 * Serves the download rows to Qt views and relays changes in TDownloadRows as model signals. Each
 * about-to call opens a begin call that its matching Inserted, Removed or Reset call closes, so
 * the rows must call them in pairs around each change. Cell texts, status colours, the grey sort
 * column and file-type icons come from each row, and kRowRole exposes the row itself.
 */
#include "ui/DownloadListModel.h"

#include "ui/ThemeColors.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

namespace velmora {

// The five column tables share one index. Captions stay English here and are translated in
// headerData.
const char *const kColumnCaptions[kListColumnCount] = {"File Name",  "Status",    "Completed",
                                                       "Total",      "Time Left", "kB/s",
                                                       "Time Added", "Save Path", "Description"};
const char *const kColumnKeys[kListColumnCount] = {
    "FileName", "Status", "Completed", "Total", "TimeLeft", "kbps", "TimeAdded", "SavePath", "Description"};
const int kColumnWidths[kListColumnCount] = {100, 60, 65, 60, 60, 50, 105, 80, 70};
const bool kColumnVisible[kListColumnCount] = {true, true, true, true, true, true, false, true, false};
const int kColumnPositions[kListColumnCount] = {0, 1, 2, 3, 4, 5, 7, 6, 8};

TDownloadListModel::TDownloadListModel(TDownloadRows &rows, std::function<QString(const char *)> translate,
                                       QObject *parent)
    : QAbstractTableModel(parent), rows_(rows), translate_(std::move(translate)) {}

int TDownloadListModel::rowCount(const QModelIndex &parent) const {
  // A flat table has no children, so any valid parent has no rows or columns.
  return parent.isValid() ? 0 : static_cast<int>(rows_.Count());
}

int TDownloadListModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : kListColumnCount;
}

Qt::ItemFlags TDownloadListModel::flags(const QModelIndex &index) const {
  return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
}

QVariant TDownloadListModel::data(const QModelIndex &index, int role) const {
  // Invalid indexes, and rows past the current Count, yield an empty value.
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.Count())
    return {};
  const rNode &row = rows_.Row(static_cast<std::size_t>(index.row()));
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    return QString::fromStdString(CellText(row, index.column()));
  case Qt::ForegroundRole:
    return ToQColor(GetStatusColor(row.LDI->StatusImage, Theme), QApplication::palette());
  case Qt::BackgroundRole:
    // The sort column stands out by a faint grey.
    if (index.column() == rows_.SortColumn)
      return QColor(0xF7, 0xF7, 0xF7);
    return {};
  case Qt::DecorationRole:
    if (index.column() == lcFileName)
      return FileTypeIcon(row.FileName);
    return {};
  case kRowRole:
    // The row is handed out as an untyped pointer with const cast away, and readers cast it back
    // to rNode.
    return QVariant::fromValue(static_cast<void *>(const_cast<rNode *>(&row)));
  default:
    return {};
  }
}

QVariant TDownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kListColumnCount)
    return {};
  return translate_(kColumnCaptions[section]);
}

void TDownloadListModel::RowAboutToInsert(std::size_t index) {
  beginInsertRows({}, static_cast<int>(index), static_cast<int>(index));
}

void TDownloadListModel::RowAboutToRemove(std::size_t index) {
  beginRemoveRows({}, static_cast<int>(index), static_cast<int>(index));
}

void TDownloadListModel::RowsChanged(std::size_t first, std::size_t last) {
  // One signal covers every column of the changed rows, from first to last inclusive.
  emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), kListColumnCount - 1));
}

QIcon TDownloadListModel::FileTypeIcon(const std::string &fileName) const {
  const QString name = QString::fromStdString(fileName);
  // Icons are cached per lower-case extension, so Setup.EXE and setup.exe share one lookup.
  const QString extension = QFileInfo(name).suffix().toLower();
  if (const auto cached = icons_.constFind(extension); cached != icons_.constEnd())
    return *cached;
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // Falls back from the type's own theme icon to its generic one, then to the style's plain file
  // icon.
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull())
    icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  icons_.insert(extension, icon);
  return icon;
}

} // namespace velmora
