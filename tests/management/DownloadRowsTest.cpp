/*
 * Unit tests for TDownloadRows, the list of rows shown for the selected view. They also cover
 * TViewTree's rules for views and drops, row texts, CompareRows and ComputeProgressBars.
 * FakeSource supplies the records and no downloaders, so rows come only from record fields.
 * CountingObserver records the insert, remove, reset and change notifications the rows send. The
 * fixture builds categories Music, with Rock beneath it, and Video, then rebuilds the tree, and
 * each test adds records through Record before choosing a view.
 */
#include "management/DownloadRows.h"
#include "management/ProgressBarGeometry.h"
#include "store/Categories.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::TempDir;

constexpr TDateTime kNow = 46000.5; // noon of a fixed day

// No downloader is ever active or associated, so every row is built from its record alone.
class FakeSource : public IRowSource {
public:
  TLDIList AllRecords() const override { return records; }
  std::vector<TDownloader *> ActiveDownloaders() const override { return {}; }
  TDownloader *AssociatedDownloader(const TLocalDownloadinfo *) const override { return nullptr; }
  TLDIList records;
};

// Counts what the list model would be told.
class CountingObserver : public IRowObserver {
public:
  void RowsAboutToReset() override {}
  // Only resets, insert and remove positions and changed ranges are recorded; the other
  // notifications are ignored.
  void RowsReset() override { ++resets; }
  void RowAboutToInsert(std::size_t index) override { inserted.push_back(index); }
  void RowInserted() override {}
  void RowAboutToRemove(std::size_t index) override { removed.push_back(index); }
  void RowRemoved() override {}
  void RowsChanged(std::size_t first, std::size_t last) override { changed.emplace_back(first, last); }
  int resets = 0;
  std::vector<std::size_t> inserted, removed;
  std::vector<std::pair<std::size_t, std::size_t>> changed;
};

class DownloadRowsTest : public ::testing::Test {
protected:
  // The clock is fixed at kNow so history ages are exact. The categories exist before tree.Rebuild
  // so the tree has their nodes.
  DownloadRowsTest() {
    records.Now = [] { return kNow; };
    AddCategory("Music", nullptr);
    AddCategory("Rock", categories.GetByName("Music"));
    AddCategory("Video", nullptr);
    tree.Rebuild();
    rows.Observer = &observer;
  }
  // A null parent adds the category at the top level. ASSERT_TRUE in this void helper ends only
  // the helper, not the test.
  void AddCategory(const std::string &name, TCategory *parent) {
    auto category = std::make_unique<TCategory>();
    category->SetName(name);
    TTreeNode *node = parent != nullptr ? categories.GetCategoryNode(*parent) : nullptr;
    ASSERT_TRUE(categories.Add(std::move(category), false, node));
  }
  // owned keeps each record alive while source.records holds plain pointers to it. LastActivity
  // and Created default to kNow, and an empty category means none.
  TLocalDownloadinfo &Record(const std::string &name, const std::string &status, TStatusCode code,
                             const std::string &category = "", int64_t size = 1000) {
    owned.push_back(std::make_unique<TLocalDownloadinfo>(TUrl("http://h/" + name), "", records));
    TLocalDownloadinfo &record = *owned.back();
    record.LocalFileName = "/save/" + name;
    record.SetStatus(status);
    record.StatusImage = code;
    record.FileSize = size;
    record.Category = category.empty() ? nullptr : categories.GetByName(category);
    record.LastActivity = kNow;
    record.Created = kNow;
    source.records.Add(&record);
    return record;
  }
  void Select(TTreeNode &node) { tree.Selected = &node; }
  // All descendants are searched, not only direct children, so Rock can be found from the
  // categories root. A missing caption throws.
  TTreeNode &Child(TTreeNode &parent, const std::string &caption) {
    for (TTreeNode *node : parent.Descendants())
      if (node->Caption == caption)
        return *node;
    throw std::runtime_error("no node " + caption);
  }
  // The file names of the rows currently shown, in row order.
  std::vector<std::string> Shown() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < rows.Count(); ++i)
      names.push_back(rows.Row(i).FileName);
    return names;
  }

  TempDir dir;
  TConstants words;
  // Names pass through unchanged, and part files live in the temporary folder's "partial".
  TRecordContext records{words, [](std::string_view s) { return std::string(s); }, nullptr,
                         [this] { return dir.file("partial"); }};
  TCategoryList categories{dir.file("cat.dat"), {}};
  TViewTree tree{words, categories};
  FakeSource source;
  CountingObserver observer;
  TDownloadRows rows{{source, words, categories, tree, ".", [] { return kNow; }}};
  std::vector<std::unique_ptr<TLocalDownloadinfo>> owned;
};

