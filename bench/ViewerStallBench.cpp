// The viewer on a long text, offscreen: how long the GUI thread is held when the window opens, the
// longest round of the loop while the file is read elsewhere (the document arriving included), the
// first paint, and, for comparison, setting the same text into the editor on the GUI thread.
// Usage: bench_viewer_stall [MEBIBYTES] (default 5: more than the 4 MiB the viewer reads).
#include "management/ViewerText.h"
#include "ui/MainWindowFixture.h"
#include "ui/ViewerForm.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char **argv) {
  using namespace velmora;
  const long mebibytes = argc > 1 ? std::atol(argv[1]) : 5;
  using Clock = std::chrono::steady_clock;
  using testing::MsSince;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::TBenchEngine bench("velmora-viewer-bench");
  TLocalDownloadinfo record(TUrl("http://127.0.0.1/notes.txt"), "", bench.Engine.RecordContext);
  record.LocalFileName = (bench.Home / "notes.txt").string();
  record.SetStatus(bench.App->Words.Done);
  {
    std::ofstream text(record.LocalFileName);
    for (long line = 0; text.tellp() < mebibytes << 20; ++line)
      text << line << " the quick brown fox jumps over the lazy dog, a line of a long text file\n";
  }
  if (!record.SaveDatFile())
    return 1;
  QApplication application(argc, argv);
  TForm_Main window(bench.WindowContext());
  window.WMMYMSG();

  auto start = Clock::now();
  window.ViewFileAsText(*window.DownloadSystem()->AllRecords().Get(0));
  const double opening = MsSince(start);
  TForm_Viewer *viewer = nullptr;
  for (QWidget *widget : QApplication::topLevelWidgets())
    if (auto *found = dynamic_cast<TForm_Viewer *>(widget); found != nullptr && found->isVisible())
      viewer = found;
  if (viewer == nullptr)
    return 1;
  // Rounds of the loop (where the document arrives) and of Qt's events (showing and painting).
  double longestLoop = 0, longestQt = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (viewer->Loading() && Clock::now() < deadline) {
    auto round = Clock::now();
    bench.Engine.Loop.runOnce(0);
    longestLoop = std::max(longestLoop, MsSince(round));
    round = Clock::now();
    QApplication::processEvents();
    longestQt = std::max(longestQt, MsSince(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double loaded = MsSince(start);
  start = Clock::now();
  (void)viewer->grab();
  const double paint = MsSince(start);
  std::printf("file %ld MiB, %lld characters shown\n", mebibytes,
              static_cast<long long>(viewer->Editor()->document()->characterCount()));
  std::printf("opening the window: %.1f ms\n", opening);
  std::printf("text in after %.1f ms; longest loop round meanwhile (the document arriving): %.1f ms, "
              "longest round of Qt's events (showing the window): %.1f ms\n",
              loaded, longestLoop, longestQt);
  std::printf("first paint: %.1f ms\n", paint);

  // What the thread takes off the GUI thread: reading the file and setting its text into an
  // editor there.
  start = Clock::now();
  const TViewerText text = LoadViewerText(record.LocalFileName);
  QPlainTextEdit editor;
  editor.setLineWrapMode(QPlainTextEdit::NoWrap);
  editor.resize(582, 382);
  editor.setPlainText(QString::fromUtf8(text.Text.data(), static_cast<qsizetype>(text.Text.size())));
  std::printf("for comparison, reading and setPlainText on the GUI thread: %.1f ms\n", MsSince(start));
  return 0;
}
