/*
 * Builds and maintains the rows of the download list. Each rNode holds display text and sort keys
 * taken from one TLocalDownloadinfo, which it points to but does not own. SetNodeData fills a row
 * from the record, its live downloader, or the part files on disk. PopulateGrid rebuilds every row
 * for the view chosen by the selected tree node. InsertRow, UpdateRow and RemoveRows keep the list
 * current one record at a time; UpdateRow only marks a row dirty, and Flush refills dirty rows
 * later in contiguous runs. Every change to rows_ is wrapped in Observer calls so a view can
 * follow it.
 */
#include "management/DownloadRows.h"

#include "engine/Downloader.h"
#include "management/Downloads.h"
#include "shell/ReportError.h"
#include "store/Categories.h"
#include "store/IndependentGeneralFunctions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace velmora {

namespace {

// Created in the user's short date and long time format; the date alone at exactly midnight.
std::string FormatAdded(TDateTime moment) {
  // The moment counts days from 1899-12-30, with the time of day as the fraction. Values that are
  // not finite, or more than 3e6 days away, give empty text.
  if (!std::isfinite(moment) || std::fabs(moment) > 3e6)
    return {};
  using namespace std::chrono;
  // floor keeps the fraction positive for negative moments. For example, 1.5 gives wholeDays 1 and
  // 43200 seconds, which is 1899-12-31 12:00:00, and -0.25 gives 1899-12-29 18:00:00.
  const double wholeDays = std::floor(moment);
  const auto seconds = static_cast<long>(std::lround((moment - wholeDays) * 86400.0));
  const year_month_day date{sys_days{year{1899} / December / 30} + days{static_cast<long>(wholeDays)}};
  std::tm parts{};
  parts.tm_year = static_cast<int>(date.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  parts.tm_hour = static_cast<int>(seconds / 3600 % 24);
  parts.tm_min = static_cast<int>(seconds / 60 % 60);
  parts.tm_sec = static_cast<int>(seconds % 60);
  char text[128];
  // The user's locale decides the date's form, two-digit years included.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  const std::size_t length = std::strftime(text, sizeof text, seconds == 0 ? "%x" : "%x %X", &parts);
#pragma GCC diagnostic pop
  return std::string(text, length);
}

// Compares bytes case-insensitively, and a string that is a prefix of the other sorts first. For
// example, "abc" against "ABD" gives -1, and "ab" against "abc" gives -1.
int CompareText(const std::string &a, const std::string &b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Uses only operator<, giving -1, 1 or 0 for equal values.
template <class T> int CompareValues(T a, T b) { return a < b ? -1 : b < a ? 1 : 0; }

// The shown rate as a number: "N/A", empty or unreadable count 0; "," reads as the decimal point.
double RateValue(std::string text) {
  // Leading spaces are skipped. from_chars reads the longest number at the start, so " 1,5" gives
  // 1.5 and "12.3 KB/s" gives 12.3.
  std::replace(text.begin(), text.end(), ',', '.');
  double value = 0;
  const char *begin =
      text.data() +
      (text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

// Splits at the last '/'. "/a/b.zip" gives "/a/" here and "b.zip" from NamePart, and a path with
// no slash gives "" here and the whole path there.
std::string FolderPart(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Unknown columns return a static empty string, so the returned reference is always valid.
const std::string &CellText(const rNode &row, int column) {
  static const std::string empty;
  switch (column) {
  case lcFileName:
    return row.FileName;
  case lcStatus:
    return row.Status;
  case lcCompleted:
    return row.Downloaded;
  case lcTotal:
    return row.Size;
  case lcTimeLeft:
    return row.TimeLeft;
  case lcRate:
    return row.Rate;
  case lcTimeAdded:
    return row.Added;
  case lcSavePath:
    return row.Folder;
  case lcDescription:
    return row.Description;
  default:
    return empty;
  }
}

// Any column not listed sorts by file name. Size, completion, time and rate compare numbers rather
// than the shown text.
int CompareRows(const rNode &a, const rNode &b, int column) {
  switch (column) {
  case lcStatus:
    return CompareText(a.Status, b.Status);
  case lcCompleted:
    return CompareValues(a.DownloadedBytes, b.DownloadedBytes);
  case lcTotal:
    return CompareValues(a.LDI->FileSize, b.LDI->FileSize);
  case lcTimeLeft:
    // The time-left text is turned back into seconds, so larger units order correctly.
    return CompareValues(TimeStringToSeconds(a.TimeLeft), TimeStringToSeconds(b.TimeLeft));
  case lcRate:
    return CompareValues(RateValue(a.Rate), RateValue(b.Rate));
  // The shown text has whole seconds: the record's moment rounded to them orders the same.
  case lcTimeAdded:
    return CompareValues(std::llround(a.LDI->Created * 86400.0), std::llround(b.LDI->Created * 86400.0));
  case lcSavePath:
    return CompareText(a.Folder, b.Folder);
  case lcDescription:
    return CompareText(a.Description, b.Description);
  default:
    return CompareText(a.FileName, b.FileName);
  }
}

// Sums the sizes of regular, non-symlink files under a key made of the folder and the name up to
// its first dot. Names with no dot, or containing ".dat", are skipped. For example, x.0 of 100
// bytes and x.1 of 50 bytes give folder/x = 150. A folder that cannot be read stops the listing
// and gives what was summed so far.
std::unordered_map<std::string, int64_t> ListPartBytes(const std::string &folder) {
  std::unordered_map<std::string, int64_t> bytes;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || name.find(".dat") != std::string::npos)
      continue;
    std::error_code sizeError;
    if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError))
      bytes[(std::filesystem::path(folder) / name.substr(0, dot)).string()] +=
          static_cast<int64_t>(it->file_size(sizeError));
  }
  return bytes;
}

TDownloadRows::TDownloadRows(TDownloadRowsContext context) : context_(std::move(context)) {}

void TDownloadRows::SetNodeData(rNode &Data, TLocalDownloadinfo &LDI) const {
  GuardedVoid("procedure TDownloadSystem.SetNodeData(Data : PrNode; LDI : TLocalDownloadinfo)", [&] {
    const TConstants &words = context_.Words;
    Data.LDI = &LDI;
    Data.FileName = NamePart(LDI.LocalFileName);
    Data.Added = FormatAdded(LDI.Created);
    Data.Status = LDI.Status;
    // While a retry timer runs, the status shows the remaining countdown in brackets.
    if (LDI.RetryTimer != nullptr)
      Data.Status += " (" + std::to_string(LDI.RetryCountdown) + ")";
    // A size of 0 is shown as the Unknown word.
    Data.Size = LDI.FileSize == 0
                    ? words.Unknown
                    : BytesToPresentableString(LDI.FileSize, words.Unknown, context_.DecimalSeparator);
    Data.TimeLeft.clear();
    Data.Rate.clear();
    // Downloaded bytes come from one of three sources: the full size for a finished record, the
    // live transfer count for a running downloader, or the part files on disk.
    if (LDI.IsDone()) {
      Data.Downloaded = Data.Size;
      Data.DownloadedBytes = LDI.FileSize;
    } else if (const TDownloader *downloader = context_.Source.AssociatedDownloader(&LDI)) {
      Data.DownloadedBytes = downloader->TransferCount();
      Data.Downloaded =
          BytesToPresentableString(Data.DownloadedBytes, words.Unknown, context_.DecimalSeparator);
      // While a retry waits, time left and rate stay empty.
      if (LDI.RetryTimer == nullptr) {
        Data.TimeLeft = downloader->TimeLeft();
        Data.Rate = downloader->TransferRate();
      }
    } else {
      // partBytes_ is set only during PopulateGrid. At other times the part files are measured for
      // this row alone. A record whose parts are not in the listing shows 0.
      if (partBytes_ == nullptr) {
        Data.DownloadedBytes = TDownloadSystem::BytesDownloaded(LDI.TempFileName);
      } else {
        const auto listed = partBytes_->find(LDI.TempFileName);
        Data.DownloadedBytes = listed == partBytes_->end() ? 0 : listed->second;
      }
      Data.Downloaded =
          BytesToPresentableString(Data.DownloadedBytes, words.Unknown, context_.DecimalSeparator);
    }
    Data.Folder = FolderPart(LDI.LocalFileName);
    Data.Description = LDI.Description;
    // The icon is looked up once, while SysIconIndex is still 0 or negative.
    if (Data.SysIconIndex <= 0) {
      if (context_.FileTypeIcon)
        Data.SysIconIndex = context_.FileTypeIcon(Data.FileName);
      Data.ExeIconIndex = -1;
    }
  });
}

std::unique_ptr<rNode> TDownloadRows::MakeRow(TLocalDownloadinfo &record) const {
  auto row = std::make_unique<rNode>();
  SetNodeData(*row, record);
  return row;
}

void TDownloadRows::PopulateGrid(const TLDIList &LDIList) {
  GuardedVoid("procedure TDownloadSystem.PopulateGrid(LDIList : TLDIList)", [&] {
    // The observer is told before rows_ is cleared, so a view never holds rows that are gone.
    if (Observer != nullptr)
      Observer->RowsAboutToReset();
    rows_.clear();
    dirty_.clear();
    // One listing per folder of part files, not one per row.
    std::unordered_map<std::string, int64_t> bytes;
    std::set<std::string> listed;
    for (const TLocalDownloadinfo *record : LDIList) {
      const std::string folder = std::filesystem::path(record->TempFileName).parent_path().string();
      // Each folder is listed once, however many records keep their parts in it.
      if (listed.insert(folder).second)
        bytes.merge(ListPartBytes(folder));
    }
    // partBytes_ points at this local map only until the rows are built, and is cleared before the
    // map goes away.
    partBytes_ = &bytes;
    rows_.reserve(LDIList.Count());
    for (TLocalDownloadinfo *record : LDIList)
      rows_.push_back(MakeRow(*record));
    partBytes_ = nullptr;
    // A negative SortColumn leaves the rows in the order of the given list.
    if (SortColumn >= 0)
      std::stable_sort(rows_.begin(), rows_.end(), [this](const auto &a, const auto &b) {
        const int order = CompareRows(*a, *b, SortColumn);
        // Descending order reverses the comparison rather than the result, so stable_sort still
        // keeps equal rows in their original order.
        return SortAscending ? order < 0 : order > 0;
      });
    if (Observer != nullptr)
      Observer->RowsReset();
  });
}

void TDownloadRows::Sort() {
  if (Observer != nullptr)
    Observer->RowsAboutToReset();
  if (SortColumn >= 0)
    std::stable_sort(rows_.begin(), rows_.end(), [this](const auto &a, const auto &b) {
      const int order = CompareRows(*a, *b, SortColumn);
      return SortAscending ? order < 0 : order > 0;
    });
  if (Observer != nullptr)
    Observer->RowsReset();
}

void TDownloadRows::ShowAll() { PopulateGrid(context_.Source.AllRecords()); }

TLDIList TDownloadRows::StatusList(const std::string &Status) const {
  // The Downloading view lists the active downloaders themselves instead of matching a status
  // state.
  if (Status == context_.Words.Downloading) {
    TLDIList list;
    for (TDownloader *downloader : context_.Source.ActiveDownloaders())
      list.Add(&downloader->Info);
    return list;
  }
  return context_.Source.AllRecords().GetByStatus(context_.Words.StateOf(Status));
}

void TDownloadRows::ShowStatus(const std::string &Status) { PopulateGrid(StatusList(Status)); }

void TDownloadRows::ShowAllStatus() { PopulateGrid(context_.Source.AllRecords().GetNotDone()); }

// An unknown category name gives an empty view. Records of subcategories are added once each,
// after the category's own records.
void TDownloadRows::ShowCategory(const std::string &strCategory) {
  TLDIList list;
  const TLDIList all = context_.Source.AllRecords();
  if (TCategory *category = context_.Categories.GetByName(strCategory)) {
    list = all.GetByCategory(category);
    for (TCategory *below : context_.Categories.GetSubCategories(*category))
      for (TLocalDownloadinfo *record : all.GetByCategory(below))
        if (std::find(list.begin(), list.end(), record) == list.end())
          list.Add(record);
  }
  PopulateGrid(list);
}

void TDownloadRows::ShowAllCategory() { PopulateGrid(context_.Source.AllRecords().GetWithCategory()); }

void TDownloadRows::ShowHistory(const std::string &History) {
  const TConstants &words = context_.Words;
  const TDateTime now = context_.Now();
  // Days are whole units of TDateTime, so 1 means the last 24 hours. An unrecognised caption gives
  // 0, which lists only records done from now on.
  const double back = History == words.Hours24  ? 1
                      : History == words.Days7  ? 7
                      : History == words.Days30 ? 30
                                                : 0;
  PopulateGrid(context_.Source.AllRecords().GetDoneSince(now - back));
}

void TDownloadRows::ShowSelectedView() {
  GuardedVoid("procedure TForm_Main.PopulateVDT(KeepSelection : boolean)", [&] {
    TViewTree &tree = context_.Tree;
    TTreeNode *selected = tree.Selected;
    TTreeNode *group = tree.GroupOf(selected);
    // No selection, a node outside any group, or the All group shows everything. The History group
    // node itself shows records in the Done state.
    if (selected == nullptr || group == nullptr || group == &tree.All())
      ShowAll();
    else if (selected == &tree.CategoriesRoot())
      ShowAllCategory();
    else if (group == &tree.CategoriesRoot())
      ShowCategory(selected->Caption);
    else if (group == &tree.Status())
      selected == group ? ShowAllStatus() : ShowStatus(selected->Caption);
    else
      selected == group ? ShowStatus(context_.Words.Done) : ShowHistory(selected->Caption);
  });
}

// Mirrors the choices of ShowSelectedView for a single record, so UpdateRow can decide without
// rebuilding the view. A record no longer in the store never belongs, and a tree with at most one
// node shows everything.
bool TDownloadRows::BelongsToCurrentView(const TLocalDownloadinfo &record) const {
  return Guarded("function TDownloadSystem.BelongsToCurrentView(LDI : TLocalDownloadinfo) : boolean", [&] {
    const TLDIList all = context_.Source.AllRecords();
    if (std::find(all.begin(), all.end(), &record) == all.end())
      return false;
    const TViewTree &tree = context_.Tree;
    if (tree.Count() <= 1)
      return true;
    const TTreeNode *selected = tree.Selected;
    const TTreeNode *group = tree.GroupOf(selected);
    if (group == &tree.CategoriesRoot()) {
      if (selected == group)
        return record.Category != nullptr;
      if (record.Category == nullptr)
        return false;
      if (selected->Caption == record.Category->Name)
        return true;
      for (const TTreeNode *below : selected->Descendants())
        if (below->Caption == record.Category->Name)
          return true;
      return false;
    }
    if (group == &tree.Status()) {
      // The whole Status group shows records whose image is not Done. The Downloading node goes by
      // image: connecting, downloading or error.
      if (selected == group)
        return record.StatusImage != kStatusCodeDone;
      if (selected->Caption == context_.Words.Downloading)
        return record.StatusImage == kStatusCodeConnecting || record.StatusImage == kStatusCodeDownloading ||
               record.StatusImage == kStatusCodeError;
      return record.StatusState == context_.Words.StateOf(selected->Caption);
    }
    // A History node accepts any finished record. It does not check the record's time span.
    if (group == &tree.History())
      return record.IsDone();
    return true;
  });
}

// Scans for the first row the new one sorts strictly before, so it goes after existing rows with
// equal keys, as stable_sort would place it. Without sorting, it goes at the end.
std::size_t TDownloadRows::SortedPlace(const rNode &row) const {
  if (SortColumn < 0)
    return rows_.size();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const int order = CompareRows(row, *rows_[i], SortColumn);
    if (SortAscending ? order < 0 : order > 0)
      return i;
  }
  return rows_.size();
}

void TDownloadRows::InsertRow(TLocalDownloadinfo &record) {
  GuardedVoid("procedure TDownloadSystem.InsertRow(LDI : TLocalDownloadinfo)", [&] {
    std::unique_ptr<rNode> row = MakeRow(record);
    const std::size_t place = SortedPlace(*row);
    if (Observer != nullptr)
      Observer->RowAboutToInsert(place);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(place), std::move(row));
    if (Observer != nullptr)
      Observer->RowInserted();
  });
}