TEST_F(DownloadRowsTest, ViewsShowTheirRecords) {
  Record("a.mp3", words.Paused, kStatusCodePaused, "Music");
  Record("b.mp3", words.Done, kStatusCodeDone, "Rock").LastActivity = kNow - 6;
  Record("c.avi", words.Done, kStatusCodeDone, "Video").LastActivity = kNow - 8;
  Record("d.zip", words.Queued, kStatusCodeQueued);
  Record("e.iso", "Timeout", kStatusCodeError);
  // A sort column of -1 keeps the list's own order, so expectations follow the order in which
  // records were added.
  rows.SortColumn = -1; // list order
  struct Case {
    std::function<void()> show;
    std::vector<std::string> expected;
  };
  // ShowCategory includes sub-categories and ignores case, and ShowAllStatus excludes Done.
  // History shows only done records: a.mp3 was active at kNow but is paused. With b and c done 6
  // and 8 days before kNow, the 7-day view keeps only b, and an unknown period shows nothing.
  const std::vector<Case> cases = {
      {[&] { rows.ShowAll(); }, {"a.mp3", "b.mp3", "c.avi", "d.zip", "e.iso"}},
      {[&] { rows.ShowCategory("music"); }, {"a.mp3", "b.mp3"}}, // sub-categories too, name without case
      {[&] { rows.ShowAllCategory(); }, {"a.mp3", "b.mp3", "c.avi"}},
      {[&] { rows.ShowAllStatus(); }, {"a.mp3", "d.zip", "e.iso"}},
      {[&] { rows.ShowStatus(words.Paused); }, {"a.mp3"}},
      {[&] { rows.ShowStatus(words.Done); }, {"b.mp3", "c.avi"}},
      {[&] { rows.ShowHistory(words.Days7); }, {"b.mp3"}}, // 6 days ago, not 8
      {[&] { rows.ShowHistory(words.Days30); }, {"b.mp3", "c.avi"}},
      {[&] { rows.ShowHistory("other"); }, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].show();
    EXPECT_EQ(Shown(), cases[i].expected) << "case " << i;
  }
}

TEST_F(DownloadRowsTest, TreeNodesPickTheirViews) {
  Record("a.mp3", words.Paused, kStatusCodePaused, "Music");
  Record("b.mp3", words.Done, kStatusCodeDone, "Rock");
  rows.SortColumn = -1;
  struct Case {
    TTreeNode *node;
    std::vector<std::string> expected;
  };
  // The Status node itself shows every record that is not done, and the History node shows every
  // done record.
  const std::vector<Case> cases = {
      {&tree.All(), {"a.mp3", "b.mp3"}},
      {&tree.CategoriesRoot(), {"a.mp3", "b.mp3"}},
      {&Child(tree.CategoriesRoot(), "Rock"), {"b.mp3"}},
      {&tree.Status(), {"a.mp3"}},
      {&Child(tree.Status(), words.Paused), {"a.mp3"}},
      {&tree.History(), {"b.mp3"}}, // the History node itself: every done download
      {&Child(tree.History(), words.Hours24), {"b.mp3"}},
  };
  for (const Case &c : cases) {
    Select(*c.node);
    rows.ShowSelectedView();
    EXPECT_EQ(Shown(), c.expected) << c.node->Caption;
  }
  // All is the first row of the tree and the categories root the second, and NodeAt inverts
  // AbsoluteIndex.
  EXPECT_EQ(tree.AbsoluteIndex(&tree.All()), 0);
  EXPECT_EQ(tree.AbsoluteIndex(&tree.CategoriesRoot()), 1);
  EXPECT_EQ(tree.NodeAt(static_cast<std::size_t>(tree.AbsoluteIndex(&tree.History()))), &tree.History());
}

