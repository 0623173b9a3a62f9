#pragma once

#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "store/Categories.h"
#include "ui/MainWindow.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::testing {

// The main window's context over the GUI's engine on the environment's data folder, as the program
// wires it (help file, Add URL history, the engine's credentials); tests and benchmarks change the
// fields they need afterwards.
TMainWindowContext MainWindowContext(TAppEnvironment &app, TGetEngine &engine, TCategoryList &categories);

// A benchmark's fresh data folder below the temporary folder (emptied, then named by VELMORA_HOME)
// with the GUI's engine over it.
struct TBenchEngine {
  explicit TBenchEngine(const std::string &folderName);
  TMainWindowContext WindowContext() { return MainWindowContext(*App, Engine, Categories); }

  std::filesystem::path Home;
  std::unique_ptr<TAppEnvironment> App;
  TCategoryList Categories;
  TGetEngine Engine;
};

// Milliseconds since a moment, for the benchmarks' figures.
double MsSince(std::chrono::steady_clock::time_point since);

} // namespace velmora::testing