// Returns true when the record already had a row. A new record is inserted at once if it fits the
// view. A shown record that still fits is only marked for Flush. One that no longer fits is
// removed at once.
bool TDownloadRows::UpdateRow(TLocalDownloadinfo &ldi) {
  return Guarded("function TDownloadSystem.UpdateRow(ldi : TLocalDownloadinfo) : boolean", [&] {
    const std::ptrdiff_t index = AssociatedRow(&ldi);
    if (index < 0) {
      if (BelongsToCurrentView(ldi))
        InsertRow(ldi);
      return false;
    }
    if (BelongsToCurrentView(ldi)) {
      dirty_.insert(&ldi);
      return true;
    }
    dirty_.erase(&ldi);
    if (Observer != nullptr)
      Observer->RowsAboutToRemove(static_cast<std::size_t>(index), static_cast<std::size_t>(index));
    rows_.erase(rows_.begin() + index);
    if (Observer != nullptr)
      Observer->RowsRemoved();
    return true;
  });
}

// Each contiguous run of leaving rows is removed with one observer call. For example, removing B
// and C from A B C D gives RowsAboutToRemove(1, 2).
void TDownloadRows::RemoveRows(const TLDIList &records) {
  GuardedVoid("procedure TDownloadRows.RemoveRows", [&] {
    const std::set<const TLocalDownloadinfo *> leaving(records.begin(), records.end());
    for (const TLocalDownloadinfo *record : leaving)
      dirty_.erase(record);
    // From the bottom up, so the indices of the runs above stay valid.
    std::size_t end = rows_.size();
    while (end > 0) {
      if (!leaving.contains(rows_[end - 1]->LDI)) {
        --end;
        continue;
      }
      std::size_t first = end - 1;
      while (first > 0 && leaving.contains(rows_[first - 1]->LDI))
        --first;
      if (Observer != nullptr)
        Observer->RowsAboutToRemove(first, end - 1);
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                  rows_.begin() + static_cast<std::ptrdiff_t>(end));
      if (Observer != nullptr)
        Observer->RowsRemoved();
      end = first;
    }
  });
}