TEST_F(DownloadRowsTest, TreeDropsFollowTheNodeKinds) {
  TTreeNode &music = Child(tree.CategoriesRoot(), "Music");
  TTreeNode &rock = Child(music, "Rock");
  TTreeNode &video = Child(tree.CategoriesRoot(), "Video");
  TTreeNode &paused = Child(tree.Status(), words.Paused);
  // Video is selected, so rows dragged from it cannot be dropped back on it.
  tree.Selected = &video;
  struct RowCase {
    TTreeNode *target;
    bool accepted;
  };
  for (const RowCase &c : std::vector<RowCase>{{&tree.All(), true},
                                               {&rock, true},
                                               {&video, false}, // the view the rows come from
                                               {&tree.CategoriesRoot(), false},
                                               {&tree.Status(), false},
                                               {&paused, false},
                                               {&tree.History(), false},
                                               {nullptr, false}})
    EXPECT_EQ(tree.AcceptsRowDrop(c.target), c.accepted) << (c.target ? c.target->Caption : "none");
  struct NodeCase {
    TTreeNode *dragged, *target;
    bool accepted;
  };
  // Only category nodes can be moved, onto another category or the categories root, never onto
  // themselves or into their own sub-tree.
  for (const NodeCase &c : std::vector<NodeCase>{{&rock, &video, true},
                                                 {&rock, &tree.CategoriesRoot(), true},
                                                 {&music, &rock, false}, // into its own sub-tree
                                                 {&music, &music, false},
                                                 {&tree.CategoriesRoot(), &video, false},
                                                 {&paused, &video, false},
                                                 {&video, &tree.All(), false},
                                                 {&video, &paused, false}})
    EXPECT_EQ(tree.AcceptsNodeDrop(c.dragged, c.target), c.accepted)
        << c.dragged->Caption << " onto " << c.target->Caption;
}

// The cases share records, and running's status carries over from one case to the next, so their
// order matters. Each case shows its view, changes a record, then calls UpdateRow and Flush;
// AssociatedRow of zero or more means the row is listed.
TEST_F(DownloadRowsTest, UpdatesFollowTheViewRule) {
  TLocalDownloadinfo &running = Record("run.bin", words.Downloading, kStatusCodeDownloading);
  TLocalDownloadinfo &music = Record("rock.mp3", words.Paused, kStatusCodePaused, "Rock");
  TLocalDownloadinfo &plain = Record("plain.bin", words.Paused, kStatusCodePaused);
  struct Case {
    std::string name;
    TTreeNode *view;
    TLocalDownloadinfo *record;
    std::function<void()> change;
    bool listedAfter;
  };
  const std::vector<Case> cases = {
      {"pausing adds to Paused", &Child(tree.Status(), words.Paused), &running,
       [&] {
         running.SetStatus(words.Paused);
         running.StatusImage = kStatusCodePaused;
       },
       true},
      {"resuming removes from Paused", &Child(tree.Status(), words.Paused), &running,
       [&] {
         running.SetStatus(words.Downloading);
         running.StatusImage = kStatusCodeDownloading;
       },
       false},
      {"joining leaves Status", &tree.Status(), &running,
       [&] {
         running.SetStatus(words.CombiningFiles);
         // Combining files with the done image counts as neither paused nor running, so the record
         // leaves the Status view.
         running.StatusImage = kStatusCodeDone;
       },
       false},
      {"an error stays in Downloading", &Child(tree.Status(), words.Downloading), &running,
       [&] {
         running.SetStatus("Timeout");
         running.StatusImage = kStatusCodeError;
       },
       true},
      {"a sub-category is in its parent", &Child(tree.CategoriesRoot(), "Music"), &music, [] {}, true},
      {"no category is not in Categories", &tree.CategoriesRoot(), &plain, [] {}, false},
      {"a record not listed any more goes", &tree.All(), &plain, [&] { source.records.Remove(&plain); },
       false},
  };
  for (const Case &c : cases) {
    Select(*c.view);
    rows.ShowSelectedView();
    c.change();
    // UpdateRow only queues the change; Flush applies it, adding or removing the row as the view's
    // rule requires.
    rows.UpdateRow(*c.record);
    rows.Flush();
    EXPECT_EQ(rows.AssociatedRow(c.record) >= 0, c.listedAfter) << c.name;
  }
}

