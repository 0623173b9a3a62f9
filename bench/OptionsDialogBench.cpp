// The Options dialog offscreen with many translation files installed: from creating it (which
// lists every file and reads its header) to its first painted page. Prints milliseconds.
#include "platform/SettingsDatabase.h"
#include "ui/ConfigurationForm.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Answers every question with no and shows no message, so the dialog never waits on a prompt.
class NoQuestions : public velmora::IConfigurationQuestions {
public:
  bool AskYesNo(const std::string &) override { return false; }
  void ShowError(const std::string &) override {}
  void ShowWarning(const std::string &) override {}
};

// Reports the downloads as idle, and the move returns an empty string for any folders.
class NoMove : public velmora::IPartialFolderMove {
public:
  bool DownloadsBusy() const override { return false; }
  std::string MovePartialDownloads(const std::string &, const std::string &) override { return {}; }
};

} // namespace

int main(int argc, char **argv) {
  using namespace velmora;
  namespace fs = std::filesystem;
  // Defaults to 50 translation files. A non-number gives 0 files.
  const int files = argc > 1 ? std::atoi(argv[1]) : 50;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path folder = fs::temp_directory_path() / "velmora-options-bench";
  // Clears the folder first, because copy_file throws by default when a target from an earlier run
  // already exists.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Each file as large as the shipped German one.
  const fs::path german = fs::path(VELMORA_SOURCE_DIR) / "data/Translations/de.vmt";
  for (int i = 0; i < files; ++i)
    fs::copy_file(german, folder / ("lang" + std::to_string(i) + ".vmt"));
  QApplication application(argc, argv);
  // An in-memory settings database, so no settings file is read or written.
  auto database = platform::SettingsDatabase::OpenInMemory();
  TSettingsStore settings(*database);
  NoQuestions questions;
  NoMove move;
  std::vector<double> times;
  // Runs 21 times; after sorting, index 10 is the median.
  for (int run = 0; run < 21; ++run) {
    const auto start = Clock::now();
    // A new form each run, so every run pays again for listing the files and reading their
    // headers. The form is destroyed at the end of each iteration.
    TForm_Configuration form(
        TConfigurationContext{settings,
                              {},
                              folder.string(),
                              [](const std::string &) { return std::optional<std::string>(); },
                              TConfigurationDefaults{"/tmp", "/tmp/p", false, 40000},
                              {},
                              questions,
                              move,
                              "",
                              "/usr/bin/velmora"},
        nullptr);
    form.show();
    // The grab forces the first page to paint inside the timing.
    form.grab();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("Options dialog with %d translation files: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
              files, times[times.size() / 2], times.front(), times.back());
  fs::remove_all(folder);
  return 0;
}