// The dirty set is taken and emptied before any refill. Records marked dirty but without a row are
// simply dropped.
void TDownloadRows::Flush() {
  GuardedVoid("procedure TDownloadRows.Flush", [&] {
    if (dirty_.empty())
      return;
    const std::set<const TLocalDownloadinfo *> dirty = std::move(dirty_);
    dirty_.clear();
    std::ptrdiff_t runStart = -1;
    // The loop runs one step past the last row, so a run that ends at the bottom is still
    // reported. For example, dirty rows 2, 3 and 5 give RowsChanged(2, 3) and then RowsChanged(5,
    // 5).
    for (std::size_t i = 0; i <= rows_.size(); ++i) {
      const bool refill = i < rows_.size() && dirty.contains(rows_[i]->LDI);
      if (refill) {
        SetNodeData(*rows_[i], *rows_[i]->LDI);
        if (runStart < 0)
          runStart = static_cast<std::ptrdiff_t>(i);
      } else if (runStart >= 0) {
        if (Observer != nullptr)
          Observer->RowsChanged(static_cast<std::size_t>(runStart), i - 1);
        runStart = -1;
      }
    }
  });
}

// Linear search, returning -1 when the record has no row in the current view.
std::ptrdiff_t TDownloadRows::AssociatedRow(const TLocalDownloadinfo *record) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->LDI == record)
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Indices are sorted and made unique, and any index past the end is skipped. The list is therefore
// in row order with no duplicates.
TLDIList TDownloadRows::GetSelectedFromList(std::vector<std::size_t> selectedRows) const {
  std::sort(selectedRows.begin(), selectedRows.end());
  selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
  TLDIList list;
  for (std::size_t index : selectedRows)
    if (index < rows_.size())
      list.Add(rows_[index]->LDI);
  return list;
}

} // namespace velmora