TEST_F(DownloadRowsTest, NewRowsTakeTheirSortedPlaceAndRefilledRowsKeepTheirs) {
  Record("b.bin", words.Paused, kStatusCodePaused);
  Record("d.bin", words.Paused, kStatusCodePaused);
  rows.SortColumn = lcFileName;
  rows.ShowAll();
  TLocalDownloadinfo &c = Record("c.bin", words.Paused, kStatusCodePaused);
  // A row new to the view is inserted at its sorted place: with b and d listed, c goes to position
  // 1.
  rows.UpdateRow(c);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"b.bin", "c.bin", "d.bin"}));
  EXPECT_EQ(observer.inserted, std::vector<std::size_t>{1});
  rows.SortAscending = false;
  // The new direction places only the new row, putting a.bin last; the existing rows are not
  // re-sorted.
  rows.UpdateRow(Record("a.bin", words.Paused, kStatusCodePaused));
  EXPECT_EQ(Shown().back(), "a.bin");

  // Sorted by status, a changed status refills the row in place; a header click sorts all.
  rows.SortColumn = lcStatus;
  rows.SortAscending = true;
  rows.Sort();
  const std::vector<std::string> before = Shown();
  // Twenty updates to the same row merge into one changed range at Flush. Sorted by status, the
  // row keeps its place until Sort runs, which then puts "Aaa" first.
  c.Status = "Aaa";
  for (int i = 0; i < 20; ++i)
    rows.UpdateRow(c);
  EXPECT_TRUE(observer.changed.empty()); // nothing repaints before the flush
  rows.Flush();
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(rows.Row(static_cast<std::size_t>(rows.AssociatedRow(&c))).Status, "Aaa");
  EXPECT_EQ(observer.changed.size(), 1u);
  rows.Sort();
  EXPECT_EQ(Shown().front(), "c.bin");
}

TEST_F(DownloadRowsTest, RowTexts) {
  // A size of 0 shows Unknown. The folder is the local name's directory with its trailing slash.
  TLocalDownloadinfo &unknown = Record("u.bin", words.Paused, kStatusCodePaused, "", 0);
  TLocalDownloadinfo &done = Record("d.bin", words.Done, kStatusCodeDone, "", 2048);
  TLocalDownloadinfo &retry = Record("r.bin", "Timeout", kStatusCodeError);
  retry.RetryCountdown = 12;
  retry.RetryTimer = reinterpret_cast<platform::LoopTimer *>(&retry); // only its presence counts
  rNode row;
  rows.SetNodeData(row, unknown);
  EXPECT_EQ(row.Size, words.Unknown);
  EXPECT_EQ(row.Folder, "/save/");
  rows.SetNodeData(row, done);
  // 2048 bytes show as "2 kB", and a done record shows its full size as downloaded.
  EXPECT_EQ(row.Size, "2 kB");
  EXPECT_EQ(row.Downloaded, row.Size);
  rows.SetNodeData(row, retry);
  // While a retry timer exists, the countdown is added in brackets after the status, and time left
  // and rate are blank.
  EXPECT_EQ(row.Status, "Timeout (12)");
  EXPECT_TRUE(row.TimeLeft.empty());
  EXPECT_TRUE(row.Rate.empty());
  // The fake pointer is cleared again before the record is released.
  retry.RetryTimer = nullptr;
}

TEST_F(DownloadRowsTest, BytesOnDiskComeFromOneListingAndMatchTheSingleCount) {
  TLocalDownloadinfo &record = Record("p.bin", words.Paused, kStatusCodePaused);
  // 300 bytes in ".0" plus 200 in ".500" give 500, whether counted from the view's single listing
  // or for one row.
  testing::WriteWholeFile(record.TempFileName + ".0", std::string(300, 'x'));
  testing::WriteWholeFile(record.TempFileName + ".500", std::string(200, 'x'));
  rows.ShowAll();
  EXPECT_EQ(rows.Row(0).DownloadedBytes, 500);
  rNode single;
  rows.SetNodeData(single, record);
  EXPECT_EQ(single.DownloadedBytes, 500);
}

