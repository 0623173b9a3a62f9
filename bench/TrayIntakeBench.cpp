// The per-tick work of the tray's progress icons, the information window's repaint and the handling
// of a drop, offscreen. Prints the median of many runs in milliseconds.
#include "integration/DroppedLink.h"
#include "integration/SystemTrayProgress.h"
#include "store/Translator.h"
#include "ui/DropUrlTarget.h"
#include "ui/TrayProgressIcons.h"

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class Work> double MedianMs(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work(i);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  using namespace velmora;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmora-tray-bench";
  std::filesystem::create_directories(folder);
  const TTranslator translator((folder / "Translations").string());

  // A tick with 20 icons: each gauge painted at the tray's size and its tool tip made afresh.
  const double tick = MedianMs(201, [](int run) {
    for (int icon = 0; icon < 20; ++icon) {
      const int64_t count = int64_t{run} * 1000 + icon;
      TTrayIconState state{
          0x00FFFF, count, 10'000'000,
          TrayToolTip(count, 10'000'000, "a-rather-long-file-name-" + std::to_string(icon) + ".zip")};
      const QImage gauge = PaintTrayGauge(state, 22, 22);
      if (gauge.isNull())
        std::abort();
    }
  });

  // The information window with eight parts.
  std::vector<TBarSlot> parts;
  for (int i = 0; i < 8; ++i)
    parts.push_back({i * 1'250'000, (i + 1) * 1'250'000 - 1, 400'000});
  const TTrayInfo info{"a-rather-long-file-name.zip", "123.4", "00:01:05",
                       ComputeTrayInfoBars(3'200'000, 10'000'000, parts)};
  QImage window(kTrayInfoWidth, kTrayInfoHeight, QImage::Format_ARGB32_Premultiplied);
  const double repaint = MedianMs(201, [&](int) {
    QPainter painter(&window);
    PaintTrayInfo(painter, QApplication::font(), &info, kStandardTheme, translator);
  });

  // A drop of a shortcut file, read from disk.
  const std::string shortcut = (folder / "link.url").string();
  std::ofstream(shortcut) << "[InternetShortcut]\r\nURL=http://127.0.0.1/files/a.zip\r\n";
  QMimeData data;
  data.setData("text/uri-list", QByteArray("file://") + shortcut.c_str() + "\r\n");
  const double drop = MedianMs(201, [&](int) {
    if (JudgeDroppedText(UrlFromMimeData(data)) != TDropVerdict::Download)
      std::abort();
  });

  std::printf(
      "tray tick, 20 icons: %.3f ms\ninformation window repaint: %.3f ms\ndrop of a shortcut file: %.3f ms\n",
      tick, repaint, drop);
  std::filesystem::remove_all(folder);
  return 0;
}
