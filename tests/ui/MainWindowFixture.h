#pragma once

#include "app/AppEnvironment.h"
#include "app/GetEngine.h"
#include "store/Categories.h"
#include "ui/MainWindow.h"

namespace velmora::testing {

// The main window's context over the GUI's engine on the environment's data folder, as the program
// wires it (help file, Add URL history, the engine's credentials); tests and benchmarks change the
// fields they need afterwards.
TMainWindowContext MainWindowContext(TAppEnvironment &app, TGetEngine &engine, TCategoryList &categories);

} // namespace velmora::testing