TEST(RowCompare, ColumnsCompareTheirValues) {
  TConstants words;
  TempDir dir;
  TRecordContext context{words, [](std::string_view s) { return std::string(s); }, nullptr,
                         [&] { return dir.file("p"); }};
  TLocalDownloadinfo recordA(TUrl("http://h/a"), "", context), recordB(TUrl("http://h/b"), "", context);
  struct Case {
    int column;
    std::function<void(rNode &, rNode &)> fill;
    int expected;
  };
  // "abc" before "ABD" gives -1, so case is ignored, where byte order would put lowercase after.
  // Times compare by duration, and an empty time equals zero. "N/A" equals an empty rate. "12,5"
  // above "9.75" shows a comma read as a decimal point. 3000000000 above 2 needs 64-bit sizes. The
  // unknown column 99 still orders rows whose only set difference is the file names.
  const std::vector<Case> cases = {
      {lcFileName, [](rNode &a, rNode &b) { a.FileName = "abc", b.FileName = "ABD"; }, -1},
      {lcTimeLeft, [](rNode &a, rNode &b) { a.TimeLeft = "01:00:00", b.TimeLeft = "00:59:59"; }, 1},
      {lcTimeLeft, [](rNode &a, rNode &b) { a.TimeLeft = "", b.TimeLeft = "00:00:00"; }, 0},
      {lcRate, [](rNode &a, rNode &b) { a.Rate = "N/A", b.Rate = ""; }, 0},
      {lcRate, [](rNode &a, rNode &b) { a.Rate = "12,5", b.Rate = "9.75"; }, 1},
      {lcCompleted, [](rNode &a, rNode &b) { a.DownloadedBytes = 5, b.DownloadedBytes = 6; }, -1},
      {lcTimeAdded, [](rNode &a, rNode &b) { a.LDI->Created = 40000.25, b.LDI->Created = 40000.5; }, -1},
      {lcTotal, [](rNode &a, rNode &b) { a.LDI->FileSize = 3000000000, b.LDI->FileSize = 2; }, 1},
      {99, [](rNode &a, rNode &b) { a.FileName = "b", b.FileName = "a"; }, 1},
  };
  for (const Case &c : cases) {
    rNode a, b;
    a.LDI = &recordA;
    // Each case starts from fresh rows bound to the two records, since some fills write through
    // LDI.
    b.LDI = &recordB;
    c.fill(a, b);
    EXPECT_EQ(CompareRows(a, b, c.column), c.expected) << "column " << c.column;
  }
}

TEST(ProgressBars, Geometry) {
  // The fixed frames below follow from this 1004 by 20 cell.
  const TBarRect cell{0, 0, 1004, 20};
  // The lower frame's segments start at x 3; a last slot alone has 1004 - 3 - 3 = 998 pixels.
  struct Case {
    std::string name;
    int64_t count, size;
    std::vector<TBarSlot> slots;
    int upperRight;
    std::vector<int> segmentRights;
  };
  // The upper bar fills count of size across the 998 pixels: 500 of 1000 reach 3 + 499. The lower
  // bar gives each slot its share of the width, filled by its downloaded bytes. A last slot above
  // 99 % fills completely, while 99000 of 100000 reach 998 × 0.99, rounded to 988. Size 0 leaves
  // the upper bar empty.
  const std::vector<Case> cases = {
      {"half", 500, 1000, {{0, 500, 250}, {500, 1000, 250}}, 3 + 499, {3 + 250, 503 + 249}},
      {"last more than 99 % is full", 0, 100000, {{0, 100000, 99500}}, 3, {3 + 998}},
      {"last at 99 % is not", 0, 100000, {{0, 100000, 99000}}, 3, {3 + 988}},
      {"size 0: empty upper bar, middle skipped", 10, 0, {{0, 10, 5}, {10, 20, 10}}, 3, {3 + 998}},
      {"zero-length middle range skips to the last", 0, 1000, {{0, 0, 0}, {0, 1000, 1000}}, 3, {3 + 998}},
      {"last without length is omitted", 0, 1000, {{0, 0, 0}}, 3, {}},
  };
  for (const Case &c : cases) {
    const TProgressBars bars = ComputeProgressBars(cell, c.count, c.size, c.slots);
    EXPECT_EQ(bars.UpperFrame, (TBarRect{1, 1, 1003, 9})) << c.name;
    EXPECT_EQ(bars.LowerFrame, (TBarRect{1, 11, 1003, 19})) << c.name;
    EXPECT_EQ(bars.UpperBar.Right, c.upperRight) << c.name;
    std::vector<int> rights;
    for (const TBarRect &segment : bars.Segments) {
      rights.push_back(segment.Right);
      EXPECT_EQ(segment.Top, 13);
      EXPECT_EQ(segment.Bottom, 17);
    }
    EXPECT_EQ(rights, c.segmentRights) << c.name;
  }
}

} // namespace
} // namespace velmora
