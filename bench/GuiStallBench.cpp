// The main window with many downloads running: the GUI thread's longest stall (a 5 ms heartbeat
// timer's worst lateness), the longest round of the core's loop, and how often one row is refilled
// a second, and the time Pause All takes at the end. Usage: bench_gui_stall SECONDS URL... (each URL becomes
// one running download, which opens its download window unless VELMORA_BENCH_NO_WINDOWS is set).
#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "store/Categories.h"
#include "store/RecordSettings.h"
#include "ui/EventLoopBridge.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowFixture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv) {
  using namespace velmora;
  if (argc < 3) {
    std::fputs("usage: bench_gui_stall SECONDS URL...\n", stderr);
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "velmora-gui-stall";
  std::filesystem::remove_all(home);
  setenv("VELMORA_HOME", home.c_str(), 1);
  auto app = TAppEnvironment::Start();
  app->Settings->WriteInteger("Options", "MaxSimultaneousDownloads", argc - 2);
  app->Settings->WriteInteger("Options", "SplitParts", 4);
  // Each download shows its window as it starts, unless VELMORA_BENCH_NO_WINDOWS is set.
  app->Settings->WriteBool("Options", "ShowDownloadWindow",
                           std::getenv("VELMORA_BENCH_NO_WINDOWS") == nullptr);
  app->Settings->WriteString("Options", "DefaultDownloadDirectory", (home / "files").string());
  // Straight to the default folder: a Save As window per download would hold each one back.
  app->Settings->WriteBool("Options", "ShowSaveDialog", false);
  TCategoryList categories(app->Paths.categoryFile, {true, false});
  TGetEngine engine(*app, TGetOptions{});
  engine.RecordContext.Categories = &categories;
  QApplication application(argc, argv);
  TEventLoopBridge bridge(engine.Loop);
  TMainWindowContext context = testing::MainWindowContext(*app, engine, categories);
  TForm_Main window(std::move(context));
  window.resize(1000, 700);
  window.WMMYMSG();
  window.show();

  // Refills per row and second, counted from the model's change signals.
  std::map<int, int> refillsThisSecond;
  int worstRefillsPerSecond = 0;
  QObject::connect(window.List()->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex &first, const QModelIndex &last) {
                     for (int row = first.row(); row <= last.row(); ++row)
                       worstRefillsPerSecond = std::max(worstRefillsPerSecond, ++refillsThisSecond[row]);
                   });
  QTimer second;
  QObject::connect(&second, &QTimer::timeout, [&] { refillsThisSecond.clear(); });
  second.start(1000);

  double worstLateMs = 0;
  auto last = Clock::now();
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    worstLateMs = std::max(worstLateMs, MsSince(last) - 5);
    last = Clock::now();
  });
  // One new download every 100 ms, as a user adds them; the heartbeat runs from the first on.
  int next = 2;
  QTimer adder;
  QObject::connect(&adder, &QTimer::timeout, [&] {
    if (next == argc) {
      adder.stop();
      return;
    }
    window.AddDownload(argv[next++]);
  });
  last = Clock::now();
  heartbeat.start(5);
  adder.start(100);
  int downloadWindows = 0;
  std::size_t paused = 0;
  double pauseAllMs = 0, runningStallMs = 0;
  QTimer::singleShot(seconds * 1000, [&] {
    for (QWidget *widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "Form_Download" && widget->isVisible())
        ++downloadWindows;
    // Pause All with everything running: the GUI thread does the pausing and the record saves.
    runningStallMs = worstLateMs;
    paused = window.DownloadSystem()->ActiveDownloaders().size();
    const auto started = Clock::now();
    window.Action("PauseAll1")->trigger();
    pauseAllMs = MsSince(started);
    // The program's own end; as at a logout, the main window does not ask first.
    QTimer::singleShot(1000, [&window] {
      window.Lifecycle.SessionEnding = true;
      window.Lifecycle.ExitProgram();
    });
  });
  QApplication::exec();

  std::printf("downloads %d, %d s, download windows open at the end %d\n", argc - 2, seconds,
              downloadWindows);
  std::printf("longest GUI stall beyond the 5 ms heartbeat while running: %.1f ms\n", runningStallMs);
  std::printf("longest round of the core's loop: %.1f ms\n", bridge.LongestRoundMs());
  std::printf("most refills of one row in one second: %d\n", worstRefillsPerSecond);
  std::printf("Pause All over %zu running downloads: %.1f ms on the GUI thread\n", paused, pauseAllMs);
  std::fflush(stdout);
  window.close();
  std::filesystem::remove_all(home);
  return 0;
}
