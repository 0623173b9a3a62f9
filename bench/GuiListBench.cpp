// The main window over many records, offscreen: the fill from loading the record files to the
// painted list, a view switch, a re-sort and the paint of one screenful. Prints milliseconds.
#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "store/Categories.h"
#include "store/RecordSettings.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

int main(int argc, char **argv) {
  using namespace velmora;
  // With no argument 10000 records are made. atoi gives 0 for a non-number, and then no records
  // are made.
  const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
  // 30% of the records are left unfinished, so 10000 records give 3000 paused ones with part files
  // and 7000 done ones.
  const int unfinished = records * 3 / 10;
  using Clock = std::chrono::steady_clock;
  using testing::MsSince;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::TBenchEngine bench("velmora-gui-bench");
  const std::filesystem::path &home = bench.Home;
  auto &app = bench.App;
  TCategoryList &categories = bench.Categories;
  TGetEngine &engine = bench.Engine;
  for (int i = 0; i < records; ++i) {
    TLocalDownloadinfo record(TUrl("http://127.0.0.1/file" + std::to_string(i) + ".bin"), "",
                              engine.RecordContext);
    // Scatters the local names so their order differs from creation order. With 10000 records,
    // record 1 saves to file7919.bin. Names are all distinct only when records shares no factor
    // with 7919.
    record.LocalFileName = (home / ("file" + std::to_string((i * 7919) % records) + ".bin")).string();
    record.FileSize = 1000000;
    // Status text and status image are set together so the row and its icon agree.
    record.SetStatus(i < unfinished ? app->Words.Paused : app->Words.Done);
    record.StatusImage = i < unfinished ? kStatusCodePaused : kStatusCodeDone;
    // The bench gives up with 1 if any record file cannot be written.
    if (!record.SaveDatFile())
      return 1;
    // Paused records get a 4096-byte part file at TempFileName + ".0", and done records get a
    // one-byte finished file.
    if (i < unfinished)
      std::ofstream(record.TempFileName + ".0") << std::string(4096, 'x');
    else
      std::ofstream(record.LocalFileName) << "x";
  }
  QApplication application(argc, argv);
  TForm_Main window(bench.WindowContext());
  window.resize(1000, 700);
  auto start = Clock::now();
  // WMMYMSG loads the record files and fills the list. The grab forces a paint so the timing
  // covers the painted list.
  window.WMMYMSG();
  (void)window.List()->viewport()->grab();
  std::printf("records %d (%d unfinished with part files)\n", records, unfinished);
  std::printf("load and fill to the painted list: %.1f ms (%zu rows)\n", MsSince(start),
              window.Rows()->Count());
  start = Clock::now();
  // Picks index 2 + category count when the tree has more than two top-level items, else 0. With 3
  // categories that is index 5, printed as the Status view.
  window.SelectView(window.Tree()->topLevelItemCount() > 2 ? 2 + static_cast<int>(categories.Count()) : 0);
  (void)window.List()->viewport()->grab();
  std::printf("view switch to Status: %.1f ms (%zu rows)\n", MsSince(start), window.Rows()->Count());
  // Goes back to view 0 first, so the re-sort below is timed on All.
  window.SelectView(0);
  start = Clock::now();
  // Emitting sectionClicked drives the sort as a header click would.
  emit window.List()->header()->sectionClicked(lcStatus);
  (void)window.List()->viewport()->grab();
  std::printf("re-sort of All by Status: %.1f ms\n", MsSince(start));
  std::vector<double> paints;
  // There are 41 timed paints, and nth_element at index 20 picks their median without a full sort.
  for (int i = 0; i < 41; ++i) {
    start = Clock::now();
    (void)window.List()->viewport()->grab();
    paints.push_back(MsSince(start));
  }
  std::nth_element(paints.begin(), paints.begin() + 20, paints.end());
  std::printf("paint of one screenful: median %.2f ms\n", paints[20]);
  // Clear All Done and Erroneous: every done record leaves the list with its record file.
  start = Clock::now();
  window.Commands()->ClearDoneAndErroneous();
  // Flush applies pending row changes, so the grab and the row count reflect the cleared list.
  window.Rows()->Flush();
  (void)window.List()->viewport()->grab();
  std::printf("clear done and erroneous (%d records): %.1f ms (%zu rows left)\n", records - unfinished,
              MsSince(start), window.Rows()->Count());
  // The cleared records' files go on a worker; wait for it (at most a minute) before tidying up.
  const auto recordFiles = [&] {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(app->Paths.defaultPartialDownloadsFolder, error), end;
         !error && it != end; it.increment(error))
      count += it->path().extension() == ".dat" ? 1 : 0;
    return count;
  };
  // Waits up to 600 rounds of 100 ms until only the unfinished records' ".dat" files remain.
  for (int i = 0; i < 600 && recordFiles() > static_cast<std::size_t>(unfinished); ++i) {
    engine.Loop.runOnce(100);
  }
  // Errors from the removal are ignored; tidying up cannot fail the bench.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
